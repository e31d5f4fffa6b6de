// SPDX-License-Identifier: GPL-3.0-or-later
// Bad, split and oversized input over real JACK ports, through the engine
// on the native back-end: each input gives its messages on the synth or its
// warning line, and a Control Change sent right after is still translated.
#include "engine_test_util.h"
#include "midi/jack/jack_backend.h"
#include "support/byte_streams.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
class JackInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACK();
        backend = make_jack_backend(unique_name("ondrel-input"));
        ASSERT_NE(backend, nullptr);
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
        controller = std::make_unique<VirtualController>();
        synth = std::make_unique<VirtualSynth>();
        in_name = find_port_name(backend->input_names(), controller->listed_name())
                      .value_or(controller->listed_name());
        out_name = find_port_name(backend->output_names(), synth->listed_name())
                       .value_or(synth->listed_name());
    }

    void TearDown() override { engine.reset(); }

    // Starts (again: each run has fresh decoders and warning limits) and
    // waits until a probe passes in Mix Mode.
    void start(bool passthrough) {
        if (engine->is_running()) {
            // The resets of the stop must not pass for the probe below.
            synth->clear();
            engine->stop();
            synth->wait_for(32, 2s);
            std::this_thread::sleep_for(50ms);
            synth->clear();
        }
        engine->set_flags(true, false);
        ASSERT_TRUE(engine->start({in_name}, {out_name})) << testing::PrintToString(log.lines());
        bool arrived = false;
        for (int i = 0; i < 100 && !arrived; ++i) {
            controller->send(cc(15, 127, 0));
            std::this_thread::sleep_for(20ms);
            arrived = synth->count() > 0;
        }
        ASSERT_TRUE(arrived) << "no probe came through";
        std::this_thread::sleep_for(50ms);
        synth->clear();
        engine->set_flags(passthrough, false);
        log.clear();
    }

    std::string invalid_line(const std::string& port, const std::string& reason) const {
        return "Warning: Ignored invalid MIDI data on '" + port + "': " + reason;
    }

    std::shared_ptr<MidiBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
    std::unique_ptr<VirtualController> controller;
    std::unique_ptr<VirtualSynth> synth;
    std::string in_name;
    std::string out_name;
};

struct Case {
    const char* name;
    std::vector<Bytes> events;
    std::vector<MidiMessage> passed;  // what reaches the synth before the Control Change
    std::vector<std::string> reasons;  // the warning lines' reasons, in order
};

std::vector<Case> cases() {
    const Bytes sx20k = sysex_of(20'000);
    return {
        {"lone F0", {{0xF0}}, {}, {"SysEx of 1 bytes without its end (0xF7), cut short by status byte 0xB0"}},
        {"F4", {{0xF4}}, {}, {"undefined status byte 0xF4"}},
        {"F9", {{0xF9}}, {}, {"undefined status byte 0xF9"}},
        {"FD", {{0xFD}}, {}, {"undefined status byte 0xFD"}},
        // After a system message: the probe's Control Change left running status.
        {"lone data byte",
         {{0xF6}, {0x3C}},
         {bytes({0xF6})},
         {"data byte 0x3C without a status byte"}},
        {"lone F7", {{0xF7}}, {}, {"end of SysEx (0xF7) without its start"}},
        {"truncated note on", {{0x90, 0x3C}}, {}, {"incomplete note_on (0x90): 1 of 2 data bytes"}},
        {"over-long note on",
         {{0x90, 0x3C, 0x40, 0x00}},
         {note_on(0, 0x3C, 0x40)},
         {"incomplete note_on (0x90): 1 of 2 data bytes"}},
        {"running status in one event",
         {{0x90, 0x3C, 0x64, 0x3E, 0x64}},
         {note_on(0, 0x3C, 0x64), note_on(0, 0x3E, 0x64)},
         {}},
        {"running status across events",
         {{0x90, 0x3C, 0x64}, {0x3E, 0x64}},
         {note_on(0, 0x3C, 0x64), note_on(0, 0x3E, 0x64)},
         {}},
        {"SysEx in chunks", {{0xF0, 0x01}, {0x02, 0x03}, {0xF7}}, {bytes({0xF0, 1, 2, 3, 0xF7})}, {}},
        {"real-time inside SysEx", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {bytes({0xF0, 1, 2, 0xF7})}, {}},
        {"unterminated SysEx ended by a status byte",
         {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x64}},
         {note_on(0, 0x3C, 0x64)},
         {"SysEx of 3 bytes without its end (0xF7), cut short by status byte 0x90"}},
        {"SysEx of 20 KB in chunks", chunks(sx20k, 1000), {MidiMessage::from_bytes(sx20k).value()}, {}},
        {"SysEx of 1 MB in chunks", chunks(sysex_of(1'000'000), 1000), {}, {"SysEx longer than 65536 bytes"}},
    };
}

