// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/rule_rows.h"

#include "rules/rule_parts.h"
#include "rules/shape_edit.h"

namespace ondrel {

namespace {

using rule_parts::has_type;
using rule_parts::or_null;

// The texts that reach here are rule types, endpoint types and modes: words
// this program writes in ASCII. Letters beyond ASCII stay as written.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// A whole number in decimal, or "?" for anything else (fractions, strings,
// booleans). Out-of-range numbers typed into the edit dialog show as stored,
// unsigned ones beyond the signed range included.
std::string number_text(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return "?";
    }
    // Tested before the signed case, so a value above the signed range is not forced through long
    // long and shown negative.
    if (value->is_number_unsigned()) {
        return std::to_string(value->get<unsigned long long>());
    }
    if (value->is_number_integer()) {
        return std::to_string(value->get<long long>());
    }
    return "?";
}

bool is_pitch_bend(const Json& object) {
    return has_type(object, "pitchbend");
}

std::string type_text(const Json& object) {
    return is_pitch_bend(object) ? "PB" : upper(get_string(object, "type").value_or("?"));
}

// "CC 7", "NRPN 1234", or "PB", which has no number.
std::string control_text(const Json& endpoint) {
    return is_pitch_bend(endpoint) ? type_text(endpoint)
                                   : type_text(endpoint) + " " + number_text(endpoint, "num");
}

// "CC 7 (Ch1)"
std::string endpoint_text(const Json& endpoint) {
    return control_text(endpoint) + " (Ch" + number_text(endpoint, "chan") + ")";
}

// An output's number, with its type where it sends another than the input.
std::string output_text(const Json& output, const Json& input) {
    const auto type = get_string(output, "type");
    if (!type || *type == get_string(input, "type")) {
        return number_text(output, "num");
    }
    return control_text(output);
}

std::string targets_text(const Json& data) {
    const Json* outputs = get_array(data, "outputs");
    if (outputs == nullptr || outputs->empty()) {
        return "?";
    }
    const Json& input = or_null(get_object(data, "input"));
    std::string text;
    for (const Json& target : *outputs) {
        if (!text.empty()) {
            text += ", ";
        }
        text += "Ch" + number_text(target, "chan") + ":" + output_text(target, input);
    }
    return text;
}

std::string source_text(const Json& data) {
    const Json* source = member(data, "chan_source");
    // An absent source reads as the modifier's channel, as it does when the rules are compiled.
    if (source == nullptr || (source->is_string() && *source == "modifier")) {
        return "Mod(Ch" + number_text(or_null(get_object(data, "modifier")), "chan") + ")";
    }
    if (source->is_string() && *source == "input") {
        return "Inp(Ch" + number_text(or_null(get_object(data, "input")), "chan") + ")";
    }
    // Null, a number or an unknown word all land here and show the output's own channel.
    return "Fix(Ch" + number_text(or_null(get_object(data, "output")), "chan") + ")";
}

}  // namespace

RuleRow rule_row_texts(const Json& rule) {
    RuleRow row;
    row.type = type_text(rule);

    const Json& data = or_null(get_object(rule, "data"));
    const Json& input = or_null(get_object(data, "input"));
    if (has_type(rule, "clone")) {
        row.mapping = endpoint_text(input) + " -> " + targets_text(data);
    } else {
        row.mapping = "IF " + endpoint_text(or_null(get_object(data, "modifier"))) + " AND " +
                      control_text(input) + " -> OUT " +
                      output_text(or_null(get_object(data, "output")), input) + " [" +
                      source_text(data) + "]";
    }
    if (const std::string shaping = shape_brief(rule); !shaping.empty()) {
        row.mapping += " " + shaping;
    }
    row.mapping_tooltip = shape_summary(rule);

    const Json* mode = member(data, "mode");
    if (mode == nullptr) {
        row.mode = "PASS";
    } else if (!mode->is_string()) {
        row.mode = "?";
    } else {
        row.mode = upper(mode->get<std::string>());
        if (row.mode == "FADER") {
            row.mode = "ENC > FADER";
        }
    }
    return row;
}

}  // namespace ondrel
