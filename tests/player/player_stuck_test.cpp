// SPDX-License-Identifier: GPL-3.0-or-later
// The player's start and end around signals and a MIDI library that stopped
// answering: SIGTERM at any instant of the start exits cleanly, and a
// library that hangs ends the player with the status a service manager
// restarts it for.
#include "player/player.h"
#include "player/player_test_util.h"
#include "support/test_backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Whether the process blocks SIGTERM now (its SigBlk line).
bool blocks_sigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1U;
        }
    }
    return false;
}

// From the moment the program is loaded (before any constructor of its
// libraries runs), through reading the file, making the engine and opening
// the ports, a SIGTERM ends it cleanly.
TEST(PlayerSignals, SigtermAtAnyInstantOfTheStartExitsZero) {
    TempDir dir{true};
    TempDir::write_file(dir / "config.json", settings({"in"}, {"out"}, Json::array()).dump());
    for (const int delay_ms : {0, 0, 0, 1, 2, 3, 5, 8, 13, 21, 34, 55}) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay_ms) + " ms");
        ChildProcess player(kPlayer, {}, dir.path());
        // Until then the child is this test program between fork and exec,
        // or the dynamic loader at work.
        const auto loaded_by = std::chrono::steady_clock::now() + 5s;
        while (!blocks_sigterm(player.pid()) && std::chrono::steady_clock::now() < loaded_by) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(blocks_sigterm(player.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        player.send_signal(SIGTERM);
        EXPECT_EQ(player.wait(10s), 0);
    }
}

TEST(PlayerLibraryDeathTest, ALibraryThatStopsAnsweringEndsThePlayerWithStatus75) {
    TempDir dir{true};
    const auto path = dir / "config.json";
    TempDir::write_file(path, settings({"in"}, {"out"}, Json::array()).dump());
    player::Options options;
    options.path = path.string();
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // the log line, for the check below
            player::block_signals();
            auto backend = std::make_shared<TestBackend>(std::vector<std::string>{"in"},
                                                         std::vector<std::string>{"out"});
            std::thread([backend] {
                std::this_thread::sleep_for(300ms);
                backend->set_wedged(true);
            }).detach();
            std::exit(player::run(options, [&](std::uint32_t) { return backend; }));
        },
        ::testing::ExitedWithCode(player::EXIT_LIBRARY_STUCK),
        "Error: The JACK library stopped answering; exiting so the service can restart "
        "Ondrel\\.");
}

}  // namespace
}  // namespace ondrel::test
