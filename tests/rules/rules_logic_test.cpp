// SPDX-License-Identifier: GPL-3.0-or-later
// The rule edits behind the rules table, learning and the edit dialog,
// without any widget.
#include "rules/learning.h"
#include "rules/rule_edit.h"
#include "rules/rule_rows.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {
namespace {

// Json::parse throws on malformed text, so a typing error in a case ends the test instead of being
// compared as some other value.
Json parse(const char* text) {
    return Json::parse(text);
}

// The member names of an object, in order.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    // An explicit iterator is used because a range-for would yield the values without their names.
    // key() throws when the iterator belongs to a list; a null value gives an empty result.
    for (auto it = object.begin(); it != object.end(); ++it) {
        names.push_back(it.key());
    }
    return names;
}

using Keys = std::vector<std::string>;

TEST(RuleRowTexts, ShowEveryKindOfRule) {
    // `row` holds the three texts in the order type, mapping, mode.
    struct Case {
        const char* name;
        const char* rule;
        RuleRow row;
    };
    // The bracket at the end of a conditional's mapping shows the channel that chan_source
    // selects. With "input", an input on channel 7 and an output on 5, it reads [Inp(Ch7)]; with
    // "fixed" it would be [Fix(Ch5)]. A source that is absent counts as the modifier, an unknown
    // one as fixed. Each value that is absent or of the wrong type becomes "?", and each entry of
    // `outputs` still yields one target, so [{"chan":true},7] gives two. An absent mode shows as
    // PASS, but the number 3 shows as "?".
    const Case cases[] = {
        {"clone with two targets",
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":1,"num":7},{"chan":2,"num":8}],"mode":"pass"}})",
         {"CLONE", "CC 7 (Ch1) -> Ch1:7, Ch2:8", "PASS"}},
        {"clone with three targets, note input",
         R"({"type":"clone","data":{"input":{"type":"note","chan":15,"num":127},
             "outputs":[{"chan":0,"num":0},{"chan":9,"num":60},{"chan":3,"num":1}],"mode":"fader"}})",
         {"CLONE", "NOTE 127 (Ch15) -> Ch0:0, Ch9:60, Ch3:1", "ENC > FADER"}},
        {"conditional, source modifier, fader",
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
             "input":{"type":"cc","chan":0,"num":20},"output":{"type":"cc","chan":0,"num":20},
             "chan_source":"modifier","mode":"fader"}})",
         {"CONDITIONAL", "IF NOTE 36 (Ch0) AND CC 20 -> OUT 20 [Mod(Ch0)]", "ENC > FADER"}},
        {"conditional, source fixed",
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
             "input":{"type":"cc","chan":0,"num":20},"output":{"chan":5,"num":20},
             "chan_source":"fixed","mode":"fader"}})",
         {"CONDITIONAL", "IF NOTE 36 (Ch0) AND CC 20 -> OUT 20 [Fix(Ch5)]", "ENC > FADER"}},
        {"conditional, source input, pass",
         R"({"type":"conditional","data":{"modifier":{"type":"cc","chan":2,"num":64},
             "input":{"type":"note","chan":7,"num":40},"output":{"chan":5,"num":41},
             "chan_source":"input","mode":"pass"}})",
         {"CONDITIONAL", "IF CC 64 (Ch2) AND NOTE 40 -> OUT 41 [Inp(Ch7)]", "PASS"}},
        {"conditional, unknown source shows the output channel",
         R"({"type":"conditional","data":{"modifier":{"type":"cc","chan":2,"num":64},
             "input":{"type":"note","chan":7,"num":40},"output":{"chan":5,"num":41},
             "chan_source":"sideways"}})",
         {"CONDITIONAL", "IF CC 64 (Ch2) AND NOTE 40 -> OUT 41 [Fix(Ch5)]", "PASS"}},
        {"conditional without chan_source and mode",
         R"({"type":"conditional","data":{"modifier":{"type":"cc","chan":3,"num":64},
             "input":{"type":"cc","chan":1,"num":1},"output":{"chan":5,"num":2}}})",
         {"CONDITIONAL", "IF CC 64 (Ch3) AND CC 1 -> OUT 2 [Mod(Ch3)]", "PASS"}},
        {"unknown mode in capitals",
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":1,"num":7}],"mode":"toggle"}})",
         {"CLONE", "CC 7 (Ch1) -> Ch1:7", "TOGGLE"}},
        {"mode Fader in other case",
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":1,"num":7}],"mode":"Fader"}})",
         {"CLONE", "CC 7 (Ch1) -> Ch1:7", "ENC > FADER"}},
        {"unknown type shows as a conditional rule",
         R"({"type":"latch","data":{"modifier":{"type":"cc","chan":3,"num":64},
             "input":{"type":"cc","chan":1,"num":1},"output":{"chan":5,"num":2}}})",
         {"LATCH", "IF CC 64 (Ch3) AND CC 1 -> OUT 2 [Mod(Ch3)]", "PASS"}},
        {"numbers typed out of range show as stored",
         R"({"type":"conditional","data":{"modifier":{"type":"cc","chan":3,"num":64},
             "input":{"type":"cc","chan":1,"num":1},"output":{"chan":-4,"num":300},
             "chan_source":"fixed"}})",
         {"CONDITIONAL", "IF CC 64 (Ch3) AND CC 1 -> OUT 300 [Fix(Ch-4)]", "PASS"}},
        {"clone without outputs",
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},"mode":"pass"}})",
         {"CLONE", "CC 7 (Ch1) -> ?", "PASS"}},
        {"clone with empty outputs",
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},"outputs":[]}})",
         {"CLONE", "CC 7 (Ch1) -> ?", "PASS"}},
        {"clone with wrong-typed values",
         R"({"type":"clone","data":{"input":{"type":5,"chan":"1","num":7.5},
             "outputs":[{"chan":true},7],"mode":3}})",
         {"CLONE", "? ? (Ch?) -> Ch?:?, Ch?:?", "?"}},
        {"conditional without modifier, input and output",
         R"({"type":"conditional","data":{"chan_source":"input"}})",
         {"CONDITIONAL", "IF ? ? (Ch?) AND ? ? -> OUT ? [Inp(Ch?)]", "PASS"}},
        {"rule without data", R"({"type":"clone"})", {"CLONE", "? ? (Ch?) -> ?", "PASS"}},
        {"rule without type",
         R"({"data":{"input":{"type":"cc","chan":1,"num":7}}})",
         {"?", "IF ? ? (Ch?) AND CC 7 -> OUT ? [Mod(Ch?)]", "PASS"}},
        {"rule that is no object",
         R"(42)",
         {"?", "IF ? ? (Ch?) AND ? ? -> OUT ? [Mod(Ch?)]", "PASS"}},
        {"data that is no object",
         R"({"type":"clone","data":[1,2]})",
         {"CLONE", "? ? (Ch?) -> ?", "PASS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows are built from whatever was stored, even the bare number 42, so this call must cope
        // with any JSON value without throwing.
        RuleRow row = rule_row_texts(parse(c.rule));
        // The texts are compared one by one so that a failure names the column that differs.
        EXPECT_EQ(row.type, c.row.type);
        EXPECT_EQ(row.mapping, c.row.mapping);
        EXPECT_EQ(row.mode, c.row.mode);
    }
}

