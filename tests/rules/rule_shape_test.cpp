// SPDX-License-Identifier: GPL-3.0-or-later
// A rule's value shaping as the edit dialog reads and writes it, the rules
// table's texts for it, and the points of the curve drawing.
#include "rules/rule_edit.h"
#include "rules/rule_rows.h"
#include "rules/shape_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ondrel {
namespace {

// A clone of CC 7 on channel 1 to channel 2, its data extended by `members`.
Json clone_with(const char* members, const char* input = R"({"type":"cc","chan":1,"num":7})",
                const char* outputs = R"([{"chan":2,"num":7}])") {
    // The data is built as mode, input, outputs and then the extra members, the same sequence in
    // which the write test puts its expected data together before comparing the two as text.
    Json rule = Json::parse(R"({"type":"clone","data":{"mode":"pass"}})");
    rule["data"]["input"] = Json::parse(input);
    rule["data"]["outputs"] = Json::parse(outputs);
    // The update works on the top level only, so a "range" in `members` goes in as one whole
    // object, and a name already in the data would have its value replaced.
    rule["data"].update(Json::parse(members));
    return rule;
}

Json conditional_with(const char* members, const char* output = R"({"chan":5,"num":20})") {
    // Unlike a clone, a conditional rule has one "output" object in place of an "outputs" array.
    // With "chan_source" fixed, the table shows the output's own channel, as in "[Fix(Ch5)]".
    Json rule = Json::parse(R"({"type":"conditional","data":{
        "modifier":{"type":"note","chan":0,"num":36},"input":{"type":"cc","chan":0,"num":20},
        "chan_source":"fixed","mode":"pass"}})");
    // The output is a parameter because its type and its number, present or absent, are what the
    // tests vary; the modifier and the input stay the same.
    rule["data"]["output"] = Json::parse(output);
    rule["data"].update(Json::parse(members));
    return rule;
}

