// SPDX-License-Identifier: GPL-3.0-or-later
// RtMidi sends never wait without a bound: with the JACK server stopped
// (SIGSTOP) RtMidi's JACK output can take no more, and every send must come
// back within the bound, failing with a text that says why. The test runs a
// jackd of its own, so the server the other tests share is left alone.
#include "midi/rtmidi/rtmidi_ports.h"
#include "support/jack_support.h"
#include "support/jack_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 200ms;
constexpr auto kSlack = 100ms;  // scheduling on a busy machine

TEST(RtMidiSend, SendsComeBackWithinTheBoundWhileTheServerIsStopped) {
    ONDREL_REQUIRE_JACKD();
    OwnServer server(std::vector<std::string>{"ondrel-send-1", "ondrel-send-2"});
    ASSERT_TRUE(server.ready()) << "the test's own jackd did not come up:\n" << server.output();
    auto backend = make_rtmidi_backend(unique_name("ondrel-send"));
    VirtualSynth synth;
    const std::string name = find_port_name(backend->output_names(), synth.listed_name())
                                 .value_or(synth.listed_name());
    auto output = backend->open_output(name);
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        output->send(MidiMessage::control_change(0, 1, 1));
        std::this_thread::sleep_for(20ms);
        connected = synth.count() > 0;
    }
    ASSERT_TRUE(connected);

    server.signal(SIGSTOP);
    Clock::duration longest{};
    std::vector<std::string> failures;
    for (int i = 0; i < 20'000 && failures.size() < 3; ++i) {
        const auto start = Clock::now();
        try {
            output->send(MidiMessage::control_change(0, 2, i % 128));
        } catch (const MidiError& error) {
            failures.push_back(error.what());
        }
        longest = std::max(longest, Clock::now() - start);
    }
    ASSERT_EQ(failures.size(), 3u) << "every send went through with the server stopped";
    EXPECT_EQ(failures[0], "the output took no message for 200 ms; message not sent");
    EXPECT_LT(longest, kBound + kSlack)
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    // Closing gives up on what the stopped server does not take, in bounded time.
    const auto close_start = Clock::now();
    EXPECT_THROW(output->close(), MidiError);
    EXPECT_LT(Clock::now() - close_start, 1s);

    server.resume();
    // Once the server runs again, a new output sends as before.
    synth.clear();
    auto again = backend->open_output(name);
    connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        again->send(MidiMessage::control_change(0, 3, 3));
        std::this_thread::sleep_for(20ms);
        connected = synth.count() > 0;
    }
    EXPECT_TRUE(connected);
    again->close();
    output.reset();
    // The abandoned sender ends once RtMidi returns; give it the time to.
    std::this_thread::sleep_for(300ms);
}

}  // namespace
}  // namespace ondrel::test
