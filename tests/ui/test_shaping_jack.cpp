// SPDX-License-Identifier: GPL-3.0-or-later
// Shaped values through the main window over the native JACK back-end on a
// real server, started with its GO! button: a range with a curve, a toggle,
// a cc14 pair onto a plain Control Change and a Control Change onto an NRPN,
// as a virtual synth hears them.
#include "engine/shaping_case.h"
#include "jack_window.h"
#include "window_probe.h"

#include <QPushButton>

namespace ondrel::test {
namespace {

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
    expect_shaped_through(controller, synth);
}

}  // namespace
}  // namespace ondrel::test
