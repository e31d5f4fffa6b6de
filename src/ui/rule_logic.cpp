/*
 * Reads, builds and changes mapping rules held as JSON objects with a "type" and a "data" member.
 * The helpers treat a missing or mistyped member as absent, so the public functions can chain
 * lookups and still give a row text or an edit for a damaged rule. Learning builds a rule from
 * captured endpoints, which can then be compared with the existing ones. Editing goes from
 * initial_rule_edit to apply_rule_edit; that function and order_conditional_first change their
 * argument in place, while the others only read.
 */
#include "ui/rule_logic.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace ondrel {

namespace {

// Rules come from hand-edited files and presets, so every read here checks
// the JSON type and answers "absent" instead of throwing.
const Json* find(const Json& object, const char* key) {
    // A value that is no object counts as one without members. The pointer returned below refers
    // into the argument and holds only while that stays alive and unchanged.
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_of(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

const Json& object_or_null(const Json& object, const char* key) {
    // Static, so that a reference to it can be returned. Lookups in it find nothing, which turns a
    // missing object into "?" texts further on. In the other case the result refers into the
    // argument, which therefore must not be a temporary.
    static const Json null_value;
    const Json* value = find(object, key);
    return value != nullptr && value->is_object() ? *value : null_value;
}

std::string upper(const std::string& text) {
    return QString::fromStdString(text).toUpper().toStdString();
}

// A whole number in decimal, or "?" for anything else (fractions, strings,
// booleans). Out-of-range numbers typed into the edit dialog show as stored.
std::string number_text(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return "?";
    }
    // Tested first because is_number_integer is also true for unsigned values:
    // 18446744073709551615 read as long long would come out as -1.
    if (value->is_number_unsigned()) {
        return std::to_string(value->get<unsigned long long>());
    }
    if (value->is_number_integer()) {
        return std::to_string(value->get<long long>());
    }
    return "?";
}

std::optional<long long> whole_number(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    // A stored 9223372036854775808 is one more than long long can hold; it counts as absent
    // instead of turning negative.
    if (value->is_number_unsigned() &&
        value->get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        return std::nullopt;
    }
    return value->get<long long>();
}

std::string type_text(const Json& object) {
    return upper(string_of(object, "type").value_or("?"));
}

// "CC 7 (Ch1)"
std::string endpoint_text(const Json& endpoint) {
    return type_text(endpoint) + " " + number_text(endpoint, "num") + " (Ch" +
           number_text(endpoint, "chan") + ")";
}

// Outputs of channel 0, number 7 and channel 1, number 8 give "Ch0:7, Ch1:8". An entry that is no
// object still takes its place, as "Ch?:?".
std::string targets_text(const Json& data) {
    const Json* outputs = find(data, "outputs");
    if (outputs == nullptr || !outputs->is_array() || outputs->empty()) {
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

// An absent chan_source reads as the modifier. A value other than "modifier" and "input" shows the
// output's own channel.
std::string source_text(const Json& data) {
    const Json* source = find(data, "chan_source");
    if (source == nullptr || (source->is_string() && *source == "modifier")) {
        return "Mod(Ch" + number_text(object_or_null(data, "modifier"), "chan") + ")";
    }
    if (source->is_string() && *source == "input") {
        return "Inp(Ch" + number_text(object_or_null(data, "input"), "chan") + ")";
    }
    return "Fix(Ch" + number_text(object_or_null(data, "output"), "chan") + ")";
}

bool is_type(const Json& rule, const char* type) {
    auto value = string_of(rule, "type");
    return value && *value == type;
}

// Equal `type`, `chan` and `num`, each present on both sides.
bool same_endpoint(const Json& a, const Json& b) {
    // A key missing on both sides is no match, so two incomplete endpoints are never equal.
    // Numbers compare by value: a 7 stored as signed equals a 7 stored as unsigned.
    for (const char* key : {"type", "chan", "num"}) {
        const Json* left = find(a, key);
        const Json* right = find(b, key);
        if (left == nullptr || right == nullptr || *left != *right) {
            return false;
        }
    }
    return true;
}

bool same_member(const Json& a, const Json& b, const char* key) {
    const Json* left = find(a, key);
    const Json* right = find(b, key);
    return left != nullptr && right != nullptr && same_endpoint(*left, *right);
}

Json target_json(long long chan, long long num) {
    Json json = Json::object();
    json["chan"] = chan;
    json["num"] = num;
    return json;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

// A conditional rule with modifier CC 1 on channel 0, input CC 7, output number 7 and source
// "modifier" gives "IF CC 1 (Ch0) AND CC 7 -> OUT 7 [Mod(Ch0)]". Types other than "clone" take
// this form as well, with "?" for what is absent.
RuleRow rule_row_texts(const Json& rule) {
    RuleRow row;
    row.type = type_text(rule);

    const Json& data = object_or_null(rule, "data");
    if (is_type(rule, "clone")) {
        row.mapping = endpoint_text(object_or_null(data, "input")) + " -> " + targets_text(data);
    } else {
        const Json& input = object_or_null(data, "input");
        row.mapping = "IF " + endpoint_text(object_or_null(data, "modifier")) + " AND " +
                      type_text(input) + " " + number_text(input, "num") + " -> OUT " +
                      number_text(object_or_null(data, "output"), "num") + " [" +
                      source_text(data) + "]";
    }

    // No mode means pass; a mode that is no string shows as "?", and an unknown string is shown in
    // capitals as it stands.
    const Json* mode = find(data, "mode");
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

// Looks for the phrase anywhere in the text, with matching case; other texts, an empty one
// included, mean "pass".
std::string learn_mode_from_text(std::string_view create_as) {
    return contains(create_as, "ENC to Fader") ? "fader" : "pass";
}

bool use_modifier_from_text(std::string_view output_id) {
    return contains(output_id, "Shift");
}

// The order of the buffer carries the meaning: the first endpoint is the modifier and the last is
// the input, and endpoints between them are ignored. A single endpoint becomes a clone rule that
// starts with itself as its only target. An empty buffer gives a null value, which the caller has
// to expect.
Json build_learned_rule(const std::vector<MidiEndpoint>& buffer, const std::string& mode,
                        bool use_mod_as_source) {
    if (buffer.empty()) {
        return Json();
    }
    Json rule = Json::object();
    Json data = Json::object();
    if (buffer.size() == 1) {
        const MidiEndpoint& control = buffer.front();
        rule["type"] = "clone";
        data["input"] = endpoint_to_json(control);
        data["outputs"] = Json::array({target_json(control.chan, control.num)});
    } else {
        const MidiEndpoint& modifier = buffer.front();
        const MidiEndpoint& input = buffer.back();
        rule["type"] = "conditional";
        data["modifier"] = endpoint_to_json(modifier);
        data["input"] = endpoint_to_json(input);
        // With modifier CC 1 on channel 0 and input CC 7 on channel 2, the output is CC 1 on
        // channel 0 if use_mod_as_source is set, else CC 7 on channel 2. In the first case the
        // type is "cc" whatever the modifier's type.
        data["output"] = use_mod_as_source
                             ? endpoint_to_json(MidiEndpoint{"cc", modifier.chan, modifier.num})
                             : endpoint_to_json(input);
        data["chan_source"] = "modifier";
    }
    data["mode"] = mode;
    rule["data"] = std::move(data);
    return rule;
}

// Two rules are duplicates when type and input agree and, for conditional rules, the modifier too.
// Output, mode and channel source are not compared, so a rule that differs only in its output
// number still counts as a duplicate.
bool is_duplicate_rule(const Json& rules, const Json& new_rule) {
    if (!rules.is_array()) {
        return false;
    }
    auto new_type = string_of(new_rule, "type");
    if (!new_type || (*new_type != "conditional" && *new_type != "clone")) {
        return false;
    }
    const Json& new_data = object_or_null(new_rule, "data");
    const bool conditional = *new_type == "conditional";
    for (const Json& rule : rules) {
        // new_type holds a value here, so a rule without a string type never equals it and is
        // skipped.
        if (string_of(rule, "type") != new_type) {
            continue;
        }
        const Json& data = object_or_null(rule, "data");
        if (conditional && !same_member(data, new_data, "modifier")) {
            continue;
        }
        if (same_member(data, new_data, "input")) {
            return true;
        }
    }
    return false;
}

void order_conditional_first(Json& rules) {
    if (!rules.is_array()) {
        return;
    }
    auto& list = rules.get_ref<Json::array_t&>();
    // Stable, so each group keeps its own order: clone A, conditional B, clone C, conditional D
    // becomes B, D, A, C. Indices and references into the list taken before the call may then mean
    // another rule.
    std::stable_partition(list.begin(), list.end(),
                          [](const Json& rule) { return is_type(rule, "conditional"); });
}

// Accepts blanks around the number and one sign: " -12 " gives -12, while "1.5", "+-3", "- 3" and
// blank text give nullopt.
std::optional<long long> parse_whole_number(std::string_view text) {
    // isspace is undefined for negative values, which a plain char can have for non-ASCII bytes,
    // hence the cast.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars alone would accept a second sign or stop at the first stray
    // character; a whole number is digits and nothing else.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Unsigned, because the magnitude of the smallest long long, 9223372036854775808, does not fit
    // the signed type.
    unsigned long long magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Only digits are left by now, so a failure here means more than 64 bits can hold.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr unsigned long long max_positive = 9223372036854775807ULL;
    // The negative side reaches one further: "-9223372036854775808" passes, the same digits
    // without the sign do not.
    if (magnitude > max_positive + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        // The smallest value is returned directly, since its magnitude cannot be converted to long
        // long and then negated.
        return magnitude == max_positive + 1 ? std::numeric_limits<long long>::min()
                                             : -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

RuleEdit initial_rule_edit(const Json& rule) {
    RuleEdit edit;
    const Json& data = object_or_null(rule, "data");
    const bool clone = is_type(rule, "clone");
    const Json* output = nullptr;
    // The first target stands for the whole clone rule, matching apply_rule_edit, which writes to
    // that place. If there is none, chan and num keep their RuleEdit defaults.
    if (clone) {
        const Json* outputs = find(data, "outputs");
        if (outputs != nullptr && outputs->is_array() && !outputs->empty()) {
            output = &outputs->front();
        }
    } else {
        output = find(data, "output");
    }
    if (output != nullptr) {
        edit.chan = whole_number(*output, "chan").value_or(0);
        edit.num = whole_number(*output, "num").value_or(0);
    }
    const Json* source = find(data, "chan_source");
    // An absent source depends on the rule's type, while an unrecognised one becomes "modifier"
    // for both types.
    if (source == nullptr) {
        edit.chan_source = clone ? "fixed" : "modifier";
    } else if (source->is_string() &&
               (*source == "fixed" || *source == "modifier" || *source == "input")) {
        edit.chan_source = source->get<std::string>();
    } else {
        edit.chan_source = "modifier";
    }
    const Json* mode = find(data, "mode");
    edit.mode = mode != nullptr && *mode == "fader" ? "fader" : "pass";
    return edit;
}

void apply_rule_edit(Json& rule, const RuleEdit& edit) {
    if (!rule.is_object()) {
        return;
    }
    // Creates the member if it is missing. Data that is no object is then replaced by an empty
    // one, so the writes below have an object to go to.
    Json& data = rule["data"];
    if (!data.is_object()) {
        data = Json::object();
    }
    if (is_type(rule, "clone")) {
        Json& outputs = data["outputs"];
        // Only the first target is replaced, so with targets 7, 8 and 9 an edit to 20 leaves 20, 8
        // and 9. The new object holds just chan and num; other members of the old target are
        // dropped.
        if (!outputs.is_array() || outputs.empty()) {
            outputs = Json::array({target_json(edit.chan, edit.num)});
        } else {
            outputs[0] = target_json(edit.chan, edit.num);
        }
    } else {
        // The output is replaced whole as well. chan_source is written for this kind of rule only;
        // a clone rule's stays as it was.
        data["output"] = target_json(edit.chan, edit.num);
        data["chan_source"] = edit.chan_source;
    }
    data["mode"] = edit.mode;
}

}  // namespace ondrel
