// SPDX-License-Identifier: GPL-3.0-or-later
// The engine over the native JACK back-end when the server misbehaves: it is
// stopped (SIGSTOP) in the middle of a flood, or killed outright. Whatever the
// server does, the window's calls must come back quickly, stopping and
// ending the engine must finish, and nothing may crash.
//
// Every test runs its own jackd under a server name of its own, so stopping
// or killing it leaves the server the other JACK tests share alone. The
// controller and synth are JackPeers: the controller floods from its own
// process callback, so the flood goes on without any test thread.
#include "engine_test_util.h"
#include "midi/jack/jack_backend.h"
#include "support/jack_server.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWindowBound = 250ms;  // a window call that takes longer freezes the UI
constexpr auto kStopBound = 1s;       // STOP and closing the program

// How long `call` took.
Clock::duration timed(const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return Clock::now() - start;
}

long long ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The controller's flood: Control Change 20 on channel 1, 64 a cycle.
std::array<std::uint8_t, 3> control_change_20(std::uint32_t n) {
    return {0xB0, 20, static_cast<std::uint8_t>(n % 128)};
}
constexpr JackPeer::Options kFlood{.per_cycle = 64, .flood = &control_change_20};

class JackFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACKD();
        server = std::make_unique<OwnServer>(
            std::vector<std::string>{"ondrel-faults-1", "ondrel-faults-2"});
        ASSERT_TRUE(server->ready()) << "the test's own jackd did not come up:\n"
                                     << server->output();
        controller = std::make_unique<JackPeer>(unique_name("ctrl"), true, kFlood);
        synth = std::make_unique<JackPeer>(unique_name("synth"), false);
        ASSERT_TRUE(controller->ok() && synth->ok());
        backend = make_jack_backend(unique_name("ondrel-faults"));
        ASSERT_NE(backend, nullptr);
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
    }

    void TearDown() override {
        // Whatever a test left stopped goes on again before anything closes.
        if (server) {
            server->resume();
        }
        engine.reset();
        backend.reset();
        if (server && server->was_killed()) {
            abandon_client(controller);
            abandon_client(synth);
        }
        controller.reset();
        synth.reset();
        server.reset();
    }

    // Starts translating the controller's flood into the synth and waits
    // until translated messages arrive.
    void start_flood() {
        engine->set_flags(true, false);
        engine->set_rules(
            Json::array({clone(endpoint("cc", 0, 20), Json::array({target(1, 21)}))}));
        const auto inputs = backend->input_names();
        const auto outputs = backend->output_names();
        ASSERT_TRUE(engine->start({find_port_name(inputs, controller->name()).value_or("")},
                                  {find_port_name(outputs, synth->name()).value_or("")}));
        controller->flood(true);
        ASSERT_TRUE(wait_until([&] { return synth->received_count() > 1000; }, 10s))
            << "no flood came through: " << synth->received_count();
    }

    // The window's calls that take the engine lock, each timed.
    void expect_window_calls_return_promptly(const char* when) {
        const auto flags = timed([&] { engine->set_flags(false, true); });
        const auto rules = timed([&] {
            engine->set_rules(
                Json::array({clone(endpoint("cc", 0, 20), Json::array({target(2, 22)}))}));
        });
        const auto learn_on =
            timed([&] { engine->set_learn_mode(true, [](const std::vector<MidiEndpoint>&) {}); });
        const auto learn_off = timed([&] { engine->set_learn_mode(false); });
        const auto flags_back = timed([&] { engine->set_flags(true, false); });
        std::cout << when << ": set_flags " << ms(flags) << " ms, set_rules " << ms(rules)
                  << " ms, set_learn_mode " << ms(learn_on) << "/" << ms(learn_off)
                  << " ms, set_flags " << ms(flags_back) << " ms\n";
        EXPECT_LT(flags, kWindowBound) << when;
        EXPECT_LT(rules, kWindowBound) << when;
        EXPECT_LT(learn_on, kWindowBound) << when;
        EXPECT_LT(learn_off, kWindowBound) << when;
        EXPECT_LT(flags_back, kWindowBound) << when;
    }

    // Destroying the engine and the back-end, as closing the program does.
    void expect_exit_completes(const char* when) {
        const auto exit = timed([&] {
            engine.reset();
            backend.reset();
        });
        std::cout << when << ": exit " << ms(exit) << " ms\n";
        EXPECT_LT(exit, kStopBound) << when;
    }

    LogRecorder log;
    std::unique_ptr<OwnServer> server;
    std::unique_ptr<JackPeer> controller;
    std::unique_ptr<JackPeer> synth;
    std::shared_ptr<MidiBackend> backend;
    std::unique_ptr<MidiProcessor> engine;
};

