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

}  // namespace
}  // namespace ondrel::test
