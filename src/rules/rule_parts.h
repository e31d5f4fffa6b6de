// SPDX-License-Identifier: GPL-3.0-or-later
// Small pieces of rule JSON that the row texts, learning and editing share.
// Internal to the rules library.
#pragma once

#include "settings/document.h"

#include <string_view>

namespace ondrel::rule_parts {

// Lets a missing part be read on like an empty one: every reader answers
// "absent" for null.
inline const Json& or_null(const Json* value) {
    static const Json null_value;
    return value != nullptr ? *value : null_value;
}

inline bool has_type(const Json& rule, std::string_view type) {
    const auto value = get_string(rule, "type");
    return value && *value == type;
}

// One output of a rule: {"chan", "num"} in this order.
inline Json target_json(long long chan, long long num) {
    Json json = Json::object();
    json["chan"] = chan;
    json["num"] = num;
    return json;
}

}  // namespace ondrel::rule_parts