TEST(LearnChoices, EachPlaceStandsForItsValue) {
    // The labels as the boxes show them, and what each place reads back as;
    // a place out of range (nothing chosen) reads as the first entry's value.
    ASSERT_EQ(LEARN_MODE_CHOICES.size(), 2u);
    // The size check above must stop the test first, since the entries are indexed directly here.
    EXPECT_EQ(LEARN_MODE_CHOICES[0].label, "Normal (Pass Value)");
    EXPECT_EQ(LEARN_MODE_CHOICES[1].label, "ENC to Fader");
    ASSERT_EQ(LEARN_SOURCE_CHOICES.size(), 2u);
    EXPECT_EQ(LEARN_SOURCE_CHOICES[0].label, "Control (Input)");
    EXPECT_EQ(LEARN_SOURCE_CHOICES[1].label, "Shift (Modifier)");
    // One index is tried on both lists, so each case gives the value expected from the mode box
    // and from the source box.
    struct Case {
        int index;
        rules::Mode mode;
        OutputNumber output;
    };
    const Case cases[] = {
        {0, rules::Mode::Pass, OutputNumber::Control},
        {1, rules::Mode::Fader, OutputNumber::Modifier},
        {-1, rules::Mode::Pass, OutputNumber::Control},
        {2, rules::Mode::Pass, OutputNumber::Control},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The places -1 and 2 both lie outside a list of two and fall back to entry 0, so a caller
        // can pass a box's index without checking it first.
        EXPECT_EQ(choice_at(LEARN_MODE_CHOICES, c.index), c.mode);
        EXPECT_EQ(choice_at(LEARN_SOURCE_CHOICES, c.index), c.output);
    }
    // Every value is found again at its own place.
    for (std::size_t i = 0; i < LEARN_MODE_CHOICES.size(); ++i) {
        SCOPED_TRACE(std::string(LEARN_MODE_CHOICES[i].label));
        EXPECT_EQ(choice_index(LEARN_MODE_CHOICES, LEARN_MODE_CHOICES[i].value),
                  static_cast<int>(i));
        // The loop runs over the mode list but also indexes the source list; that works because
        // both were asserted to hold two entries.
        EXPECT_EQ(choice_index(LEARN_SOURCE_CHOICES, LEARN_SOURCE_CHOICES[i].value),
                  static_cast<int>(i));
    }
}

