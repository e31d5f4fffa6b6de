// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/shape_edit.h"

#include "rules/rule_words.h"

#include "rules/rule_parts.h"

#include <algorithm>
#include <optional>

namespace ondrel {

namespace {

using rule_parts::has_type;
using rule_parts::or_null;

// Turns a rule's JSON into a ShapeEdit, writes an edited one back, and derives the table texts and
// the drawn curve from it. initial_shape_edit fills in defaults that depend on the endpoint types,
// and the other functions compare against those same defaults to tell what the rule really
// carries. apply_shape_edit needs the ShapeEdit read before the edit as well as the edited one,
// since it writes differences only. The output types are written separately, one output at a time,
// by write_output_type.
constexpr long long SEVEN_BIT_FULL = 127;
constexpr long long FOURTEEN_BIT_FULL = 16383;

std::string type_word(const Json& endpoint) {
    return get_string(endpoint, "type").value_or(std::string());
}

// A pair of whole numbers, or nothing.
std::optional<ValueRange> read_pair(const Json& range, const char* key) {
    // The order of the two numbers is kept as stored, because initial_shape_edit recognises an
    // inverted output range by a first number above the second.
    const Json* pair = get_array(range, key);
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_number_integer() ||
        !(*pair)[1].is_number_integer()) {
        return std::nullopt;
    }
    return ValueRange{(*pair)[0].get<long long>(), (*pair)[1].get<long long>()};
}

// An output's own type as the dialog shows it: none when it is the input's.
std::string own_type(const Json& output, const std::string& input_type) {
    std::string type = type_word(output);
    return type == input_type ? std::string() : type;
}

ValueRange input_default(const ShapeEdit& shape) {
    return {0, full_scale(shape.input_type)};
}

// Rests on the effective output type, so output_type must be settled first: a cc input with an
// nrpn output gives 0-16383, with no type of its own 0-127.
ValueRange output_default(const ShapeEdit& shape) {
    return {0, full_scale(effective_output_type(shape))};
}

// An absent curve and the written word count as the same. This relies on linear staying the first
// entry of CURVE_CHOICES.
bool is_linear(const std::string& curve) {
    return curve.empty() || curve == CURVE_CHOICES.front().value;
}

// The array size in the signature fits the endpoint types only; the four curves are searched by a
// loop of their own in shape_summary. A word without a choice comes back as it is.
std::string label_of(const std::array<WordChoice, 5>& choices, const std::string& word) {
    for (const WordChoice& choice : choices) {
        if (choice.value == word) {
            return std::string(choice.label);
        }
    }
    return word;
}

std::string range_text(long long lo, long long hi) {
    return std::to_string(lo) + "-" + std::to_string(hi);
}

// The range parts a member of the rule holds: what differs from the defaults.
struct ShapeParts {
    ShapeEdit shape;
    bool in = false;
    bool out = false;
};

ShapeParts shape_parts(const Json& rule) {
    ShapeParts parts{initial_shape_edit(rule)};
    // A range stored in full, such as [0, 127] on a cc input, equals the default and so does not
    // count as a part.
    parts.in = parts.shape.in != input_default(parts.shape);
    // The output range is already turned low to high here, so [127, 0] on a cc output leaves this
    // false and shows in `invert` alone.
    parts.out = parts.shape.out != output_default(parts.shape);
    return parts;
}

// The separator goes in only once there is text, so callers can add optional parts without
// tracking which came first.
void join(std::string& text, const std::string& part, const char* separator) {
    text += (text.empty() ? "" : separator) + part;
}

}  // namespace

long long full_scale(std::string_view type) {
    return type == "cc14" || type == "nrpn" || type == "pitchbend" ? FOURTEEN_BIT_FULL
                                                                   : SEVEN_BIT_FULL;
}

bool has_number(std::string_view type) {
    return type != "pitchbend";
}

std::string effective_output_type(const ShapeEdit& shape) {
    return shape.output_type.empty() ? shape.input_type : shape.output_type;
}

