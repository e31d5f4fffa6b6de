// SPDX-License-Identifier: GPL-3.0-or-later
// What a rule does to a value on its way out: the range it is clamped to and
// mapped onto, the curve between the ends, and the toggle that turns presses
// into on and off. Everything is worked out into tables when the rules are
// compiled, so the engine only looks values up.
#pragma once

#include "rules/rule_words.h"
#include "settings/document.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ondrel::rules {

// The highest value of a 7-bit and of a 14-bit control.
inline constexpr int kFull7 = 127;
inline constexpr int kFull14 = 16383;

struct ValueSpan {
    int lo = 0;
    int hi = 0;
    bool operator==(const ValueSpan&) const = default;
};

// A rule's `range` and `curve` as written; a part left out takes the full
// scale of its endpoint.
struct ShapeRule {
    std::optional<ValueSpan> in;
    std::optional<ValueSpan> out;
    Curve curve = Curve::Linear;

    bool operator==(const ShapeRule&) const = default;
};

// Reads a `range` member into *shaping: {"in": [lo, hi], "out": [lo, hi]}, each
// part optional, every bound an integer 0-16383, `in` with lo below hi (`out`
// may run backwards, which inverts). False, and *shaping untouched, for anything
// else.
bool read_range(const Json& range, ShapeRule* shaping);

// The ends of the output range on an output of full scale `out_full`.
ValueSpan out_span(const ShapeRule& shaping, int out_full);

// One value shaped, exactly: clamped to the input range, placed on the curve,
// mapped onto the output range and rounded half away from zero.
int shape_value(const ShapeRule& shaping, int in_full, int out_full, int value);

// Every input value 0..in_full shaped; empty when shaping changes nothing
// (no range, a linear curve, input and output of the same width), so a rule
// without the members costs nothing.
std::vector<std::uint16_t> shape_table(const ShapeRule& shaping, int in_full, int out_full);

// A toggle's input: whether a message is a press. A Note On above velocity 0
// is; a Control Change is when it reaches 64 from below, *cc_high (false
// before the first value) keeping which side the last value was on.
bool toggle_press(bool note, bool note_on, int value, bool* cc_high);

}  // namespace ondrel::rules
