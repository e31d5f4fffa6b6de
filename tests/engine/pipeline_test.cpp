// SPDX-License-Identifier: GPL-3.0-or-later
// The message pipeline over in-memory ports: messages in, messages out on
// every port and log lines, for each engine mode.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::test {
namespace {

// One setting of the two engine flags, with the name shown in failure traces. The test over all
// modes tells these constants apart by address, not by content.
struct Flags {
    const char* name;
    bool passthrough;
    bool full_passthrough;
};
// passthrough lets a message that no rule used go out unchanged at the end of the handling;
// full_passthrough sends a copy of the message before the rules run. With both set, an unmatched
// message still goes out once, not twice.
constexpr Flags kMix{"Mix Mode", true, false};
constexpr Flags kRulesOnly{"Rules Only", false, false};
constexpr Flags kTransparent{"Transparent", true, true};
// Not reachable from the engine-mode box, but the flags allow it: the early
// copy replaces the final pass-through.
constexpr Flags kFullOnly{"full without pass", false, true};

std::string describe(const std::vector<MidiMessage>& messages) {
    std::string out;
    for (const auto& m : messages) {
        out += "\n  " + m.text();
    }
    return out.empty() ? " (none)" : out;
}

// An engine started on one input and two outputs; messages are handed to it
// on the test's thread, as a reader would, so every result is deterministic.
class PipelineTest : public StartedEngineTest {
  protected:
    // Rules are checked when they are set, so warnings about bad fields are in the log after this
    // call, before any message is fed.
    void use(const Flags& flags, const Json& rules) {
        engine->set_flags(flags.passthrough, flags.full_passthrough);
        engine->set_rules(rules);
    }

    void feed(const std::vector<MidiMessage>& messages) {
        for (const auto& m : messages) {
            engine->process(m);
        }
    }

    // A Control Change below 32, or CC 99, may open a 14-bit control: the
    // capture takes it on its own once 10 ms pass without the rest, from the
    // delivery thread. Returns whether the capture disarmed meanwhile.
    bool wait_for_capture() {
        for (int i = 0; i < 500 && engine->learning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !engine->learning();
    }

    // Every output port gets the same messages in the same order.
    std::vector<MidiMessage> sent() {
        auto first = backend->sent("out 1");
        EXPECT_EQ(first, backend->sent("out 2")) << "the two outputs differ";
        return first;
    }
};

// --- Messages in, messages out, per engine mode --------------------------------

const MidiMessage kMod = note_on(0, 36, 100);
const MidiMessage kModUp = note_off(0, 36, 0);

// While note 36 on channel 0 is held, CC 20 becomes CC 21. Many tests use it with kMod, which
// presses the modifier, and kModUp, which releases it.
Json shift_rule() {
    return conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21));
}

// One input sequence with the output expected in each mode. There is one list of log lines for all
// of them, because the lines report what the rules did, and the rules act the same in each mode.
struct PipelineCase {
    std::string name;
    Json rules;
    std::vector<MidiMessage> in;
    std::vector<MidiMessage> mix;
    std::vector<MidiMessage> rules_only;
    std::vector<MidiMessage> transparent;
    std::vector<std::string> lines;
};

