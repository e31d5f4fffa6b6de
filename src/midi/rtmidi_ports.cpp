#include "midi/rtmidi_ports.h"

#include "midi/growing_ring.h"
#include "midi/jack_link.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// How RtMidi 5 behaves here, and why this file does what it does:
//
// - RtMidi's constructor throws when an API cannot start (ALSA without a
//   sequencer) instead of falling back, so every compiled API is probed once
//   and only those that construct are used.
// - With an error callback installed, RtMidi reports errors (even critical
//   ones) through it and no longer throws or prints, so every RtMidi object
//   gets an ErrorSlot and each call that may fail is followed by a check.
// - Each RtMidiIn/RtMidiOut is its own JACK client; clients are named
//   "<client> in N" / "<client> out N" so they are easy to tell apart.
// - RtMidi opens a port by index, and its JACK openPort() looks the index up
//   again before connecting: when other clients come or go in between, it
//   connects to whichever port has that index by then. On JACK we therefore
//   open a virtual port and connect it ourselves by exact names through
//   libjack (already loaded with RtMidi). Other APIs open by index and check
//   that the index still names the port afterwards.
// - The JACK input calls our callback from the process thread for every
//   event, SysEx arriving whole. The callback only decodes and queues; the
//   queue is unbounded, unlike RtMidi's own 100-message poll queue.
// - The JACK output writes into a 16 KB ring buffer that the process thread
//   empties once per cycle. When a burst fills it, sendMessage() yields in a
//   loop until the next cycle makes room: nothing is lost there, the sender
//   just waits (and would wait for ever if the JACK server stopped running).
//   A burst of 10,000 messages sent at once arrives whole, and so does a
//   steady 10,000 a second. But the drain loop also takes what is written
//   while it runs, and what does not fit the JACK port buffer of one cycle
//   is dropped without notice (libjack prints "ReserveEvent"): a sender
//   flooding far beyond MIDI rates (200,000 a second here) keeps the loop,
//   and with it the whole JACK cycle, busy, and next to nothing arrives. A
//   message larger than the ring buffer is dropped without notice too;
//   send() refuses it instead.
// - closePort() of a JACK output waits up to one second for the process
//   thread to flush what is queued, so the last messages still go out.
// - Destroying an RtMidi JACK input closes its client, which waits for a
//   running process cycle to end: after that no callback can reach the port.
//   Destroying a JACK output frees its ring buffer before closing the client
//   (an RtMidi 5 fault), so close() waits a few cycles in between.

namespace ondrel {

namespace {

std::atomic<unsigned> next_client_number{1};

std::string unique_client_name(const std::string& client_name, const char* direction) {
    return client_name + " " + direction + " " + std::to_string(next_client_number++);
}

// A client name that no JACK client has yet, so RtMidi's client gets exactly
// this name and its port is known by name.
std::string free_client_name(JackLink& link, const std::string& base, const char* direction) {
    for (;;) {
        std::string name = unique_client_name(base, direction);
        if (!link.client_exists(name)) {
            return name;
        }
    }
}

// Collects what RtMidi reports through its error callback.
class ErrorSlot {
  public:
    static void callback(RtMidiError::Type type, const std::string& text, void* user) {
        auto* self = static_cast<ErrorSlot*>(user);
        std::lock_guard lock(self->mutex_);
        if (type == RtMidiError::DEBUG_WARNING) {
            return;
        }
        self->text_ = text;
        self->set_ = true;
    }

    void install(RtMidi& midi) { midi.setErrorCallback(&ErrorSlot::callback, this); }

    void clear() {
        std::lock_guard lock(mutex_);
        set_ = false;
        text_.clear();
    }

    // The text reported since the last clear(), if any.
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        if (!set_) {
            return std::nullopt;
        }
        set_ = false;
        return std::exchange(text_, {});
    }

