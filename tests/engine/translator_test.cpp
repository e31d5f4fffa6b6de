// SPDX-License-Identifier: GPL-3.0-or-later
// The translator alone: one message at a time through the pipeline, with no
// lock, no thread and no port; what it sends and records is kept by the test.
#include "engine/translator.h"
#include "engine_test_util.h"
#include "kept_emit.h"
#include "rules/rule_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ondrel::test {
namespace {

using engine::Translator;

// Feeds MIDI messages by hand into a Translator and compares what it sends and remembers with
// tables worked out in advance. The fixture compiles JSON rules, hands them over as a shared set,
// then passes messages one by one with a KeptEmit that stores the output. GoogleTest builds a new
// fixture for each test, but inside one test the translator keeps its modifier table, learn state
// and faders from one feed to the next, so the order of calls matters.
class TranslatorTest : public ::testing::Test {
  protected:
    void use(bool passthrough, const Json& rules) {
        translator.set_flags(passthrough, false);
        (void)translator.set_rules(
            std::make_shared<const rules::CompiledRules>(rules::compile_rules(rules)));
    }

    // Empties the sink first, so the result holds what this batch alone sent, while the
    // translator's own state carries over from earlier batches.
    std::vector<MidiMessage> feed(const std::vector<MidiMessage>& messages) {
        sink.sent.clear();
        for (const MidiMessage& message : messages) {
            translator.handle(message, nullptr, sink);
        }
        return sink.sent;
    }

    std::vector<int> values(const std::vector<MidiMessage>& messages) {
        std::vector<int> out;
        for (const MidiMessage& message : feed(messages)) {
            out.push_back(message.value);
        }
        return out;
    }

