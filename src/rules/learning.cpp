// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/learning.h"

#include "rules/rule_parts.h"

#include <algorithm>

namespace ondrel {

namespace {

using rule_parts::has_type;
using rule_parts::or_null;

// Equal `type`, `chan` and `num`, each present on both sides.
bool same_endpoint(const Json& a, const Json& b) {
    // A member missing on either side counts as a difference, so two endpoints that both lack
    // "num" are not equal.
    for (const char* key : {"type", "chan", "num"}) {
        const Json* left = member(a, key);
        const Json* right = member(b, key);
        if (left == nullptr || right == nullptr || *left != *right) {
            return false;
        }
    }
    return true;
}

// Looks up the endpoint under `key` in both rules' data; absent on either side, even on both, is
// no match.
bool same_member(const Json& a, const Json& b, const char* key) {
    const Json* left = member(a, key);
    const Json* right = member(b, key);
    return left != nullptr && right != nullptr && same_endpoint(*left, *right);
}

}  // namespace

Json build_learned_rule(const std::vector<MidiEndpoint>& buffer, const std::string& mode,
                        bool use_mod_as_source) {
    if (buffer.empty()) {
        return Json();
    }
    Json rule = Json::object();
    Json data = Json::object();
    if (buffer.size() == 1) {
        // A single control clones onto itself: the only target starts with the captured control's
        // own channel and number.
        const MidiEndpoint& control = buffer.front();
        rule["type"] = "clone";
        data["input"] = endpoint_to_json(control);
        data["outputs"] = Json::array({rule_parts::target_json(control.chan, control.num)});
    } else {
        // Captures between the first and the last are dropped. With note 36 first and cc 7 last on
        // channel 0, the output is cc 7, or cc 36 when use_mod_as_source is set, whatever type the
        // modifier has.
        const MidiEndpoint& modifier = buffer.front();
        const MidiEndpoint& input = buffer.back();
        rule["type"] = "conditional";
        data["modifier"] = endpoint_to_json(modifier);
        data["input"] = endpoint_to_json(input);
        data["output"] = use_mod_as_source
                             ? endpoint_to_json(MidiEndpoint{"cc", modifier.chan, modifier.num})
                             : endpoint_to_json(input);
        data["chan_source"] = "modifier";
    }
    data["mode"] = mode;
    rule["data"] = std::move(data);
    return rule;
}

// Compares type and trigger only, so a rule that differs in mode or outputs still counts as a
// duplicate. A conditional rule's trigger is modifier plus input, a clone rule's its input alone.
bool is_duplicate_rule(const Json& rules, const Json& new_rule) {
    if (!rules.is_array()) {
        return false;
    }
    const auto new_type = get_string(new_rule, "type");
    if (!new_type || (*new_type != "conditional" && *new_type != "clone")) {
        return false;
    }
    const Json& new_data = or_null(get_object(new_rule, "data"));
    const bool conditional = *new_type == "conditional";
    for (const Json& rule : rules) {
        if (get_string(rule, "type") != new_type) {
            continue;
        }
        const Json& data = or_null(get_object(rule, "data"));
        if (conditional && !same_member(data, new_data, "modifier")) {
            continue;
        }
        if (same_member(data, new_data, "input")) {
            return true;
        }
    }
    return false;
}

// Order within each group is kept because earlier rules with the same trigger win; only the groups
// move, e.g. clone A, conditional B, clone C becomes B, A, C.
void order_conditional_first(Json& rules) {
    if (!rules.is_array()) {
        return;
    }
    auto& list = rules.get_ref<Json::array_t&>();
    std::stable_partition(list.begin(), list.end(),
                          [](const Json& rule) { return has_type(rule, "conditional"); });
}

void add_learned_rule(Json& document, Json rule) {
    Json* rules = rule_list(document);
    if (rules == nullptr) {
        document["rules"] = Json::array();
        rules = &document["rules"];
    }
    rules->push_back(std::move(rule));
    order_conditional_first(*rules);
}

}  // namespace ondrel
