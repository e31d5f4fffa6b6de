// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/rtmidi/rtmidi_ports.h"

#include "midi/rtmidi/alsa_probe.h"
#include "midi/rtmidi/rtmidi_common.h"

#include <optional>
#include <string>
#include <utility>

// How RtMidi 5 behaves here, and why this file does what it does:
//
// - RtMidi's constructor throws when an API cannot start (ALSA without a
//   sequencer) instead of falling back, so every compiled API is probed once
//   and only those that construct are used. What goes wrong in a constructor
//   RtMidi also prints to standard error, as no error callback can be
//   installed before it: the ALSA sequencer is therefore probed quietly
//   first (alsa_probe.h), and on JACK no RtMidi object is made for listing
//   (JackLink lists), since its constructor prints whenever no server answers.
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
//   event, as the other client wrote it (a SysEx may come in pieces, data
//   bytes may lean on running status). The callback only decodes, with the
//   port's stream decoder, and queues; the queue is unbounded, unlike
//   RtMidi's own 100-message poll queue, while a reader reads it, and drops
//   everything once the reader has ended (rtmidi_input.cpp).
// - The JACK output writes into a 16 KB ring buffer that the process thread
//   empties once per cycle. When a burst fills it, sendMessage() yields in a
//   loop until the next cycle makes room: nothing is lost there, the sender
//   just waits (and would wait for ever if the JACK server stopped running).
//   A burst of 10,000 messages sent at once arrives whole, and so does a
//   steady 10,000 a second. Every send therefore goes through the port's
//   sender thread, and the caller waits at most 200 ms (rtmidi_output.cpp).
//   ALSA's output does not wait: RtMidi opens it non-blocking, and a full
//   queue is an error at once. But the drain loop also takes what is written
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

using rtmidi_detail::ErrorSlot;
using rtmidi_detail::rtmidi_text;

namespace {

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
            if (api == RtMidi::UNIX_JACK) {
                apis_.push_back(std::move(entry));  // listed through the link
                continue;
            }
            if (api == RtMidi::LINUX_ALSA) {
                if (std::optional<std::string> fault = rtmidi_detail::alsa_sequencer_fault()) {
                    add_failure(*fault);
                    continue;
                }
            }
            try {
                entry.in = std::make_unique<RtMidiIn>(api, client_name_ + " list in");
                entry.out = std::make_unique<RtMidiOut>(api, client_name_ + " list out");
            } catch (const RtMidiError& e) {
                add_failure(rtmidi_text(e));
                continue;
            }
            entry.errors = std::make_unique<ErrorSlot>();
            entry.errors->install(*entry.in);
            entry.errors->install(*entry.out);
            apis_.push_back(std::move(entry));
        }
    }

    bool reaches_system() override {
        std::lock_guard lock(mutex_);
        for (const Api& a : apis_) {
            // Every API but JACK was started against its system above.
            if (a.api != RtMidi::UNIX_JACK || link_for(a.api) != nullptr) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> input_names() override { return names(true); }

    std::vector<std::string> output_names() override { return names(false); }

    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override {
        const auto [api, link] = api_listing(name, true);
        return rtmidi_detail::open_rtmidi_input({api, link, client_name_, name});
    }

    std::unique_ptr<MidiOutputPort> open_output(const std::string& name) override {
        const auto [api, link] = api_listing(name, false);
        return rtmidi_detail::open_rtmidi_output({api, link, client_name_, name});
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
    // listing; none for JACK, whose ports JackLink lists.
    struct Api {
        RtMidi::Api api = RtMidi::UNSPECIFIED;
        std::unique_ptr<ErrorSlot> errors;  // outlives the objects that report to it
        std::unique_ptr<RtMidiIn> in;
        std::unique_ptr<RtMidiOut> out;
    };

    void add_failure(const std::string& text) {
        failures_ += (failures_.empty() ? "" : "; ") + text;
    }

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
        if (virtual_api()) {
            names.emplace_back(input ? VIRTUAL_INPUT_NAME : VIRTUAL_OUTPUT_NAME);
        }
        for (Api& a : apis_) {
            if (JackLink* link = link_for(a.api)) {
                for (std::string& name : link->port_names(input)) {
                    names.push_back(std::move(name));
                }
            } else if (a.in) {  // not JACK without a server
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
        if (name == (input ? VIRTUAL_INPUT_NAME : VIRTUAL_OUTPUT_NAME)) {
            if (const Api* a = virtual_api()) {
                return {a->api, nullptr};
            }
        }
        for (Api& a : apis_) {
            if (JackLink* link = link_for(a.api)) {
                if (link->has_port(name, input)) {
                    return {a.api, link};
                }
                continue;
            }
            if (!a.in) {
                continue;  // JACK without a server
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

    // Called with mutex_ held: the first API that can make ports of our own
    // (Windows MM cannot), or nullptr.
    const Api* virtual_api() const {
        for (const Api& a : apis_) {
            if (a.api != RtMidi::WINDOWS_MM) {
                return &a;
            }
        }
        return nullptr;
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
