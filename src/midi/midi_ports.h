// SPDX-License-Identifier: GPL-3.0-or-later
// The ports as the engine sees them. The RtMidi back-end is the default;
// tests hand in in-memory ports through the same interface.
#pragma once

#include "midi/midi_message.h"
#include "midi/stream_decoder.h"
#include "util/realtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrel {

// The names under which a back-end that can make ports of Ondrel's own
// lists them, first: opening one creates a port that other programs connect
// to, instead of connecting to a port of another program.
inline constexpr const char* VIRTUAL_INPUT_NAME = "Ondrel Virtual In";
inline constexpr const char* VIRTUAL_OUTPUT_NAME = "Ondrel Virtual Out";

// Every failure of the MIDI layer; what() is the text shown in log lines.
class MidiError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What MidiInputPort::receive() hands back: the next message; or, for bytes
// that arrived and formed no message, why they were dropped (the port itself
// is fine and the next receive() goes on); or neither once the port is closed.
struct Receipt {
    std::optional<MidiMessage> message;
    std::optional<DropReason> dropped;

    bool closed() const { return !message && !dropped; }
};

class MidiInputPort {
  public:
    virtual ~MidiInputPort() = default;
    virtual std::string name() const = 0;
    // Blocks until the next message or bytes that formed none; closed() once
    // the port is closed (close() from any thread wakes a waiting reader).
    // Throws MidiError only when the port fails.
    virtual Receipt receive() = 0;
    // Idempotent; safe from any thread while another thread waits in receive().
    virtual void close() = 0;
    // The number a back-end that drives cycles hands to
    // CycleSink::cycle_message with this port's messages (below 64); -1 for
    // ports that are read through receive().
    virtual int cycle_index() const { return -1; }
    // True once the port at the other end went away, also when a new port of
    // the same name has taken its place since (the connection went with the
    // old one). Back-ends that cannot tell answer false; the engine then
    // goes by the port lists alone.
    virtual bool lost() const { return false; }
    // Nobody will call receive() again, though the port stays open: what is
    // queued is dropped, and so is whatever arrives from now on.
    virtual void stop_queueing() {}
};

class MidiOutputPort {
  public:
    virtual ~MidiOutputPort() = default;
    virtual std::string name() const = 0;
    // Throws MidiError when the message cannot be sent.
    virtual void send(const MidiMessage& message) = 0;
    // The largest message, in bytes, that this port can ever carry whole; 0
    // when it knows no bound. Never blocks, allocates or throws.
    virtual std::size_t max_message_size() const noexcept { return 0; }
    // Idempotent. Throws MidiError when closing fails.
    virtual void close() = 0;
    // As MidiInputPort::lost().
    virtual bool lost() const { return false; }
};

// What a back-end that runs translation inside its own real-time cycle
// (JACK) calls on its process thread. The engine implements it. None of
// these blocks, allocates or throws.
class CycleSink {
  public:
    virtual ~CycleSink() = default;
    // Takes the engine for the rest of this cycle without waiting; false when
    // another thread holds it. The back-end then keeps this cycle's events and
    // hands them over first in a later cycle.
    virtual bool try_begin_cycle() noexcept ONDREL_NONBLOCKING = 0;
    // One incoming message, in frame order, from the input whose
    // cycle_index() is `input`. What the engine sends from inside this call
    // lands in the current cycle at the current event's frame.
    virtual void cycle_message(const MidiMessage& message,
                               int input) noexcept ONDREL_NONBLOCKING = 0;
    // Bytes of this input that formed no message, in their place among the messages.
    virtual void cycle_input_dropped(const MidiInputPort& port,
                                     const DropReason& reason) noexcept ONDREL_NONBLOCKING = 0;
    // Releases the engine and wakes whatever hands out the log lines.
    virtual void end_cycle() noexcept ONDREL_NONBLOCKING = 0;
};

// An output of the back-end's own connected straight to one of its own
// inputs (by a patchbay, say): both by the names they were opened under.
struct FeedbackLoop {
    std::string output;
    std::string input;
};

// The clock of a back-end that runs in a server's cycle: the frames of one
// period at the sample rate, and whether the server is PipeWire's (which
// takes a client's request for a shorter period) or jackd (which runs at
// whatever its user set).
struct ClockInfo {
    std::uint32_t frames = 0;
    std::uint32_t rate = 0;
    bool pipewire = false;
    bool operator==(const ClockInfo&) const = default;
};