// In the lists for Transparent, each message's early copy comes first and what the rules made of
// it directly after, before the copy of the next message. Mix Mode differs from Rules Only by the
// messages no rule used.
std::vector<PipelineCase> pipeline_cases() {
    // Status bytes from the MIDI standard. In channel messages the low half of the byte is the
    // channel counted from 0, so 0xE3 is pitch bend on channel 3 and 0xC1 program change on
    // channel 1.
    const MidiMessage clock = bytes({0xF8});
    const MidiMessage sensing = bytes({0xFE});
    const MidiMessage start = bytes({0xFA});
    const MidiMessage stop = bytes({0xFC});
    const MidiMessage cont = bytes({0xFB});
    const MidiMessage quarter_frame = bytes({0xF1, 0x23});
    const MidiMessage reset = bytes({0xFF});
    const MidiMessage sysex = bytes({0xF0, 0x7D, 0x01, 0x02, 0xF7});
    const MidiMessage bend = bytes({0xE3, 0x00, 0x40});
    const MidiMessage program = bytes({0xC1, 0x05});

    std::vector<PipelineCase> cases;
    cases.push_back({"an unmatched control passes unless Rules Only",
                     Json::array(),
                     {cc(0, 7, 100)},
                     {cc(0, 7, 100)},
                     {},
                     {cc(0, 7, 100)},
                     {}});
    // Not even the early copy of Transparent carries these five, so all three lists are empty.
    cases.push_back({"clock and transport never leave the engine",
                     Json::array({shift_rule()}),
                     {clock, sensing, start, stop, cont},
                     {},
                     {},
                     {},
                     {}});
    cases.push_back(
        {"quarter frame, reset, SysEx, pitch bend and program change pass like unmatched",
         Json::array({shift_rule()}),
         {quarter_frame, reset, sysex, bend, program},
         {quarter_frame, reset, sysex, bend, program},
         {},
         {quarter_frame, reset, sysex, bend, program},
         {}});
    // In Mix Mode kMod is missing from the output: a message that is some rule's modifier counts
    // as used, even though it sends nothing itself. Value 65 is carried over to CC 21 unchanged.
    cases.push_back({"the held modifier rewrites the input and is swallowed itself",
                     Json::array({shift_rule()}),
                     {kMod, cc(0, 20, 65)},
                     {cc(0, 21, 65)},
                     {cc(0, 21, 65)},
                     {kMod, cc(0, 20, 65), cc(0, 21, 65)},
                     {translated(cc(0, 20, 65), cc(0, 21, 65))}});
    cases.push_back({"a released modifier lets the input fall through",
                     Json::array({shift_rule()}),
                     {kMod, kModUp, cc(0, 20, 65)},
                     {cc(0, 20, 65)},
                     {},
                     {kMod, kModUp, cc(0, 20, 65)},
                     {}});
    cases.push_back({"a Note On with velocity 0 releases the modifier",
                     Json::array({shift_rule()}),
                     {kMod, note_on(0, 36, 0), cc(0, 20, 5)},
                     {cc(0, 20, 5)},
                     {},
                     {kMod, note_on(0, 36, 0), cc(0, 20, 5)},
                     {}});
    {
        // The limit lies between the two values: with CC 80 at 64, CC 20 passes as 10; at 65 it
        // becomes CC 30 with value 11. The CC 80 messages are swallowed at both values, since
        // being a modifier does not depend on being held.
        const Json rule =
            conditional(endpoint("cc", 0, 80), endpoint("cc", 0, 20), endpoint("cc", 0, 30));
        cases.push_back(
            {"a CC modifier at 64 is released, at 65 held",
             Json::array({rule}),
             {cc(0, 80, 64), cc(0, 20, 10), cc(0, 80, 65), cc(0, 20, 11)},
             {cc(0, 20, 10), cc(0, 30, 11)},
             {cc(0, 30, 11)},
             {cc(0, 80, 64), cc(0, 20, 10), cc(0, 80, 65), cc(0, 20, 11), cc(0, 30, 11)},
             {translated(cc(0, 20, 11), cc(0, 30, 11))}});
    }
    {
        // The rule also works in the other order. Note 40 goes first, unmatched, with velocity 90;
        // pressing 36 while 40 is held then sends note 50 with the modifier's own velocity 100,
        // not the 90 of the input note.
        const Json rule =
            conditional(endpoint("note", 0, 36), endpoint("note", 0, 40), endpoint("note", 0, 50));
        cases.push_back({"pressing the modifier over a held input note rewrites the modifier",
                         Json::array({rule}),
                         {note_on(0, 40, 90), kMod},
                         {note_on(0, 40, 90), note_on(0, 50, 100)},
                         {note_on(0, 50, 100)},
                         {note_on(0, 40, 90), kMod, note_on(0, 50, 100)},
                         {translated(kMod, note_on(0, 50, 100))}});
    }
    {
        const Json rule = conditional(endpoint("note", 0, 36), endpoint("note", 0, 40),
                                      endpoint("note", 0, 50), "modifier", "fader");
        cases.push_back({"the held-input match does not fire in fader mode",
                         Json::array({rule}),
                         {note_on(0, 40, 90), kMod},
                         {note_on(0, 40, 90)},
                         {},
                         {note_on(0, 40, 90), kMod},
                         {}});
    }
    {
        const Json rule =
            conditional(endpoint("note", 0, 36), endpoint("cc", 0, 40), endpoint("cc", 0, 50));
        cases.push_back({"the held-input match does not fire for a CC input",
                         Json::array({rule}),
                         {cc(0, 40, 100), kMod},
                         {cc(0, 40, 100)},
                         {},
                         {cc(0, 40, 100), kMod},
                         {}});
    }
    {
        // The kind of the incoming message decides, while the number comes from the output
        // endpoint. Velocities 90 and 12 are carried over, so the release ends note 50.
        const Json rule =
            conditional(endpoint("note", 0, 36), endpoint("note", 0, 40), endpoint("cc", 0, 50));
        cases.push_back({"an output stored as cc still turns a note into a note",
                         Json::array({rule}),
                         {kMod, note_on(0, 40, 90), note_off(0, 40, 12)},
                         {note_on(0, 50, 90), note_off(0, 50, 12)},
                         {note_on(0, 50, 90), note_off(0, 50, 12)},
                         {kMod, note_on(0, 40, 90), note_on(0, 50, 90), note_off(0, 40, 12),
                          note_off(0, 50, 12)},
                         {translated(note_on(0, 40, 90), note_on(0, 50, 90)),
                          translated(note_off(0, 40, 12), note_off(0, 50, 12))}});
    }
    {
        const Json first = shift_rule();
        const Json second =
            conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 99));
        cases.push_back({"of two matching conditional rules only the earlier acts",
                         Json::array({first, second}),
                         {kMod, cc(0, 20, 1)},
                         {cc(0, 21, 1)},
                         {cc(0, 21, 1)},
                         {kMod, cc(0, 20, 1), cc(0, 21, 1)},
                         {translated(cc(0, 20, 1), cc(0, 21, 1))}});
    }
    {
        // CC 20 is the input of both rules. Before the press the conditional rule does not apply
        // and the clone sends two copies of 5; after it the conditional rule takes the 6 and the
        // clone gets nothing, although it is first in the list.
        const Json copy = clone(endpoint("cc", 0, 20), Json::array({target(1, 20), target(2, 21)}));
        cases.push_back(
            {"conditional rules come first wherever a clone rule stands",
             Json::array({copy, shift_rule()}),
             {cc(0, 20, 5), kMod, cc(0, 20, 6)},
             {cc(1, 20, 5), cc(2, 21, 5), cc(0, 21, 6)},
             {cc(1, 20, 5), cc(2, 21, 5), cc(0, 21, 6)},
             {cc(0, 20, 5), cc(1, 20, 5), cc(2, 21, 5), kMod, cc(0, 20, 6), cc(0, 21, 6)},
             {cloned(cc(0, 20, 5), 2), translated(cc(0, 20, 6), cc(0, 21, 6))}});
    }
    {
        // The three targets are empty, channel only and number only, which gives the message
        // itself, note 60 on channel 5 and note 61 on channel 0. In Transparent the unchanged note
        // 60 goes out twice: once as the early copy, once for the empty target.
        const Json copy =
            clone(endpoint("note", 0, 60),
                  Json::array({Json::object(), Json{{"chan", 5}}, Json{{"num", 61}}}));
        cases.push_back(
            {"clone targets without a channel or number keep the incoming one",
             Json::array({copy}),
             {note_on(0, 60, 99)},
             {note_on(0, 60, 99), note_on(5, 60, 99), note_on(0, 61, 99)},
             {note_on(0, 60, 99), note_on(5, 60, 99), note_on(0, 61, 99)},
             {note_on(0, 60, 99), note_on(0, 60, 99), note_on(5, 60, 99), note_on(0, 61, 99)},
             {cloned(note_on(0, 60, 99), 3)}});
    }
    // Matching is enough to use up the message: it does not pass in Mix Mode though nothing was
    // sent, and the line reports 0 copies.
    cases.push_back({"a clone rule without targets consumes its input",
                     Json::array({clone(endpoint("cc", 0, 7), Json::array())}),
                     {cc(0, 7, 1)},
                     {},
                     {},
                     {cc(0, 7, 1)},
                     {cloned(cc(0, 7, 1), 0)}});
    {
        // CC 20 is the input of shift_rule and the modifier of the second rule. With note 36 up,
        // the 70 counts as a modifier and is swallowed; with the note held, the 71 is rewritten
        // instead, so a rewrite takes precedence over swallowing.
        const Json second =
            conditional(endpoint("cc", 0, 20), endpoint("cc", 0, 30), endpoint("cc", 0, 31));
        cases.push_back({"one rule's input that is another's modifier: rewritten or swallowed",
                         Json::array({shift_rule(), second}),
                         {cc(0, 20, 70), kMod, cc(0, 20, 71)},
                         {cc(0, 21, 71)},
                         {cc(0, 21, 71)},
                         {cc(0, 20, 70), kMod, cc(0, 20, 71), cc(0, 21, 71)},
                         {translated(cc(0, 20, 71), cc(0, 21, 71))}});
    }
    {
        // None of the four entries is usable, and the log stays empty, so they are passed over
        // without a warning. kMod passes in Mix Mode because no usable rule names note 36 as its
        // modifier.
        Json rules = Json::array();
        rules.push_back(Json{{"type", "mapping"}, {"data", shift_rule()["data"]}});
        rules.push_back(Json{{"data", shift_rule()["data"]}});
        rules.push_back(
            Json{{"type", "conditional"},
                 {"data", {{"input", endpoint("cc", 0, 20)}, {"output", target(0, 21)}}}});
        rules.push_back("not a rule");
        cases.push_back({"rules of another type, without a type or without a modifier do nothing",
                         rules,
                         {kMod, cc(0, 20, 3)},
                         {kMod, cc(0, 20, 3)},
                         {},
                         {kMod, cc(0, 20, 3)},
                         {}});
    }
    {
        // Without a type, both the note and the CC numbered 36 match as modifier and are
        // swallowed. Neither counts as held, so CC 20 then passes unchanged, as though nothing
        // were pressed.
        Json rule = shift_rule();
        rule["data"]["modifier"] = Json{{"chan", 0}, {"num", 36}};
        cases.push_back({"a modifier without a type swallows both kinds and is never held",
                         Json::array({rule}),
                         {kMod, cc(0, 36, 100), cc(0, 20, 5)},
                         {cc(0, 20, 5)},
                         {},
                         {kMod, cc(0, 36, 100), cc(0, 20, 5)},
                         {}});
    }
    {
        // 0xA0 is poly pressure on channel 0, here for note 60 with pressure 64. The target's
        // channel 1 is applied, giving 0xA1, but its number 61 is not.
        const MidiMessage poly = bytes({0xA0, 60, 64});
        const Json copy = clone(Json{{"chan", 0}, {"num", 60}}, Json::array({target(1, 61)}));
        cases.push_back({"an input without a type also takes poly pressure, keeping its note",
                         Json::array({copy}),
                         {poly},
                         {bytes({0xA1, 60, 64})},
                         {bytes({0xA1, 60, 64})},
                         {poly, bytes({0xA1, 60, 64})},
                         {cloned(poly, 1)}});
    }
    {
        const Json rule = shift_rule();
        cases.push_back({"a control on another channel or number is not the input",
                         Json::array({rule}),
                         {kMod, cc(1, 20, 5), cc(0, 19, 5), note_on(0, 20, 5)},
                         {cc(1, 20, 5), cc(0, 19, 5), note_on(0, 20, 5)},
                         {},
                         {kMod, cc(1, 20, 5), cc(0, 19, 5), note_on(0, 20, 5)},
                         {}});
    }
    return cases;
}

