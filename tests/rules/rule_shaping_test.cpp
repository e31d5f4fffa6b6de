// SPDX-License-Identifier: GPL-3.0-or-later
// Shaping a rule's value: the range and curve tables over the value classes
// that matter (the ends, the centre, values outside the input range), 7-bit
// and 14-bit, inverted or not; the toggle's presses; and what the compiler
// makes of the members, understood or not.
#include "rules/rule_index.h"
#include "rules/shaping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel::rules {
namespace {

// One row of the table: `value`, on a scale of 0 to `in_full`, has to come out as `shaped` on a
// scale of 0 to `out_full`. The same row is checked twice, once through `shape_value` and once as
// an entry of the table from `shape_table`, so the two ways of shaping cannot drift apart.
struct ShapeCase {
    const char* name;
    // Holds the input span, the output span and the curve, in that order. A span left as
    // `std::nullopt` stands for the whole scale, which comes from `in_full` or `out_full`.
    ShapeRule shaping;
    // The highest value of the input scale, 127 or 16383 here, not a count. A table for it
    // therefore has `in_full + 1` entries.
    int in_full;
    int out_full;
    int value;
    int shaped;
};

// The span is 80 wide with its centre at 60, so 60 is exactly halfway and gives the 63.5 that the
// rounding rows need.
constexpr ValueSpan kIn20to100{20, 100};

TEST(Shaping, EveryCurveOverTheValueClasses) {
    const ShapeRule linear{};
    const ShapeRule exp{std::nullopt, std::nullopt, Curve::Exponential};
    const ShapeRule log{std::nullopt, std::nullopt, Curve::Logarithmic};
    const ShapeRule s{std::nullopt, std::nullopt, Curve::SCurve};
    // An `out` whose first end is the higher one inverts the value: 64 becomes 127 - 64 = 63.
    // There is no separate flag for it.
    const ShapeRule inverted{std::nullopt, ValueSpan{127, 0}, Curve::Linear};
    // Shows that the curve comes before the inversion. 64 is curved to 32.25 and then turned into
    // 94.75, giving 95; inverting first would curve 63 into 31.25 and give 31.
    const ShapeRule exp_inverted{std::nullopt, ValueSpan{127, 0}, Curve::Exponential};
    const ShapeRule clamped{kIn20to100, std::nullopt, Curve::Linear};
    const ShapeRule clamped_inverted{kIn20to100, ValueSpan{127, 0}, Curve::Linear};
    const ShapeRule narrow{std::nullopt, ValueSpan{40, 80}, Curve::Linear};
    // All three members at once: 60 is halfway through `in`, the S curve leaves halfway where it
    // is, and halfway from 10 to 20 is 15.
    const ShapeRule s_narrow{kIn20to100, ValueSpan{10, 20}, Curve::SCurve};
    // Spans are written in the units of their scale, so inverting a 14-bit output takes 16383 here
    // where the 7-bit rules have 127.
    const ShapeRule wide_inverted{std::nullopt, ValueSpan{16383, 0}, Curve::Linear};
    // Has the same members as `exp`. Only the `in_full` and `out_full` of its rows make it 14-bit,
    // because a rule does not carry a scale of its own.
    const ShapeRule wide_exp{std::nullopt, std::nullopt, Curve::Exponential};
    const ShapeRule wide_log{std::nullopt, std::nullopt, Curve::Logarithmic};
    // Expected values are rounded once, at the very end. At 60 in 20 to 100 the result is 63.5
    // both ways round, and both rows expect 64; rounding before the inversion would give 127 - 64
    // = 63 for the inverted one.
    const std::vector<ShapeCase> cases = {
        {"linear low end", linear, 127, 127, 0, 0},
        {"linear centre", linear, 127, 127, 64, 64},
        {"linear high end", linear, 127, 127, 127, 127},
        // 64^2 / 127 = 32.25
        {"exponential low end", exp, 127, 127, 0, 0},
        {"exponential centre", exp, 127, 127, 64, 32},
        {"exponential high end", exp, 127, 127, 127, 127},
        // 127 - 63^2 / 127 = 95.75
        {"logarithmic low end", log, 127, 127, 0, 0},
        {"logarithmic centre", log, 127, 127, 64, 96},
        {"logarithmic high end", log, 127, 127, 127, 127},
        // (3 * 64^2 * 127 - 2 * 64^3) / 127^2 = 64.25; at 32, 20.13
        {"s curve low end", s, 127, 127, 0, 0},
        {"s curve centre", s, 127, 127, 64, 64},
        {"s curve quarter", s, 127, 127, 32, 20},
        {"s curve high end", s, 127, 127, 127, 127},
        {"inverted low end", inverted, 127, 127, 0, 127},
        {"inverted centre", inverted, 127, 127, 64, 63},
        {"inverted high end", inverted, 127, 127, 127, 0},
        // 127 - 32.25 = 94.75
        {"exponential inverted centre", exp_inverted, 127, 127, 64, 95},
        {"exponential inverted high end", exp_inverted, 127, 127, 127, 0},
        // Outside `in`: the ends. The centre 60 is 63.5, rounded away from 0.
        {"below in", clamped, 127, 127, 0, 0},
        {"at in low", clamped, 127, 127, 20, 0},
        {"in centre", clamped, 127, 127, 60, 64},
        {"at in high", clamped, 127, 127, 100, 127},
        {"above in", clamped, 127, 127, 127, 127},
        {"inverted below in", clamped_inverted, 127, 127, 5, 127},
        {"inverted in centre", clamped_inverted, 127, 127, 60, 64},
        {"inverted above in", clamped_inverted, 127, 127, 110, 0},
        {"narrow out low", narrow, 127, 127, 0, 40},
        {"narrow out high", narrow, 127, 127, 127, 80},
        // 40 * 64 / 127 = 20.16
        {"narrow out centre", narrow, 127, 127, 64, 60},
        {"s curve narrow centre", s_narrow, 127, 127, 60, 15},
        {"s curve narrow below", s_narrow, 127, 127, 3, 10},
        // 7-bit to 14-bit: 16383 = 127 * 129.
        {"7 to 14 low end", linear, 127, 16383, 0, 0},
        {"7 to 14 centre", linear, 127, 16383, 64, 8256},
        {"7 to 14 high end", linear, 127, 16383, 127, 16383},
        // 14-bit to 7-bit: 8192 * 127 / 16383 = 63.504, 8191: 63.496.
        {"14 to 7 low end", linear, 16383, 127, 0, 0},
        {"14 to 7 above centre", linear, 16383, 127, 8192, 64},
        {"14 to 7 below centre", linear, 16383, 127, 8191, 63},
        {"14 to 7 high end", linear, 16383, 127, 16383, 127},
        {"14 inverted low end", wide_inverted, 16383, 16383, 0, 16383},
        {"14 inverted centre", wide_inverted, 16383, 16383, 8192, 8191},
        {"14 inverted high end", wide_inverted, 16383, 16383, 16383, 0},
        // 8192^2 / 16383 = 4096.25
        {"14 exponential centre", wide_exp, 16383, 16383, 8192, 4096},
        {"14 exponential high end", wide_exp, 16383, 16383, 16383, 16383},
        // 16383 - 8191^2 / 16383 = 12287.75
        {"14 logarithmic centre", wide_log, 16383, 16383, 8192, 12288},
        // An `in` past a 7-bit scale ends at the scale's end.
        {"in past the scale", ShapeRule{ValueSpan{0, 1000}, std::nullopt, Curve::Linear}, 127, 127,
         127, 127},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_value(c.shaping, c.in_full, c.out_full, c.value), c.shaped);
        // The table the engine reads says the same.
        const std::vector<std::uint16_t> table = shape_table(c.shaping, c.in_full, c.out_full);
        // An empty table means that values pass as they are, so there is no entry to compare.
        // Which rules may give an empty table is settled in the next test.
        if (!table.empty()) {
            // One entry for each input value, both ends included: 128 for 7 bits. This has to be
            // an ASSERT, since the next line indexes the table by `c.value`.
            ASSERT_EQ(table.size(), static_cast<std::size_t>(c.in_full) + 1);
            EXPECT_EQ(table[static_cast<std::size_t>(c.value)], c.shaped);
        }
    }
}

