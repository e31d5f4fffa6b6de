// SPDX-License-Identifier: GPL-3.0-or-later
// Real MIDI ports on the JACK server for tests: a controller that sends, a
// synth that records, and the check whether a server answers at all.
#pragma once

#include "midi/midi_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RtMidiIn;

namespace ondrel::test {

class JackPeer;

// True when a JACK server answers (checked once per process).
bool jack_available();
// True on a JACK back-end's process thread while its process callback runs:
// the probe of the tests that count allocations made there.
bool jack_in_process_cycle() noexcept;
bool running_in_ci();

// A name no other test process or fixture uses: "<prefix>-<pid>-<n>".
std::string unique_name(const std::string& prefix);

// The listed name equal to `part`, else the first that contains it, e.g. a
// virtual port's "client:port" as the back-end lists it.
std::optional<std::string> find_port_name(const std::vector<std::string>& names,
                                          const std::string& part);

// Counts the JACK server's xruns while it lives. With the dummy driver and
// no real-time scheduling a busy machine misses cycles, and JACK itself then
// drops or repeats MIDI events between clients; a test that finds messages
// lost or repeated can tell the transport's fault from ours by this count.
class XrunCounter {
  public:
    XrunCounter();
    ~XrunCounter();
    XrunCounter(const XrunCounter&) = delete;
    XrunCounter& operator=(const XrunCounter&) = delete;

    unsigned count() const { return count_.load(); }

  private:
    static int on_xrun(void* user);

    std::atomic<unsigned> count_{0};
    void* client_ = nullptr;
};

// The full names of the ports connected to this JACK port right now.
std::vector<std::string> jack_connections(const std::string& port);

// A JACK output port standing for a hardware controller (a JackPeer source):
// what is sent goes out in order, over as many cycles as it takes, with
// nothing dropped. The port is listed among the inputs as "<client>:<port>"
// (see listed_name()).
class VirtualController {
  public:
    // The client is named "<prefix>-<pid>-<n>", or exactly `prefix` when
    // `exact_name` is set (for a port that a settings file names in advance).
    explicit VirtualController(const std::string& prefix = "ctrl", bool exact_name = false);
    ~VirtualController();
    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    const std::string& listed_name() const { return listed_name_; }
    void send(const std::vector<std::uint8_t>& bytes);
    void send(const MidiMessage& message) { send(message.to_bytes()); }

  private:
    std::string listed_name_;
    std::unique_ptr<JackPeer> out_;
};

// A virtual JACK input port standing for a synth; records every message.
class VirtualSynth {
  public:
    // Named as VirtualController's client is.
    explicit VirtualSynth(const std::string& prefix = "synth", bool exact_name = false);
    ~VirtualSynth();
    VirtualSynth(const VirtualSynth&) = delete;
    VirtualSynth& operator=(const VirtualSynth&) = delete;

    const std::string& listed_name() const { return listed_name_; }
    // Waits until at least `count` messages have arrived; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Raw bytes of everything received, in order.
    std::vector<std::vector<std::uint8_t>> raw() const;
    // The same, decoded; bytes that form no valid message are left out (and
    // show as a difference in size from raw()).
    std::vector<MidiMessage> messages() const;
    std::size_t count() const;
    void clear();

  private:
    static void on_message(double, std::vector<unsigned char>* bytes, void* user);

    std::string listed_name_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::vector<std::size_t> wanted_;  // the counts that waiters wait for
    std::unique_ptr<RtMidiIn> in_;     // last member: its client closes first
};

// Around an xrun of the dummy driver JACK hands a client the buffer of a
// missed cycle again, so a whole cycle's events may arrive twice. Without
// xruns the messages must be exactly `expected`; with them, `expected`
// repeated as whole blocks. `repeats_without_xruns` accepts whole repeated
// blocks also where the server counted no xrun, as a loaded machine shows
// for the last messages of a client that closes right after sending them.
void expect_messages(const std::vector<MidiMessage>& got, const std::vector<MidiMessage>& expected,
                     const XrunCounter& xruns, bool repeats_without_xruns = false);

}  // namespace ondrel::test

// In a test body or SetUp(): fails when CI is set and no JACK server
// answers, skips with the reason otherwise.
#define ONDREL_REQUIRE_JACK()                                                       \
    do {                                                                            \
        if (!::ondrel::test::jack_available()) {                                    \
            if (::ondrel::test::running_in_ci()) {                                  \
                FAIL() << "no JACK server answers, and CI needs one for this test"; \
            }                                                                       \
            GTEST_SKIP() << "no JACK server answers; start jackd to run this test"; \
        }                                                                           \
    } while (false)
