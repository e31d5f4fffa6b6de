// SPDX-License-Identifier: GPL-3.0-or-later
// The engine over the native JACK back-end when the ports it was given go
// and come back: a controller or synth client killed and created again, a
// controller back under an instance name, a port that only appears after
// START, and the JACK server itself killed and started again. Every test runs
// its own jackd, so killing clients and the server leaves other programs alone.
#include "engine_test_util.h"
#include "midi/jack/jack_backend.h"
#include "support/jack_server.h"
#include "support/jack_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

extern char** environ;

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWindowBound = 250ms;  // a window call that takes longer freezes the UI
constexpr auto kReturn = 500ms;       // a port that returns is translated again within this

// A client name of this process without trailing digits, which would read
// as an instance suffix.
std::string tagged(const std::string& prefix) {
    static int counter = 0;
    std::string tag;
    for (const char c : std::to_string(::getpid()) + "-" + std::to_string(++counter)) {
        tag += c == '-' ? 'x' : static_cast<char>('a' + (c - '0'));
    }
    return prefix + "-" + tag;
}

std::string gone(const std::string& kind, const std::string& name) {
    return "Warning: MIDI " + kind + " '" + name +
           "' is gone; it will be reconnected when it returns.";
}
std::string back(const std::string& kind, const std::string& name) {
    return "MIDI " + kind + " '" + name + "' is back.";
}

long long ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The numbers of the flooded messages among `received`.
std::vector<int> numbers(const std::vector<std::vector<std::uint8_t>>& received) {
    std::vector<int> out;
    for (const auto& bytes : received) {
        if (const int n = JackPeer::number_of(bytes); n >= 0) {
            out.push_back(n);
        }
    }
    return out;
}

// Every number from `first` to `end` - 1 arrived, in order, none missing.
// Around an xrun of the dummy driver JACK itself drops or repeats a cycle's
// events between clients; with xruns the numbers must still come in order,
// up to the last one, with no more missing than those cycles carried.
void expect_all_in_order_from(const std::vector<int>& got, std::uint32_t first, std::uint32_t end,
                              unsigned xruns, int per_cycle) {
    ASSERT_LT(first, end) << "nothing was sent after the line";
    std::vector<int> expected;
    for (std::uint32_t n = first; n < end; ++n) {
        expected.push_back(static_cast<int>(n));
    }
    const auto at = std::find_if(got.begin(), got.end(),
                                 [&](int n) { return n >= static_cast<int>(first); });
    ASSERT_NE(at, got.end()) << "nothing sent after the line arrived";
    const std::vector<int> tail(at, got.end());
    if (xruns == 0) {
        EXPECT_EQ(tail, expected);
        return;
    }
    EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end())) << "out of order";
    EXPECT_EQ(tail.back(), expected.back());
    std::vector<int> distinct = tail;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::size_t missing = expected.size() - distinct.size();
    EXPECT_LE(missing, static_cast<std::size_t>(xruns) * static_cast<std::size_t>(per_cycle))
        << missing << " missing with " << xruns << " xruns";
}

class JackReconnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACKD();
        server = std::make_unique<OwnServer>(
            std::vector<std::string>{"ondrel-ports-return-1", "ondrel-ports-return-2"});
        ASSERT_TRUE(server->ready()) << "the test's own jackd did not come up:\n"
                                     << server->output();
        ctrl_client = tagged("ctrl");
        synth_client = tagged("synth");
        controller = std::make_unique<JackPeer>(ctrl_client, true);
        synth = std::make_unique<JackPeer>(synth_client, false);
        ASSERT_TRUE(controller->ok() && synth->ok());
        backend = make_jack_backend("ondrel-return");
        ASSERT_NE(backend, nullptr);
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
        engine->set_flags(true, false);  // Mix Mode: the flood passes as it is
    }

    void TearDown() override {
        if (server) {
            server->resume();
        }
        engine.reset();
        backend.reset();
        controller.reset();
        synth.reset();
        server.reset();
    }

    bool has_line(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool wait_line(const std::string& line, Clock::duration timeout = 3s) const {
        return wait_until([&] { return has_line(line); }, timeout);
    }

    // Starts translating the controller's flood into the synth.
    void start_flood() {
        ASSERT_TRUE(engine->start({controller->name()}, {synth->name()}));
        controller->flood(true);
        ASSERT_TRUE(wait_until([&] { return synth->received_count() > 100; }, 10s))
            << "no flood came through: " << synth->received_count();
    }

    std::unique_ptr<OwnServer> server;
    std::string ctrl_client;
    std::string synth_client;
    std::unique_ptr<JackPeer> controller;
    std::unique_ptr<JackPeer> synth;
    LogRecorder log;
    std::shared_ptr<MidiBackend> backend;
    std::unique_ptr<MidiProcessor> engine;
};