TEST(BuildLearnedRule, FollowsMemberOrderAndSources) {
    // The members of an endpoint are type, channel and number, in that order: this is note 36 on
    // channel 2.
    const MidiEndpoint note36_ch2{"note", 2, 36};
    const MidiEndpoint cc20_ch2{"cc", 2, 20};
    const MidiEndpoint cc64_ch0{"cc", 0, 64};
    const MidiEndpoint note40_ch0{"note", 0, 40};
    const MidiEndpoint cc7_ch1{"cc", 1, 7};
    // `buffer` holds the endpoints in the order they were learned, and `use_mod` asks for the
    // output number to come from the modifier.
    struct Case {
        const char* name;
        std::vector<MidiEndpoint> buffer;
        const char* mode;
        bool use_mod;
        const char* expected;
    };
    // The length of the buffer picks the kind of rule: one endpoint gives a clone onto itself,
    // more give a conditional with the first as modifier and the last as input. Anything between
    // is dropped, as cc7_ch1 is in the case of three. With use_mod, note 36 and CC 20 give an
    // output of type "cc" with number 36: the number comes from the modifier, the type still from
    // the input. Without it the number is 20. The chan_source is "modifier" either way.
    const Case cases[] = {
        {"clone",
         {cc7_ch1},
         "pass",
         false,
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":1,"num":7}],"mode":"pass"}})"},
        {"clone ignores the output choice",
         {cc7_ch1},
         "fader",
         true,
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":1,"num":7}],"mode":"fader"}})"},
        {"conditional, output from the modifier",
         {note36_ch2, cc20_ch2},
         "pass",
         true,
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":2,"num":36},
             "input":{"type":"cc","chan":2,"num":20},"output":{"type":"cc","chan":2,"num":36},
             "chan_source":"modifier","mode":"pass"}})"},
        {"conditional, output from the input",
         {note36_ch2, cc20_ch2},
         "fader",
         false,
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":2,"num":36},
             "input":{"type":"cc","chan":2,"num":20},"output":{"type":"cc","chan":2,"num":20},
             "chan_source":"modifier","mode":"fader"}})"},
        {"conditional, note input keeps its type",
         {cc64_ch0, note40_ch0},
         "pass",
         false,
         R"({"type":"conditional","data":{"modifier":{"type":"cc","chan":0,"num":64},
             "input":{"type":"note","chan":0,"num":40},"output":{"type":"note","chan":0,"num":40},
             "chan_source":"modifier","mode":"pass"}})"},
        {"first and last of three",
         {cc64_ch0, cc7_ch1, note40_ch0},
         "pass",
         false,
         R"({"type":"conditional","data":{"modifier":{"type":"cc","chan":0,"num":64},
             "input":{"type":"note","chan":0,"num":40},"output":{"type":"note","chan":0,"num":40},
             "chan_source":"modifier","mode":"pass"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json rule = build_learned_rule(c.buffer, c.mode, c.use_mod);
        // The expected text is parsed and dumped again, so the blanks and line breaks of the raw
        // string do not count in the comparison.
        Json expected = parse(c.expected);
        // ordered_json compares member order too; the dump shows it on failure.
        EXPECT_EQ(rule.dump(), expected.dump());
    }
    // An empty buffer gives null rather than a rule without members, so a caller can tell that
    // nothing was learned.
    EXPECT_TRUE(build_learned_rule({}, "pass", false).is_null());

    Json conditional = build_learned_rule({note36_ch2, cc20_ch2}, "pass", false);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(keys(conditional), (Keys{"type", "data"}));
    EXPECT_EQ(keys(conditional["data"]),
              (Keys{"modifier", "input", "output", "chan_source", "mode"}));
    // A learned conditional's output carries a type, unlike a clone's targets, checked below,
    // which have only channel and number.
    EXPECT_EQ(keys(conditional["data"]["output"]), (Keys{"type", "chan", "num"}));
    Json clone = build_learned_rule({cc7_ch1}, "pass", false);
    EXPECT_EQ(keys(clone["data"]), (Keys{"input", "outputs", "mode"}));
    EXPECT_EQ(keys(clone["data"]["outputs"][0]), (Keys{"chan", "num"}));
}

