// SPDX-License-Identifier: GPL-3.0-or-later
// Shaped values through the main window over the native JACK back-end on a
// real server, started with its GO! button: a range with a curve, a toggle,
// a cc14 pair onto a plain Control Change and a Control Change onto an NRPN,
// as a virtual synth hears them.
#include "engine/shaping_case.h"
#include "jack_window.h"
#include "window_probe.h"

#include <QPushButton>

#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

TEST(ShapingJackTest, TheWindowSendsShapedValues) {
    ONDREL_REQUIRE_JACK();
    TempDir dir{true};
    VirtualController controller{tagged("shapectrl")};
    VirtualSynth synth{tagged("shapesynth")};
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<MidiTranslatorApp> app;
    open_window(dir, controller, synth, shaping_rules(), root, app);
    ASSERT_TRUE(app);
    MidiTranslatorAppProbe probe(*app);
    probe.toggle_btn->click();  // GO!
    ASSERT_TRUE(probe.processor->is_running());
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

}  // namespace
}  // namespace ondrel::test