    Translator translator{true};
    KeptEmit sink;
};

// --- Matching a rule's endpoint ------------------------------------------------------

TEST(EndpointMatch, KindChannelAndNumber) {
    struct Case {
        MidiMessage message;
        Json endpoint;
        bool matches;
    };
    // Velocity and value play no part: a Note On at 0 and a Note Off both match a note endpoint.
    // Polyphonic aftertouch (0xA3) fits when the endpoint names no type, but not under "note". An
    // unknown type such as "knob" behaves like a missing one. Program change, pitch bend and
    // system messages match nothing here, even where the first data byte equals num.
    const Case cases[] = {
        {cc(3, 20, 0), endpoint("cc", 3, 20), true},
        {cc(3, 20, 127), endpoint("cc", 3, 20), true},
        {cc(3, 20, 1), endpoint("cc", 4, 20), false},
        {cc(3, 20, 1), endpoint("cc", 3, 21), false},
        {cc(3, 20, 1), endpoint("note", 3, 20), false},
        {note_on(3, 20, 1), endpoint("cc", 3, 20), false},
        {note_on(3, 20, 0), endpoint("note", 3, 20), true},
        {note_off(3, 20, 5), endpoint("note", 3, 20), true},
        {bytes({0xA3, 20, 5}), endpoint("note", 3, 20), false},
        {bytes({0xA3, 20, 5}), Json{{"chan", 3}, {"num", 20}}, true},
        {cc(3, 20, 5), Json{{"type", "knob"}, {"chan", 3}, {"num", 20}}, true},
        {bytes({0xC3, 20}), Json{{"chan", 3}, {"num", 20}}, false},
        {bytes({0xE3, 20, 0}), Json{{"chan", 3}, {"num", 20}}, false},
        {bytes({0xF1, 20}), Json{{"chan", 0}, {"num", 20}}, false},
        {bytes({0xFF}), Json{{"chan", 0}, {"num", 0}}, false},
        {cc(3, 20, 5), Json{{"type", "cc"}, {"num", 20}}, false},
        {cc(3, 20, 5), Json{{"type", "cc"}, {"chan", 3}}, false},
        {cc(3, 20, 5), Json::object(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.text() + " vs " + c.endpoint.dump());
        EXPECT_EQ(rules::read_endpoint(&c.endpoint).matches(c.message), c.matches);
    }
}

// --- The modifier-state table -------------------------------------------------------

TEST_F(TranslatorTest, ModifierTableRecordsEveryNoteAndControl) {
    use(false, Json::array());
    // A control counts as held above 64, so 65 records true and 64 false; a Note On at velocity 0
    // and a Note Off at velocity 90 both record false. Pitch bend, polyphonic aftertouch and the
    // clock byte leave no entry, so eight messages give five keys.
    feed({note_on(1, 36, 100), cc(2, 7, 65), cc(2, 8, 64), note_on(3, 40, 0), note_off(4, 41, 90),
          bytes({0xE0, 0, 0x40}), bytes({0xA5, 50, 100}), bytes({0xF8})});
    const std::map<std::tuple<std::string, int, int>, bool> expected = {
        {{"note", 1, 36}, true},  {{"cc", 2, 7}, true},     {{"cc", 2, 8}, false},
        {{"note", 3, 40}, false}, {{"note", 4, 41}, false},
    };
    EXPECT_EQ(translator.modifiers_state(), expected);
    feed({note_off(1, 36, 0), cc(2, 8, 127)});
    EXPECT_FALSE(translator.modifiers_state().at({"note", 1, 36}));
    EXPECT_TRUE(translator.modifiers_state().at({"cc", 2, 8}));
}

TEST_F(TranslatorTest, AMessageBuiltByHandIsRecordedAsTheWireWouldCarryIt) {
    use(true, Json::array());
    // Passthrough with no rules lets the message out, so the output and the table are held against
    // the same reading: 72 is sent, and being above 64 it is recorded as true.
    EXPECT_EQ(feed({wide_cc()}), std::vector<MidiMessage>{cc(3, 1, 72)});
    EXPECT_EQ(translator.modifiers_state(),
              (std::map<std::tuple<std::string, int, int>, bool>{{{"cc", 3, 1}, true}}));
}

TEST_F(TranslatorTest, ACaptureTouchesNoModifierStateAndDisarms) {
    // With passthrough on, a message that slipped past the capture would show up in the output.
    use(true, Json::array());
    for (const MidiMessage& captured : {note_on(0, 36, 100), cc(1, 1, 127), note_off(2, 61, 0)}) {
        SCOPED_TRACE(captured.text());
        (void)translator.set_learn(true, nullptr);
        EXPECT_TRUE(feed({bytes({0xE1, 0, 64}), captured}).empty());
        // A Control Change below 32 waits 10 ms for the rest of a 14-bit pair.
        translator.learn_quiet(std::chrono::steady_clock::now() + std::chrono::milliseconds(11),
                               sink);
        EXPECT_FALSE(translator.learning());
        // Still one entry on the second and third rounds, so arming again starts from an empty
        // buffer.
        EXPECT_EQ(translator.learn_buffer().size(), 1u);
        EXPECT_TRUE(translator.modifiers_state().empty());
    }
}

TEST_F(TranslatorTest, ACaptureOfPressesOnlyWaitsOutReleases) {
    use(true, Json::array());
    struct Case {
        const char* name;
        std::vector<MidiMessage> skipped;
        MidiMessage taken;
        MidiEndpoint captured;
    };
    // Velocity decides what a press is: 1 is enough, 0 is a release. Control Changes have no such
    // split, so one at 0 is taken even after three releases.
    const Case cases[] = {
        {"a Note Off, then the same note pressed",
         {note_off(0, 37, 0)},
         note_on(0, 37, 100),
         {"note", 0, 37}},
        {"a Note On with velocity 0, then another note",
         {note_on(0, 37, 0)},
         note_on(0, 38, 1),
         {"note", 0, 38}},
        {"both kinds of release, then a Control Change at 0",
         {note_off(2, 61, 90), note_on(2, 61, 0), note_off(3, 62, 0)},
         cc(2, 61, 0),
         {"cc", 2, 61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)translator.set_learn(true, nullptr, true);
        // Skipped and not passed on: the capture is still armed.
        EXPECT_TRUE(feed(c.skipped).empty());
        EXPECT_TRUE(translator.learning());
        EXPECT_TRUE(translator.learn_buffer().empty());
        EXPECT_TRUE(feed({c.taken}).empty());
        EXPECT_FALSE(translator.learning());
        EXPECT_EQ(translator.learn_buffer(), std::vector<MidiEndpoint>{c.captured});
        EXPECT_TRUE(translator.modifiers_state().empty());
    }
    // Armed again without the flag, a release is captured as before.
    (void)translator.set_learn(true, nullptr);
    EXPECT_TRUE(feed({note_on(4, 40, 0)}).empty());
    EXPECT_FALSE(translator.learning());
    EXPECT_EQ(translator.learn_buffer(), (std::vector<MidiEndpoint>{{"note", 4, 40}}));
}

// --- Virtual faders -------------------------------------------------------------------

// A clone rule in fader mode onto the same control: what it sends is the
// fader's value.
Json fader_onto(int chan, int num, const std::string& type = "cc", int in_num = -1) {
    // A negative in_num makes the incoming number the same as the target's; fader_onto(5, 9, "cc",
    // 1) instead listens to control 1 and drives control 9.
    return clone(endpoint(type, chan, in_num < 0 ? num : in_num),
                 Json::array({target(chan, num)}), "fader");
}

TEST_F(TranslatorTest, FaderStepsFromAFreshPlace) {
    struct Case {
        int incoming;
        int sent;
    };
    // An unmoved fader stands at 64. The rows from 8 to 120 move it by their distance from 64, so
    // 120 adds 56 and 8 takes 56 away; 1 and 7 add themselves, while 121, 125 and 127 each take
    // away one. 0 and 64 move nothing yet still send.
    const Case cases[] = {{65, 65},   {127, 63}, {63, 63}, {1, 65},   {7, 71},   {8, 8},
                          {120, 120}, {64, 64},  {0, 64},  {125, 63}, {121, 63}, {121 - 1, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.incoming);
        // A new translator per row keeps the start at 64; a shared one would add up the steps of
        // earlier rows.
        Translator fresh(false);
        (void)fresh.set_rules(std::make_shared<const rules::CompiledRules>(
            rules::compile_rules(Json::array({fader_onto(0, 20)}))));
        KeptEmit kept;
        fresh.handle(cc(0, 20, c.incoming), nullptr, kept);
        EXPECT_EQ(kept.sent, std::vector<MidiMessage>{cc(0, 20, c.sent)});
        EXPECT_EQ(fresh.virtual_values(), (std::map<std::pair<int, int>, int>{{{0, 20}, c.sent}}));
    }
}

TEST_F(TranslatorTest, FaderClampsAtBothEnds) {
    struct Case {
        std::string name;
        std::vector<int> incoming;
        std::vector<int> sent;
    };
    // Steps add up within a row and each result is cut to 0 to 127: 64 + 56 gives 120, then 120 +
    // 56 = 176 becomes 127. The cut value is what is stored, so one step back from the top shows
    // at once as 126.
    const Case cases[] = {
        {"120 twice reaches 127, not 176", {120, 120}, {120, 127}},
        {"at 127 steps up stay at 127", {120, 120, 65, 1, 127}, {120, 127, 127, 127, 126}},
        {"at 0 steps down stay at 0", {8, 8, 63, 127, 1}, {8, 0, 0, 0, 1}},
        {"64 and 0 resend the value", {70, 64, 0}, {70, 70, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Translator fresh(false);
        (void)fresh.set_rules(std::make_shared<const rules::CompiledRules>(
            rules::compile_rules(Json::array({fader_onto(5, 9, "cc", 1)}))));
        KeptEmit kept;
        for (int v : c.incoming) {
            fresh.handle(cc(5, 1, v), nullptr, kept);
        }
        std::vector<int> got;
        for (const MidiMessage& m : kept.sent) {
            got.push_back(m.value);
        }
        EXPECT_EQ(got, c.sent);
    }
}

TEST_F(TranslatorTest, NotesMoveNoFaderButCarryItsValue) {
    // A note into a fader rule steps by nothing; the fader is shared with the
    // Control Change that lands on the same place.
    use(false, Json::array({fader_onto(0, 1, "note"), clone(endpoint("cc", 0, 2),
                                                            Json::array({target(0, 1)}), "fader")}));
    // The first note finds no fader yet and sends the starting 64; as a control value its 127
    // would have given 63. The control then adds 70 - 64 = 6, and the Note Off repeats 70.
    EXPECT_EQ(values({note_on(0, 1, 127)}), std::vector<int>{64});
    EXPECT_EQ(values({cc(0, 2, 70)}), std::vector<int>{70});
    EXPECT_EQ(values({note_off(0, 1, 10)}), std::vector<int>{70});
    EXPECT_EQ(translator.virtual_values(), (std::map<std::pair<int, int>, int>{{{0, 1}, 70}}));
}

// --- Pickup state belongs to the translator, not to the rule set ---------------------

TEST_F(TranslatorTest, TwoTranslatorsOverOneRuleSetKeepTheirOwnPickupState) {
    // The same compiled rules shared by two translators: a pickup rule's
    // previous value in one must not let the other catch up.
    const Json lead = clone(endpoint("cc", 0, 1), Json::array({target(0, 10)}));
    Json follower = clone(endpoint("cc", 0, 2), Json::array({target(0, 10)}));
    follower["data"]["takeover"] = "pickup";
    const auto rules = std::make_shared<const rules::CompiledRules>(
        rules::compile_rules(Json::array({lead, follower})));
    Translator first(false);
    Translator second(false);
    (void)first.set_rules(rules);
    (void)second.set_rules(rules);
    // The calls below alternate between the translators, and the test depends on that order. With
    // a previous value kept in the shared rules, the 20 given to first would precede the 100 given
    // to second, which would then seem to cross 80 and go out.
    KeptEmit one;
    KeptEmit two;
    first.handle(cc(0, 1, 80), nullptr, one);
    second.handle(cc(0, 1, 80), nullptr, two);
    first.handle(cc(0, 2, 20), nullptr, one);   // below the value sent: held
    second.handle(cc(0, 2, 100), nullptr, two);  // above it, with no previous value: held
    first.handle(cc(0, 2, 90), nullptr, one);   // crosses 80 from 20: caught
    second.handle(cc(0, 2, 90), nullptr, two);  // from 100 to 90 crosses nothing: held
    EXPECT_EQ(one.sent, (std::vector<MidiMessage>{cc(0, 10, 80), cc(0, 10, 90)}));
    EXPECT_EQ(two.sent, std::vector<MidiMessage>{cc(0, 10, 80)});
}

}  // namespace
}  // namespace ondrel::test