TEST_F(PipelineTest, MessagesInMessagesOutPerEngineMode) {
    for (const PipelineCase& c : pipeline_cases()) {
        // The addresses pick the expected list below. kFullOnly has no list of its own and falls
        // into the last branch with kTransparent, since once the early copy is sent the pass flag
        // makes no difference.
        for (const Flags* flags : {&kMix, &kRulesOnly, &kTransparent, &kFullOnly}) {
            SCOPED_TRACE(c.name + " / " + flags->name);
            // A fresh engine per run: the modifier table outlives rule changes.
            SetUp();
            use(*flags, c.rules);
            feed(c.in);
            const auto& expected = flags == &kMix         ? c.mix
                                   : flags == &kRulesOnly ? c.rules_only
                                                          : c.transparent;
            const auto got = sent();
            EXPECT_EQ(got, expected)
                << "sent:" << describe(got) << "\nexpected:" << describe(expected);
            EXPECT_EQ(log.lines(), c.lines);
        }
    }
}

TEST_F(PipelineTest, ChannelSourceChoosesTheOutputChannel) {
    struct Case {
        std::string source;
        int channel;
    };
    // The modifier sits on channel 2, the input on 3 and the output on 9, so the channel sent
    // tells which one was chosen. An unknown text acts like "fixed".
    const Case cases[] = {{"modifier", 2}, {"input", 3}, {"fixed", 9}, {"anything else", 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        SetUp();
        use(kRulesOnly, Json::array({conditional(endpoint("note", 2, 36), endpoint("cc", 3, 20),
                                                 endpoint("cc", 9, 21), c.source)}));
        feed({note_on(2, 36, 100), cc(3, 20, 44)});
        EXPECT_EQ(sent(), std::vector<MidiMessage>{cc(c.channel, 21, 44)});
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{translated(cc(3, 20, 44), cc(c.channel, 21, 44))});
    }
}

