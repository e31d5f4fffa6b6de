// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/shaping.h"

#include <algorithm>

namespace ondrel::rules {

namespace {

// Reads a rule's range from JSON and turns input values into output values by integer arithmetic.
// read_range checks both parts before it stores either, shape_value fits the stored ranges to the
// scales of the actual endpoints, and shape_table runs it over a whole input scale. toggle_press
// stands apart and keeps its only state in the caller's flag.
std::optional<ValueSpan> read_span(const Json& range, const char* key, bool* ok) {
    const Json* pair = get_array(range, key);
    if (member(range, key) == nullptr) {
        return std::nullopt;
    }
    if (pair == nullptr || pair->size() != 2) {
        *ok = false;
        return std::nullopt;
    }
    long long bounds[2] = {-1, -1};
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& bound = (*pair)[i];
        if (!bound.is_number_integer()) {
            *ok = false;
            return std::nullopt;
        }
        bounds[i] = bound.get<long long>();
        if (bounds[i] < 0 || bounds[i] > kFull14) {
            *ok = false;
            return std::nullopt;
        }
    }
    return ValueSpan{static_cast<int>(bounds[0]), static_cast<int>(bounds[1])};
}

// num / den (den > 0) rounded half away from zero.
long long round_div(long long num, long long den) {
    // Adding half the divisor before the division rounds: 5 / 2 gives 12 / 4 = 3. The negative
    // branch mirrors this, as integer division cuts towards zero, so -5 / 2 gives -3.
    return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
}

ValueSpan in_span(const ShapeRule& shaping, int in_full) {
    if (!shaping.in) {
        return {0, in_full};
    }
    // A bound past the endpoint's scale is the scale's end.
    return {std::min(shaping.in->lo, in_full), std::min(shaping.in->hi, in_full)};
}

}  // namespace

bool read_range(const Json& range, ShapeRule* shaping) {
    if (!range.is_object()) {
        return false;
    }
    // Shared by both reads and only ever set to false, so a bad "in" is not forgotten when "out"
    // is fine. An absent part leaves it true.
    bool ok = true;
    const std::optional<ValueSpan> in = read_span(range, "in", &ok);
    const std::optional<ValueSpan> out = read_span(range, "out", &ok);
    if (!ok || (in && in->lo >= in->hi)) {
        return false;
    }
    shaping->in = in;
    shaping->out = out;
    return true;
}

ValueSpan out_span(const ShapeRule& shaping, int out_full) {
    if (!shaping.out) {
        return {0, out_full};
    }
    return {std::min(shaping.out->lo, out_full), std::min(shaping.out->hi, out_full)};
}

int shape_value(const ShapeRule& shaping, int in_full, int out_full, int value) {
    const ValueSpan in = in_span(shaping, in_full);
    const ValueSpan out = out_span(shaping, out_full);
    // Fitting to the scale can close a valid range: 200-300 on a 7-bit input becomes 127-127. The
    // span would then be 0 and the division below impossible.
    if (in.hi <= in.lo) {
        return value <= in.lo ? out.lo : out.hi;
    }
    // x = d / span; y is a fraction of span^3, so every curve is exact in
    // integers (span^3 * 16383 stays far below 2^63).
    const long long d = std::clamp(value, in.lo, in.hi) - in.lo;
    // For input 10-90, output 20-100, exponential and value 50: d = 40, span = 80, y / cube =
    // 128000 / 512000 = 0.25, and the result is 20 + 0.25 * 80 = 40.
    const long long span = in.hi - in.lo;
    const long long cube = span * span * span;
    long long y = 0;
    switch (shaping.curve) {
        case Curve::Linear:
            y = d * span * span;
            break;
        case Curve::Exponential:
            y = d * d * span;
            break;
        case Curve::Logarithmic:
            y = (span * span - (span - d) * (span - d)) * span;
            break;
        case Curve::SCurve:
            y = 3 * d * d * span - 2 * d * d * d;
            break;
    }
    // The whole output is rounded, not the step from out.lo: an inverted
    // range rounds its halves up like any other.
    return static_cast<int>(round_div(out.lo * cube + y * (out.hi - out.lo), cube));
}

std::vector<std::uint16_t> shape_table(const ShapeRule& shaping, int in_full, int out_full) {
    // Different widths need a table even without shaping: from 7 to 14 bits, 64 becomes 8256 and
    // 127 becomes 16383.
    if (!shaping.in && !shaping.out && shaping.curve == Curve::Linear && in_full == out_full) {
        return {};
    }
    std::vector<std::uint16_t> table(static_cast<std::size_t>(in_full) + 1);
    for (int value = 0; value <= in_full; ++value) {
        table[static_cast<std::size_t>(value)] =
            static_cast<std::uint16_t>(shape_value(shaping, in_full, out_full, value));
    }
    return table;
}

bool toggle_press(bool note, bool note_on, int value, bool* cc_high) {
    if (note) {
        return note_on && value > 0;
    }
    const bool high = value >= 64;
    // Taken before the flag is overwritten, since a press is the change of side: the values 0, 70,
    // 100, 20, 64 give presses at 70 and 64 only.
    const bool press = high && !*cc_high;
    *cc_high = high;
    return press;
}

}  // namespace ondrel::rules
