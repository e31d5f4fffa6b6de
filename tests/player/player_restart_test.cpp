// SPDX-License-Identifier: GPL-3.0-or-later
// The real ondrel-player on a JACK server of the test's own that is killed
// and started again, over and over.
#include "player/player_test_util.h"
#include "support/jack_server.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// The player started while its ports are missing, on a server of the test's
// own that is then killed and started again 30 times: every time, once the
// controller and the synth are back, translation resumes within 2 s.
TEST(PlayerReconnect, ResumesAfterEveryServerRestart) {
    ONDREL_REQUIRE_JACKD();
    OwnServer server({"ondrel-player-restart-1", "ondrel-player-restart-2"});
    ASSERT_TRUE(server.ready()) << server.output();
    const std::string tag = std::to_string(::getpid());
    const std::string ctrl = "restart-ctrl-" + tag;
    const std::string synth_name = "restart-synth-" + tag;
    TempDir dir;
    TempDir::write_file(dir / "cfg.json",
                        settings({ctrl + ":out"}, {synth_name + ":in"}, Json::array()).dump());
    // The player reaches the test's server through JACK_DEFAULT_SERVER.
    ChildProcess player(kPlayer, {"--config", "cfg.json", "--client-name", "restart-" + tag},
                        dir.path());
    ASSERT_TRUE(player.wait_for_line(
        [](const std::string& line) {
            return unstamped(line).value_or("").rfind("Warning: Could not open", 0) == 0;
        },
        10s));

    std::unique_ptr<JackPeer> controller;
    std::unique_ptr<JackPeer> synth;
    const auto resumes_within = [&](std::chrono::milliseconds bound) {
        controller = std::make_unique<JackPeer>(ctrl, true);
        synth = std::make_unique<JackPeer>(synth_name, false);
        if (!controller->ok() || !synth->ok()) {
            return std::chrono::milliseconds::max();
        }
        const auto back_at = std::chrono::steady_clock::now();
        controller->flood(true);
        if (!wait_until([&] { return synth->received_count() > 0; }, bound)) {
            return std::chrono::milliseconds::max();
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - back_at);
    };
    ASSERT_LE(resumes_within(5s), 5s) << ::testing::PrintToString(player.out_lines());
    std::vector<long long> took;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round + 1));
        // The test's clients die with the server; libjack must not close them.
        abandon_client(controller);
        abandon_client(synth);
        server.kill_and_reap();
        ASSERT_TRUE(server.restart()) << server.output();
        const auto resumed = resumes_within(2s);
        ASSERT_LE(resumed, 2s) << "the player logged:\n"
                               << ::testing::PrintToString(player.out_lines());
        took.push_back(resumed.count());
        ASSERT_EQ(player.wait(0ms), std::nullopt) << "the player ended";
    }
    std::sort(took.begin(), took.end());
    std::cout << "resumed after a restart in " << took.front() << " to " << took.back()
              << " ms, median " << took[took.size() / 2] << " ms\n";
    player.send_signal(SIGTERM);
    EXPECT_EQ(player.wait(5s), 0);
    controller.reset();
    synth.reset();
}

// SIGTERM ends the player within a second whatever it is doing: waiting
// for its ports, translating, with its server gone, and waiting for its
// ports again on a server that went away and came back twice. A server
// that hangs (stopped, not gone) is the one state in which it may not send
// its resets; it still ends in time.
TEST(PlayerReconnect, SigtermEndsItWithinASecondInEveryState) {
    ONDREL_REQUIRE_JACKD();
#ifdef ONDREL_UNDER_SANITIZER
    constexpr auto kExitWithin = 3s;  // the same steps, several times slower
#else
    constexpr auto kExitWithin = 1s;
#endif
    OwnServer server({"ondrel-player-restart-1", "ondrel-player-restart-2"});
    ASSERT_TRUE(server.ready()) << server.output();
    const std::string tag = std::to_string(::getpid());

    struct State {
        const char* name;
        bool peers;        // the controller and the synth are there (translating)
        int restarts;      // the server is killed and started again this often
        bool server_gone;  // killed and not started again
        bool hung;         // stopped with SIGSTOP at the signal
    };
    const State states[] = {
        {"waiting for the ports", false, 0, false, false},
        {"translating", true, 0, false, false},
        {"the server gone", true, 0, true, false},
        {"waiting again after two server restarts", true, 2, false, false},
        {"translating after two server restarts", true, 2, false, false},
        {"the server hangs", true, 0, false, true},
    };
    for (std::size_t i = 0; i < std::size(states); ++i) {
        const State& state = states[i];
        SCOPED_TRACE(state.name);
        const std::string ctrl = "term-ctrl-" + tag + "-" + std::to_string(i);
        const std::string synth_name = "term-synth-" + tag + "-" + std::to_string(i);
        TempDir dir;
        TempDir::write_file(dir / "cfg.json",
                            settings({ctrl + ":out"}, {synth_name + ":in"}, Json::array()).dump());
        auto player = std::make_unique<ChildProcess>(
            kPlayer, std::vector<std::string>{"--config", "cfg.json", "--client-name", "term-" + tag},
            dir.path());
        ASSERT_TRUE(wait_for_log(*player, "Waiting for the selected ports; translation starts "
                                          "when an input and an output are there.",
                                 10s))
            << ::testing::PrintToString(player->out_lines());
        std::unique_ptr<JackPeer> controller;
        std::unique_ptr<JackPeer> synth;
        const auto connect_peers = [&] {
            controller = std::make_unique<JackPeer>(ctrl, true);
            synth = std::make_unique<JackPeer>(synth_name, false);
            ASSERT_TRUE(controller->ok() && synth->ok());
            controller->flood(true);
            ASSERT_TRUE(wait_until([&] { return synth->received_count() > 0; }, 5s))
                << ::testing::PrintToString(player->out_lines());
        };
        if (state.peers) {
            connect_peers();
        }
        for (int round = 0; round < state.restarts; ++round) {
            abandon_client(controller);
            abandon_client(synth);
            server.kill_and_reap();
            std::this_thread::sleep_for(300ms);  // the player sees the server go
            ASSERT_TRUE(server.restart()) << server.output();
            std::this_thread::sleep_for(300ms);
        }
        if (state.restarts > 0 && std::string(state.name).rfind("translating", 0) == 0) {
            connect_peers();
        }
        if (state.server_gone) {
            abandon_client(controller);
            abandon_client(synth);
            server.kill_and_reap();
            std::this_thread::sleep_for(500ms);
        }
        if (state.hung) {
            server.signal(SIGSTOP);
            std::this_thread::sleep_for(300ms);
        }
        const auto sent = std::chrono::steady_clock::now();
        player->send_signal(SIGTERM);
        const std::optional<int> status = player->wait(10s);
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
        std::cout << state.name << ": ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms after SIGTERM\n";
        EXPECT_LT(took, kExitWithin)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
            << ::testing::PrintToString(player->out_lines());
        if (!status) {
            player->send_signal(SIGKILL);
            (void)player->wait(5s);
        }
        player.reset();
        if (state.hung) {
            server.resume();
        }
        if (state.server_gone || state.hung) {
            // The next state starts on a fresh server; clients of a hung one
            // are left as they are, like those of a killed one.
            abandon_client(controller);
            abandon_client(synth);
            if (!state.server_gone) {
                server.kill_and_reap();
            }
            ASSERT_TRUE(server.restart()) << server.output();
        } else {
            controller.reset();
            synth.reset();
        }
    }
}

}  // namespace
}  // namespace ondrel::test