  private:
    std::mutex mutex_;
    std::string text_;
    bool set_ = false;
};

std::string rtmidi_text(const RtMidiError& e) {
    const std::string& text = e.getMessage();
    return text.empty() ? std::string("RtMidi error") : text;
}

// Opens `midi` on the port listed as `name`: through `link` by exact names
// on JACK, else by index with a check that the index did not move.
void open_port(RtMidi& midi, ErrorSlot& errors, JackLink* link, const std::string& own_client,
               const std::string& name, bool input) {
    const char* own_port = input ? "in" : "out";
    const char* missing = input ? "no such input port" : "no such output port";
    errors.clear();
    if (link != nullptr) {
        if (!link->has_port(name, input)) {
            throw MidiError(missing);
        }
        midi.openVirtualPort(own_port);
        if (auto error = errors.take()) {
            throw MidiError(*error);
        }
        const std::string own = own_client + ":" + own_port;
        if (input) {
            link->connect(name, own);
        } else {
            link->connect(own, name);
        }
        return;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const unsigned count = midi.getPortCount();
        unsigned index = count;
        for (unsigned i = 0; i < count; ++i) {
            if (midi.getPortName(i) == name) {
                index = i;
                break;
            }
        }
        if (index == count) {
            throw MidiError(missing);
        }
        errors.clear();
        midi.openPort(index, own_port);
        if (auto error = errors.take()) {
            throw MidiError(*error);
        }
        if (!midi.isPortOpen()) {
            throw MidiError("RtMidi did not open the port");
        }
        if (midi.getPortName(index) == name) {
            return;
        }
        midi.closePort();  // the list changed under us: open again
    }
    throw MidiError("the port list kept changing while opening the port");
}

class RtMidiInput final : public MidiInputPort {
  public:
    RtMidiInput(RtMidi::Api api, JackLink* link, const std::string& client_name,
                const std::string& port_name)
        : name_(port_name) {
        const std::string own_client = link != nullptr ? free_client_name(*link, client_name, "in")
                                                       : unique_client_name(client_name, "in");
        try {
            midi_ = std::make_unique<RtMidiIn>(api, own_client);
        } catch (const RtMidiError& e) {
            throw MidiError(rtmidi_text(e));
        }
        errors_.install(*midi_);
        // Nothing is filtered here: the engine decides what to drop.
        midi_->ignoreTypes(false, false, false);
        midi_->setCallback(&RtMidiInput::on_message, this);
        open_port(*midi_, errors_, link, own_client, port_name, true);
    }

    ~RtMidiInput() override {
        try {
            close();
        } catch (...) {
            // Nothing left to report to once the port is being destroyed.
        }
    }

    std::string name() const override { return name_; }

    std::optional<MidiMessage> receive() override {
        std::unique_lock lock(queue_mutex_);
        ++waiting_;
        ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        --waiting_;
        if (closed_) {
            return std::nullopt;
        }
        Item item = queue_.pop_front();
        // The callback wakes a reader only when the queue was empty; pass the
        // wake on in case a second reader waits too.
        const bool wake_next = !queue_.empty() && waiting_ > 0;
        lock.unlock();
        if (wake_next) {
            ready_.notify_one();
        }
        if (!item.error.empty()) {
            throw MidiError(item.error);
        }
        return std::move(item.message);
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

  private:
    struct Item {
        MidiMessage message;
        std::string error;  // set when the bytes formed no valid message
    };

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
        Item item;
        std::string error;
        if (auto m = MidiMessage::from_bytes(bytes->data(), bytes->size(), &error)) {
            item.message = std::move(*m);
        } else {
            item.error = "invalid MIDI message: " + error;
        }
        bool wake = false;
        {
            std::lock_guard lock(self->queue_mutex_);
            if (self->closed_) {
                return;
            }
            wake = self->queue_.empty() && self->waiting_ > 0;
            self->queue_.push_back(std::move(item));
        }
        if (wake) {
            self->ready_.notify_one();
        }
    }

