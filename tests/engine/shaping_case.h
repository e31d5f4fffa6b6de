// SPDX-License-Identifier: GPL-3.0-or-later
// One set of shaped rules with what a controller sends through them and what
// a synth must hear, shared by the player's and the window's JACK tests: a
// range with a curve, a toggle, a cc14 pair onto a plain Control Change and
// a Control Change onto an NRPN. Control Change 15 on channel 0 is cloned
// onto itself, the probe that shows a connection is live.
#pragma once

#include "engine/engine_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <vector>

namespace ondrel::test {

inline const MidiMessage kShapingProbe = cc(0, 15, 127);

inline Json shaping_rules() {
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

inline std::vector<MidiMessage> shaping_sent() {
    return {
        cc(0, 7, 10),       cc(0, 7, 60),       cc(0, 7, 127),       // range and curve
        note_on(0, 40, 90), note_off(0, 40, 0), note_on(0, 40, 90),  // toggle on, off
        note_off(0, 40, 0), cc(0, 1, 64),       cc(0, 33, 127),      // cc14 MSB, LSB
        cc(0, 20, 127),                                              // NRPN
    };
}

inline std::vector<MidiMessage> shaping_expected() {
    return {
        cc(1, 7, 0),  cc(1, 7, 32), cc(1, 7, 127), cc(2, 64, 127), cc(2, 64, 0),   cc(3, 7, 64),
        cc(3, 7, 64), cc(4, 99, 2), cc(4, 98, 44), cc(4, 6, 127),  cc(4, 38, 127),
    };
}

// Through whatever runs the rules between the controller and the synth:
// the probe until the connections are live, then every message sent, and
// the synth hears exactly what it must.
inline void expect_shaped_through(VirtualController& controller, VirtualSynth& synth) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 200 && synth.count() == 0; ++i) {
        controller.send(kShapingProbe);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(synth.count(), 0u) << "no probe came through";
    std::this_thread::sleep_for(50ms);
    synth.clear();

    XrunCounter xruns;
    const std::vector<MidiMessage> expected = shaping_expected();
    for (const MidiMessage& message : shaping_sent()) {
        controller.send(message);
    }
    ASSERT_TRUE(synth.wait_for(expected.size())) << ::testing::PrintToString(synth.messages());
    std::this_thread::sleep_for(50ms);
    expect_messages(synth.messages(), expected, xruns);
}

}  // namespace ondrel::test