ShapeEdit initial_shape_edit(const Json& rule) {
    ShapeEdit shape;
    const Json& data = or_null(get_object(rule, "data"));
    // Read before everything else: the outputs' own types and both default ranges are worked out
    // from it.
    shape.input_type = type_word(or_null(get_object(data, "input")));
    if (has_type(rule, "clone")) {
        bool first = true;
        if (const Json* outputs = get_array(data, "outputs"); outputs != nullptr) {
            for (const Json& output : *outputs) {
                const std::string type = own_type(output, shape.input_type);
                if (first) {
                    shape.output_type = type;
                    first = false;
                } else if (type != shape.output_type) {
                    // For a cc input with outputs cc and nrpn the own types are "" and "nrpn", so
                    // the second one sets this. output_type keeps the first output's, which then
                    // also decides the default output range.
                    shape.mixed_output_types = true;
                }
            }
        }
    } else {
        shape.output_type = own_type(or_null(get_object(data, "output")), shape.input_type);
    }
    const Json& range = or_null(get_object(data, "range"));
    shape.in = read_pair(range, "in").value_or(input_default(shape));
    if (const std::optional<ValueRange> out = read_pair(range, "out"); out) {
        // A stored [100, 20] becomes the range 20-100 with `invert` set. Two equal numbers are not
        // inverted.
        shape.invert = out->lo > out->hi;
        shape.out = shape.invert ? ValueRange{out->hi, out->lo} : *out;
    } else {
        shape.out = output_default(shape);
    }
    shape.curve = get_string(data, "curve").value_or(std::string());
    const Json* toggle = member(data, "toggle");
    // Only a JSON true switches it on; a number or a text reads as off.
    shape.toggle = toggle != nullptr && toggle->is_boolean() && toggle->get<bool>();
    return shape;
}

void write_output_type(Json& output, const ShapeEdit& edit) {
    if (edit.mixed_output_types || !output.is_object()) {
        return;  // each output keeps its own
    }
    // Compared with what is wanted so that an output already meaning the same is left untouched.
    const std::string stored = type_word(output);
    const std::string& wanted = edit.output_type;
    if (wanted.empty() || wanted == edit.input_type) {
        // A stored type that is the input's means the same as none.
        if (!stored.empty() && stored != edit.input_type) {
            output.erase("type");
        }
    } else if (stored != wanted) {
        output["type"] = wanted;
        // Pitch bend has no number, so one left over from the former type is removed with the
        // change.
        if (!has_number(wanted)) {
            output.erase("num");
        }
    }
}

void apply_shape_edit(Json& rule, const ShapeEdit& before, const ShapeEdit& edit) {
    // The rule's own kind is tested first, because looking up a key by name needs an object.
    if (!rule.is_object() || !rule["data"].is_object()) {
        return;
    }
    Json& data = rule["data"];
    if (edit.input_type != before.input_type) {
        Json& input = data["input"];
        if (!input.is_object()) {
            input = Json::object();
        }
        input["type"] = edit.input_type;
        if (!has_number(edit.input_type)) {
            // An input coming from pitch bend has no number and starts at 0; a change between
            // numbered types, such as cc to note, keeps the one it has.
            input.erase("num");
        } else if (!input.contains("num")) {
            input["num"] = 0;
        }
    }
    // A change to any of the three rewrites both parts, since `out` and `invert` share one stored
    // pair.
    if (edit.in != before.in || edit.out != before.out || edit.invert != before.invert) {
        const Json* stored = get_object(data, "range");
        // Works on a copy of the stored range, so keys other than "in" and "out" survive the edit
        // and also keep the member from being dropped as empty below.
        Json range = stored != nullptr ? *stored : Json::object();
        // The default is that of the edited input type: after a change from cc to cc14, 0-16383 is
        // removed while 0-127 set in the same edit is written.
        if (edit.in == input_default(edit)) {
            range.erase("in");
        } else {
            range["in"] = Json::array({edit.in.lo, edit.in.hi});
        }
        // An inverted full range has to be written, as [127, 0] on a cc output, because leaving it
        // out would lose the inversion.
        if (!edit.invert && edit.out == output_default(edit)) {
            range.erase("out");
        } else {
            range["out"] = edit.invert ? Json::array({edit.out.hi, edit.out.lo})
                                       : Json::array({edit.out.lo, edit.out.hi});
        }
        if (range.empty()) {
            data.erase("range");
        } else {
            data["range"] = std::move(range);
        }
    }
    // Moving between an absent curve and the word "linear" is no change, so a stored "linear"
    // stays. Any other move is written, including one from one curve to another.
    if (is_linear(edit.curve) != is_linear(before.curve) ||
        (!is_linear(edit.curve) && edit.curve != before.curve)) {
        if (is_linear(edit.curve)) {
            data.erase("curve");
        } else {
            data["curve"] = edit.curve;
        }
    }
    if (edit.toggle != before.toggle) {
        if (edit.toggle) {
            data["toggle"] = true;
        } else {
            data.erase("toggle");
        }
    }
}