    const std::string name_;
    std::mutex queue_mutex_;
    std::condition_variable ready_;
    GrowingRing<Item> queue_{1024};
    int waiting_ = 0;
    bool closed_ = false;
    ErrorSlot errors_;
    std::mutex midi_mutex_;
    std::unique_ptr<RtMidiIn> midi_;  // last member: destroyed first
};

class RtMidiOutput final : public MidiOutputPort {
  public:
    RtMidiOutput(RtMidi::Api api, JackLink* link, const std::string& client_name,
                 const std::string& port_name)
        : name_(port_name), api_(api) {
        const std::string own_client = link != nullptr ? free_client_name(*link, client_name, "out")
                                                       : unique_client_name(client_name, "out");
        try {
            midi_ = std::make_unique<RtMidiOut>(api, own_client);
        } catch (const RtMidiError& e) {
            throw MidiError(rtmidi_text(e));
        }
        errors_.install(*midi_);
        open_port(*midi_, errors_, link, own_client, port_name, false);
        if (link != nullptr) {
            const auto period = std::chrono::duration<double>(link->period_seconds());
            settle_ = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(4 * period),
                               std::chrono::milliseconds(20));
        }
    }

    ~RtMidiOutput() override {
        try {
            close();
        } catch (...) {
            // Nothing left to report to once the port is being destroyed.
        }
    }

    std::string name() const override { return name_; }

    void send(const MidiMessage& message) override {
        std::lock_guard lock(mutex_);
        if (!midi_) {
            throw MidiError("port is closed");
        }
        errors_.clear();
        std::uint8_t bytes[3];
        if (const std::size_t n = message.encode_short(bytes); n > 0) {
            midi_->sendMessage(bytes, n);
        } else {
            const std::vector<std::uint8_t> sysex = message.to_bytes();
            if (api_ == RtMidi::UNIX_JACK && sysex.size() > RTMIDI_JACK_MAX_MESSAGE) {
                throw MidiError("SysEx of " + std::to_string(sysex.size()) +
                                " bytes is larger than JACK output can send (" +
                                std::to_string(RTMIDI_JACK_MAX_MESSAGE) + ")");
            }
            midi_->sendMessage(sysex.data(), sysex.size());
        }
        if (auto error = errors_.take()) {
            throw MidiError(*error);
        }
    }

    void close() override {
        std::lock_guard lock(mutex_);
        if (!midi_) {
            return;
        }
        errors_.clear();
        midi_->closePort();
        // RtMidi 5 frees a JACK output's ring buffer before it closes the
        // client, so a process cycle that began before closePort() could
        // read freed memory (seen as crashes in the JACK thread). Cycles that
        // begin after closePort() return at once; let a running one end.
        if (settle_.count() > 0) {
            std::this_thread::sleep_for(settle_);
        }
        midi_.reset();
        if (auto error = errors_.take()) {
            throw MidiError(*error);
        }
    }

  private:
    const std::string name_;
    const RtMidi::Api api_;
    std::chrono::milliseconds settle_{0};  // JACK only: see close()
    ErrorSlot errors_;
    std::mutex mutex_;
    std::unique_ptr<RtMidiOut> midi_;
};

class RtMidiBackend final : public MidiBackend {
  public:
    explicit RtMidiBackend(std::string client_name) : client_name_(std::move(client_name)) {
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        for (RtMidi::Api api : apis) {
            if (api == RtMidi::RTMIDI_DUMMY) {
                continue;  // has no ports; only prints that it does nothing
            }
            Api entry;
            entry.api = api;
            try {
                entry.in = std::make_unique<RtMidiIn>(api, client_name_ + " list in");
                entry.out = std::make_unique<RtMidiOut>(api, client_name_ + " list out");
            } catch (const RtMidiError& e) {
                failures_ += (failures_.empty() ? "" : "; ") + rtmidi_text(e);
                continue;
            }
            entry.errors = std::make_unique<ErrorSlot>();
            entry.errors->install(*entry.in);
            entry.errors->install(*entry.out);
            apis_.push_back(std::move(entry));
        }
    }

