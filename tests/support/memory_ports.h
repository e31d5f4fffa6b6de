// An in-memory MIDI back-end for tests: named inputs and outputs that a test
// adds and removes, messages pushed into an input from any thread, everything
// an output received, failures on demand, and one ordered record of opens,
// sends and closes across all ports.
#pragma once

#include "midi/midi_message.h"
#include "midi/midi_ports.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondrel::test {

enum class PortEventKind { OpenInput, OpenOutput, CloseInput, CloseOutput, Send };

const char* port_event_name(PortEventKind kind);

struct PortEvent {
    PortEventKind kind = PortEventKind::Send;
    std::string port;
    MidiMessage message;  // Send only
    bool ok = true;       // false: the operation failed on demand
    std::string error;    // the error text when !ok
};

// How an operation made to fail fails: with the MIDI layer's MidiError (the
// normal case) or with some other exception (an unexpected fault).
enum class FailWith { MidiError, OtherError };

class MemoryBackend : public MidiBackend {
  public:
    using Hook = std::function<void(const std::string& port, const MidiMessage& message)>;
    using Clock = std::chrono::steady_clock;

    explicit MemoryBackend(std::vector<std::string> inputs = {},
                           std::vector<std::string> outputs = {});
    ~MemoryBackend() override;

    // --- MidiBackend ---------------------------------------------------------
    std::vector<std::string> input_names() override;
    std::vector<std::string> output_names() override;
    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override;
    std::unique_ptr<MidiOutputPort> open_output(const std::string& name) override;

    // --- The listed ports ----------------------------------------------------
    // Removing a name only takes it off the list: ports already open stay open.
    void add_input(const std::string& name);
    void add_output(const std::string& name);
    void remove_input(const std::string& name);
    void remove_output(const std::string& name);
    // Listing throws MidiError(error) while error is not empty.
    void fail_listing(const std::string& error);

    // --- Inputs --------------------------------------------------------------
    // Queues the message on every open input port of that name and wakes a
    // waiting receive(). Returns the number of ports it was queued on.
    std::size_t push(const std::string& input, const MidiMessage& message);
    // Decodes the bytes first; throws std::invalid_argument when they are no message.
    std::size_t push_bytes(const std::string& input, const std::vector<std::uint8_t>& bytes);
    // Every open input of that name fails its next and every later receive()
    // with MidiError(error), also one that is waiting now.
    void fail_receive(const std::string& input, const std::string& error);
    // Called by receive() with each message it hands out, on the receiving
    // thread, without any lock of the back-end held, before the message is returned.
    void set_receive_hook(Hook hook);
    // Number of threads waiting in receive() on open inputs of that name.
    std::size_t waiting_readers(const std::string& input) const;
    bool wait_for_readers(const std::string& input, std::size_t count,
                          std::chrono::milliseconds timeout) const;

    // --- Outputs -------------------------------------------------------------
    // Everything sent successfully to outputs of that name, in order, across
    // every open of the name.
    std::vector<MidiMessage> sent(const std::string& output) const;
    std::size_t sent_count(const std::string& output) const;
    // Sends with their arrival times (steady clock), for latency measurements.
    std::vector<Clock::time_point> sent_times(const std::string& output) const;
    // Waits until at least count messages have been sent to that name.
    bool wait_for(const std::string& output, std::size_t count,
                  std::chrono::milliseconds timeout) const;
    void clear_sent();
    // Called by send() on the sending thread before the message is recorded,
    // without any lock of the back-end held (it may block to hold a sender).
    void set_send_hook(Hook hook);
    // false: sends are only counted, neither the messages nor events kept
    // (benchmarks). On by default.
    void set_recording(bool on);

    // --- Failures on demand (an empty error clears) ----------------------------
    void fail_open_input(const std::string& name, const std::string& error,
                         FailWith with = FailWith::MidiError);
    void fail_open_output(const std::string& name, const std::string& error,
                          FailWith with = FailWith::MidiError);
    // Every send to an output of that name throws MidiError(error).
    void fail_send(const std::string& output, const std::string& error);
    // close() of a port of that name throws MidiError(error); the port is
    // closed all the same (a waiting reader wakes), as a driver that reports
    // an error while releasing the port would leave it.
    void fail_close_input(const std::string& name, const std::string& error);
    void fail_close_output(const std::string& name, const std::string& error);

    // --- Bookkeeping -----------------------------------------------------------
    // Opens, sends and closes across all ports, in the order they happened.
    std::vector<PortEvent> events() const;
    void clear_events();
    bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;
    // Ports of that name open right now.
    std::size_t open_inputs(const std::string& name) const;
    std::size_t open_outputs(const std::string& name) const;
    std::size_t open_input_count() const;
    std::size_t open_output_count() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The reset messages that stopping sends to each output: Control Change 123
// then 121, value 0, on channels 0 to 15.
std::vector<MidiMessage> reset_messages();

}  // namespace ondrel::test
