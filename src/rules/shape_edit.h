// SPDX-License-Identifier: GPL-3.0-or-later
// A rule's value shaping as the edit dialog and the rules table see it: the
// endpoint types, the input and output range, the curve and the toggle, read
// from a rule with their defaults and written back. What the engine makes of
// them is the compiler's business; this reads and writes the members only.
#pragma once

#include "rules/choices.h"
#include "settings/document.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

using WordChoice = Choice<std::string_view>;

// The endpoint types as the edit dialog offers them, with the words written.
inline constexpr std::array<WordChoice, 5> ENDPOINT_TYPE_CHOICES = {{
    {"CC", "cc"},
    {"Note", "note"},
    {"14-bit CC", "cc14"},
    {"NRPN", "nrpn"},
    {"Pitch Bend", "pitchbend"},
}};

// The curves; linear, the default, first.
inline constexpr std::array<WordChoice, 4> CURVE_CHOICES = {{
    {"Linear", "linear"},
    {"Exponential", "exponential"},
    {"Logarithmic", "logarithmic"},
    {"S-curve", "s_curve"},
}};

// The highest value of an endpoint of `type`: 16383 for the 14-bit types
// (cc14, nrpn, pitchbend), 127 for any other word.
long long full_scale(std::string_view type);
// Whether an endpoint of `type` names a number: all but pitchbend.
bool has_number(std::string_view type);

struct ValueRange {
    long long lo = 0;
    long long hi = 127;
    bool operator==(const ValueRange&) const = default;
};

struct ShapeEdit {
    // The input's type as stored ("" when it has none).
    std::string input_type;
    // The outputs' own type: "" for the input's. A clone rule's targets
    // share it unless `mixed_output_types`, where each keeps its own.
    std::string output_type;
    bool mixed_output_types = false;
    // The ranges with the endpoints' full scales as defaults; `out` low to
    // high as stored, `invert` when the rule stores it high to low.
    ValueRange in;
    ValueRange out;
    bool invert = false;
    // The curve word as stored ("" when absent); a word this program does
    // not know stays as it is.
    std::string curve;
    bool toggle = false;
    bool operator==(const ShapeEdit&) const = default;
};

// The type the outputs send: their own, or the input's.
std::string effective_output_type(const ShapeEdit& shape);

// What the dialog opens with. An output type equal to the input's reads as
// none; a range part that is no pair of whole numbers reads as the default.
ShapeEdit initial_shape_edit(const Json& rule);

// Sets or removes one output's `type` for `edit`'s output type: none where
// it is the input's (a stored type that is the input's stays), nothing
// touched for mixed types.
void write_output_type(Json& output, const ShapeEdit& edit);

// Writes what differs between `before` (what initial_shape_edit read from
// the rule before the edit) and `edit` into `rule`'s data; a member the edit
// did not change stays as it was, byte for byte. A member set back to its
// default is removed. The outputs' types are written with the outputs
// (write_output_type).
void apply_shape_edit(Json& rule, const ShapeEdit& before, const ShapeEdit& edit);

// The shaping a rule carries, for the MAPPING cell's tooltip: e.g. "Input
// range: 10-90; Output range: 100-20 (inverted); Curve: Exponential;
// Toggle". Empty when it carries none.
std::string shape_summary(const Json& rule);
// The same briefly, for the MAPPING text: e.g. "in[10-90] [20-100] inv exp
// toggle". Empty when the rule carries none.
std::string shape_brief(const Json& rule);

// y = curve(x) on 0..1; a word this program does not know is linear.
double curve_fraction(std::string_view curve, double x);

struct CurvePoint {
    double x = 0;  // the input value as a fraction of its full scale
    double y = 0;  // the output value as a fraction of its full scale
    bool operator==(const CurvePoint&) const = default;
};
// The mapping from the whole input scale to the output for the drawing:
// flat below and above the input range, `steps` segments across it.
std::vector<CurvePoint> curve_polyline(const ShapeEdit& shape, int steps);

}  // namespace ondrel