    std::vector<std::string> input_names() override { return names(true); }

    std::vector<std::string> output_names() override { return names(false); }

    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override {
        const auto [api, link] = api_listing(name, true);
        return std::make_unique<RtMidiInput>(api, link, client_name_, name);
    }

    std::unique_ptr<MidiOutputPort> open_output(const std::string& name) override {
        const auto [api, link] = api_listing(name, false);
        return std::make_unique<RtMidiOutput>(api, link, client_name_, name);
    }

    std::vector<std::string> api_names() const {
        std::vector<std::string> names;
        for (const Api& a : apis_) {
            names.push_back(RtMidi::getApiName(a.api));
        }
        return names;
    }

  private:
    // One long-lived pair of RtMidi objects per working API, used only for
    // listing, so a port popup does not create JACK clients on every refresh.
    struct Api {
        RtMidi::Api api = RtMidi::UNSPECIFIED;
        std::unique_ptr<ErrorSlot> errors;  // outlives the objects that report to it
        std::unique_ptr<RtMidiIn> in;
        std::unique_ptr<RtMidiOut> out;
    };

    void require_api() const {
        if (apis_.empty()) {
            throw MidiError("no MIDI system available" +
                            (failures_.empty() ? std::string() : ": " + failures_));
        }
    }

    static void append_names(RtMidi& midi, std::vector<std::string>& names) {
        const unsigned count = midi.getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            // A port that vanished between count and name comes back empty.
            std::string name = midi.getPortName(i);
            if (!name.empty()) {
                names.push_back(std::move(name));
            }
        }
    }

    // Our inputs are the ports data comes out of, our outputs those it goes into.
    std::vector<std::string> names(bool input) {
        std::lock_guard lock(mutex_);
        require_api();
        std::vector<std::string> names;
        for (Api& a : apis_) {
            if (JackLink* link = link_for(a.api)) {
                for (std::string& name : link->port_names(input)) {
                    names.push_back(std::move(name));
                }
            } else {
                append_names(input ? static_cast<RtMidi&>(*a.in) : *a.out, names);
            }
        }
        return names;
    }

    // The first API, in listing order, that lists a port of this name, and
    // the JACK link when that API is JACK.
    std::pair<RtMidi::Api, JackLink*> api_listing(const std::string& name, bool input) {
        std::lock_guard lock(mutex_);
        require_api();
        for (Api& a : apis_) {
            if (JackLink* link = link_for(a.api)) {
                if (link->has_port(name, input)) {
                    return {a.api, link};
                }
                continue;
            }
            RtMidi& midi = input ? static_cast<RtMidi&>(*a.in) : static_cast<RtMidi&>(*a.out);
            const unsigned count = midi.getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                if (midi.getPortName(i) == name) {
                    return {a.api, nullptr};
                }
            }
        }
        throw MidiError(input ? "no such input port" : "no such output port");
    }

    // Called with mutex_ held. Made on first use, and tried again later when
    // the JACK server did not answer then.
    JackLink* link_for(RtMidi::Api api) {
        if (api != RtMidi::UNIX_JACK) {
            return nullptr;
        }
        if (!jack_link_) {
            jack_link_ = JackLink::open(client_name_ + " link");
        }
        return jack_link_.get();
    }

    const std::string client_name_;
    std::string failures_;
    std::mutex mutex_;
    std::vector<Api> apis_;
    std::unique_ptr<JackLink> jack_link_;
};

}  // namespace

std::shared_ptr<MidiBackend> make_rtmidi_backend(const std::string& client_name) {
    return std::make_shared<RtMidiBackend>(client_name);
}

std::vector<std::string> rtmidi_backend_apis(const MidiBackend& backend) {
    if (const auto* rt = dynamic_cast<const RtMidiBackend*>(&backend)) {
        return rt->api_names();
    }
    return {};
}

}  // namespace ondrel