TEST_F(JackInputTest, EachInputGivesItsMessagesOrWarningAndTheNextControlChangeIsTranslated) {
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(2, 8)}))}));
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
        // Under ThreadSanitizer the test's own controller client stalls on
        // a flood of large events; the dev and ASan builds run these.
        if (c.events.size() > 10) {
            continue;
        }
#endif
        std::vector<MidiMessage> expected = c.passed;
        expected.push_back(cc(2, 8, 100));
        std::vector<std::string> lines;
        for (const std::string& reason : c.reasons) {
            lines.push_back(invalid_line(in_name, reason));
        }
        lines.push_back(cloned(cc(0, 7, 100), 1));
        // On a busy machine the dummy server loses or repeats events between
        // clients, around xruns but not only then (an xrun of another client
        // goes uncounted): a run that went wrong is tried again, and the
        // third must be right.
        for (int attempt = 1;; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(start(true));
            for (const Bytes& event : c.events) {
                controller->send(event);
            }
            controller->send(Bytes{0xB0, 0x07, 0x64});
            const bool arrived = synth->wait_for(expected.size(), 10s) && log.wait_for(lines.size());
            if (!arrived && attempt < 3) {
                continue;
            }
            ASSERT_TRUE(arrived) << synth->count()
                                 << " messages; log: " << testing::PrintToString(log.lines());
            std::this_thread::sleep_for(50ms);
            if (attempt < 3 && (synth->messages() != expected || log.lines() != lines)) {
                continue;
            }
            EXPECT_EQ(synth->messages(), expected);
            EXPECT_EQ(log.lines(), lines);
            break;
        }
    }
}

TEST_F(JackInputTest, WarningLinesComeOncePerSecondWithACountOfTheRest) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    for (int i = 0; i < 5; ++i) {
        controller->send(Bytes{0xF4});
    }
    ASSERT_TRUE(log.wait_for(1));
    // The other four wait for the second to pass, then get one line.
    ASSERT_TRUE(log.wait_for(2, 3s));
    std::this_thread::sleep_for(1200ms);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], invalid_line(in_name, "undefined status byte 0xF4"));
    EXPECT_EQ(lines[1], invalid_line(in_name, "undefined status byte 0xF4 (and 3 more since the last report)"));
}

TEST_F(JackInputTest, NoteOffAsRunningStatusDataReleasesItsClonedNote) {
    engine->set_rules(Json::array({clone(endpoint("note", 0, 60), Json::array({target(1, 72)}))}));
    ASSERT_NO_FATAL_FAILURE(start(false));
    controller->send(Bytes{0x90, 60, 100});
    controller->send(Bytes{60, 0});  // running status: Note On velocity 0, a release
    ASSERT_TRUE(synth->wait_for(2));
    std::this_thread::sleep_for(50ms);
    const std::vector<MidiMessage> got = synth->messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], note_on(1, 72, 100));
    // jackd carries the release as sent; PipeWire's JACK hands a Note On of
    // velocity 0 on as a Note Off of velocity 64. Either ends the note.
    const MidiMessage& release = got[1];
    EXPECT_TRUE(release == note_on(1, 72, 0) || release == note_off(1, 72, 64))
        << release.text();
}

// The native output carries what fits an empty JACK buffer; a SysEx beyond
// it (but within what an input carries) is dropped for that output alone.
TEST_F(JackInputTest, SysexTheOutputCannotCarryIsDroppedAndTheNextControlChangeArrives) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the flood of large events stalls the instrumented test clients";
#endif
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(2, 8)}))}));
    const Bytes big = sysex_of(40'000);
    // The dummy server may lose or repeat events between clients on a busy
    // machine: a run that went wrong is tried again.
    for (int attempt = 1;; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(start(true));
        for (const Bytes& chunk : chunks(big, 1000)) {
            controller->send(chunk);
        }
        controller->send(Bytes{0xB0, 0x07, 0x64});
        synth->wait_for(1);
        log.wait_for(2);
        std::this_thread::sleep_for(50ms);
        const auto lines = log.lines();
        const std::string prefix = "Warning: Could not send to output '" + out_name +
                                   "': the message of 40000 bytes is larger than the output "
                                   "can carry (";
        const bool ok = synth->messages() == std::vector<MidiMessage>{cc(2, 8, 100)} &&
                        lines.size() == 2 && lines[0].rfind(prefix, 0) == 0 &&
                        lines[1] == cloned(cc(0, 7, 100), 1);
        if (!ok && attempt < 3) {
            continue;
        }
        EXPECT_EQ(synth->messages(), std::vector<MidiMessage>{cc(2, 8, 100)});
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], cloned(cc(0, 7, 100), 1));
        break;
    }
}

}  // namespace
}  // namespace ondrel::test
