// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory back-end as the tests use it: the ports of midi/memory_ports.h
// plus failures on demand and one ordered record of opens, sends and closes
// across all ports.
#pragma once

#include "midi/memory/memory_ports.h"
#include "midi/midi_message.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ondrel::test {

// How an operation made to fail fails: with the MIDI layer's MidiError (the
// normal case) or with some other exception (an unexpected fault).
enum class FailWith { MidiError, OtherError };

class TestBackend : public MemoryBackend {
  public:
    using EventKind = Operation;

    struct Event {
        EventKind kind = EventKind::Send;
        std::string port;
        MidiMessage message;  // Send only
        bool ok = true;       // false: the operation failed
        std::string error;    // the error text when !ok
    };

    explicit TestBackend(std::vector<std::string> inputs = {},
                         std::vector<std::string> outputs = {});
    ~TestBackend() override;

    // --- Failures on demand (an empty error clears) ----------------------------
    // Listing throws MidiError(error) while error is not empty.
    void fail_listing(const std::string& error);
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
    // Every open input of that name fails its next and every later receive()
    // with MidiError(error), also one that is waiting now.
    using MemoryBackend::fail_receive;
    // From now on the back-end says that its library stopped answering.
    void set_wedged(bool wedged) { wedged_.store(wedged); }
    bool wedged() const override { return wedged_.load(); }
    // From now on the back-end says that it reaches no MIDI system (false),
    // or that it does again; its listing stays as it is.
    void set_reaches_system(bool reaches) { reaches_system_.store(reaches); }
    bool reaches_system() override { return reaches_system_.load(); }

    // --- The record -------------------------------------------------------------
    // Opens, sends and closes across all ports, in the order they happened,
    // failed ones included. Sends are left out while recording is off.
    std::vector<Event> events() const;
    void clear_events();
    bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    struct Script;

    TestBackend(std::vector<std::string> inputs, std::vector<std::string> outputs,
                std::shared_ptr<Script> script);

    std::shared_ptr<Script> script_;
    std::atomic<bool> wedged_{false};
    std::atomic<bool> reaches_system_{true};
};

using PortEventKind = TestBackend::EventKind;
using PortEvent = TestBackend::Event;

const char* port_event_name(PortEventKind kind);

// The reset messages that stopping sends to each output: Control Change 123
// then 121, value 0, on channels 0 to 15.
std::vector<MidiMessage> reset_messages();

}  // namespace ondrel::test