TEST(DuplicateRule, ComparesTheTriggerOnly) {
    // The first two rules are complete; the rest each lack a part of their trigger or are no rules
    // at all. The comparison must pass over those without matching or throwing, as stored lists
    // may hold any JSON.
    const Json rules = parse(R"([
        {"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
            "input":{"type":"cc","chan":0,"num":20},"output":{"chan":9,"num":99},
            "chan_source":"fixed","mode":"fader"}},
        {"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
            "outputs":[{"chan":3,"num":3}],"mode":"pass"}},
        {"type":"clone","data":{"input":{"type":"cc","chan":4}}},
        {"type":"conditional","data":{"input":{"type":"cc","chan":5,"num":5}}},
        "junk", 17, {"data":{"input":{"type":"cc","chan":6,"num":6}}}
    ])");
    // Building the candidates with build_learned_rule compares stored rules with the very shape
    // that learning produces.
    auto clone = [](MidiEndpoint e, const char* mode = "pass") {
        return build_learned_rule({e}, mode, false);
    };
    // The order matters: the first endpoint becomes the modifier, the second the input.
    auto conditional = [](MidiEndpoint m, MidiEndpoint i, bool use_mod = false) {
        return build_learned_rule({m, i}, "pass", use_mod);
    };
    struct Case {
        const char* name;
        Json rule;
        bool duplicate;
    };
    // A clone's trigger is its input; a conditional's is modifier and input, each in its own role.
    // The stored conditional sends to channel 9, number 99, in fader mode, yet a learned one with
    // note 36 and CC 20 still counts as its duplicate. The clone on CC 4:0 uses number 0 on
    // purpose: reading the absent number as 0 would make it match by mistake. The conditional with
    // equal modifier and input guards in the same way against filling in an absent modifier from
    // the input.
    const Case cases[] = {
        {"same clone trigger, other mode", clone({"cc", 1, 7}, "fader"), true},
        {"clone on another channel", clone({"cc", 2, 7}), false},
        {"clone of another type", clone({"note", 1, 7}), false},
        {"clone of a conditional's input", clone({"cc", 0, 20}), false},
        {"same conditional, other output choice", conditional({"note", 0, 36}, {"cc", 0, 20}, true),
         true},
        {"conditional with swapped roles", conditional({"cc", 0, 20}, {"note", 0, 36}), false},
        {"conditional from a clone's input", conditional({"note", 0, 36}, {"cc", 1, 7}), false},
        {"stored clone lacking num never matches", clone({"cc", 4, 0}), false},
        {"stored conditional lacking a modifier never matches",
         conditional({"cc", 5, 5}, {"cc", 5, 5}), false},
        {"stored rule without type never matches", clone({"cc", 6, 6}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_duplicate_rule(rules, c.rule), c.duplicate);
    }
    // Null and an object are no lists, so there is nothing to match against and the answer is
    // false.
    EXPECT_FALSE(is_duplicate_rule(Json(), clone({"cc", 1, 7})));
    EXPECT_FALSE(is_duplicate_rule(Json::object(), clone({"cc", 1, 7})));
    // A candidate without data has no trigger. It must not match the stored entries that lack
    // parts of theirs, as two absent values could otherwise compare equal.
    EXPECT_FALSE(is_duplicate_rule(rules, parse(R"({"type":"clone"})")));
}