// An empty table is how `shape_table` says that there is nothing to do. It takes a rule without
// members and equal scales at both ends; one difference in either is enough for a full table.
TEST(Shaping, NoTableWhenNothingChanges) {
    EXPECT_TRUE(shape_table(ShapeRule{}, 127, 127).empty());
    EXPECT_TRUE(shape_table(ShapeRule{}, 16383, 16383).empty());
    // The rule is still the default one, but the scales differ, so a table is needed. Its size
    // follows the input scale, 128 entries, although the entries reach 16383.
    EXPECT_EQ(shape_table(ShapeRule{}, 127, 16383).size(), 128u);
    EXPECT_EQ(shape_table(ShapeRule{std::nullopt, std::nullopt, Curve::SCurve}, 127, 127).size(),
              128u);
    // An `in` of 0 to 127 maps each 7-bit value to itself, yet a table is built because the span
    // is given. A table that is present is therefore no proof that values change.
    EXPECT_EQ(
        shape_table(ShapeRule{ValueSpan{0, 127}, std::nullopt, Curve::Linear}, 127, 127).size(),
        128u);
}

// `read_range` takes both spans or either one, and an object with neither is fine too. Ends have
// to be whole numbers from 0 to 16383, and a span has to have exactly two.
TEST(Shaping, RangeMembersReadOrRefused) {
    struct Case {
        const char* text;
        bool ok;
        // The spans expected in the rule afterwards. For a refused text both stay empty, so the
        // caller is left with the default range.
        std::optional<ValueSpan> in;
        std::optional<ValueSpan> out;
    };
    // The two spans follow different rules of order. `in` has to rise, as [10, 10] would leave no
    // width in which to place a value. `out` may fall, which inverts, or have equal ends, which
    // gives one constant value.
    const std::vector<Case> cases = {
        {R"({"in": [10, 20], "out": [127, 0]})", true, ValueSpan{10, 20}, ValueSpan{127, 0}},
        {R"({"in": [0, 16383]})", true, ValueSpan{0, 16383}, std::nullopt},
        {R"({"out": [5, 5]})", true, std::nullopt, ValueSpan{5, 5}},
        {R"({})", true, std::nullopt, std::nullopt},
        {R"({"in": [20, 10]})", false, std::nullopt, std::nullopt},
        {R"({"in": [10, 10]})", false, std::nullopt, std::nullopt},
        {R"({"in": [0, 16384]})", false, std::nullopt, std::nullopt},
        {R"({"out": [-1, 5]})", false, std::nullopt, std::nullopt},
        {R"({"out": [1.5, 5]})", false, std::nullopt, std::nullopt},
        {R"({"out": [1, 2, 3]})", false, std::nullopt, std::nullopt},
        {R"({"out": "0-127"})", false, std::nullopt, std::nullopt},
        {R"([0, 127])", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ShapeRule shaping;
        // Set to something other than the default so that the check below can tell whether
        // `read_range` touches a member that is not its own.
        shaping.curve = Curve::SCurve;
        EXPECT_EQ(read_range(Json::parse(c.text), &shaping), c.ok);
        EXPECT_EQ(shaping.in, c.in);
        EXPECT_EQ(shaping.out, c.out);
        EXPECT_EQ(shaping.curve, Curve::SCurve);
    }
}

// `toggle_press` tells a press from a release or a repeat. Notes and controllers have different
// thresholds: a Note On presses from velocity 1, a controller from 64, and the controller also has
// to come from below.
TEST(Shaping, TogglePresses) {
    struct Step {
        bool note;
        // Decides only together with `value`, since a Note On with velocity 0 counts as a release.
        // The controller steps leave it false and can still press.
        bool note_on;
        int value;
        bool press;
    };
    // In the last sequence 64 presses, 100 does not because the value is still high, 63 ends the
    // high state, and the next 64 presses again.
    const std::vector<std::vector<Step>> sequences = {
        // Notes: a Note On above 0 presses; Note Off and velocity 0 release.
        {{true, true, 100, true},
         {true, false, 0, false},
         {true, true, 1, true},
         {true, true, 0, false},
         {true, true, 127, true}},
        // A CC button sending 127 and 0.
        {{false, false, 127, true},
         {false, false, 0, false},
         {false, false, 127, true},
         {false, false, 0, false}},
        // The first value counts as after 0; staying high presses once.
        {{false, false, 64, true},
         {false, false, 100, false},
         {false, false, 63, false},
         {false, false, 64, true},
         {false, false, 0, false},
         {false, false, 10, false}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        // Carries the state from one step to the next, so the steps have to run in order. It
        // starts afresh for each sequence; left over as true, it would swallow a first press.
        bool high = false;
        for (std::size_t i = 0; i < sequences[s].size(); ++i) {
            SCOPED_TRACE("sequence " + std::to_string(s) + " step " + std::to_string(i));
            const Step& step = sequences[s][i];
            EXPECT_EQ(toggle_press(step.note, step.note_on, step.value, &high), step.press);
        }
    }
}

// Builds a clone rule from a 7-bit controller to one output that names no type. The members of
// `extra` land inside `data`, beside `mode`, and replace a member of the same name.
Json clone_rule(const Json& extra, Json outputs = Json::array({Json{{"chan", 1}, {"num", 7}}}),
                Json input = Json{{"type", "cc"}, {"chan", 0}, {"num", 7}}) {
    Json data{{"input", std::move(input)}, {"outputs", std::move(outputs)}, {"mode", "pass"}};
    for (const auto& [key, value] : extra.items()) {
        data[key] = value;
    }
    return Json{{"type", "clone"}, {"data", data}};
}

// The complete list of warnings for a rule with one or more settings that are not understood. They
// share a single line, so `named` may hold several, as in `curve "cubic", type 5`. The number is
// fixed at 1 because each case compiles one rule alone.
std::vector<std::string> warning(const std::string& named) {
    return {"Warning: Rule 1 has a setting that is not understood (" + named +
            "); the default is used."};
}

// A setting that is not understood costs the rule only that setting: the rule is still compiled,
// the default takes its place and a warning quotes what was stored. `rule_faults` has to report
// the same texts as `compile_rules`.
TEST(Shaping, CompilerKeepsTheDefaultForWhatItDoesNotUnderstand) {
    struct Case {
        Json rule;
        std::vector<std::string> warnings;
        Curve curve;
        // Stands for two things that have to agree: the option on the rule and a toggle slot on
        // its output.
        bool toggle;
        bool table;
    };
    const Json fader_toggle = [] {
        Json rule = clone_rule(Json{{"toggle", true}});
        rule["data"]["mode"] = "fader";
        return rule;
    }();
    // Names are matched by exact case, so `S_Curve` is refused where `s_curve` is taken, and
    // values by type, so a toggle of 1 is not true. An explicit `linear` is understood but builds
    // no table, being the default.
    const std::vector<Case> cases = {
        {clone_rule(Json::object()), {}, Curve::Linear, false, false},
        {clone_rule(Json{{"curve", "s_curve"}}), {}, Curve::SCurve, false, true},
        {clone_rule(Json{{"curve", "linear"}}), {}, Curve::Linear, false, false},
        {clone_rule(Json{{"curve", "S_Curve"}}), warning("curve \"S_Curve\""), Curve::Linear, false,
         false},
        {clone_rule(Json{{"curve", 2}}), warning("curve 2"), Curve::Linear, false, false},
        {clone_rule(Json{{"range", Json{{"in", {10, 20}}}}}), {}, Curve::Linear, false, true},
        {clone_rule(Json{{"range", Json{{"in", {20, 10}}}}}), warning(R"(range {"in":[20,10]})"),
         Curve::Linear, false, false},
        {clone_rule(Json{{"range", "wide"}}), warning("range \"wide\""), Curve::Linear, false,
         false},
        {clone_rule(Json{{"toggle", true}}), {}, Curve::Linear, true, false},
        {clone_rule(Json{{"toggle", false}}), {}, Curve::Linear, false, false},
        {clone_rule(Json{{"toggle", 1}}), warning("toggle 1"), Curve::Linear, false, false},
        // Like pickup, a toggle is no fader's: not read there.
        {fader_toggle, {}, Curve::Linear, false, false},
        {clone_rule(Json::object(), Json::array({Json{{"type", "knob"}, {"chan", 1}, {"num", 7}}})),
         warning("type \"knob\""), Curve::Linear, false, false},
        {clone_rule(Json{{"curve", "cubic"}},
                    Json::array({Json{{"type", 5}, {"chan", 1}, {"num", 7}}})),
         warning("curve \"cubic\", type 5"), Curve::Linear, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.dump());
        const Json rules = Json::array({c.rule});
        const CompiledRules compiled = compile_rules(rules);
        // Confirms that the rule survived its faulty setting, and guards the `clone[0]` accesses
        // below.
        ASSERT_EQ(compiled.clone.size(), 1u);
        EXPECT_EQ(compiled.warnings, c.warnings);
        EXPECT_EQ(compiled.clone[0].options.shape.curve, c.curve);
        EXPECT_EQ(compiled.clone[0].options.toggle, c.toggle);
        ASSERT_EQ(compiled.clone[0].outputs.size(), 1u);
        // Input and output are both 7-bit in these cases, so a table can come only from a curve or
        // a range that was understood.
        EXPECT_EQ(compiled.clone[0].outputs[0].shape.table.empty(), !c.table);
        // A negative slot means that the output has no toggle state.
        EXPECT_EQ(compiled.clone[0].outputs[0].shape.toggle_slot >= 0, c.toggle);
        const std::vector<RuleFault> faults = rule_faults(rules);
        // Has to stop the test on a mismatch, because the loop indexes both lists with the same
        // `i`.
        ASSERT_EQ(faults.size(), c.warnings.size());
        for (std::size_t i = 0; i < faults.size(); ++i) {
            EXPECT_EQ(faults[i].text, c.warnings[i]);
            EXPECT_FALSE(faults[i].ignored);
        }
    }
}

// Follows the wider endpoint kinds through the compiler: which messages an input listens for,
// which kind an output gets, and when a change between 14 and 7 bits needs a table.
TEST(Shaping, WideEndpointsAndTypedOutputs) {
    // The first rule fans one 14-bit input out to four kinds of output. The second has an output
    // without a type. The third has a cc14 output numbered 32, one past the highest allowed, and
    // is the only one to cause a warning.
    const Json rules = Json::array({
        clone_rule(Json::object(),
                   Json::array({Json{{"type", "nrpn"}, {"chan", 2}, {"num", 16383}},
                                Json{{"type", "pitchbend"}, {"chan", 3}},
                                Json{{"type", "note"}, {"chan", 4}, {"num", 60}},
                                Json{{"chan", 5}, {"num", 8}}}),
                   Json{{"type", "cc14"}, {"chan", 0}, {"num", 31}}),
        clone_rule(Json::object(), Json::array({Json{{"chan", 1}, {"num", 1}}}),
                   Json{{"type", "nrpn"}, {"chan", 6}, {"num", 300}}),
        clone_rule(Json::object(), Json::array({Json{{"type", "cc14"}, {"chan", 1}, {"num", 32}}}),
                   Json{{"type", "pitchbend"}, {"chan", 9}}),
    });
    const CompiledRules compiled = compile_rules(rules);
    // A cc14 number past 31 is out of range, like a channel past 15.
    EXPECT_EQ(compiled.warnings,
              std::vector<std::string>{
                  "Warning: Rule 3 has a channel or number out of range (channels 0-15, numbers "
                  "0-127); that value is ignored."});
    // The rule with the number out of range is still compiled; only the value is dropped.
    ASSERT_EQ(compiled.clone.size(), 3u);
    const CloneRule& pair = compiled.clone[0];
    EXPECT_EQ(pair.input.type, Endpoint::Type::Cc14);
    // A 14-bit controller arrives as two Control Changes, the second numbered 32 higher, so input
    // 31 needs keys for both 31 and 63. This is also why its numbers end at 31.
    EXPECT_EQ(pair.input.keys(),
              (std::vector<int>{match_key(kClassCc, 0, 31), match_key(kClassCc, 0, 63)}));
    ASSERT_EQ(pair.outputs.size(), 4u);
    EXPECT_EQ(pair.outputs[0].shape.type, Endpoint::Type::Nrpn);
    EXPECT_EQ(pair.outputs[0].num, 16383);
    EXPECT_TRUE(pair.outputs[0].shape.table.empty()) << "14-bit to 14-bit";
    EXPECT_EQ(pair.outputs[1].shape.type, Endpoint::Type::PitchBend);
    EXPECT_EQ(pair.outputs[2].shape.type, Endpoint::Type::Note);
    // One entry for each value from 0 to 16383. The top entry has to reach 127, so the full input
    // scale is squeezed into the note's scale and not cut off at it.
    EXPECT_EQ(pair.outputs[2].shape.table.size(), 16384u) << "14-bit onto 7-bit";
    EXPECT_EQ(pair.outputs[2].shape.table[16383], 127);
    EXPECT_EQ(pair.outputs[3].shape.type, Endpoint::Type::Cc14) << "the input's kind";
    EXPECT_EQ(pair.outputs[3].num, 8);
    EXPECT_TRUE(pair.outputs[3].shape.table.empty());
    // Bit 31 matches the controller number of the first rule's input. The constant has to be
    // unsigned, as bit 31 is the sign bit of a 32-bit int.
    EXPECT_EQ(compiled.cc14_inputs[0], 1U << 31);
    // Here the bit is the channel, 6, and the parameter number 300 plays no part in it.
    EXPECT_EQ(compiled.nrpn_inputs, 1U << 6);
    // The keys are the data entry controllers 6 and 38 on channel 6. They do not contain the
    // parameter number 300, so a key match alone does not tell one NRPN from another.
    EXPECT_EQ(compiled.clone[1].input.keys(),
              (std::vector<int>{match_key(kClassCc, 6, 6), match_key(kClassCc, 6, 38)}));
    // An output naming no kind of a 14-bit input is of the input's kind.
    EXPECT_EQ(compiled.clone[1].outputs[0].shape.type, Endpoint::Type::Nrpn);
    EXPECT_TRUE(compiled.clone[1].outputs[0].shape.table.empty());
    // Pitch bend has no number, so 0 fills that place in the key. `message_key` has to build the
    // same key from a message, and the bend value 8192 is not part of it.
    EXPECT_EQ(compiled.clone[2].input.keys(), std::vector<int>{match_key(kClassBend, 9, 0)});
    EXPECT_EQ(message_key(MidiMessage{MidiKind::PitchBend, 9, 0, 0, 8192, {}}),
              match_key(kClassBend, 9, 0));
}

// Toggle state belongs to a place, made up of kind, channel and number, and is shared between
// conditional and clone rules. Two rules that toggle the same place therefore cannot disagree
// about whether it is on.
TEST(Shaping, ToggleRulesOnOnePlaceShareOneState) {
    const Json toggle{{"toggle", true}};
    // Its output is note 50 on channel 2, the same place as that of the first clone rule. Its
    // modifier does not make it a place of its own.
    Json conditional{{"type", "conditional"},
                     {"data",
                      {{"modifier", {{"type", "note"}, {"chan", 0}, {"num", 36}}},
                       {"input", {{"type", "note"}, {"chan", 0}, {"num", 40}}},
                       {"output", {{"type", "note"}, {"chan", 2}, {"num", 50}}},
                       {"chan_source", "fixed"},
                       {"mode", "pass"},
                       {"toggle", true}}}};
    // The first two clone rules name no output type and take the note kind of their input. The
    // four rules thus have three places: note 50 twice, note 51, and controller 50, all on channel
    // 2.
    const Json rules = Json::array({
        conditional,
        clone_rule(toggle, Json::array({Json{{"chan", 2}, {"num", 50}}}),
                   Json{{"type", "note"}, {"chan", 0}, {"num", 40}}),
        clone_rule(toggle, Json::array({Json{{"chan", 2}, {"num", 51}}}),
                   Json{{"type", "note"}, {"chan", 0}, {"num", 41}}),
        // The same channel and number as a Control Change is another place.
        clone_rule(toggle, Json::array({Json{{"type", "cc"}, {"chan", 2}, {"num", 50}}}),
                   Json{{"type", "note"}, {"chan", 0}, {"num", 42}}),
    });
    const CompiledRules compiled = compile_rules(rules);
    EXPECT_TRUE(compiled.warnings.empty());
    // Counts distinct places, not rules: four rules toggle, but two of them share a slot.
    EXPECT_EQ(compiled.toggle_slots, 3);
    EXPECT_EQ(compiled.conditional[0].shape.toggle_slot,
              compiled.clone[0].outputs[0].shape.toggle_slot);
    EXPECT_NE(compiled.clone[1].outputs[0].shape.toggle_slot,
              compiled.clone[0].outputs[0].shape.toggle_slot);
    EXPECT_NE(compiled.clone[2].outputs[0].shape.toggle_slot,
              compiled.clone[0].outputs[0].shape.toggle_slot);
}

}  // namespace
}  // namespace ondrel::rules