// The mapping appends its marks in a set order: input range, output range, "inv", curve, toggle.
// The tooltip puts the types before the ranges. An inverted range is written low to high in the
// mapping but as stored in the tooltip: out [90,10] gives "[10-90] inv" and "Output range: 90-10
// (inverted)".
TEST(ShapeRowTexts, MappingShowsShapingBrieflyAndTheTooltipInFull) {
    struct Case {
        const char* name;
        Json rule;
        const char* mapping;
        const char* tooltip;
    };
    // A range is left out when it spans the full scale of its side's type, 0-127 for a plain CC
    // and 0-16383 for cc14, NRPN and pitch bend. So [0,16383] into a cc14 input shows nothing,
    // while [0,8000] shows even on a CC output. An inverted full range still differs from the
    // default and leaves just "inv".
    const Case cases[] = {
        {"no shaping", clone_with("{}"), "CC 7 (Ch1) -> Ch2:7", ""},
        {"out range", clone_with(R"({"range":{"out":[20,100]}})"), "CC 7 (Ch1) -> Ch2:7 [20-100]",
         "Output range: 20-100"},
        {"in range", clone_with(R"({"range":{"in":[10,90]}})"), "CC 7 (Ch1) -> Ch2:7 in[10-90]",
         "Input range: 10-90"},
        {"inverted full range", clone_with(R"({"range":{"out":[127,0]}})"),
         "CC 7 (Ch1) -> Ch2:7 inv", "Output range: 127-0 (inverted)"},
        {"inverted part, both ranges", clone_with(R"({"range":{"in":[0,64],"out":[100,20]}})"),
         "CC 7 (Ch1) -> Ch2:7 in[0-64] [20-100] inv",
         "Input range: 0-64; Output range: 100-20 (inverted)"},
        {"ranges at full scale show nothing",
         clone_with(R"({"range":{"in":[0,127],"out":[0,127]}})"), "CC 7 (Ch1) -> Ch2:7", ""},
        {"exponential", clone_with(R"({"curve":"exponential"})"), "CC 7 (Ch1) -> Ch2:7 exp",
         "Curve: Exponential"},
        {"logarithmic", clone_with(R"({"curve":"logarithmic"})"), "CC 7 (Ch1) -> Ch2:7 log",
         "Curve: Logarithmic"},
        {"s-curve", clone_with(R"({"curve":"s_curve"})"), "CC 7 (Ch1) -> Ch2:7 s",
         "Curve: S-curve"},
        {"linear written out", clone_with(R"({"curve":"linear"})"), "CC 7 (Ch1) -> Ch2:7", ""},
        {"a curve word this program does not know shows as written",
         clone_with(R"({"curve":"cubic"})"), "CC 7 (Ch1) -> Ch2:7 cubic", "Curve: cubic"},
        {"toggle", clone_with(R"({"toggle":true})"), "CC 7 (Ch1) -> Ch2:7 toggle", "Toggle"},
        {"toggle false", clone_with(R"({"toggle":false})"), "CC 7 (Ch1) -> Ch2:7", ""},
        {"everything", clone_with(R"({"toggle":true,"curve":"s_curve","range":{"out":[90,10]}})"),
         "CC 7 (Ch1) -> Ch2:7 [10-90] inv s toggle",
         "Output range: 90-10 (inverted); Curve: S-curve; Toggle"},
        {"14-bit CC in, its scale for the range",
         clone_with(R"({"range":{"in":[0,16383],"out":[0,8000]}})",
                    R"({"type":"cc14","chan":1,"num":7})"),
         "CC14 7 (Ch1) -> Ch2:7 [0-8000]", "Input type: 14-bit CC; Output range: 0-8000"},
        {"NRPN to a CC target",
         clone_with("{}", R"({"type":"nrpn","chan":0,"num":1234})",
                    R"([{"chan":0,"num":7,"type":"cc"}])"),
         "NRPN 1234 (Ch0) -> Ch0:CC 7", "Input type: NRPN; Output type: CC"},
        {"CC to pitch bend: full scale out is 14 bits",
         clone_with(R"({"range":{"out":[0,16383]}})", R"({"type":"cc","chan":0,"num":1})",
                    R"([{"chan":3,"type":"pitchbend"}])"),
         "CC 1 (Ch0) -> Ch3:PB", "Output type: Pitch Bend"},
        {"pitch bend in", clone_with("{}", R"({"type":"pitchbend","chan":2})"), "PB (Ch2) -> Ch2:7",
         "Input type: Pitch Bend"},
        {"targets of two types",
         clone_with("{}", R"({"type":"cc","chan":1,"num":7})",
                    R"([{"chan":2,"num":7},{"chan":3,"num":8,"type":"note"}])"),
         "CC 7 (Ch1) -> Ch2:7, Ch3:NOTE 8", "Output types: each target its own"},
        {"conditional with an NRPN output and a curve",
         conditional_with(R"({"curve":"exponential"})", R"({"type":"nrpn","chan":5,"num":300})"),
         "IF NOTE 36 (Ch0) AND CC 20 -> OUT NRPN 300 [Fix(Ch5)] exp",
         "Output type: NRPN; Curve: Exponential"},
        {"conditional output without a number", conditional_with("{}", R"({"chan":5})"),
         "IF NOTE 36 (Ch0) AND CC 20 -> OUT ? [Fix(Ch5)]", ""},
        {"range that is no pair of numbers shows nothing",
         clone_with(R"({"range":{"in":[1],"out":"wide"}})"), "CC 7 (Ch1) -> Ch2:7", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both texts come from one call on the rule alone, so the mapping and its tooltip are
        // checked against the same reading of the rule.
        const RuleRow row = rule_row_texts(c.rule);
        EXPECT_EQ(row.mapping, c.mapping);
        EXPECT_EQ(row.mapping_tooltip, c.tooltip);
    }
    // The input of a conditional rule on pitch bend has no number.
    Json on_bend = conditional_with("{}");
    // Only the input is swapped; the modifier stays a note. The mapping must then print "PB"
    // without a number, where a CC input prints "CC 20".
    on_bend["data"]["input"] = Json::parse(R"({"type":"pitchbend","chan":0})");
    EXPECT_EQ(rule_row_texts(on_bend).mapping, "IF NOTE 36 (Ch0) AND PB -> OUT 20 [Fix(Ch5)]");
    EXPECT_EQ(rule_row_texts(on_bend).mapping_tooltip, "Input type: Pitch Bend");
}

// Reading sorts a range and keeps its direction apart: out [100,20] becomes {20, 100} with
// `invert` set. A range that is not two whole numbers, such as [1,2,3] or [0.5,9], reads as the
// full scale of its type.
TEST(ShapeEditRead, ReadsEachMemberWithItsDefault) {
    struct Case {
        const char* name;
        Json rule;
        // The expected values are given in the order the checks below take them: input type,
        // output type, mixed, in, out, invert, curve, toggle.
        ShapeEdit shape;
    };
    // With targets of several types, the first target gives the type and the scale: cc14 before an
    // untyped target reads as cc14 with out 0-16383, and the mixed flag records that the others
    // differ.
    const Case cases[] = {
        {"none", clone_with("{}"), {"cc", "", false, {0, 127}, {0, 127}, false, "", false}},
        {"ranges, inverted",
         clone_with(R"({"range":{"in":[10,90],"out":[100,20]}})"),
         {"cc", "", false, {10, 90}, {20, 100}, true, "", false}},
        {"14-bit scales",
         clone_with("{}", R"({"type":"nrpn","chan":0,"num":9})"),
         {"nrpn", "", false, {0, 16383}, {0, 16383}, false, "", false}},
        {"output scale follows the output's type",
         clone_with("{}", R"({"type":"cc","chan":0,"num":9})",
                    R"([{"chan":0,"type":"pitchbend"}])"),
         {"cc", "pitchbend", false, {0, 127}, {0, 16383}, false, "", false}},
        {"an output type that is the input's reads as none",
         clone_with("{}", R"({"type":"note","chan":0,"num":9})",
                    R"([{"chan":0,"num":1,"type":"note"}])"),
         {"note", "", false, {0, 127}, {0, 127}, false, "", false}},
        {"mixed targets",
         clone_with("{}", R"({"type":"cc","chan":0,"num":9})",
                    R"([{"chan":0,"num":1,"type":"cc14"},{"chan":0,"num":2}])"),
         {"cc", "cc14", true, {0, 127}, {0, 16383}, false, "", false}},
        {"curve and toggle as stored, unknown curve kept",
         clone_with(R"({"curve":"cubic","toggle":true})"),
         {"cc", "", false, {0, 127}, {0, 127}, false, "cubic", true}},
        {"wrong types read as defaults",
         clone_with(R"({"curve":3,"toggle":"yes","range":{"in":[1,2,3],"out":[0.5,9]}})"),
         {"cc", "", false, {0, 127}, {0, 127}, false, "", false}},
        {"conditional output's own type",
         conditional_with("{}", R"({"type":"cc14","chan":1,"num":3})"),
         {"cc", "cc14", false, {0, 127}, {0, 16383}, false, "", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShapeEdit shape = initial_shape_edit(c.rule);
        EXPECT_EQ(shape.input_type, c.shape.input_type);
        EXPECT_EQ(shape.output_type, c.shape.output_type);
        EXPECT_EQ(shape.mixed_output_types, c.shape.mixed_output_types);
        EXPECT_EQ(shape.in, c.shape.in);
        EXPECT_EQ(shape.out, c.shape.out);
        EXPECT_EQ(shape.invert, c.shape.invert);
        EXPECT_EQ(shape.curve, c.shape.curve);
        EXPECT_EQ(shape.toggle, c.shape.toggle);
        // The shape is also reached through the whole rule edit, the way the write tests get it,
        // so both entry points must read the same values.
        EXPECT_EQ(initial_rule_edit(c.rule).shape, shape);
    }
}

// Saving what the dialog opened with leaves every rule as it was, members
// this program does not understand included.
TEST(ShapeEditWrite, UnchangedRuleIsWrittenBackByteForByte) {
    // Several of these rules hold defaults written out or values that read as something else. A
    // curve of 7 is no word and reads as no curve, so a save that wrote each field from the edit
    // would drop it. The write has to leave alone what the edit did not change.
    const Json rules[] = {
        clone_with("{}"),
        clone_with(R"({"range":{"in":[0,127],"out":[0,127]},"curve":"linear","toggle":false})"),
        clone_with(
            R"({"range":{"out":[100,20],"in":[5,6],"note":"x"},"curve":"cubic","toggle":1})"),
        clone_with(R"({"range":"wide","curve":7})"),
        clone_with("{}", R"({"type":"pitchbend","chan":2})",
                   R"([{"chan":1,"type":"pitchbend"},{"type":"cc","chan":2,"num":3}])"),
        clone_with("{}", R"({"type":"cc","chan":1,"num":7})",
                   R"([{"type":"cc","chan":1,"num":7},{"chan":1,"num":8,"type":"aftertouch"}])"),
        conditional_with(R"({"curve":"s_curve"})", R"({"type":"nrpn","chan":5,"num":20,"x":1})"),
        conditional_with("{}", R"({"type":"wobble","chan":5,"num":20})"),
    };
    for (const Json& rule : rules) {
        SCOPED_TRACE(rule.dump());
        Json saved = rule;
        apply_rule_edit(saved, initial_rule_edit(rule));
        // The texts are compared because Json's own equality takes 1 and 1.0 as equal, while the
        // text shows any change in how a number was written.
        EXPECT_EQ(saved.dump(), rule.dump());
    }
}

// Each case reads a rule, changes its shape as the dialog would, applies it and compares the whole
// data. The data is compared in full even where the table lists only the added members, so a stray
// change elsewhere fails the case too.
TEST(ShapeEditWrite, WritesEachChangedMemberAndRemovesDefaults) {
    struct Case {
        const char* name;
        Json rule;
        // Called with the shape just read from the rule, so a case sets only the fields it changes
        // and the rest keep their stored values.
        std::function<void(ShapeEdit&)> change;
        const char* data_after;  // the members after "mode", or the whole data
        // Set where the table spells out the full data, as it must when the input or the targets
        // change; otherwise those two are copied from the starting rule.
        bool whole_data = false;
    };
    const char* const input = R"({"type":"cc","chan":1,"num":7})";
    const Case cases[] = {
        {"out range", clone_with("{}"),
         [](ShapeEdit& s) {
             s.out = {20, 100};
         },
         R"({"range":{"out":[20,100]}})"},
        {"in range, inverted full out", clone_with("{}"),
         [](ShapeEdit& s) {
             s.in = {10, 90};
             // The output range is still 0-127 here, but inverted it is no longer the default, so
             // it has to be written, as [127,0].
             s.invert = true;
         },
         R"({"range":{"in":[10,90],"out":[127,0]}})"},
        {"ranges back to full scale remove the member",
         clone_with(R"({"range":{"in":[10,90],"out":[100,20]},"curve":"exponential"})"),
         [](ShapeEdit& s) {
             s.in = {0, 127};
             s.out = {0, 127};
             // Clearing the inversion is part of going back to the default: with it still set, out
             // 0-127 would be stored as [127,0] and "range" would stay.
             s.invert = false;
         },
         R"({"curve":"exponential"})"},
        {"one range part back to default keeps the other and other members",
         clone_with(R"({"range":{"note":"x","in":[10,90],"out":[20,100]}})"),
         [](ShapeEdit& s) {
             // Only the "in" part goes. The "range" object stays because it still holds "out" and
             // a "note" that the dialog does not know.
             s.in = {0, 127};
         },
         R"({"range":{"note":"x","out":[20,100]}})"},
        {"curve", clone_with("{}"), [](ShapeEdit& s) { s.curve = "s_curve"; },
         R"({"curve":"s_curve"})"},
        {"curve back to linear removes it", clone_with(R"({"curve":"logarithmic"})"),
         [](ShapeEdit& s) { s.curve = "linear"; }, "{}"},
        {"an unknown curve replaced", clone_with(R"({"curve":"cubic"})"),
         [](ShapeEdit& s) { s.curve = "exponential"; }, R"({"curve":"exponential"})"},
        {"toggle on", clone_with("{}"), [](ShapeEdit& s) { s.toggle = true; },
         R"({"toggle":true})"},
        {"toggle off removes it", clone_with(R"({"toggle":true})"),
         [](ShapeEdit& s) { s.toggle = false; }, "{}"},
        {"input to NRPN keeps its number, targets follow", clone_with("{}"),
         [](ShapeEdit& s) { s.input_type = "nrpn"; },
         R"({"mode":"pass","input":{"type":"nrpn","chan":1,"num":7},"outputs":[{"chan":2,"num":7}]})",
         true},
        {"input to pitch bend loses its number", clone_with("{}"),
         [](ShapeEdit& s) { s.input_type = "pitchbend"; },
         R"({"mode":"pass","input":{"type":"pitchbend","chan":1},"outputs":[{"chan":2,"num":7}]})",
         true},
        {"input from pitch bend gets number 0",
         clone_with("{}", R"({"type":"pitchbend","chan":1})"),
         [](ShapeEdit& s) { s.input_type = "cc"; },
         R"({"mode":"pass","input":{"type":"cc","chan":1,"num":0},"outputs":[{"chan":2,"num":7}]})",
         true},
        {"every target gets the output type",
         clone_with("{}", input, R"([{"chan":2,"num":7},{"num":8,"chan":3,"tag":"a"}])"),
         [](ShapeEdit& s) { s.output_type = "cc14"; },
         R"({"mode":"pass","input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":2,"num":7,"type":"cc14"},{"num":8,"chan":3,"tag":"a","type":"cc14"}]})",
         true},
        {"a pitch bend target gets no number", clone_with("{}", input, R"([{"chan":2,"num":7}])"),
         [](ShapeEdit& s) { s.output_type = "pitchbend"; },
         R"({"mode":"pass","input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":2,"type":"pitchbend"}]})",
         true},
        {"output type back to the input's removes it",
         clone_with("{}", input, R"([{"type":"nrpn","chan":2,"num":7}])"),
         [](ShapeEdit& s) { s.output_type = ""; },
         R"({"mode":"pass","input":{"type":"cc","chan":1,"num":7},"outputs":[{"chan":2,"num":7}]})",
         true},
        {"mixed targets keep their own types when others change",
         clone_with("{}", input, R"([{"chan":2,"num":7,"type":"note"},{"chan":3,"num":8}])"),
         [](ShapeEdit& s) { s.curve = "exponential"; },
         R"({"mode":"pass","input":{"type":"cc","chan":1,"num":7},
             "outputs":[{"chan":2,"num":7,"type":"note"},{"chan":3,"num":8}],"curve":"exponential"})",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The edit is applied to a copy, since the starting rule is needed again below for the
        // expected data.
        Json rule = c.rule;
        RuleEdit edit = initial_rule_edit(rule);
        // The shape is dereferenced without a check, so initial_rule_edit must have filled it for
        // each rule in the table.
        c.change(*edit.shape);
        apply_rule_edit(rule, edit);
        Json expected = Json::parse(c.data_after);
        if (!c.whole_data) {
            Json data = Json::parse(R"({"mode":"pass"})");
            // Input and outputs come from the starting rule, not the saved one; taken from the
            // saved rule, they would match whatever the write had done to them.
            data["input"] = c.rule["data"]["input"];
            data["outputs"] = c.rule["data"]["outputs"];
            // Added members go in after the outputs, where the write is expected to put them.
            for (const auto& [key, value] : expected.items()) {
                data[key] = value;
            }
            expected = data;
        }
        EXPECT_EQ(rule["data"].dump(), expected.dump());
        // Reading back is compared only where the types stay the same. Changing the input from cc
        // to nrpn leaves the edit's range at 0-127 with no "range" stored, and the saved rule then
        // reads as 0-16383.
        if (!c.whole_data) {
            // What was written reads back as it was set; linear reads as no curve.
            ShapeEdit wanted = *edit.shape;
            // Linear is the default and is stored by removing the member, so the saved rule reads
            // back with an empty curve, not the word "linear".
            if (wanted.curve == "linear") {
                wanted.curve.clear();
            }
            EXPECT_EQ(initial_shape_edit(rule), wanted);
        }
    }
}

// A conditional rule's channel and number belong to the rule edit, its output type to the shape.
// One apply must merge both into the single output object; for pitch bend the number is dropped
// even though the edit carries 20.
TEST(ShapeEditWrite, ConditionalOutputKeepsItsOwnTypeInPlace) {
    struct Case {
        const char* name;
        const char* output;
        const char* type;  // the output type chosen
        const char* after;
    };
    const Case cases[] = {
        {"own type kept, members in place", R"({"type":"nrpn","num":1,"chan":5})", "nrpn",
         R"({"type":"nrpn","num":20,"chan":5})"},
        {"own type given", R"({"chan":5,"num":1})", "note", R"({"chan":5,"num":20,"type":"note"})"},
        {"the input's type is rebuilt without it", R"({"type":"nrpn","num":1,"chan":5})", "",
         R"({"chan":5,"num":20})"},
        {"pitch bend output has no number", R"({"chan":5,"num":1})", "pitchbend",
         R"({"chan":5,"type":"pitchbend"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json rule = conditional_with("{}", c.output);
        RuleEdit edit = initial_rule_edit(rule);
        edit.chan = 5;
        // The number differs from the stored 1, so the output has to be rewritten in each case;
        // the channel is already 5.
        edit.num = 20;
        edit.shape->output_type = c.type;
        apply_rule_edit(rule, edit);
        // Parsing and dumping the expected text puts it in the same form as the saved output, so
        // spacing in the table does not matter.
        EXPECT_EQ(rule["data"]["output"].dump(), Json::parse(c.after).dump());
    }
}

TEST(CurvePolyline, FollowsTheRangesCurveAndInversion) {
    ShapeEdit shape;
    shape.input_type = "cc";
    // Two steps give three samples across the input range, plus one point at each end of the
    // scale, five in all. Here the range covers the scale, so the first two points coincide, and
    // so do the last two.
    const std::vector<CurvePoint> straight = curve_polyline(shape, 2);
    const std::vector<CurvePoint> expected_straight = {{0, 0}, {0, 0}, {0.5, 0.5}, {1, 1}, {1, 1}};
    EXPECT_EQ(straight, expected_straight);

    // In 0-127 to out 127-0 on an exponential curve: y = 1 - x^2.
    shape.invert = true;
    shape.curve = "exponential";
    const std::vector<CurvePoint> inverted = curve_polyline(shape, 2);
    // The size is asserted first because the lines below index into the points.
    ASSERT_EQ(inverted.size(), 5u);
    EXPECT_DOUBLE_EQ(inverted[1].y, 1.0);
    // Index 2 is the middle sample: x = 0.5 gives 0.25 on the exponential curve, and the inversion
    // turns that into 0.75.
    EXPECT_DOUBLE_EQ(inverted[2].y, 0.75);
    EXPECT_DOUBLE_EQ(inverted[3].y, 0.0);

    // Flat outside the input range, at the output range's ends.
    shape = ShapeEdit{};
    shape.input_type = "cc";
    // The x axis is the whole input scale, not the range, so the samples end at 63/127, about
    // 0.496, and the rest of the line is flat.
    shape.in = {0, 63};
    shape.out = {0, 127};
    shape.curve = "s_curve";
    const std::vector<CurvePoint> partial = curve_polyline(shape, 4);
    // Four steps give samples at indexes 1 to 5; index 0 and index 6 are the ends of the scale.
    ASSERT_EQ(partial.size(), 7u);
    EXPECT_DOUBLE_EQ(partial[5].x, 63.0 / 127);
    EXPECT_DOUBLE_EQ(partial[5].y, 1.0);
    EXPECT_DOUBLE_EQ(partial.back().x, 1.0);
    EXPECT_DOUBLE_EQ(partial.back().y, 1.0);
    // Exactly 0.5 also shows that the drawing does not round to whole output values: 64 of 127
    // would give about 0.504.
    EXPECT_DOUBLE_EQ(partial[3].y, 0.5);  // the s-curve's middle

    // The 14-bit scale: out 0-8191 of 16383 reaches about half.
    shape = ShapeEdit{};
    shape.input_type = "nrpn";
    shape.in = {0, 16383};
    shape.out = {0, 8191};
    // No output type is set, so the output scale follows the NRPN input: 8191/16383 is about
    // 0.49997, within the tolerance. Divided by 127 it would come to about 64.5.
    EXPECT_NEAR(curve_polyline(shape, 1).back().y, 0.5, 1e-4);
}

// The fraction is held within 0 to 1: x = 2.0 on the exponential curve gives 1.0, not 4.0, and x =
// -1.0 gives 0.0. An unknown word such as "cubic" acts as linear.
TEST(CurveFraction, EachCurveAsWritten) {
    struct Case {
        const char* curve;
        double x;
        double y;
    };
    // The expected values follow from x^2 for exponential (0.5 gives 0.25), 1 - (1 - x)^2 for
    // logarithmic (0.5 gives 0.75) and 3x^2 - 2x^3 for the s-curve (0.25 gives 0.1875 - 0.03125 =
    // 0.15625).
    const Case cases[] = {
        {"linear", 0.25, 0.25},
        {"exponential", 0.5, 0.25},
        {"logarithmic", 0.5, 0.75},
        {"s_curve", 0.25, 0.15625},
        {"cubic", 0.3, 0.3},
        {"exponential", 2.0, 1.0},
        {"", -1.0, 0.0},
    };
    for (const Case& c : cases) {
        // The trace includes x because "exponential" appears twice in the table.
        SCOPED_TRACE(std::string(c.curve) + " " + std::to_string(c.x));
        EXPECT_DOUBLE_EQ(curve_fraction(c.curve, c.x), c.y);
    }
}

}  // namespace
}  // namespace ondrel
