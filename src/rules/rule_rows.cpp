// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/rule_rows.h"

#include "rules/rule_parts.h"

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
    if (value->is_number_unsigned()) {
        return std::to_string(value->get<unsigned long long>());
    }
    if (value->is_number_integer()) {
        return std::to_string(value->get<long long>());
    }
    return "?";
}

std::string type_text(const Json& object) {
    return upper(get_string(object, "type").value_or("?"));
}

// "CC 7 (Ch1)"
std::string endpoint_text(const Json& endpoint) {
    return type_text(endpoint) + " " + number_text(endpoint, "num") + " (Ch" +
           number_text(endpoint, "chan") + ")";
}

std::string targets_text(const Json& data) {
    const Json* outputs = get_array(data, "outputs");
    if (outputs == nullptr || outputs->empty()) {
        return "?";
    }
    std::string text;
    for (const Json& target : *outputs) {
        if (!text.empty()) {
            text += ", ";
        }
        text += "Ch" + number_text(target, "chan") + ":" + number_text(target, "num");
    }
    return text;
}

std::string source_text(const Json& data) {
    const Json* source = member(data, "chan_source");
    if (source == nullptr || (source->is_string() && *source == "modifier")) {
        return "Mod(Ch" + number_text(or_null(get_object(data, "modifier")), "chan") + ")";
    }
    if (source->is_string() && *source == "input") {
        return "Inp(Ch" + number_text(or_null(get_object(data, "input")), "chan") + ")";
    }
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
                      type_text(input) + " " + number_text(input, "num") + " -> OUT " +
                      number_text(or_null(get_object(data, "output")), "num") + " [" +
                      source_text(data) + "]";
    }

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