// A client killed in the middle of a flood and created again under the same
// names: translation resumes without any call from the test, within 500 ms,
// and everything the controller sends after the line arrives, in order.
TEST_F(JackReconnectTest, AClientKilledMidFloodIsReconnectedWhenItReturns) {
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "controller" : "synth");
        if (!input) {
            TearDown();
            SetUp();
        }
        start_flood();
        XrunCounter xruns;
        const std::string kind = input ? "input" : "output";
        const std::string name = input ? controller->name() : synth->name();
        if (input) {
            controller.reset();
        } else {
            synth.reset();
        }
        ASSERT_TRUE(wait_line(gone(kind, name)));
        EXPECT_EQ(input ? engine->missing_inputs() : engine->missing_outputs(),
                  std::vector<std::string>{name});
        synth.reset();
        const auto returned_at = Clock::now();
        synth = std::make_unique<JackPeer>(synth_client, false);
        if (input) {
            controller = std::make_unique<JackPeer>(ctrl_client, true);
            ASSERT_TRUE(controller->ok());
            controller->flood(true);
        }
        if (input) {
            // The new synth is an output that returned as well.
            ASSERT_TRUE(wait_line(back("output", synth->name())));
        }
        ASSERT_TRUE(wait_line(back(kind, name)));
        const auto took = Clock::now() - returned_at;
        const std::uint32_t first = controller->sent();
        std::cout << kind << " back after " << ms(took) << " ms\n";
        EXPECT_LE(took, kReturn);
        EXPECT_TRUE(engine->missing_inputs().empty());
        EXPECT_TRUE(engine->missing_outputs().empty());
        std::this_thread::sleep_for(300ms);
        controller->flood(false);
        const std::uint32_t end = controller->sent();
        std::this_thread::sleep_for(200ms);
        std::cout << "xruns " << xruns.count() << "\n";
        expect_all_in_order_from(numbers(synth->received_bytes()), first & 0x3FFF, end & 0x3FFF,
                                 xruns.count(), 2);
    }
}

// A port that closes cleanly and is registered again 100 ms later under the
// same names, as a synth restarting or a bridge re-creating its port does:
// JACK may hand the new port the old one's uuid, and the port lists may never
// show it missing, yet the connection went with the old port. It is made
// again, with the gone and back lines, under the same own port name.
TEST_F(JackReconnectTest, APortThatClosesAndReturnsAtOnceIsReconnected) {
    struct Case {
        bool input;
        std::chrono::milliseconds away;
    };
    bool first = true;
    for (const Case c : {Case{true, 100ms}, Case{false, 100ms}, Case{true, 0ms}, Case{false, 0ms}}) {
        const bool input = c.input;
        SCOPED_TRACE(std::string(input ? "controller" : "synth") + " away for " +
                     std::to_string(c.away.count()) + " ms");
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        start_flood();
        const std::string kind = input ? "input" : "output";
        const std::string name = input ? controller->name() : synth->name();
        const std::vector<std::string> own_before = jack_connections(name);
        ASSERT_EQ(own_before.size(), 1u);
        if (input) {
            controller.reset();
        } else {
            synth.reset();
        }
        std::this_thread::sleep_for(c.away);
        if (input) {
            controller = std::make_unique<JackPeer>(ctrl_client, true);
            ASSERT_TRUE(controller->ok());
            controller->flood(true);
        } else {
            synth = std::make_unique<JackPeer>(synth_client, false);
            ASSERT_TRUE(synth->ok());
        }
        const auto returned_at = Clock::now();
        synth->clear();
        EXPECT_TRUE(wait_until([&] { return synth->received_count() > 20; }, 1s))
            << "nothing came through within 1 s of the return: " << synth->received_count();
        std::cout << kind << " translating again after " << ms(Clock::now() - returned_at)
                  << " ms\n";
        EXPECT_TRUE(wait_line(gone(kind, name), 1s));
        EXPECT_TRUE(wait_line(back(kind, name), 1s));
        EXPECT_EQ(jack_connections(name), own_before);
        EXPECT_TRUE(engine->missing_inputs().empty());
        EXPECT_TRUE(engine->missing_outputs().empty());
    }
}