TEST_F(PipelineTest, ChannelSourceThatIsNoTextTakesTheOutputChannel) {
    struct Case {
        const char* name;
        Json source;  // null Json with `absent`: the member is removed
        bool absent;
        int channel;
    };
    // A missing member and a null one differ: missing means the default, the modifier's channel 2,
    // while null, like a number or an object, takes the output's channel 9.
    const Case cases[] = {{"absent", Json(), true, 2},
                          {"null", Json(), false, 9},
                          {"a number", Json(1), false, 9},
                          {"an object", Json::object({{"x", 1}}), false, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Json rule =
            conditional(endpoint("note", 2, 36), endpoint("cc", 3, 20), endpoint("cc", 9, 21));
        if (c.absent) {
            rule["data"].erase("chan_source");
        } else {
            rule["data"]["chan_source"] = c.source;
        }
        use(kRulesOnly, Json::array({rule}));
        feed({note_on(2, 36, 100), cc(3, 20, 44)});
        EXPECT_EQ(sent(), std::vector<MidiMessage>{cc(c.channel, 21, 44)});
    }
}

TEST_F(PipelineTest, MissingRuleMembersTakeTheirDefaults) {
    struct Case {
        std::string name;
        Json data;
        MidiMessage expected;
        std::string mode;
    };
    const Json mod = endpoint("note", 2, 36);
    const Json in = endpoint("cc", 3, 20);
    // Traced for the empty output with source "fixed": there is no output channel and no output
    // number to take, so channel 3 and number 20 of the message stay, and cc(3, 20, 44) goes out
    // as it came in.
    const Case cases[] = {
        {"no chan_source and no mode: modifier channel, pass",
         Json{{"modifier", mod}, {"input", in}, {"output", target(9, 21)}}, cc(2, 21, 44), "pass"},
        {"an output without chan and num: the message's own",
         Json{{"modifier", mod},
              {"input", in},
              {"output", Json::object()},
              {"chan_source", "fixed"}},
         cc(3, 20, 44), "pass"},
        {"no output at all: the message's own",
         Json{{"modifier", mod}, {"input", in}, {"chan_source", "fixed"}}, cc(3, 20, 44), "pass"},
        {"a modifier without chan under source modifier: the message's channel",
         Json{{"modifier", mod}, {"input", in}, {"output", target(9, 21)}}, cc(2, 21, 44), "pass"},
        {"an unknown mode acts as pass and is logged as written",
         Json{{"modifier", mod}, {"input", in}, {"output", target(9, 21)}, {"mode", "smooth"}},
         cc(2, 21, 44), "smooth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use(kRulesOnly, Json::array({Json{{"type", "conditional"}, {"data", c.data}}}));
        feed({note_on(2, 36, 100), cc(3, 20, 44)});
        EXPECT_EQ(sent(), std::vector<MidiMessage>{c.expected});
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{translated(cc(3, 20, 44), c.expected, c.mode)});
    }
}

TEST_F(PipelineTest, InputSourceWithoutChannelFallsBackToTheMessage) {
    // An input endpoint without a channel matches nothing, so the fallback is
    // only visible through a modifier that lacks one under source "modifier":
    // such a modifier can never be held, so the rule never applies.
    use(kMix, Json::array({Json{{"type", "conditional"},
                                {"data",
                                 {{"modifier", Json{{"type", "note"}, {"num", 36}}},
                                  {"input", endpoint("cc", 0, 20)},
                                  {"output", target(5, 21)}}}}}));
    // kMod comes out again: without a channel the endpoint does not match note 36 at all, so the
    // note is not even swallowed as a modifier.
    feed({kMod, cc(0, 20, 1)});
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{kMod, cc(0, 20, 1)}));
}

// --- Invalid channels and numbers ------------------------------------------------