std::string shape_summary(const Json& rule) {
    const ShapeParts parts = shape_parts(rule);
    const ShapeEdit& shape = parts.shape;
    std::string out;
    if (full_scale(shape.input_type) != SEVEN_BIT_FULL) {
        join(out, "Input type: " + label_of(ENDPOINT_TYPE_CHOICES, shape.input_type), "; ");
    }
    if (shape.mixed_output_types) {
        join(out, "Output types: each target its own", "; ");
    } else if (!shape.output_type.empty()) {
        join(out, "Output type: " + label_of(ENDPOINT_TYPE_CHOICES, shape.output_type), "; ");
    }
    if (parts.in) {
        join(out, "Input range: " + range_text(shape.in.lo, shape.in.hi), "; ");
    }
    // Inversion alone is enough here, so a full range turned round still appears, as "127-0
    // (inverted)".
    if (parts.out || shape.invert) {
        join(out,
             "Output range: " + (shape.invert
                                     ? range_text(shape.out.hi, shape.out.lo) + " (inverted)"
                                     : range_text(shape.out.lo, shape.out.hi)),
             "; ");
    }
    if (!is_linear(shape.curve)) {
        std::string label = shape.curve;
        for (const WordChoice& choice : CURVE_CHOICES) {
            if (choice.value == shape.curve) {
                label = std::string(choice.label);
            }
        }
        join(out, "Curve: " + label, "; ");
    }
    if (shape.toggle) {
        join(out, "Toggle", "; ");
    }
    return out;
}

std::string shape_brief(const Json& rule) {
    const ShapeParts parts = shape_parts(rule);
    const ShapeEdit& shape = parts.shape;
    std::string out;
    if (parts.in) {
        join(out, "in[" + range_text(shape.in.lo, shape.in.hi) + "]", " ");
    }
    // Unlike in shape_summary, the numbers stay low to high and "inv" carries the direction: a
    // stored [100, 20] reads "[20-100] inv".
    if (parts.out) {
        join(out, "[" + range_text(shape.out.lo, shape.out.hi) + "]", " ");
    }
    if (shape.invert) {
        join(out, "inv", " ");
    }
    if (!is_linear(shape.curve)) {
        // A word the engine does not know is shown as it is written.
        std::string brief = shape.curve;
        if (const std::optional<rules::Curve> curve = rules::curve_from_word(shape.curve)) {
            switch (*curve) {
                case rules::Curve::Exponential:
                    brief = "exp";
                    break;
                case rules::Curve::Logarithmic:
                    brief = "log";
                    break;
                case rules::Curve::SCurve:
                    brief = "s";
                    break;
                // is_linear has already kept this curve out, so nothing is left to shorten.
                case rules::Curve::Linear:
                    break;
            }
        }
        join(out, brief, " ");
    }
    if (shape.toggle) {
        join(out, "toggle", " ");
    }
    return out;
}

double curve_fraction(std::string_view curve, double x) {
    x = std::clamp(x, 0.0, 1.0);
    switch (rules::curve_from_word(curve).value_or(rules::Curve::Linear)) {
        case rules::Curve::Exponential:
            return x * x;
        case rules::Curve::Logarithmic:
            return 1 - (1 - x) * (1 - x);
        case rules::Curve::SCurve:
            return 3 * x * x - 2 * x * x * x;
        case rules::Curve::Linear:
            break;
    }
    return x;
}

std::vector<CurvePoint> curve_polyline(const ShapeEdit& shape, int steps) {
    const auto in_full = static_cast<double>(full_scale(shape.input_type));
    const auto out_full = static_cast<double>(full_scale(effective_output_type(shape)));
    const auto lo = static_cast<double>(shape.in.lo);
    const auto hi = static_cast<double>(shape.in.hi);
    // The ends are swapped back into stored order, so an inverted range falls from left to right
    // without a case of its own.
    const auto out_lo = static_cast<double>(shape.invert ? shape.out.hi : shape.out.lo);
    const auto out_hi = static_cast<double>(shape.invert ? shape.out.lo : shape.out.hi);
    const auto y_at = [&](double value) {
        const double x = hi == lo ? (value >= hi ? 1.0 : 0.0) : (value - lo) / (hi - lo);
        return (out_lo + curve_fraction(shape.curve, x) * (out_hi - out_lo)) / out_full;
    };
    std::vector<CurvePoint> points;
    // At least one segment, since the loop divides by `steps`. It adds steps + 1 points, and the
    // two flat ends bring the total to steps + 3.
    steps = std::max(steps, 1);
    points.reserve(static_cast<std::size_t>(steps) + 3);
    // Input 10-90 onto output 20-100 on cc with one step gives the heights 20, 20, 100 and 100,
    // each over 127, at the inputs 0, 10, 90 and 127.
    points.push_back({0.0, y_at(std::min(lo, hi))});
    for (int i = 0; i <= steps; ++i) {
        const double value = lo + (hi - lo) * i / steps;
        points.push_back({value / in_full, y_at(value)});
    }
    points.push_back({1.0, y_at(std::max(lo, hi))});
    return points;
}

}  // namespace ondrel