TEST_F(JackReconnectTest, AnInstanceNameIsTakenOnlyWithoutARival) {
    start_flood();
    const std::string name = controller->name();
    // Two clients that could both be the controller once it has gone.
    auto first = std::make_unique<JackPeer>(ctrl_client + "-01", true);
    auto second = std::make_unique<JackPeer>(ctrl_client + "-02", true);
    ASSERT_TRUE(first->ok() && second->ok());
    first->flood(true);
    std::this_thread::sleep_for(700ms);
    controller.reset();
    ASSERT_TRUE(wait_line(gone("input", name)));
    // Neither is taken.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(engine->missing_inputs(), std::vector<std::string>{name});
    second.reset();
    const std::string line =
        "MIDI input '" + name + "' is back as '" + ctrl_client + "-01:out'.";
    ASSERT_TRUE(wait_line(line));
    synth->clear();
    EXPECT_TRUE(wait_until([&] { return synth->received_count() > 50; }, 3s));
    EXPECT_TRUE(engine->missing_inputs().empty());
}

TEST_F(JackReconnectTest, NotesHeldByAVanishedControllerAreReleased) {
    ASSERT_TRUE(engine->start({controller->name()}, {synth->name()}));
    ASSERT_TRUE(wait_until(
        [&] {
            controller->send({0xB0, 15, 1});  // the connection goes live within a cycle or two
            std::this_thread::sleep_for(20ms);
            return synth->received_count() > 0;
        },
        5s));
    controller->send({0x90, 60, 100});
    controller->send({0x91, 62, 90});
    ASSERT_TRUE(wait_until([&] { return synth->received_count() >= 3; }, 3s));
    synth->clear();
    controller.reset();
    ASSERT_TRUE(wait_line(gone("input", ctrl_client + ":out")));
    ASSERT_TRUE(wait_until([&] { return synth->received_count() >= 2; }, 3s));
    auto got = synth->received_bytes();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::vector<std::uint8_t>>{{0x80, 60, 0}, {0x81, 62, 0}}));
}

TEST_F(JackReconnectTest, APortAbsentAtStartIsConnectedWhenItAppears) {
    const std::string late_client = tagged("late");
    const std::string late = late_client + ":out";
    ASSERT_TRUE(engine->start({controller->name(), late}, {synth->name()}));
    EXPECT_EQ(log.lines().front(),
              "Warning: Could not open input '" + late + "': no such input port");
    EXPECT_EQ(engine->missing_inputs(), std::vector<std::string>{late});
    JackPeer appearing(late_client, true);
    ASSERT_TRUE(appearing.ok());
    appearing.flood(true);
    ASSERT_TRUE(wait_line(back("input", late), 1s));
    EXPECT_TRUE(wait_until([&] { return synth->received_count() > 50; }, 3s));
    EXPECT_TRUE(engine->missing_inputs().empty());
}

// The server killed and started again: the engine says so, the window's
// calls never wait for it, and once it is back the ports are made again and
// translation goes on.
TEST_F(JackReconnectTest, TranslationResumesWhenTheServerReturns) {
    start_flood();
    const std::vector<std::string> own_input = jack_connections(controller->name());
    const std::vector<std::string> own_output = jack_connections(synth->name());
    ASSERT_EQ(own_input.size(), 1u);
    ASSERT_EQ(own_output.size(), 1u);
    // The test's clients die with the server; libjack must not close them.
    abandon_client(controller);
    abandon_client(synth);
    server->kill_and_reap();
    ASSERT_TRUE(wait_line("Error: The JACK server stopped; Ondrel will reconnect when it returns."));
    Clock::duration slowest{};
    const auto time_window_calls = [&] {
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            engine->set_flags(true, false);
            engine->set_rules(Json::array());
            engine->set_learn_mode(true, [](const std::vector<MidiEndpoint>&) {});
            engine->set_learn_mode(false);
            (void)engine->missing_inputs();
            (void)engine->missing_outputs();
            (void)engine->is_running();
            try {
                (void)backend->input_names();
            } catch (const MidiError&) {
            }
            slowest = std::max(slowest, Clock::now() - start);
            std::this_thread::sleep_for(200ms);
        }
    };
    time_window_calls();
    EXPECT_TRUE(engine->is_running());
    ASSERT_TRUE(server->restart()) << server->output();
    controller = std::make_unique<JackPeer>(ctrl_client, true);
    synth = std::make_unique<JackPeer>(synth_client, false);
    ASSERT_TRUE(controller->ok() && synth->ok());
    controller->flood(true);
    ASSERT_TRUE(wait_line("JACK server is back; translation resumed.", 5s));
    time_window_calls();
    std::cout << "slowest window call " << ms(slowest) << " ms\n";
    EXPECT_LT(slowest, kWindowBound);
    EXPECT_TRUE(wait_until([&] { return synth->received_count() > 100; }, 5s))
        << synth->received_count();
    // The lists name what the new server has.
    const auto inputs = backend->input_names();
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), controller->name()), inputs.end());
    EXPECT_TRUE(engine->missing_inputs().empty());
    EXPECT_TRUE(engine->missing_outputs().empty());
    // Under the same names as before: what other programs connected to them
    // by name finds them again.
    EXPECT_EQ(jack_connections(controller->name()), own_input);
    EXPECT_EQ(jack_connections(synth->name()), own_output);
    const auto stop_started = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - stop_started, 1s);
}