// What a cycle-driven back-end counted since the last call, for the log.
struct CycleStats {
    std::uint64_t carried_over = 0;    // events kept for a later cycle (engine busy)
    std::uint64_t output_dropped = 0;  // messages that did not fit an output's buffer
    std::uint64_t input_dropped = 0;   // incoming events that could not be kept for a later cycle
    std::uint64_t xruns = 0;
    // Lines the MIDI library itself wanted to print, and the latest of them.
    std::uint64_t library_lines = 0;
    std::string library_line;
};

class MidiBackend {
  public:
    virtual ~MidiBackend() = default;
    // False while the back-end reaches no MIDI system at all (no JACK or
    // PipeWire server answers, no ALSA sequencer): it lists nothing of
    // other programs then, and its own ports cannot be made. Asked again at
    // each call, so a system that the back-end can use and that appears later
    // is found. Back-ends that need no system (in memory) answer true.
    // Prints nothing and never throws.
    virtual bool reaches_system() { return true; }
    // Port names in the layer's order. Throws MidiError when ports cannot be listed.
    virtual std::vector<std::string> input_names() = 0;
    virtual std::vector<std::string> output_names() = 0;
    // Opens the first port listed under exactly this name; throws MidiError.
    virtual std::unique_ptr<MidiInputPort> open_input(const std::string& name) = 0;
    virtual std::unique_ptr<MidiOutputPort> open_output(const std::string& name) = 0;

    // True when translation runs inside the back-end's own cycle: the engine
    // then starts no reader threads and hands the back-end a CycleSink, and
    // the inputs' receive() is never called.
    virtual bool drives_cycles() const { return false; }
    // Installs the sink (nullptr removes it). Returns once no call into the
    // previous sink is running, or after a bounded wait when the server hangs.
    virtual void set_cycle_sink(CycleSink* /*sink*/) {}
    // The counts since the last call; all zero for back-ends without a cycle.
    virtual CycleStats take_cycle_stats() { return {}; }
    // The server's clock as it runs now, following its changes; none for
    // back-ends without a server cycle. Never blocks.
    virtual std::optional<ClockInfo> clock() const { return std::nullopt; }

    // Called by the back-end, on a thread of its own, when ports come or go
    // (JACK's port registration), so that whoever watches the port lists
    // looks at once. `changed` must return at once; empty removes it.
    virtual void set_ports_changed(std::function<void()> /*changed*/) {}
    // Called by the back-end, on a thread of its own, when one of its outputs
    // got connected straight to one of its inputs; take_loops() then tells
    // which. `found` must return at once; empty removes it. Back-ends that
    // cannot see connections never call it.
    virtual void set_loops_found(std::function<void()> /*found*/) {}
    // The connections of that kind made since the last call, each once, in
    // the order they were made. What such an input receives of what that
    // output sent in the last two cycles is dropped while they stand.
    virtual std::vector<FeedbackLoop> take_loops() { return {}; }
    // True while the server behind the back-end is gone (JACK shut the
    // client down). Every port opened before is lost then.
    virtual bool server_lost() const { return false; }
    // While the server is lost: tries to reach it again, never starting one,
    // at most once a second and waiting at most 200 ms for it. True
    // when the back-end works again, with a new client of its own and the
    // cycle sink still installed; ports opened before stay lost.
    virtual bool reconnect() { return true; }
    // True once a call into the MIDI library has not returned for 5 s: the
    // library stopped answering, and only a new process reaches the server
    // again. Never blocks.
    virtual bool wedged() const { return false; }
};

// The RtMidi back-end, trying every compiled API (ALSA, JACK, CoreMIDI,
// Windows MM) and using those that work.
std::shared_ptr<MidiBackend> make_rtmidi_backend(const std::string& client_name = "Ondrel");

// The JACK back-end (jack_backend.h) when a JACK server answers, else the
// RtMidi back-end. `period` (frames; 0 for none) is the period the JACK
// back-end asks PipeWire's graph for, see make_jack_backend.
std::shared_ptr<MidiBackend> make_default_backend(const std::string& client_name = "Ondrel",
                                                  std::uint32_t period = 0);

}  // namespace ondrel
