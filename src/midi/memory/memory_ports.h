// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI ports that live in memory, for running the engine without a MIDI
// layer (tests, benchmarks, the fuzzer): named inputs and outputs that can be
// added and removed, messages pushed into an input from any thread, and
// everything each output received.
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

namespace ondrel {

class MemoryBackend : public MidiBackend {
  public:
    using Hook = std::function<void(const std::string& port, const MidiMessage& message)>;
    using Clock = std::chrono::steady_clock;

    explicit MemoryBackend(std::vector<std::string> inputs = {},
                           std::vector<std::string> outputs = {});
    ~MemoryBackend() override;

    // --- MidiBackend ---------------------------------------------------------
    // Opening a name that is not listed throws MidiError. Ports keep what they
    // need alive, so a port may outlive the back-end that opened it.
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

    // --- Inputs --------------------------------------------------------------
    // Queues the message on every open input port of that name and wakes a
    // waiting receive(). Returns the number of ports it was queued on.
    std::size_t push(const std::string& input, const MidiMessage& message);
    // Decodes the bytes first; throws std::invalid_argument when they are no message.
    std::size_t push_bytes(const std::string& input, const std::vector<std::uint8_t>& bytes);
    // The bytes as one event of the port's byte stream, as a device sends
    // them: each open input of that name decodes them with its own
    // StreamDecoder, and receive() hands back the reason of what formed none.
    std::size_t push_event(const std::string& input, const std::vector<std::uint8_t>& bytes);
    // Messages and drop reasons queued on the open inputs of that name, not
    // yet received. An input whose stop_queueing() was called queues nothing.
    std::size_t queued(const std::string& input) const;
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
    // What it throws, send() throws, with nothing recorded.
    void set_send_hook(Hook hook);
    // Outputs of that name report this as their max_message_size() (0: no bound).
    void set_output_limit(const std::string& output, std::size_t bytes);
    // false: sends are only counted; neither the messages nor the Layer hear
    // of them (benchmarks, fuzzing). On by default.
    void set_recording(bool on);

    // --- Open ports ------------------------------------------------------------
    std::size_t open_inputs(const std::string& name) const;
    std::size_t open_outputs(const std::string& name) const;
    std::size_t open_input_count() const;
    std::size_t open_output_count() const;

    struct State;  // shared by the back-end and its ports

  protected:
    // What a back-end built on this one (failures on demand, a record of
    // operations) sees of the ports.
    enum class Operation { OpenInput, OpenOutput, CloseInput, CloseOutput, Send };

    // Every call comes with the back-end's lock held, so a Layer sees the
    // operations in the order they happen and a record it keeps is complete
    // whenever what the back-end reports (sent(), open_inputs(), ...) shows
    // the operation. A Layer must not call back into the back-end.
    class Layer {
      public:
        virtual ~Layer() = default;
        // Before the names are listed: what it throws, the listing throws.
        virtual void check_listing() {}
        // Before an open or a send: what it throws, the operation throws,
        // with nothing opened or sent. For a close it runs once the port is
        // closed (a waiting reader has woken): close() throws what it throws
        // and the port stays closed, as a driver that reports an error while
        // releasing a port leaves it.
        virtual void check(Operation /*operation*/, const std::string& /*port*/,
                           const MidiMessage& /*message*/) {}
        // After each open, send and close, error holding what the operation
        // threw (empty: it succeeded). Closing a closed port is no operation;
        // sends are only reported while recording.
        virtual void done(Operation /*operation*/, const std::string& /*port*/,
                          const MidiMessage& /*message*/, const std::string& /*error*/) {}
    };

    // The layer stays alive as long as the back-end or any port it opened.
    MemoryBackend(std::vector<std::string> inputs, std::vector<std::string> outputs,
                  std::shared_ptr<Layer> layer);

    // Every input of that name open now fails its next and every later
    // receive() with MidiError(error), also one that is waiting now; inputs
    // opened later are not affected.
    void fail_receive(const std::string& input, const std::string& error);

  private:
    std::shared_ptr<State> state_;
};

}  // namespace ondrel