TEST_F(PipelineTest, OutOfRangeFieldsAreWarnedOnceAndNeverSent) {
    // Channels run from 0 to 15 and numbers from 0 to 127, as whole numbers. The fields here break
    // that in several ways: too large (16, 300, 128), negative (-1), a fraction (2.5), a text
    // ("7") and a boolean (true).
    Json bad_output = conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20),
                                  Json{{"type", "cc"}, {"chan", 16}, {"num", 300}}, "fixed");
    Json bad_input =
        clone(Json{{"type", "cc"}, {"chan", 0}, {"num", "7"}}, Json::array({target(1, 1)}));
    Json fine = clone(endpoint("cc", 0, 8), Json::array({target(1, 8)}));
    Json bad_targets = clone(endpoint("cc", 0, 9),
                             Json::array({Json{{"chan", -1}, {"num", 2.5}}, target(1, 128)}));
    Json bad_modifier = conditional(Json{{"type", "note"}, {"chan", true}, {"num", 36}},
                                    endpoint("cc", 0, 10), endpoint("cc", 0, 11));
    use(kMix, Json::array({bad_output, bad_input, fine, bad_targets, bad_modifier}));

    const auto warnings = log.lines();
    // Four lines for five rules: rule 3 is valid, and rules 1 and 4, with several bad fields each,
    // still get one line.
    ASSERT_EQ(warnings.size(), 4u);
    const char* rules[] = {"Rule 1 ", "Rule 2 ", "Rule 4 ", "Rule 5 "};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(warnings[i].rfind("Warning: ", 0), 0u) << warnings[i];
        EXPECT_NE(warnings[i].find(rules[i]), std::string::npos) << warnings[i];
    }
    log.clear();

    // The zero-velocity Note On releases the modifier before CC 10 and, like kMod, is swallowed
    // through rule 1, whose modifier is valid. For rule 4, CC 9 gives cc(0, 9, 6) from the first
    // target and cc(1, 9, 6) from the second, where only the number 128 was unusable.
    feed({kMod, cc(0, 20, 3), cc(0, 7, 4), cc(0, 8, 5), cc(0, 9, 6), note_on(0, 36, 0),
          cc(0, 10, 7)});
    // Rule 1 falls back to the message's channel and number; rule 2's input
    // is unusable, so CC 7 passes; rule 4's targets keep the incoming values
    // where theirs are unusable; rule 5's modifier can never be held.
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{cc(0, 20, 3), cc(0, 7, 4), cc(1, 8, 5), cc(0, 9, 6),
                                                cc(1, 9, 6), cc(0, 10, 7)}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{translated(cc(0, 20, 3), cc(0, 20, 3)),
                                        cloned(cc(0, 8, 5), 1), cloned(cc(0, 9, 6), 2)}));
}

TEST_F(PipelineTest, RulesThatAreNoListCountAsEmpty) {
    // A working rule is set first. If one of the odd values were ignored rather than taken as an
    // empty list, kMod would be swallowed and CC 20 would come out as CC 21.
    use(kMix, Json::array({shift_rule()}));
    for (const Json& rules : {Json(), Json::object(), Json("rules"), Json(3)}) {
        SCOPED_TRACE(rules.dump());
        backend->clear_sent();
        engine->set_rules(rules);
        feed({kMod, cc(0, 20, 5)});
        EXPECT_EQ(sent(), (std::vector<MidiMessage>{kMod, cc(0, 20, 5)}));
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PipelineTest, MessagesBuiltByHandAreTakenAsTheWireWouldCarryThem) {
    use(kMix, Json::array());
    MidiMessage bend = bytes({0xE0, 0, 0x40});
    // 14 bits hold at most 0x3FFF, so 0xFFFF has to go out as that value, in the data bytes 0x7F
    // and 0x7F.
    bend.value14 = 0xFFFF;
    feed({wide_cc(), bend});
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{cc(3, 1, 72), bytes({0xE0, 0x7F, 0x7F})}));
}

// --- Modifier-state table ------------------------------------------------------------

TEST_F(PipelineTest, ModifierTableSurvivesNewRules) {
    use(kRulesOnly, Json::array());
    // The press arrives while there is no rule at all, and Rules Only sends nothing for it. It is
    // still recorded, so the rule set next finds its modifier held.
    feed({kMod});
    engine->set_rules(Json::array({shift_rule()}));
    feed({cc(0, 20, 9)});
    EXPECT_EQ(sent(), std::vector<MidiMessage>{cc(0, 21, 9)});
}

// --- Stuck notes -------------------------------------------------------------------------

TEST_F(PipelineTest, ReleasingTheModifierFirstStillEndsTheRewrittenNote) {
    // When the modifier goes up first, the release of note 40 no longer matches the rule, and note
    // 50 would sound on. The engine remembers which note it sent for note 40 and ends it on that
    // release.
    const Json rule =
        conditional(endpoint("note", 0, 36), endpoint("note", 0, 40), endpoint("note", 0, 50));
    struct Case {
        const Flags* flags;
        std::vector<MidiMessage> expected;
    };
    // The extra Note Off takes the velocity 30 of the incoming release and comes last, after that
    // release has been passed in Mix Mode or copied in Transparent.
    const Case cases[] = {
        {&kRulesOnly, {note_on(0, 50, 90), note_off(0, 50, 30)}},
        {&kMix, {note_on(0, 50, 90), note_off(0, 40, 30), note_off(0, 50, 30)}},
        {&kTransparent,
         {kMod, note_on(0, 40, 90), note_on(0, 50, 90), kModUp, note_off(0, 40, 30),
          note_off(0, 50, 30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags->name);
        SetUp();
        use(*c.flags, Json::array({rule}));
        feed({kMod, note_on(0, 40, 90), kModUp, note_off(0, 40, 30)});
        EXPECT_EQ(sent(), c.expected);
        // Only the specified line: the extra Note Off is not logged.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{translated(note_on(0, 40, 90), note_on(0, 50, 90))});
        // The place is forgotten: a second release sends no second Note Off.
        backend->clear_sent();
        feed({note_off(0, 40, 30)});
        for (const auto& m : sent()) {
            EXPECT_FALSE(m.number == 50) << m.text();
        }
    }
}

TEST_F(PipelineTest, ModifierReleaseEndsTheNoteOfAHeldInputMatch) {
    use(kMix, Json::array({conditional(endpoint("note", 0, 36), endpoint("note", 0, 40),
                                       endpoint("note", 0, 50))}));
    // Note 50 was started by the press of the modifier, with its velocity 100, so it is the
    // modifier's release that ends it, not the release of note 40.
    feed({note_on(0, 40, 90), kMod, note_on(0, 36, 0), note_off(0, 40, 0)});
    // The modifier's own release is swallowed; its rewritten note still ends.
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{note_on(0, 40, 90), note_on(0, 50, 100),
                                                note_off(0, 50, 0), note_off(0, 40, 0)}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{translated(kMod, note_on(0, 50, 100))});
}

TEST_F(PipelineTest, ReleaseThatReachesTheNoteSendsNoExtraNoteOff) {
    const Json rule =
        conditional(endpoint("note", 0, 36), endpoint("note", 0, 40), endpoint("note", 0, 50));
    const Json copy = clone(endpoint("note", 0, 60), Json::array({target(1, 60), target(2, 61)}));
    use(kRulesOnly, Json::array({rule, copy}));
    // With the modifier still held, the rule itself turns the release into note_off(0, 50, 10),
    // and nothing may be left to end after that. For the clone, a Note On with velocity 0 is
    // passed on in that form to both targets and counts as their end, so no Note Off follows.
    feed({kMod, note_on(0, 40, 90), note_off(0, 40, 10), note_on(0, 60, 80), note_on(0, 60, 0)});
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{note_on(0, 50, 90), note_off(0, 50, 10), note_on(1, 60, 80),
                                        note_on(2, 61, 80), note_on(1, 60, 0), note_on(2, 61, 0)}));
}

