// SPDX-License-Identifier: GPL-3.0-or-later
// An RtMidi input port: RtMidi's callback decodes each event's bytes with
// the port's own stream decoder and queues the result for the reader.
#include "midi/rtmidi/growing_ring.h"
#include "midi/rtmidi/rtmidi_common.h"

#include <condition_variable>
#include <variant>

namespace ondrel::rtmidi_detail {

namespace {

class RtMidiInput final : public MidiInputPort, private StreamDecoder::Handler {
  public:
    explicit RtMidiInput(const PortPlace& place) : name_(place.port_name) {
        const std::string own_client = own_client_name(place.link, place.client_name, "in");
        midi_ = make_midi<RtMidiIn>(place.api, own_client, errors_);
        // Nothing is filtered here: the engine decides what to drop.
        midi_->ignoreTypes(false, false, false);
        midi_->setCallback(&RtMidiInput::on_message, this);
        open_port(*midi_, errors_, place.link, own_client, place.port_name, true);
    }

    ~RtMidiInput() override {
        try {
            close();
        } catch (...) {
            // Nothing left to report to once the port is being destroyed.
        }
    }

    std::string name() const override { return name_; }

    Receipt receive() override {
        std::unique_lock lock(queue_mutex_);
        ++waiting_;
        ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        --waiting_;
        if (closed_) {
            return {};
        }
        Item item = queue_.pop_front();
        // The callback wakes a reader only when the queue was empty; pass the
        // wake on in case a second reader waits too.
        const bool wake_next = !queue_.empty() && waiting_ > 0;
        lock.unlock();
        if (wake_next) {
            ready_.notify_one();
        }
        if (const auto* reason = std::get_if<DropReason>(&item)) {
            return {std::nullopt, *reason};
        }
        return {std::get<MidiMessage>(std::move(item)), std::nullopt};
    }

    void close() override {
        {
            std::lock_guard lock(queue_mutex_);
            closed_ = true;
            queue_.clear();
        }
        ready_.notify_all();
        // Destroying the RtMidiIn closes its JACK client, which waits for a
        // running callback to return; the queue outlives it as a member.
        std::lock_guard lock(midi_mutex_);
        if (midi_) {
            midi_->closePort();
            midi_.reset();
        }
    }

    void stop_queueing() override {
        std::lock_guard lock(queue_mutex_);
        unread_ = true;
        queue_.clear();
    }

  private:
    // A message, or the reason why bytes formed none.
    using Item = std::variant<MidiMessage, DropReason>;

    // Runs on RtMidi's thread (the JACK process thread on JACK): decode and
    // queue, nothing else, so it can never block on the engine. A burst
    // arrives within one process cycle; waking the reader only when the
    // queue was empty keeps that cycle short (a wake per message made a
    // burst of 2,000 overrun the 5 ms cycle).
    static void on_message(double, std::vector<unsigned char>* bytes, void* user) {
        auto* self = static_cast<RtMidiInput*>(user);
        if (bytes == nullptr) {
            return;
        }
        {
            std::lock_guard lock(self->queue_mutex_);
            if (self->closed_ || self->unread_) {
                return;
            }
            self->wake_ = false;
            // ALSA hands whole messages, which pass straight through; JACK
            // hands the events as the other client wrote them.
            self->decoder_.feed(bytes->data(), bytes->size(), *self);
        }
        if (self->wake_) {
            self->ready_.notify_one();
        }
    }

    // StreamDecoder::Handler, called from on_message with queue_mutex_ held.
    void message(const MidiMessage& message) noexcept override { queue(Item(message)); }
    void dropped(const DropReason& reason) noexcept override { queue(Item(reason)); }
    void queue(Item&& item) noexcept {
        wake_ = wake_ || (queue_.empty() && waiting_ > 0);
        queue_.push_back(std::move(item));
    }

    const std::string name_;
    std::mutex queue_mutex_;
    std::condition_variable ready_;
    GrowingRing<Item> queue_{1024};
    int waiting_ = 0;
    bool closed_ = false;
    bool unread_ = false;  // stop_queueing(): nobody reads any more
    bool wake_ = false;
    StreamDecoder decoder_;  // RtMidi's thread only, under queue_mutex_
    ErrorSlot errors_;
    std::mutex midi_mutex_;
    std::unique_ptr<RtMidiIn> midi_;  // last member: destroyed first
};

}  // namespace

std::unique_ptr<MidiInputPort> open_rtmidi_input(const PortPlace& place) {
    return std::make_unique<RtMidiInput>(place);
}

}  // namespace ondrel::rtmidi_detail
