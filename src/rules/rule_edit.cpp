// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/rule_edit.h"

#include "rules/rule_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace ondrel {

using rule_parts::has_type;
using rule_parts::or_null;
using rules::member_key;
using Option = rules::OptionMember;

// Trims blanks, takes off one sign, checks that only digits are left and then converts the
// magnitude unsigned, so that the smallest long long also parses. " -12 " gives -12; "+", "--5",
// "- 5" and "1.5" give nullopt.
std::optional<long long> parse_whole_number(std::string_view text) {
    // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 are
    // where char is signed.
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
    unsigned long long magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Digits alone can still overflow: from_chars then reports an error.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr unsigned long long max_positive = 9223372036854775807ULL;
    // The negative range reaches one further: 9223372036854775808 is accepted after a minus sign
    // and refused without one.
    if (magnitude > max_positive + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        // That one magnitude does not fit a positive long long, so it cannot be cast and negated
        // like the others.
        return magnitude == max_positive + 1 ? std::numeric_limits<long long>::min()
                                             : -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

namespace {

std::vector<RuleTarget> stored_targets(const Json& data) {
    std::vector<RuleTarget> targets;
    if (const Json* outputs = get_array(data, "outputs"); outputs != nullptr) {
        for (std::size_t i = 0; i < outputs->size(); ++i) {
            const Json& output = (*outputs)[i];
            // `i` counts every element, usable or not, so it stays the place that outputs_json()
            // looks up in the same array.
            targets.push_back(
                {get_int(output, "chan").value_or(0), get_int(output, "num").value_or(0), i});
        }
    }
    if (targets.empty()) {
        // Has no stored place, so outputs_json() writes it as a new object.
        targets.emplace_back();
    }
    return targets;
}

// Sets an output's type, channel and number; a pitch bend output takes a
// number only where it had one.
void write_output(Json& output, long long chan, long long num, const ShapeEdit& shape) {
    // The type goes first because it decides below whether a number is written; an output without
    // one is judged by the input's type.
    write_output_type(output, shape);
    output["chan"] = chan;
    const std::string type = get_string(output, "type").value_or(shape.input_type);
    if (has_number(type) || output.contains("num")) {
        output["num"] = num;
    }
}

// The targets as `outputs`: the stored object of a kept target with its
// other members where they were, {chan, num} for a new one.
Json outputs_json(const Json* stored, const std::vector<RuleTarget>& targets,
                  const ShapeEdit& shape) {
    Json outputs = Json::array();
    for (const RuleTarget& target : targets) {
        // A place past the end or a stored element that is no object falls back to this empty
        // object, as for a new target.
        Json output = Json::object();
        if (stored != nullptr && target.stored && *target.stored < stored->size() &&
            (*stored)[*target.stored].is_object()) {
            output = (*stored)[*target.stored];
        }
        write_output(output, target.chan, target.num, shape);
        outputs.push_back(std::move(output));
    }
    return outputs;
}

// A conditional rule's output: rebuilt as {chan, num}, unless it keeps a
// type of its own, which keeps the stored object with its members in place.
Json conditional_output(const Json* stored, const RuleEdit& edit, const ShapeEdit& shape) {
    Json output = Json::object();
    if (stored != nullptr) {
        // Works on a copy, so that the type after the edit, not the one before, decides whether
        // the stored members survive.
        Json kept = *stored;
        write_output_type(kept, shape);
        const std::string type = get_string(kept, "type").value_or(std::string());
        if (!type.empty() && type != shape.input_type) {
            output = std::move(kept);
        }
    }
    write_output(output, edit.chan, edit.num, shape);
    return output;
}

}  // namespace

RuleEdit initial_rule_edit(const Json& rule) {
    RuleEdit edit;
    const Json& data = or_null(get_object(rule, "data"));
    const bool clone = has_type(rule, "clone");
    edit.has_source = !clone;
    if (clone) {
        edit.targets = stored_targets(data);
    } else if (const Json* output = member(data, "output"); output != nullptr) {
        edit.chan = get_int(*output, "chan").value_or(0);
        edit.num = get_int(*output, "num").value_or(0);
    }
    const Json* source = member(data, "chan_source");
    if (source == nullptr) {
        // Absence and an unknown value differ for a clone rule: absent reads as "fixed", unknown
        // as "modifier".
        edit.chan_source = clone ? "fixed" : "modifier";
    } else if (source->is_string() &&
               (*source == "fixed" || *source == "modifier" || *source == "input")) {
        edit.chan_source = source->get<std::string>();
    } else {
        edit.chan_source = "modifier";
    }
    const auto word_in = [&data](const char* key) {
        return get_string(data, key).value_or(std::string());
    };
    edit.mode = rules::mode_from_word(word_in("mode")).value_or(rules::Mode::Pass);
    edit.encoder = rules::encoder_from_word(word_in(member_key(Option::Encoder)))
                       .value_or(rules::Encoder::Hybrid);
    const std::optional<long long> step = get_int(data, member_key(Option::Step));
    // Out of range falls back to 1 instead of being clamped: 16 stays 16, 17 becomes 1.
    edit.step = step && *step >= 1 && *step <= 16 ? *step : 1;
    edit.pickup =
        rules::takeover_from_word(word_in(member_key(Option::Takeover))) == rules::Takeover::Pickup;
    edit.port = word_in(member_key(Option::Port));
    edit.shape = initial_shape_edit(rule);
    return edit;
}

namespace {

// Writes `value` under `key`, or removes the member when `value` is the default.
void set_or_remove(Json& data, const char* key, const Json& value, bool is_default) {
    // Erasing a key that is absent does nothing, so a default leaves no trace.
    if (is_default) {
        data.erase(key);
    } else {
        data[key] = value;
    }
}

}  // namespace

// Goes through initial_rule_edit(), so a member with an unusable value, such as a step of 40,
// reads as its default and is not listed.
std::string advanced_summary(const Json& rule) {
    const Json& data = or_null(get_object(rule, "data"));
    if (!data.is_object()) {
        return {};
    }
    const RuleEdit edit = initial_rule_edit(rule);
    std::string out;
    const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
    for (const EncoderChoice& choice : ENCODER_CHOICES) {
        // Hybrid is in the choices too, but being the default it is not mentioned.
        if (edit.encoder != rules::Encoder::Hybrid && edit.encoder == choice.value) {
            add("Encoder format: " + std::string(choice.label));
        }
    }
    if (edit.step != 1) {
        add("Step: " + std::to_string(edit.step));
    }
    if (edit.pickup) {
        add("Pickup");
    }
    if (!edit.port.empty()) {
        add("Input port: " + edit.port);
    }
    return out;
}

void apply_rule_edit(Json& rule, const RuleEdit& edit) {
    if (!rule.is_object()) {
        return;
    }
    // Taken before anything is written: apply_shape_edit() at the end compares against it, and it
    // stands in for the shape when the edit carries none.
    const ShapeEdit before = initial_shape_edit(rule);
    const ShapeEdit shape = edit.shape.value_or(before);
    // operator[] adds a null member when the rule has no data; that and any other non-object is
    // replaced by an empty object.
    Json& data = rule["data"];
    if (!data.is_object()) {
        data = Json::object();
    }
    if (has_type(rule, "clone")) {
        // Built in full before the assignment, since outputs_json() reads kept targets from the
        // array that is about to be replaced.
        Json outputs = outputs_json(get_array(data, "outputs"), edit.targets, shape);
        data["outputs"] = std::move(outputs);
    } else {
        data["output"] = conditional_output(get_object(data, "output"), edit, shape);
        data["chan_source"] = edit.chan_source;
    }
    data["mode"] = rules::word(edit.mode);
    set_or_remove(data, member_key(Option::Encoder), rules::word(edit.encoder),
                  edit.encoder == rules::Encoder::Hybrid);
    set_or_remove(data, member_key(Option::Step), edit.step, edit.step == 1);
    set_or_remove(data, member_key(Option::Takeover), rules::word(rules::Takeover::Pickup),
                  !edit.pickup);
    set_or_remove(data, member_key(Option::Port), edit.port, edit.port.empty());
    apply_shape_edit(rule, before, shape);
}

}  // namespace ondrel
