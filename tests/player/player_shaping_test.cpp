// SPDX-License-Identifier: GPL-3.0-or-later
// Shaped values through the real ondrel-player over the JACK server: a range
// with a curve, a toggle, a cc14 pair onto a plain Control Change and a
// Control Change onto an NRPN, each as a virtual synth hears it.
#include "engine/shaping_case.h"
#include "player/player_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

TEST(PlayerShaping, RangeCurveToggleCc14AndNrpnOverJack) {
    ONDREL_REQUIRE_JACK();
    VirtualController controller;
    VirtualSynth synth;
    TempDir dir;
    TempDir::write_file(
        dir / "cfg.json",
        settings({controller.listed_name()}, {synth.listed_name()}, shaping_rules()).dump(4));
    ChildProcess player(kPlayer, {"--config", "cfg.json", "--client-name", unique_name("player")},
                        dir.path());
    ASSERT_TRUE(wait_for_log(player, "Started in 'Mix Mode' mode."))
        << ::testing::PrintToString(player.out_lines());
    for (int i = 0; i < 200 && synth.count() == 0; ++i) {
        controller.send(kShapingProbe);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(synth.count(), 0u) << "no probe came through";
    std::this_thread::sleep_for(50ms);
    synth.clear();

    XrunCounter xruns;
    const std::vector<MidiMessage> sent = shaping_sent();
    const std::vector<MidiMessage> expected = shaping_expected();
    for (const MidiMessage& message : sent) {
        controller.send(message);
    }
    ASSERT_TRUE(synth.wait_for(expected.size())) << ::testing::PrintToString(synth.messages());
    std::this_thread::sleep_for(50ms);
    expect_messages(synth.messages(), expected, xruns);
}

}  // namespace
}  // namespace ondrel::test