TEST_F(PipelineTest, FaderRuleReleaseStillEndsTheNoteItSent) {
    // In fader mode a note carries the fader value, so the incoming release
    // goes out as a Note On: the remembered Note Off must follow it.
    const Json conditional_rule = conditional(endpoint("note", 0, 36), endpoint("note", 0, 40),
                                              endpoint("note", 0, 50), "modifier", "fader");
    const Json clone_rule = clone(endpoint("note", 0, 40), Json::array({target(0, 50)}), "fader");
    struct Case {
        const char* name;
        const Flags* flags;
        Json rule;
        std::vector<MidiMessage> feed;
        std::vector<MidiMessage> expected;
    };
    // 64 is the value a fader starts from, and the notes do not move it, so velocity 100 goes out
    // as 64. A release sent as a zero-velocity Note On also becomes 64, which sounds the note
    // again; the added note_off(0, 50, 0) ends it.
    const Case cases[] = {
        {"conditional, Rules Only",
         &kRulesOnly,
         conditional_rule,
         {kMod, note_on(0, 40, 100), note_on(0, 40, 0)},
         {note_on(0, 50, 64), note_on(0, 50, 64), note_off(0, 50, 0)}},
        {"conditional, Transparent",
         &kTransparent,
         conditional_rule,
         {kMod, note_on(0, 40, 100), note_on(0, 40, 0)},
         {kMod, note_on(0, 40, 100), note_on(0, 50, 64), note_on(0, 40, 0), note_on(0, 50, 64),
          note_off(0, 50, 0)}},
        {"clone, Rules Only",
         &kRulesOnly,
         clone_rule,
         {note_on(0, 40, 100), note_on(0, 40, 0)},
         {note_on(0, 50, 64), note_on(0, 50, 64), note_off(0, 50, 0)}},
        // A Note Off stays a Note Off whatever its velocity: nothing extra.
        {"clone, released by a Note Off",
         &kRulesOnly,
         clone_rule,
         {note_on(0, 40, 100), note_off(0, 40, 7)},
         {note_on(0, 50, 64), note_off(0, 50, 64)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use(*c.flags, Json::array({c.rule}));
        feed(c.feed);
        EXPECT_EQ(sent(), c.expected);
    }
}

TEST_F(PipelineTest, ClonedNotesEndWhenTheRuleIsGoneBeforeTheRelease) {
    use(kRulesOnly,
        Json::array({clone(endpoint("note", 0, 60), Json::array({target(1, 60), target(2, 61)}))}));
    feed({note_on(0, 60, 80)});
    // No rule is left to match the release, and Rules Only passes nothing, so both Note Offs can
    // only come from what the engine remembered. They keep the order of the targets and the
    // velocity 5 of the release.
    engine->set_rules(Json::array());
    feed({note_off(0, 60, 5)});
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{note_on(1, 60, 80), note_on(2, 61, 80),
                                                note_off(1, 60, 5), note_off(2, 61, 5)}));
}

// --- Learn capture ---------------------------------------------------------------------