TEST_F(JackFaultsTest, ServerStoppedDuringAFloodThenTranslationGoesOn) {
    start_flood();
    server->signal(SIGSTOP);
    const auto stopped_at = Clock::now();
    std::this_thread::sleep_for(100ms);  // every client now waits for the server
    expect_window_calls_return_promptly("server stopped");
    // The window lists the ports when it refreshes its lists.
    const auto listing = timed([&] {
        try {
            (void)backend->input_names();
            (void)backend->output_names();
        } catch (const MidiError&) {
        }
    });
    std::cout << "server stopped: listing " << ms(listing) << " ms\n";
    EXPECT_LT(listing, kWindowBound);
    std::this_thread::sleep_until(stopped_at + 3s);
    expect_window_calls_return_promptly("server stopped 3 s");
    server->signal(SIGCONT);

    const std::size_t before = synth->received_count();
    EXPECT_TRUE(wait_until([&] { return synth->received_count() > before + 1000; }, 10s))
        << "translation did not go on after the server continued: " << synth->received_count()
        << " after " << before;
    EXPECT_TRUE(engine->is_running());
}

TEST_F(JackFaultsTest, StopWhileTheServerIsStoppedCompletes) {
    start_flood();
    server->signal(SIGSTOP);
    std::this_thread::sleep_for(100ms);
    expect_window_calls_return_promptly("server stopped");
    const auto stop = timed([&] { engine->stop(); });
    std::cout << "server stopped: stop " << ms(stop) << " ms\n";
    EXPECT_LT(stop, kStopBound);
    EXPECT_FALSE(engine->is_running());
    expect_window_calls_return_promptly("server stopped, engine stopped");
    expect_exit_completes("server stopped, engine stopped");
    server->signal(SIGCONT);
    // What was left to the server when it stopped may finish now.
    std::this_thread::sleep_for(500ms);
}

TEST_F(JackFaultsTest, ExitWhileTheServerIsStoppedCompletes) {
    start_flood();
    server->signal(SIGSTOP);
    std::this_thread::sleep_for(100ms);
    expect_exit_completes("server stopped, engine running");
    server->signal(SIGCONT);
    std::this_thread::sleep_for(500ms);
}

// START with the server stopped fails within the bound; once it runs again
// the ports that were asked for too late are gone and START works.
TEST_F(JackFaultsTest, StartWhileTheServerIsStoppedFailsThenWorksAfterIt) {
    const auto inputs = backend->input_names();
    const auto outputs = backend->output_names();
    const std::string input = find_port_name(inputs, controller->name()).value_or("");
    const std::string output = find_port_name(outputs, synth->name()).value_or("");
    server->signal(SIGSTOP);
    std::this_thread::sleep_for(100ms);
    bool started = true;
    const auto start = timed([&] { started = engine->start({input}, {output}); });
    server->signal(SIGCONT);
    std::cout << "server stopped: start " << ms(start) << " ms\n";
    EXPECT_FALSE(started);
    EXPECT_LT(start, kStopBound);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("Error: ", 0) == 0 || line.rfind("Warning: ", 0) == 0) << line;
    }

    // The late registration and its undoing run once the server goes on.
    const auto own_ports = [&] {
        jack_status_t status{};
        jack_client_t* query =
            jack_client_open(unique_name("query").c_str(), JackNoStartServer, &status);
        std::size_t count = 0;
        if (query == nullptr) {
            return count;
        }
        if (const char** ports = jack_get_ports(query, "ondrel-faults", nullptr, 0)) {
            for (const char** p = ports; *p != nullptr; ++p) {
                ++count;
            }
            jack_free(ports);
        }
        jack_client_close(query);
        return count;
    };
    EXPECT_TRUE(wait_until([&] { return own_ports() == 0; }, 3s))
        << own_ports() << " ports of the engine's client left";
    log.clear();
    engine->set_flags(true, false);  // Mix Mode: the flood passes as it is
    ASSERT_TRUE(engine->start({input}, {output}));
    controller->flood(true);
    EXPECT_TRUE(wait_until([&] { return synth->received_count() > 1000; }, 10s)) << synth->received_count();
}

TEST_F(JackFaultsTest, ServerKilledWhileTranslating) {
    start_flood();
    server->kill_and_reap();
    expect_window_calls_return_promptly("server killed");

    const auto stop = timed([&] { engine->stop(); });
    std::cout << "server killed: stop " << ms(stop) << " ms\n";
    EXPECT_LT(stop, kStopBound);
    EXPECT_FALSE(engine->is_running());

    // Listing fails with the layer's error or answers at once; it never hangs.
    const auto listing = timed([&] {
        try {
            (void)backend->input_names();
            (void)backend->output_names();
        } catch (const MidiError&) {
        }
    });
    std::cout << "server killed: listing " << ms(listing) << " ms\n";
    EXPECT_LT(listing, kWindowBound);

    // START again: fails with the engine's usual lines.
    log.clear();
    bool started = true;
    const auto restart =
        timed([&] { started = engine->start({controller->name()}, {synth->name()}); });
    std::cout << "server killed: start again " << ms(restart) << " ms\n";
    EXPECT_FALSE(started);
    EXPECT_FALSE(engine->is_running());
    EXPECT_LT(restart, kStopBound);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("Error: ", 0) == 0 || line.rfind("Warning: ", 0) == 0) << line;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Error: No input ports could be opened."),
              lines.end());
    expect_window_calls_return_promptly("server killed, engine stopped");
    expect_exit_completes("server killed, engine stopped");
}

TEST_F(JackFaultsTest, ExitAfterTheServerWasKilledCompletes) {
    start_flood();
    server->kill_and_reap();
    expect_exit_completes("server killed, engine running");
}

}  // namespace
}  // namespace ondrel::test
