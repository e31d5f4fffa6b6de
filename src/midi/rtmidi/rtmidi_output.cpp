// SPDX-License-Identifier: GPL-3.0-or-later
// An RtMidi output port. RtMidi's sendMessage() may wait without a bound
// (on JACK it yields until its ring buffer has room, for ever when the
// server stops), so the port's own sender thread makes every RtMidi call
// of a send, fed by a bounded queue: send() waits at most kSendBound for
// room and never longer, the order of the messages is kept, and close()
// lets the queue drain for a bounded time.
#include "midi/rtmidi/rtmidi_common.h"
#include "midi/rtmidi/rtmidi_ports.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace ondrel::rtmidi_detail {

namespace {

constexpr auto kSendBound = std::chrono::milliseconds(200);
// How long close() lets the sender thread pass on what is queued.
constexpr auto kFlushBound = std::chrono::milliseconds(500);
// What the queue holds at most: a burst of short messages, or a few SysEx.
constexpr std::size_t kQueueMessages = 4096;
constexpr std::size_t kQueueBytes = std::size_t{1} << 20;

// What the port shares with its sender thread. The thread keeps it alive:
// a thread stuck inside RtMidi outlives the port and frees it when it ends.
struct Sender {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t queued_bytes = 0;
    bool busy = false;      // the thread is inside sendMessage()
    bool stopping = false;  // no more sends; the thread ends once the queue is empty
    bool abandoned = false;  // close() gave up waiting: drop the rest and end
    std::uint64_t sent = 0;  // sends made by the thread; only grows
    std::optional<std::string> failure;  // the first RtMidi error not yet reported
    std::chrono::milliseconds settle{0};  // JACK only: see shut()
    ErrorSlot errors;
    std::unique_ptr<RtMidiOut> midi;

    bool has_room(std::size_t size) const {
        return queue.empty() ||
               (queue.size() < kQueueMessages && queued_bytes + size <= kQueueBytes);
    }

    // Closes RtMidi's port and frees it. RtMidi 5 frees a JACK output's ring
    // buffer before it closes the client, so a process cycle that began
    // before closePort() could read freed memory (seen as crashes in the
    // JACK thread). Cycles that begin after closePort() return at once; let
    // a running one end. Returns RtMidi's error text, if any.
    std::optional<std::string> shut() {
        errors.clear();
        midi->closePort();
        if (settle.count() > 0) {
            std::this_thread::sleep_for(settle);
        }
        midi.reset();
        return errors.take();
    }
};

void run_sender(const std::shared_ptr<Sender>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->changed.wait(lock, [&] { return s->stopping || s->abandoned || !s->queue.empty(); });
        if (s->abandoned || s->queue.empty()) {
            break;
        }
        std::vector<std::uint8_t> bytes = std::move(s->queue.front());
        s->queue.pop_front();
        s->queued_bytes -= bytes.size();
        s->busy = true;
        lock.unlock();
        s->errors.clear();
        s->midi->sendMessage(bytes.data(), bytes.size());
        std::optional<std::string> error = s->errors.take();
        lock.lock();
        s->busy = false;
        ++s->sent;
        if (error && !s->failure) {
            s->failure = std::move(error);
        }
        s->changed.notify_all();
    }
    if (s->abandoned && s->midi) {
        lock.unlock();
        s->shut();  // nobody is left to hear of an error
    }
}

class RtMidiOutput final : public MidiOutputPort {
  public:
    explicit RtMidiOutput(const PortPlace& place)
        : name_(place.port_name), api_(place.api), sender_(std::make_shared<Sender>()) {
        const std::string own_client = own_client_name(place.link, place.client_name, "out");
        sender_->midi = make_midi<RtMidiOut>(place.api, own_client, sender_->errors);
        open_port(*sender_->midi, sender_->errors, place.link, own_client, place.port_name, false);
        if (place.link != nullptr) {
            const auto period = std::chrono::duration<double>(place.link->period_seconds());
            sender_->settle =
                std::max(std::chrono::duration_cast<std::chrono::milliseconds>(4 * period),
                         std::chrono::milliseconds(20));
        }
        thread_ = std::thread(run_sender, sender_);
    }

    ~RtMidiOutput() override {
        try {
            close();
        } catch (...) {
            // Nothing left to report to once the port is being destroyed.
        }
    }

    std::string name() const override { return name_; }

    std::size_t max_message_size() const noexcept override {
        return api_ == RtMidi::UNIX_JACK ? RTMIDI_JACK_MAX_MESSAGE : 0;
    }

    void send(const MidiMessage& message) override {
        std::vector<std::uint8_t> bytes = message.to_bytes();
        if (api_ == RtMidi::UNIX_JACK && bytes.size() > RTMIDI_JACK_MAX_MESSAGE) {
            throw MidiError("SysEx of " + std::to_string(bytes.size()) +
                            " bytes is larger than JACK output can send (" +
                            std::to_string(RTMIDI_JACK_MAX_MESSAGE) + ")");
        }
        Sender& s = *sender_;
        std::unique_lock lock(s.mutex);
        if (closed_) {
            throw MidiError("port is closed");
        }
        const std::size_t size = bytes.size();
        // Once a send has timed out, later ones fail at once until the
        // thread moves again: a stuck output must not hold every caller.
        const bool stuck = stalled_at_ && *stalled_at_ == s.sent && !s.has_room(size);
        if (stuck || !s.changed.wait_for(lock, kSendBound, [&] { return s.has_room(size); })) {
            stalled_at_ = s.sent;
            throw MidiError("the output took no message for " +
                            std::to_string(kSendBound.count()) + " ms; message not sent");
        }
        stalled_at_.reset();
        s.queued_bytes += size;
        s.queue.push_back(std::move(bytes));
        s.changed.notify_all();
        // An error of an earlier message, which the thread met after its
        // send() had returned, is reported now.
        if (s.failure) {
            throw MidiError(*std::exchange(s.failure, std::nullopt));
        }
    }

    void close() override {
        Sender& s = *sender_;
        bool drained = false;
        {
            std::unique_lock lock(s.mutex);
            if (closed_) {
                return;
            }
            closed_ = true;
            s.stopping = true;
            s.changed.notify_all();
            drained = s.changed.wait_for(lock, kFlushBound,
                                         [&] { return s.queue.empty() && !s.busy; });
            if (!drained) {
                s.abandoned = true;
                s.changed.notify_all();
            }
        }
        if (!drained) {
            // The thread is stuck inside RtMidi: it ends, and frees the port,
            // when RtMidi returns, if ever.
            thread_.detach();
            throw MidiError("the output did not take its last messages within " +
                            std::to_string(kFlushBound.count()) + " ms");
        }
        thread_.join();
        if (auto error = s.shut()) {
            throw MidiError(*error);
        }
    }

  private:
    const std::string name_;
    const RtMidi::Api api_;
    std::shared_ptr<Sender> sender_;
    std::thread thread_;
    bool closed_ = false;                     // under sender_->mutex
    std::optional<std::uint64_t> stalled_at_;  // under sender_->mutex
};

}  // namespace

std::unique_ptr<MidiOutputPort> open_rtmidi_output(const PortPlace& place) {
    return std::make_unique<RtMidiOutput>(place);
}

}  // namespace ondrel::rtmidi_detail