TEST_F(PipelineTest, CaptureTakesTheFirstControlOrNote) {
    struct Case {
        std::string name;
        std::vector<MidiMessage> in;
        MidiEndpoint captured;
        std::size_t skipped;  // messages before the captured one
    };
    // Value and velocity play no part: a zero or a release is captured like any press. Pitch bend,
    // program change and clock are neither a control nor a note and leave the capture armed.
    const Case cases[] = {
        {"a Control Change with value 0", {cc(4, 9, 0)}, {"cc", 4, 9}, 0},
        {"a Note Off", {note_off(2, 61, 0)}, {"note", 2, 61}, 0},
        {"a Note On with velocity 0", {note_on(2, 61, 0)}, {"note", 2, 61}, 0},
        {"pitch bend, program change and clock first",
         {bytes({0xE1, 0, 64}), bytes({0xC1, 3}), bytes({0xF8}), cc(1, 1, 1)},
         {"cc", 1, 1},
         3},
    };
    for (const Flags* flags : {&kMix, &kTransparent}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " / " + flags->name);
            SetUp();
            use(*flags, Json::array({shift_rule()}));
            // Delivery may come from the engine's delivery thread, as for CC 9 and CC 1, which
            // could open a 14-bit control. The list is therefore guarded by a mutex and the test
            // waits on a condition.
            std::mutex mutex;
            std::condition_variable delivered;
            std::vector<std::vector<MidiEndpoint>> deliveries;
            engine->set_learn_mode(true, [&](const std::vector<MidiEndpoint>& got) {
                std::lock_guard lock(mutex);
                deliveries.push_back(got);
                delivered.notify_all();
            });
            feed(c.in);
            // Locked only after feed: when the callback runs inside feed on this thread, a lock
            // already held would block it for good. The predicate covers a delivery made before
            // the wait began.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(delivered.wait_for(lock, kWait, [&] { return !deliveries.empty(); }));
            ASSERT_EQ(deliveries.size(), 1u);
            EXPECT_EQ(deliveries[0], std::vector<MidiEndpoint>{c.captured});
            EXPECT_FALSE(engine->learning());
            EXPECT_EQ(engine->learn_buffer(), std::vector<MidiEndpoint>{c.captured});
            // Nothing captured or skipped is passed on, except by the early copy.
            std::vector<MidiMessage> expected;
            if (flags->full_passthrough) {
                for (const auto& m : c.in) {
                    if (!m.is_realtime()) {
                        expected.push_back(m);
                    }
                }
            }
            EXPECT_EQ(sent(), expected);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST_F(PipelineTest, CaptureDisarmsItselfAndTheNextMessageIsHandled) {
    use(kMix, Json::array({shift_rule()}));
    int deliveries = 0;
    engine->set_learn_mode(true, [&](const std::vector<MidiEndpoint>&) { ++deliveries; });
    // CC 5 could be the first half of a 14-bit pair, whose second half would be CC 37. CC 6 is not
    // that, so it settles the capture as CC 5 and is then handled as a normal message; hence one
    // delivery without a wait.
    feed({cc(0, 5, 1), cc(0, 6, 2)});
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(sent(), std::vector<MidiMessage>{cc(0, 6, 2)});
}

TEST_F(PipelineTest, CaptureWithoutCallbackStillDisarms) {
    use(kMix, Json::array());
    engine->set_learn_mode(true);
    feed({cc(0, 5, 1)});
    // No second message follows here, so the capture is completed by the 10 ms timeout, and with
    // no callback to signal it the test has to poll.
    EXPECT_TRUE(wait_for_capture());
    EXPECT_FALSE(engine->learning());
    EXPECT_EQ(engine->learn_buffer(), (std::vector<MidiEndpoint>{{"cc", 0, 5}}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(PipelineTest, ArmingAndDisarmingEmptyTheBuffer) {
    use(kMix, Json::array());
    engine->set_learn_mode(true);
    feed({cc(0, 5, 1)});
    // Arming again must drop CC 5 whether it was already captured or still waiting for a second
    // half.
    engine->set_learn_mode(true);
    EXPECT_TRUE(engine->learn_buffer().empty());
    EXPECT_TRUE(engine->learning());
    engine->set_learn_mode(false);
    EXPECT_FALSE(engine->learning());
    feed({cc(0, 6, 1)});
    EXPECT_TRUE(engine->learn_buffer().empty());
    EXPECT_EQ(sent(), std::vector<MidiMessage>{cc(0, 6, 1)});
}

TEST_F(PipelineTest, CallbacksRunOutsideTheEngineLock) {
    // Each callback calls back into the engine; under the lock that would
    // deadlock (and the test would time out).
    use(kMix, Json::array({clone(endpoint("cc", 0, 1), Json::array({target(0, 2)}))}));
    std::vector<MidiEndpoint> second;
    MidiProcessor::LearnCallback rearm = [&](const std::vector<MidiEndpoint>& got) {
        // The engine has disarmed before it calls back, so the arming on the next line is not
        // undone when the callback returns.
        EXPECT_FALSE(engine->learning());
        engine->set_learn_mode(true, [&](const std::vector<MidiEndpoint>& g) { second = g; });
        (void)got;
    };
    engine->set_learn_mode(true, rearm);
    // Notes cannot open a 14-bit control, so each is captured and delivered inside process. Note 1
    // goes to the first callback, which arms the second; note 2 goes to that one.
    feed({note_on(0, 1, 1), note_on(0, 2, 2)});
    EXPECT_EQ(second, (std::vector<MidiEndpoint>{{"note", 0, 2}}));

    std::vector<bool> seen;
    // The log sink is the other callback: it asks the engine for a flag on each line. It captures
    // the variable being constructed, which works because the first line comes only from start.
    MidiProcessor reentrant([&](const std::string&) { seen.push_back(reentrant.passthrough()); },
                            backend);
    reentrant.set_flags(true, false);
    ASSERT_TRUE(reentrant.start({"in"}, {"out 1"}));
    reentrant.set_rules(Json::array({clone(endpoint("cc", 0, 1), Json::array({target(0, 2)}))}));
    reentrant.process(cc(0, 1, 1));
    EXPECT_EQ(seen.size(), 3u);  // Connected, Flags, Cloned
}

// --- Fader -----------------------------------------------------------------------------

TEST_F(PipelineTest, FaderRulesShareValuesByOutputChannelAndNumber) {
    // Rules A and B land on (0, 30) by different kinds; C on (0, 31); D on
    // (1, 30) through a modifier on channel 1.
    const Json a = conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20),
                               endpoint("cc", 0, 30), "modifier", "fader");
    const Json b = conditional(endpoint("note", 0, 36), endpoint("note", 0, 40),
                               endpoint("note", 0, 30), "modifier", "fader");
    const Json c = conditional(endpoint("note", 0, 37), endpoint("cc", 0, 20),
                               endpoint("cc", 0, 31), "modifier", "fader");
    const Json d = conditional(endpoint("note", 1, 38), endpoint("cc", 0, 20),
                               endpoint("cc", 0, 30), "modifier", "fader");
    use(kRulesOnly, Json::array({a, b, c, d}));
    // CC 20 at 70 is +6 on the start value 64, so (0, 30) is 70. Notes read that value without
    // moving it, so both note messages carry 70. Under modifier 37, 127 is -1 and (0, 31) goes to
    // 63. Under modifier 38 on channel 1, 65 is +1 and (1, 30), still at 64, goes to 65.
    feed({kMod, cc(0, 20, 70), note_on(0, 40, 100), note_off(0, 40, 0), kModUp, note_on(0, 37, 100),
          cc(0, 20, 127), note_off(0, 37, 0), note_on(1, 38, 1), cc(0, 20, 65)});
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{cc(0, 30, 70), note_on(0, 30, 70), note_off(0, 30, 70),
                                        cc(0, 31, 63), cc(1, 30, 65)}));
    EXPECT_EQ(log.lines().back(), translated(cc(0, 20, 65), cc(1, 30, 65), "fader"));
}

