// SPDX-License-Identifier: GPL-3.0-or-later
// Shaped values through the real ondrel-player over the JACK server: a range
// with a curve, a toggle, a cc14 pair onto a plain Control Change and a
// Control Change onto an NRPN, each as a virtual synth hears it.
#include "engine/shaping_case.h"
#include "player/player_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

namespace ondrel::test {
namespace {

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
    expect_shaped_through(controller, synth);
}

}  // namespace
}  // namespace ondrel::test