TEST_F(JackReconnectTest, StopAndExitWhileWaitingForTheServer) {
    start_flood();
    abandon_client(controller);
    abandon_client(synth);
    server->kill_and_reap();
    ASSERT_TRUE(wait_line("Error: The JACK server stopped; Ondrel will reconnect when it returns."));
    std::this_thread::sleep_for(1200ms);  // a reconnect attempt or two
    auto start = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(engine->is_running());
    EXPECT_EQ(log.lines().back(), "Translation stopped.");
    start = Clock::now();
    engine.reset();
    backend.reset();
    EXPECT_LT(Clock::now() - start, 1s);
}

// Run by the restart test below in a child process of its own: an engine
// on the native JACK back-end that translates until it is killed.
TEST(JackRestartChild, DISABLED_TranslateUntilKilled) {
    const char* input = std::getenv("ONDREL_TEST_CHILD_INPUT");
    const char* output = std::getenv("ONDREL_TEST_CHILD_OUTPUT");
    if (input == nullptr || output == nullptr) {
        GTEST_SKIP() << "only run by the restart test";
    }
    auto backend = make_jack_backend("ondrel-restart");
    ASSERT_NE(backend, nullptr);
    MidiProcessor engine([](const std::string& line) { std::cout << line << std::endl; }, backend);
    engine.set_flags(true, false);
    ASSERT_TRUE(engine.start({input}, {output}));
    for (;;) {
        ::pause();
    }
}

// Where the child writes its engine's lines (shown when a round fails).
std::string child_log_path() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/ondrel-restart-" +
           std::to_string(::getpid()) + ".log";
}

pid_t spawn_child(const std::string& input, const std::string& output) {
    ::setenv("ONDREL_TEST_CHILD_INPUT", input.c_str(), 1);
    ::setenv("ONDREL_TEST_CHILD_OUTPUT", output.c_str(), 1);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=JackRestartChild.DISABLED_TranslateUntilKilled";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log_path = child_log_path();
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("ONDREL_TEST_CHILD_INPUT");
    ::unsetenv("ONDREL_TEST_CHILD_OUTPUT");
    return pid;
}

// An engine killed (SIGTERM, SIGKILL) and started again at once on the same
// server: a client of the dead one that the server still keeps never makes
// the new one silent.
TEST_F(JackReconnectTest, EveryRestartAfterAKillTranslates) {
    for (const int sig : {SIGTERM, SIGKILL}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE((sig == SIGTERM ? "SIGTERM, round " : "SIGKILL, round ") +
                         std::to_string(round));
            const pid_t child = spawn_child(controller->name(), synth->name());
            ASSERT_GT(child, 0);
            synth->clear();
            const bool translated = wait_until(
                [&] {
                    controller->send({0xB0, 7, static_cast<std::uint8_t>(round)});
                    std::this_thread::sleep_for(20ms);
                    return synth->received_count() > 0;
                },
                10s);
            EXPECT_TRUE(translated) << "the child's lines:\n"
                                    << std::ifstream(child_log_path()).rdbuf();
            // The synth is fed by the new engine's own port.
            bool connected = false;
            for (const std::string& port : jack_connections(synth->name())) {
                connected = connected || port.rfind("ondrel-restart", 0) == 0;
            }
            EXPECT_TRUE(connected);
            ::kill(child, sig);
            ::waitpid(child, nullptr, 0);
        }
    }
    std::remove(child_log_path().c_str());
}

}  // namespace
}  // namespace ondrel::test