TEST(OrderConditionalFirst, IsStable) {
    // The number only tells the rules apart, so that a change of order among rules of one kind is
    // seen.
    auto clone = [](int n) { return build_learned_rule({{"cc", 0, n}}, "pass", false); };
    auto conditional = [](int n) {
        return build_learned_rule({{"note", 0, 36}, {"cc", 0, n}}, "pass", false);
    };
    // The numbers 1 to 5 follow the order of creation.
    const Json a = clone(1), b = conditional(2), c = clone(3), d = clone(4), e = conditional(5);

    Json rules = Json::array({a, b, c});
    rules.push_back(d);
    order_conditional_first(rules);
    // From a, b, c, d only the conditional b moves; the clones keep their order behind it.
    EXPECT_EQ(rules, Json::array({b, a, c, d}));
    rules.push_back(e);
    order_conditional_first(rules);
    // The new conditional e goes behind b, which was already in front, and ahead of all clones: b,
    // e, a, c, d.
    EXPECT_EQ(rules, Json::array({b, e, a, c, d}));

    // Rules of other types, and junk, count as non-conditional and keep their order.
    Json mixed = Json::array({"junk", c, parse(R"({"type":"latch"})"), e, b});
    order_conditional_first(mixed);
    // e stays ahead of b because it stood first in this list. Position alone decides, not the
    // numbers inside the rules.
    EXPECT_EQ(mixed, Json::array({e, b, "junk", c, parse(R"({"type":"latch"})")}));

    // A value that is no list is left exactly as it is, not turned into an empty list.
    Json not_a_list = Json::object();
    order_conditional_first(not_a_list);
    EXPECT_EQ(not_a_list, Json::object());
}

TEST(AddLearnedRule, AppendsToTheListAndOrdersIt) {
    const Json clone = build_learned_rule({{"cc", 0, 1}}, "pass", false);
    // This is the one rule added in every case; the clone serves only as a rule already stored.
    const Json conditional = build_learned_rule({{"note", 0, 36}, {"cc", 0, 2}}, "pass", false);
    struct Case {
        const char* name;
        const char* before;
        const char* after;  // with C for the clone and D for the conditional rule
    };
    const Case cases[] = {
        {"no list: one at the end", R"({"version":"1.7.0","custom":1})",
         R"({"version":"1.7.0","custom":1,"rules":[D]})"},
        {"a list goes first", R"({"rules":[C],"version":"1.7.0"})",
         R"({"rules":[D,C],"version":"1.7.0"})"},
        {"a member that is no list is replaced in its place",
         R"({"rules":{"a":1},"version":"1.7.0"})", R"({"rules":[D],"version":"1.7.0"})"},
    };
    // Writes the two rules into the shorthand of the cases, then parses the result.
    auto expand = [&](std::string text) {
        for (auto [mark, rule] : {std::pair{'C', &clone}, std::pair{'D', &conditional}}) {
            // The search starts from the beginning after each replacement, so it ends only because
            // the inserted rules contain neither a capital C nor a capital D. Case texts must not
            // use these letters for anything else, or they would be replaced as well.
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                text.replace(at, 1, rule->dump());
            }
        }
        return parse(text.c_str());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = expand(c.before);
        add_learned_rule(document, conditional);
        // Comparing dumps checks the position of members too: "rules" is appended at the end when
        // absent, but keeps its place when it was there, even if its old value was no list.
        EXPECT_EQ(document.dump(), expand(c.after).dump());
    }
}

TEST(ParseWholeNumber, AcceptsSignedDecimalsWithBlanks) {
    struct Case {
        const char* text;
        std::optional<long long> value;
    };
    // Blanks may surround the number but not part the sign from its digits, so " -0 " is 0 and "-
    // 1" is nothing. Leading zeros stay decimal: "007" is 7. The whole text must be used up, which
    // rules out "12a", "1.0" and "0x10". Both ends of long long are accepted, and one past the
    // largest gives no value instead of a clamped one. The smallest comes from numeric_limits
    // because its digits without the sign do not fit a long long literal.
    const Case cases[] = {
        {"0", 0},
        {"127", 127},
        {"  12 ", 12},
        {"\t7\n", 7},
        {"+5", 5},
        {"-3", -3},
        {" -0 ", 0},
        {"007", 7},
        {"300", 300},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", std::nullopt},
        {"12a", std::nullopt},
        {"a12", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"1 2", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"- 1", std::nullopt},
    };
    for (const Case& c : cases) {
        // The quotes around the text make blanks and the empty text visible in a failure.
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(parse_whole_number(c.text), c.value);
    }
}