TEST_F(PipelineTest, CloneRuleInFaderModeConvertsPerTarget) {
    use(kRulesOnly, Json::array({clone(endpoint("cc", 0, 20),
                                       Json::array({target(0, 20), target(3, 40)}), "fader")}));
    // 3 is a step of +3 and 127 one of -1, so the values run 64, 67, 66. Both targets show the
    // same numbers because each has its own value, moved once per message; a single shared one
    // would move twice.
    feed({cc(0, 20, 3), cc(0, 20, 127)});
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{cc(0, 20, 67), cc(3, 40, 67), cc(0, 20, 66),
                                                cc(3, 40, 66)}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{cloned(cc(0, 20, 3), 2), cloned(cc(0, 20, 127), 2)}));
}

// --- Failures --------------------------------------------------------------------------

TEST_F(PipelineTest, FailedSendDropsTheMessageForThatOutputOnly) {
    const Json fader = conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20),
                                   endpoint("cc", 0, 30), "modifier", "fader");
    use(kRulesOnly, Json::array({fader}));
    feed({kMod});
    // The first output refuses: the second still gets the message, and the
    // handling goes on to its line; the fader moved.
    backend->fail_send("out 1", "device gone");
    // The port's failure is caught inside process and turned into a warning, which comes before
    // the rule's own line because the sends are done first.
    EXPECT_NO_THROW(engine->process(cc(0, 20, 70)));
    EXPECT_TRUE(backend->sent("out 1").empty());
    EXPECT_EQ(backend->sent("out 2"), std::vector<MidiMessage>{cc(0, 30, 70)});
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Warning: Could not send to output 'out 1': device gone",
                                        translated(cc(0, 20, 70), cc(0, 30, 70), "fader")}));

    // Within the second, further failures wait; a second after the line
    // they get one line of their own, for the latest and a count of the rest.
    log.clear();
    feed({cc(0, 20, 71), cc(0, 20, 72)});
    ASSERT_EQ(log.lines().size(), 2u);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.rfind("Translated: ", 0), 0u) << line;
    }
    // No further message is fed, so the summary comes by itself once the second is over. Two
    // failures are pending: the latest is named and the other is the "1 more".
    ASSERT_TRUE(log.wait_for(3, std::chrono::seconds(3)));
    EXPECT_EQ(log.lines()[2],
              "Warning: Could not send to output 'out 1': device gone (and 1 more since the last "
              "report)");
    // The fader moved on with each failed send too: 70, then up 7, then up 8.
    EXPECT_EQ(backend->sent("out 2"),
              (std::vector<MidiMessage>{cc(0, 30, 70), cc(0, 30, 77), cc(0, 30, 85)}));
}

// A line as the sink got it.
struct Logged {
    std::string text;
    LogLine::Kind kind;
    bool operator==(const Logged&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, which is why it stands in the namespace of
// Logged; a failed comparison then prints readable lines instead of raw bytes.
void PrintTo(const Logged& line, std::ostream* os) {
    *os << (line.kind == LogLine::Kind::Message ? "message: " : "event: ") << line.text;
}

// The lines about one message (translated, cloned, held for pickup) come
// to the sink marked as such, so a sink can leave them out (the player's log
// levels); every other line, and the text of every line, is as the window
// shows it.
TEST(PipelineLog, LinesOfOneMessageAreMarkedAsSuch) {
    std::vector<Logged> logged;
    auto backend = std::make_shared<TestBackend>(std::vector<std::string>{"in"},
                                                 std::vector<std::string>{"out"});
    MidiProcessor engine(
        [&logged](const LogLine& line) { logged.push_back({line.text, line.kind}); }, backend);
    // Shares its output, CC 30 on channel 0, with the last rule. With this takeover the control
    // sends nothing until it reaches the value last sent there.
    Json pickup = clone(endpoint("cc", 0, 21), Json::array({target(0, 30)}));
    pickup["data"]["takeover"] = "pickup";
    engine.set_rules(Json::array(
        {conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 31)),
         clone(endpoint("cc", 0, 7), Json::array({target(1, 7), target(2, 7)})), pickup,
         clone(endpoint("cc", 0, 22), Json::array({target(0, 30)}))}));
    engine.set_flags(true, false);
    ASSERT_TRUE(engine.start({"in"}, {"out"}));
    logged.clear();
    // CC 22 sends 100 to CC 30. CC 21 then arrives with 3, far from 100, so it is held and logged
    // as such. The press of note 36 only sets the modifier and logs nothing.
    for (const MidiMessage& message :
         {note_on(0, 36, 100), cc(0, 20, 5), cc(0, 7, 9), cc(0, 22, 100), cc(0, 21, 3)}) {
        engine.process(message);
    }
    engine.stop();
    using Kind = LogLine::Kind;
    EXPECT_EQ(logged,
              (std::vector<Logged>{
                  {translated(cc(0, 20, 5), cc(0, 31, 5)), Kind::Message},
                  {cloned(cc(0, 7, 9), 2), Kind::Message},
                  {cloned(cc(0, 22, 100), 1), Kind::Message},
                  {"Held for pickup: " + cc(0, 21, 3).text() +
                       " (waiting to reach the value last sent)",
                   Kind::Message},
                  {"PANIC: MIDI Reset sent to all channels.", Kind::Event},
                  {"Translation stopped.", Kind::Event},
              }));
}

}  // namespace
}  // namespace ondrel::test
