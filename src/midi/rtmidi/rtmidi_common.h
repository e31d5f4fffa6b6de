// SPDX-License-Identifier: GPL-3.0-or-later
// What the RtMidi ports and back-end share: error collection, client names
// and opening a port by name. Internal to the RtMidi back-end; see the
// comment at the top of rtmidi_ports.cpp for how RtMidi behaves.
#pragma once

#include "midi/jack/jack_link.h"
#include "midi/midi_ports.h"

#include <rtmidi/RtMidi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ondrel::rtmidi_detail {

// Collects what RtMidi reports through its error callback.
class ErrorSlot {
  public:
    static void callback(RtMidiError::Type type, const std::string& text, void* user);

    void install(RtMidi& midi) { midi.setErrorCallback(&ErrorSlot::callback, this); }
    void clear();
    // The text reported since the last clear(), if any.
    std::optional<std::string> take();

  private:
    std::mutex mutex_;
    std::string text_;
    bool set_ = false;
};

std::string rtmidi_text(const RtMidiError& e);

// "<client> in N" / "<client> out N"; through `link` on JACK, a name that no
// JACK client has yet, so RtMidi's client gets exactly this name.
std::string own_client_name(JackLink* link, const std::string& client_name,
                            const char* direction);

// Opens `midi` on the port listed as `name`: through `link` by exact names
// on JACK, else by index with a check that the index did not move.
void open_port(RtMidi& midi, ErrorSlot& errors, JackLink* link, const std::string& own_client,
               const std::string& name, bool input);

// The RtMidi object of a port under the client name `own_client`, reporting
// its errors to `errors`. Throws MidiError.
template <typename Midi>
std::unique_ptr<Midi> make_midi(RtMidi::Api api, const std::string& own_client,
                                ErrorSlot& errors) {
    std::unique_ptr<Midi> midi;
    try {
        midi = std::make_unique<Midi>(api, own_client);
    } catch (const RtMidiError& e) {
        throw MidiError(rtmidi_text(e));
    }
    errors.install(*midi);
    return midi;
}

// Which port to open and how: the API that lists it, on JACK the link that
// connects by exact names (else null), our client name and the port's name.
struct PortPlace {
    RtMidi::Api api;
    JackLink* link;
    std::string client_name;
    std::string port_name;
};

std::unique_ptr<MidiInputPort> open_rtmidi_input(const PortPlace& place);
std::unique_ptr<MidiOutputPort> open_rtmidi_output(const PortPlace& place);

}  // namespace ondrel::rtmidi_detail