TEST(ApplyRuleEdit, ChangesOnlyTheEditedMembersInPlace) {
    // `edit` is written as channel, number, source and mode; its targets are kept apart in
    // `targets` and joined in the loop below.
    struct Case {
        const char* name;
        const char* before;
        RuleEdit edit;
        std::vector<RuleTarget> targets;  // a clone rule's, none for a conditional
        const char* after;
    };
    // The two kinds are written differently. A conditional's output is replaced whole, so its
    // "type" goes away, while a clone's target is changed member by member and keeps its "tag". A
    // target's third value is its place in `outputs`: {4, 10, 0} changes the first entry to
    // channel 4, number 10, and nullopt adds a new one. For a clone the edit's own channel, number
    // and source are not stored. Members already there keep their place, new ones go to the end,
    // and numbers such as -1 and 300 are stored without clamping.
    const Case cases[] = {
        {"learned conditional drops the output's type and keeps member order",
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
             "input":{"type":"cc","chan":0,"num":20},"output":{"type":"cc","chan":0,"num":20},
             "chan_source":"modifier","mode":"fader"}})",
         {5, 21, "fixed", rules::Mode::Pass},
         {},
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
             "input":{"type":"cc","chan":0,"num":20},"output":{"chan":5,"num":21},
             "chan_source":"fixed","mode":"pass"}})"},
        {"conditional without chan_source and mode gets both at the end",
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
             "output":{"num":1},"input":{"type":"cc","chan":0,"num":20},"extra":true}})",
         {1, 2, "input", rules::Mode::Fader},
         {},
         R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
             "output":{"chan":1,"num":2},"input":{"type":"cc","chan":0,"num":20},"extra":true,
             "chan_source":"input","mode":"fader"}})"},
        {"conditional without output gets one at the end",
         R"({"type":"conditional","data":{"mode":"pass"}})",
         {1, 2, "modifier", rules::Mode::Pass},
         {},
         R"({"type":"conditional","data":{"mode":"pass","output":{"chan":1,"num":2},
             "chan_source":"modifier"}})"},
        {"clone with three targets: the changed one keeps its other members",
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":1,"num":7,"tag":"x"},{"chan":2,"num":8},{"chan":3,"num":9}],
             "mode":"pass"}})",
         {0, 0, "fixed", rules::Mode::Fader},
         {{4, 10, 0}, {2, 8, 1}, {3, 9, 2}},
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":4,"num":10,"tag":"x"},{"chan":2,"num":8},{"chan":3,"num":9}],
             "mode":"fader"}})"},
        {"clone never gets a chan_source; missing mode goes to the end",
         R"({"type":"clone","data":{"outputs":[{"chan":1,"num":7}],"input":{"type":"cc","chan":1,"num":7}}})",
         {0, 0, "modifier", rules::Mode::Pass},
         {{1, 7, 0}},
         R"({"type":"clone","data":{"outputs":[{"chan":1,"num":7}],
             "input":{"type":"cc","chan":1,"num":7},"mode":"pass"}})"},
        {"clone without outputs gets its first target",
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},"mode":"pass"}})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{2, 3, std::nullopt}},
         R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},"mode":"pass",
             "outputs":[{"chan":2,"num":3}]}})"},
        {"clone with empty outputs gets its first target in place",
         R"({"type":"clone","data":{"outputs":[],"mode":"pass"}})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{2, 3, std::nullopt}},
         R"({"type":"clone","data":{"outputs":[{"chan":2,"num":3}],"mode":"pass"}})"},
        {"clone with outputs that is no list",
         R"({"type":"clone","data":{"outputs":{"chan":1},"mode":"pass"}})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{2, 3, std::nullopt}},
         R"({"type":"clone","data":{"outputs":[{"chan":2,"num":3}],"mode":"pass"}})"},
        {"numbers out of range are stored as typed",
         R"({"type":"clone","data":{"outputs":[{"chan":1,"num":7}]}})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{-1, 300, 0}},
         R"({"type":"clone","data":{"outputs":[{"chan":-1,"num":300}],"mode":"pass"}})"},
        {"rule without data gets one",
         R"({"type":"clone"})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{2, 3, std::nullopt}},
         R"({"type":"clone","data":{"outputs":[{"chan":2,"num":3}],"mode":"pass"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json rule = parse(c.before);
        // The cases are const, so the edit is copied before its targets are filled in.
        RuleEdit edit = c.edit;
        edit.targets = c.targets;
        apply_rule_edit(rule, edit);
        // Dumps are compared so that a member moved to another place counts as a failure, even
        // with all values right.
        EXPECT_EQ(rule.dump(), parse(c.after).dump());
    }
    Json junk = 17;
    // A rule that is no object stays untouched; the edit must not turn it into one.
    apply_rule_edit(junk, {1, 2, "fixed", rules::Mode::Pass});
    EXPECT_EQ(junk, Json(17));
}

