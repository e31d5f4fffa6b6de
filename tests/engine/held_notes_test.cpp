// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine leaves behind between rule lists and at the end of the
// program: the out-of-range warning per rule, and the Note Offs for the notes
// that its own rewritten and cloned Note Ons keep sounding.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::test {
namespace {

class EngineMemoryTest : public StartedEngineTest {
  protected:
    void SetUp() override {
        StartedEngineTest::SetUp();
        engine->set_flags(true, false);  // Mix Mode
    }

    std::vector<std::string> warnings_for(const Json& rules) {
        log.clear();
        engine->set_rules(rules);
        return log.lines();
    }
};

// A clone rule with an input channel out of range, told apart by its target.
Json bad_rule(int out_num) {
    return clone(endpoint("cc", 16, 7), Json::array({target(1, out_num)}));
}
Json good_rule(int in_num) {
    return clone(endpoint("cc", 0, in_num), Json::array({target(1, in_num)}));
}

bool names_rule(const std::string& line, int position) {
    return line.rfind("Warning: Rule " + std::to_string(position) + " has a channel", 0) == 0;
}

TEST_F(EngineMemoryTest, OutOfRangeRuleIsWarnedWhenItEntersOrChangesOnly) {
    struct Step {
        const char* what;
        Json rules;
        std::vector<int> warned;  // the positions named, in order
    };
    const Step steps[] = {
        {"first list: both bad rules", Json::array({bad_rule(1), good_rule(8), bad_rule(2)}),
         {1, 3}},
        {"the same list again (GO!)", Json::array({bad_rule(1), good_rule(8), bad_rule(2)}), {}},
        {"a good rule added", Json::array({bad_rule(1), good_rule(8), bad_rule(2), good_rule(9)}),
         {}},
        {"a bad rule duplicated: only the copy",
         Json::array({bad_rule(1), good_rule(8), bad_rule(2), good_rule(9), bad_rule(1)}),
         {5}},
        {"a rule before them deleted: positions move, nothing new",
         Json::array({good_rule(8), bad_rule(2), good_rule(9), bad_rule(1)}),
         {}},
        {"a bad rule edited and still bad", Json::array({good_rule(8), bad_rule(3), good_rule(9),
                                                          bad_rule(1)}),
         {2}},
        {"a bad rule mended", Json::array({good_rule(8), good_rule(3), good_rule(9), bad_rule(1)}),
         {}},
        {"the mended rule broken again", Json::array({good_rule(8), bad_rule(3), good_rule(9),
                                                        bad_rule(1)}),
         {2}},
        {"an empty list", Json::array(), {}},
        {"a rule warned before comes back after an empty list", Json::array({bad_rule(1)}), {1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<std::string> lines = warnings_for(step.rules);
        ASSERT_EQ(lines.size(), step.warned.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(names_rule(lines[i], step.warned[i])) << lines[i];
        }
    }
}

// Everything sent on both outputs since the last clear, checked to be equal.
std::vector<MidiMessage> sent_everywhere(TestBackend& backend) {
    auto first = backend.sent("out 1");
    EXPECT_EQ(first, backend.sent("out 2"));
    return first;
}

TEST_F(EngineMemoryTest, ReleaseHeldNotesEndsOnlyTheNotesRulesKeepSounding) {
    engine->set_rules(Json::array({
        clone(endpoint("note", 0, 60), Json::array({target(1, 61), target(2, 62)})),
        conditional(endpoint("note", 0, 36), endpoint("note", 0, 40), endpoint("note", 0, 70),
                    "fixed"),
        clone(endpoint("note", 0, 50), Json::array({target(3, 51)})),
    }));
    engine->process(note_on(0, 60, 100));  // cloned to 1:61 and 2:62, still held
    engine->process(note_on(0, 36, 100));  // the modifier, swallowed
    engine->process(note_on(0, 40, 90));   // translated to 0:70, still held
    engine->process(note_on(0, 50, 80));   // cloned to 3:51 ...
    engine->process(note_off(0, 50, 0));   // ... and released by its own Note Off
    engine->process(note_on(0, 45, 70));   // passed through: the controller's own note
    backend->clear_sent();
    log.clear();

    EXPECT_EQ(engine->release_held_notes(), 3u);
    std::vector<MidiMessage> offs = sent_everywhere(*backend);
    std::sort(offs.begin(), offs.end(), [](const MidiMessage& a, const MidiMessage& b) {
        return a.channel * 128 + a.number < b.channel * 128 + b.number;
    });
    EXPECT_EQ(offs, (std::vector<MidiMessage>{note_off(0, 70, 0), note_off(1, 61, 0),
                                              note_off(2, 62, 0)}));
    EXPECT_TRUE(log.lines().empty());

    // Forgotten once released: a second call and the incoming releases send
    // no second Note Off.
    backend->clear_sent();
    EXPECT_EQ(engine->release_held_notes(), 0u);
    engine->set_flags(false, false);  // Rules Only: nothing passes through
    engine->process(note_off(0, 60, 0));
    EXPECT_EQ(sent_everywhere(*backend), (std::vector<MidiMessage>{note_off(1, 61, 0),
                                                                   note_off(2, 62, 0)}));
}

// At the end of the program every note still held on the input ends, in
// each mode, through the pipeline: a passed-through note gets its own Note
// Off, a cloned one the Note Off of its clone, and a note released before
// gets nothing more.
TEST_F(EngineMemoryTest, ReleaseHeldNotesEndsTheNotesHeldOnTheInputs) {
    struct Case {
        const char* mode;
        bool passthrough;
        bool full;
        std::size_t sent;               // what the notes and the probe made
        std::vector<MidiMessage> offs;  // sorted by channel and number
    };
    const Case cases[] = {
        {"Mix Mode", true, false, 5, {note_off(1, 61, 0), note_off(2, 64, 0)}},
        {"Transparent Mode", true, true, 6,
         {note_off(0, 60, 0), note_off(1, 61, 0), note_off(2, 64, 0)}},
        {"Rules Only", false, false, 1, {note_off(1, 61, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TearDown();
        SetUp();
        engine->set_flags(c.passthrough, c.full);
        engine->set_rules(
            Json::array({clone(endpoint("note", 0, 60), Json::array({target(1, 61)}))}));
        backend->push("in", note_on(0, 60, 100));  // cloned
        backend->push("in", note_on(2, 64, 90));   // passed on where the mode passes
        backend->push("in", note_on(2, 65, 90));   // released by the player
        backend->push("in", note_off(2, 65, 0));
        backend->push("in", cc(0, 7, 1));
        ASSERT_TRUE(backend->wait_for("out 1", c.sent, std::chrono::seconds(2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        backend->clear_sent();

        // Two notes were held on the input; the clone's ends with its own.
        EXPECT_EQ(engine->release_held_notes(), 2u);
        std::vector<MidiMessage> offs = sent_everywhere(*backend);
        std::sort(offs.begin(), offs.end(), [](const MidiMessage& a, const MidiMessage& b) {
            return a.channel * 128 + a.number < b.channel * 128 + b.number;
        });
        EXPECT_EQ(offs, c.offs);
        backend->clear_sent();
        EXPECT_EQ(engine->release_held_notes(), 0u);
        EXPECT_TRUE(backend->sent("out 1").empty());
    }
}

TEST_F(EngineMemoryTest, ReleaseHeldNotesGoesOnPastAPortThatFails) {
    engine->set_rules(Json::array({clone(endpoint("note", 0, 60), Json::array({target(1, 61)}))}));
    engine->process(note_on(0, 60, 100));
    backend->clear_sent();
    log.clear();
    backend->fail_send("out 1", "cable pulled");
    EXPECT_EQ(engine->release_held_notes(), 1u);
    EXPECT_EQ(backend->sent("out 2"), (std::vector<MidiMessage>{note_off(1, 61, 0)}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineMemoryTest, ReleaseHeldNotesWithoutNotesOrPortsSendsNothing) {
    EXPECT_EQ(engine->release_held_notes(), 0u);
    EXPECT_TRUE(backend->sent("out 1").empty());
    engine->set_rules(Json::array({clone(endpoint("note", 0, 60), Json::array({target(1, 61)}))}));
    engine->process(note_on(0, 60, 100));
    engine->stop();
    backend->clear_sent();
    // Stopped: the ports are closed, and the reset of STOP ended every note.
    engine->release_held_notes();
    EXPECT_TRUE(backend->sent("out 1").empty());
}

}  // namespace
}  // namespace ondrel::test
