// The ports as the engine sees them. The RtMidi back-end is the default;
// tests hand in in-memory ports through the same interface.
#pragma once

#include "midi/midi_message.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrel {

// Every failure of the MIDI layer; what() is the text shown in log lines.
class MidiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MidiInputPort {
public:
    virtual ~MidiInputPort() = default;
    virtual std::string name() const = 0;
    // Blocks until the next message. std::nullopt once the port is closed
    // (close() from any thread wakes a waiting reader). Throws MidiError when
    // the port fails, and for bytes that arrived but form no valid MIDI
    // message; the port stays open then and the next call goes on.
    virtual std::optional<MidiMessage> receive() = 0;
    // Idempotent; safe from any thread while another thread waits in receive().
    virtual void close() = 0;
};

class MidiOutputPort {
public:
    virtual ~MidiOutputPort() = default;
    virtual std::string name() const = 0;
    // Throws MidiError when the message cannot be sent.
    virtual void send(const MidiMessage& message) = 0;
    // Idempotent. Throws MidiError when closing fails.
    virtual void close() = 0;
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    // Port names in the layer's order. Throws MidiError when ports cannot be listed.
    virtual std::vector<std::string> input_names() = 0;
    virtual std::vector<std::string> output_names() = 0;
    // Opens the first port listed under exactly this name; throws MidiError.
    virtual std::unique_ptr<MidiInputPort> open_input(const std::string& name) = 0;
    virtual std::unique_ptr<MidiOutputPort> open_output(const std::string& name) = 0;
};

// The RtMidi back-end, trying every compiled API (ALSA, JACK, CoreMIDI,
// Windows MM) and using those that work.
std::shared_ptr<MidiBackend> make_rtmidi_backend(const std::string& client_name = "Ondrel");

}  // namespace ondrel