TEST(InitialRuleEdit, ReadsTheCurrentOutputWithDefaults) {
    struct Case {
        const char* name;
        const char* rule;
        RuleEdit expected;
        // The default initializer lets the cases without targets leave the list out, which then
        // means that none are expected.
        std::vector<RuleTarget> targets{};
    };
    // The source falls back to "modifier" for a conditional and "fixed" for a clone, and a stored
    // source that is unknown or no text counts as absent. Mode words are exact here, so "FADER"
    // reads as Pass. A clone without targets still gets one entry, {0, 0, nullopt}, whose empty
    // place makes apply_rule_edit add it as new. A stored channel of -3 is kept, while the text
    // "7" is no number and reads as 0.
    const Case cases[] = {
        {"learned conditional",
         R"({"type":"conditional","data":{"output":{"type":"cc","chan":2,"num":36},
             "chan_source":"input","mode":"fader"}})",
         {2, 36, "input", rules::Mode::Fader}},
        {"conditional without output, source and mode",
         R"({"type":"conditional","data":{}})",
         {0, 0, "modifier", rules::Mode::Pass}},
        {"conditional with an unknown source and mode",
         R"({"type":"conditional","data":{"chan_source":"x","mode":"FADER"}})",
         {0, 0, "modifier", rules::Mode::Pass}},
        {"conditional with a source that is no text",
         R"({"type":"conditional","data":{"chan_source":1}})",
         {0, 0, "modifier", rules::Mode::Pass}},
        {"clone reads every target",
         R"({"type":"clone","data":{"outputs":[{"chan":4,"num":10},{"chan":5,"num":11}]}})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{4, 10, 0}, {5, 11, 1}}},
        {"clone keeps a stored source",
         R"({"type":"clone","data":{"chan_source":"input"}})",
         {0, 0, "input", rules::Mode::Pass},
         {{0, 0, std::nullopt}}},
        {"clone without targets",
         R"({"type":"clone","data":{"outputs":[]}})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{0, 0, std::nullopt}}},
        {"numbers out of range as stored, wrong types as 0",
         R"({"type":"clone","data":{"outputs":[{"chan":-3,"num":"7"}]}})",
         {0, 0, "fixed", rules::Mode::Pass},
         {{-3, 0, 0}}},
        {"no object at all", R"(null)", {0, 0, "modifier", rules::Mode::Pass}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RuleEdit edit = initial_rule_edit(parse(c.rule));
        // For a clone these two stay 0, as its numbers are in the targets: outputs 4:10 and 5:11
        // become {4, 10, 0} and {5, 11, 1}.
        EXPECT_EQ(edit.chan, c.expected.chan);
        EXPECT_EQ(edit.num, c.expected.num);
        EXPECT_EQ(edit.chan_source, c.expected.chan_source);
        EXPECT_EQ(edit.mode, c.expected.mode);
        // The place in each target is compared as well, since apply_rule_edit uses it to find the
        // entry to change.
        EXPECT_EQ(edit.targets, c.targets);
    }
}

}  // namespace
}  // namespace ondrel
