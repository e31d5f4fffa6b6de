// SPDX-License-Identifier: GPL-3.0-or-later
// The real ondrel-player over the JACK server, started while a port that its
// settings file names does not exist yet: once the port appears, the player
// connects it and translates, without a restart.
#include "player/player_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Runs the same steps twice, once with the input port missing and once with the output port. The
// side that exists is made before the player starts, the late one only after the player has
// reported it missing.
TEST(PlayerReconnect, APortMissingAtStartIsConnectedOnceItAppears) {
    ONDREL_REQUIRE_JACK();
    // Changes channel and controller but keeps the value, so cc(0, 7, 9) has to arrive as cc(3,
    // 70, 9). A message passed on unchanged would not do.
    const Json rules = Json::array({clone(endpoint("cc", 0, 7), Json::array({target(3, 70)}))});
    for (const bool input_missing : {true, false}) {
        SCOPED_TRACE(input_missing ? "input missing" : "output missing");
        // The process id keeps the name apart from ports of another run on the same server.
        const std::string late = "late-" + std::to_string(::getpid()) +
                                 (input_missing ? "-ctrl" : "-synth");
        std::unique_ptr<VirtualController> controller;
        std::unique_ptr<VirtualSynth> synth;
        if (input_missing) {
            synth = std::make_unique<VirtualSynth>();
        } else {
            controller = std::make_unique<VirtualController>();
        }
        TempDir dir;
        TempDir::write_file(
            dir / "cfg.json",
            settings({input_missing ? late + ":out" : controller->listed_name()},
                     {input_missing ? synth->listed_name() : late + ":in"}, rules)
                .dump());
        ChildProcess player(kPlayer, {"--config", "cfg.json"}, dir.path());
        // The player reports the missing port and goes on.
        ASSERT_TRUE(player.wait_for_line(
            [](const std::string& line) {
                // A line without a stamp gives no value and counts as empty, so it cannot match.
                // rfind from position 0 tests the opening only.
                return unstamped(line).value_or("").rfind("Warning: Could not open", 0) == 0;
            },
            10s));
        std::this_thread::sleep_for(300ms);
        // A wait of 0 ms only looks: no status means the player is still running 300 ms after its
        // warning.
        ASSERT_EQ(player.wait(0ms), std::nullopt) << "the player ended";

        if (input_missing) {
            controller = std::make_unique<VirtualController>(late, true);
        } else {
            synth = std::make_unique<VirtualSynth>(late, true);
        }
        bool arrived = false;
        // 500 rounds of 20 ms make the 10 s. The message is sent again each time because those
        // sent before the player has connected the new port are lost.
        for (int i = 0; i < 500 && !arrived; ++i) {
            controller->send(cc(0, 7, 9));
            std::this_thread::sleep_for(20ms);
            arrived = synth->count() > 0;
        }
        EXPECT_TRUE(arrived) << "nothing came through within 10 s; the player logged:\n"
                             << ::testing::PrintToString(player.out_lines());
        // Without this check front() would be called on an empty list when nothing came.
        if (arrived) {
            EXPECT_EQ(synth->messages().front(), cc(3, 70, 9));
        }
        // The failed start, the wait, then one start once the port is there.
        ASSERT_TRUE(wait_for_log(player, "Started in 'Mix Mode' mode."));
        const std::vector<std::string> texts = log_texts(player.out_lines());
        const std::vector<std::string> in_order = {
            input_missing ? "Error: No input ports could be opened."
                          : "Error: No output ports could be opened.",
            "Waiting for the selected ports; translation starts when an input and an output "
            "are there.",
            "Connected: 1 inputs -> 1 outputs",
            "Started in 'Mix Mode' mode.",
        };
        // Each search starts where the last one ended, so other lines may lie between these four
        // but their order must hold.
        auto from = texts.begin();
        for (const std::string& text : in_order) {
            from = std::find(from, texts.end(), text);
            ASSERT_NE(from, texts.end()) << "missing or out of order: " << text << "\n"
                                         << ::testing::PrintToString(texts);
        }
        // Counts the start line over the whole log, so a second start before this point fails the
        // test.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), in_order.back()), 1);
        player.send_signal(SIGTERM);
        // SIGTERM has to end the player normally, with status 0, within 5 s.
        EXPECT_EQ(player.wait(5s), 0);
    }
}

}  // namespace
}  // namespace ondrel::test
