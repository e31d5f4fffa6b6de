// SPDX-License-Identifier: GPL-3.0-or-later
// Shaped values through the real ondrel-player over the JACK server: a range
// with a curve, a toggle, a cc14 pair onto a plain Control Change and a
// Control Change onto an NRPN, each as a virtual synth hears it.
#include "player/player_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

const MidiMessage kProbe = cc(0, 15, 127);

Json shaping_rules() {
    return Json::array({
        clone(endpoint("cc", 0, 15), Json::array({target(0, 15)})),
        // 20-100 onto 0-127, exponential: 60 is 31.75.
        with_members(
            clone(endpoint("cc", 0, 7), Json::array({target(1, 7)})),
            Json{{"range", {{"in", {20, 100}}, {"out", {0, 127}}}}, {"curve", "exponential"}}),
        with_members(clone(endpoint("note", 0, 40), Json::array({typed("cc", 2, 64)})),
                     Json{{"toggle", true}}),
        clone(typed("cc14", 0, 1), Json::array({typed("cc", 3, 7)})),
        // 300 is 2 * 128 + 44.
        clone(endpoint("cc", 0, 20), Json::array({typed("nrpn", 4, 300)})),
    });
}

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
        controller.send(kProbe);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(synth.count(), 0u) << "no probe came through";
    std::this_thread::sleep_for(50ms);
    synth.clear();

    XrunCounter xruns;
    const std::vector<MidiMessage> sent = {
        cc(0, 7, 10),       cc(0, 7, 60),       cc(0, 7, 127),       // range and curve
        note_on(0, 40, 90), note_off(0, 40, 0), note_on(0, 40, 90),  // toggle on, off
        note_off(0, 40, 0), cc(0, 1, 64),       cc(0, 33, 127),      // cc14 MSB, LSB
        cc(0, 20, 127),                                              // NRPN
    };
    const std::vector<MidiMessage> expected = {
        cc(1, 7, 0),  cc(1, 7, 32), cc(1, 7, 127), cc(2, 64, 127), cc(2, 64, 0),   cc(3, 7, 64),
        cc(3, 7, 64), cc(4, 99, 2), cc(4, 98, 44), cc(4, 6, 127),  cc(4, 38, 127),
    };
    for (const MidiMessage& message : sent) {
        controller.send(message);
    }
    ASSERT_TRUE(synth.wait_for(expected.size())) << ::testing::PrintToString(synth.messages());
    std::this_thread::sleep_for(50ms);
    expect_messages(synth.messages(), expected, xruns);
}

}  // namespace
}  // namespace ondrel::test
