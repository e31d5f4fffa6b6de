// SPDX-License-Identifier: GPL-3.0-or-later
// The end of the program while translating, over the native JACK back-end on
// a real server: the synth hears a Note Off for the note that a rule started
// and still holds and for the note passed through as it came, and no reset
// message: no note is left sounding.
#include "jack_window.h"
#include "midi/jack/jack_backend.h"
#include "settings/store.h"
#include "support/jack_support.h"
#include "support/temp_dir.h"
#include "ui/midi_translator_app.h"
#include "window_probe.h"

#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

bool wait_for_message(VirtualSynth& synth, const MidiMessage& wanted,
                      std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const auto got = synth.messages();
        if (std::find(got.begin(), got.end(), wanted) != got.end()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// How many notes the synth still has sounding after these messages.
std::size_t sounding_notes(const std::vector<MidiMessage>& messages) {
    std::set<std::pair<int, int>> sounding;
    for (const MidiMessage& m : messages) {
        if (m.kind == MidiKind::NoteOn && m.value > 0) {
            sounding.insert({m.channel, m.number});
        } else if (m.is_note()) {
            sounding.erase({m.channel, m.number});
        }
    }
    return sounding.size();
}

TEST(ExitJackTest, ClosingWhileTranslatingReleasesEveryHeldNote) {
    ONDREL_REQUIRE_JACK();
    TempDir dir{true};
    XrunCounter xruns;
    VirtualController controller{tagged("exitctrl")};
    VirtualSynth synth{tagged("exitsynth")};
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<MidiTranslatorApp> app;
    open_window(dir, controller, synth,
                Json::parse(R"([{"type": "clone", "data": {"input": {"type": "note", "chan": 0,
                   "num": 60}, "outputs": [{"chan": 1, "num": 61}], "mode": "pass"}}])"),
                root, app);
    ASSERT_TRUE(app);
    MidiTranslatorAppProbe(*app).toggle_btn->click();
    ASSERT_TRUE(MidiTranslatorAppProbe(*app).processor->is_running());

    // The key goes down until the synth hears the rule's note: a fresh
    // connection goes live a cycle or more after it is made.
    bool heard = false;
    for (int i = 0; i < 500 && !heard; ++i) {
        controller.send(MidiMessage::note_on(0, 60, 100));
        heard = synth.wait_for(1, 20ms);
    }
    if (!heard) {
        if (xruns.count() > 0) {
            GTEST_SKIP() << "nothing came through during " << xruns.count() << " JACK xruns";
        }
        FAIL() << "the synth heard nothing without any JACK xrun";
    }
    // A key no rule takes, passed through as it came.
    controller.send(MidiMessage::note_on(0, 64, 90));
    if (!wait_for_message(synth, MidiMessage::note_on(0, 64, 90), 2s)) {
        if (xruns.count() > 0) {
            GTEST_SKIP() << "the passed note was lost during " << xruns.count() << " JACK xruns";
        }
        FAIL() << "the passed note was lost without any JACK xrun";
    }
    std::this_thread::sleep_for(100ms);  // repeats still on their way
    const std::size_t before = synth.count();

    app.reset();  // the end of the program, as after File, Exit or the close button
    root.reset();
    ASSERT_TRUE(synth.wait_for(before + 2, 2s))
        << "no Note Offs after " << xruns.count() << " xruns";
    std::this_thread::sleep_for(200ms);
    const std::vector<MidiMessage> all = synth.messages();
    std::vector<MidiMessage> heard_after(all.begin() + static_cast<std::ptrdiff_t>(before),
                                         all.end());
    // The two Note Offs and nothing else, each once: the output's last
    // buffer is emptied before its port goes. At an xrun of the dummy driver
    // JACK may hand a cycle to its readers again, so a repeat passes then.
    const std::vector<MidiMessage> offs{MidiMessage::note_off(0, 64, 0),
                                        MidiMessage::note_off(1, 61, 0)};
    for (const MidiMessage& message : heard_after) {
        EXPECT_NE(std::find(offs.begin(), offs.end(), message), offs.end()) << message.text();
    }
    for (const MidiMessage& off : offs) {
        const auto times = std::count(heard_after.begin(), heard_after.end(), off);
        if (xruns.count() == 0) {
            EXPECT_EQ(times, 1) << off.text();
        } else {
            EXPECT_GE(times, 1) << off.text();
        }
    }
    EXPECT_EQ(sounding_notes(all), 0u);
}

// GO! and STOP fifty times: each STOP's 32 resets reach the synth exactly
// once, wherever in the cycle the click falls.
TEST(ExitJackTest, EveryStopClickSendsEachResetExactlyOnce) {
    ONDREL_REQUIRE_JACK();
    TempDir dir{true};
    VirtualController controller{tagged("stopctrl")};
    VirtualSynth synth{tagged("stopsynth")};
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<MidiTranslatorApp> app;
    open_window(dir, controller, synth, Json::array(), root, app);
    ASSERT_TRUE(app);
    MidiTranslatorAppProbe probe(*app);
    std::vector<MidiMessage> resets;
    for (int channel = 0; channel < 16; ++channel) {
        resets.push_back(MidiMessage::control_change(channel, 123, 0));
        resets.push_back(MidiMessage::control_change(channel, 121, 0));
    }
    const MidiMessage probe_cc = MidiMessage::control_change(0, 15, 1);
    int checked = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round + 1));
        probe.toggle_btn->click();  // GO!
        ASSERT_TRUE(probe.processor->is_running());
        // Mix Mode passes the probe on once the connections are live.
        bool heard = false;
        for (int i = 0; i < 200 && !heard; ++i) {
            controller.send(probe_cc);
            heard = synth.wait_for(1, 20ms);
        }
        ASSERT_TRUE(heard) << "no probe came through";
        std::this_thread::sleep_for(30ms);
        synth.clear();
        XrunCounter xruns;
        probe.toggle_btn->click();  // STOP
        ASSERT_FALSE(probe.processor->is_running());
        ASSERT_TRUE(synth.wait_for(32, 2s));
        std::this_thread::sleep_for(30ms);
        const std::vector<MidiMessage> got = synth.messages();
        synth.clear();
        if (xruns.count() > 0) {
            continue;  // JACK may repeat or drop a cycle at an xrun
        }
        EXPECT_EQ(got, resets);
        ++checked;
    }
    if (checked == 0) {
        GTEST_SKIP() << "every stop had xruns";
    }
}

}  // namespace
}  // namespace ondrel::test
