// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/rule_index.h"

#include <map>
#include <optional>
#include <tuple>

namespace ondrel::rules {

namespace {

// A channel or number as the rule holds it: present and in range, absent
// (-1, no complaint), or present but unusable (-1, and *invalid is set).
int read_ranged(const Json* object, const char* key, int max, bool* invalid) {
    // Absent and unusable both give -1; only the second is reported. With max 127, a missing "num"
    // gives -1 silently, while 128 gives -1 and sets the flag. The flag is set but not cleared
    // here, so one flag gathers the faults of a whole rule.
    if (object == nullptr || member(*object, key) == nullptr) {
        return -1;
    }
    std::optional<long long> value = get_int(*object, key);
    if (!value || *value < 0 || *value > max) {
        if (invalid != nullptr) {
            *invalid = true;
        }
        return -1;
    }
    return static_cast<int>(*value);
}

// The rule's mode as written; "pass" when it has none or it is no text.
std::string read_mode(const Json& data) {
    std::optional<std::string> text = get_string(data, "mode");
    return text ? *text : std::string(word(Mode::Pass));
}

// An unknown word gives no mode, which compares unequal to Fader, so such a rule is compiled as a
// non-fader rule.
bool is_fader(const std::string& mode) {
    return mode_from_word(mode) == Mode::Fader;
}

// Counting sort of (key, rule) pairs into one flat array: the rules of `key` lie in entries from
// offsets[key] up to, not including, offsets[key + 1]. For pairs (5,0), (9,1), (5,2), offsets[5]
// is 0, offsets[6] to offsets[9] are 2, offsets[10] is 3 and entries are 0, 2, 1. Keys must lie in
// 0 to kMatchKeys - 1, as they index without a check.
void build_index(KeyIndex& index, const std::vector<std::pair<int, std::uint32_t>>& pairs) {
    index.offsets.assign(kMatchKeys + 1, 0);
    for (const auto& [key, rule] : pairs) {
        ++index.offsets[key + 1];
    }
    for (int key = 0; key < kMatchKeys; ++key) {
        index.offsets[key + 1] += index.offsets[key];
    }
    index.entries.resize(pairs.size());
    // A copy of the start offsets to advance while filling; the index keeps its own unchanged.
    std::vector<std::uint32_t> fill(index.offsets.begin(), index.offsets.end() - 1);
    // Pairs arrive in rule order, so each key's list comes out ascending.
    for (const auto& [key, rule] : pairs) {
        index.entries[fill[key]++] = rule;
    }
}

// The optional members. A value that is present but not understood keeps
// the default and is named in *problems.
RuleOptions read_options(const Json& data, bool fader, std::string* problems) {
    // Encoder and step are read for fader rules only, takeover and toggle for the others; on the
    // wrong kind of rule they are passed over without a complaint. Range, curve and port apply to
    // both.
    RuleOptions options;
    const auto complain = [&](OptionMember option) {
        // To be called only for a member that is present: the stored value is dereferenced to
        // quote it as JSON after its key.
        const char* key = member_key(option);
        *problems +=
            (problems->empty() ? "" : ", ") + std::string(key) + " " + member(data, key)->dump();
    };
    const auto present = [&](OptionMember option) {
        return member(data, member_key(option)) != nullptr;
    };
    if (fader && present(OptionMember::Encoder)) {
        const std::optional<std::string> format =
            get_string(data, member_key(OptionMember::Encoder));
        const std::optional<Encoder> encoder =
            format ? encoder_from_word(*format) : std::optional<Encoder>();
        if (encoder) {
            options.encoder = *encoder;
        } else {
            complain(OptionMember::Encoder);
        }
    }
    if (fader && present(OptionMember::Step)) {
        const std::optional<long long> step = get_int(data, member_key(OptionMember::Step));
        if (step && *step >= 1 && *step <= 16) {
            options.step = static_cast<int>(*step);
        } else {
            complain(OptionMember::Step);
        }
    }
    if (!fader && present(OptionMember::Takeover)) {
        const std::optional<std::string> text =
            get_string(data, member_key(OptionMember::Takeover));
        const std::optional<Takeover> takeover =
            text ? takeover_from_word(*text) : std::optional<Takeover>();
        if (takeover) {
            options.pickup = *takeover == Takeover::Pickup;
        } else {
            complain(OptionMember::Takeover);
        }
    }
    if (present(OptionMember::Range)) {
        if (!read_range(*member(data, member_key(OptionMember::Range)), &options.shape)) {
            complain(OptionMember::Range);
        }
    }
    if (present(OptionMember::Curve)) {
        const std::optional<std::string> text = get_string(data, member_key(OptionMember::Curve));
        const std::optional<Curve> curve = text ? curve_from_word(*text) : std::optional<Curve>();
        if (curve) {
            options.shape.curve = *curve;
        } else {
            complain(OptionMember::Curve);
        }
    }
    if (!fader && present(OptionMember::Toggle)) {
        const Json* toggle = member(data, member_key(OptionMember::Toggle));
        if (toggle->is_boolean()) {
            options.toggle = toggle->get<bool>();
        } else {
            complain(OptionMember::Toggle);
        }
    }
    if (present(OptionMember::Port)) {
        const std::optional<std::string> port = get_string(data, member_key(OptionMember::Port));
        if (port) {
            options.port = *port;
        } else {
            complain(OptionMember::Port);
        }
    }
    return options;
}

// Toggle states by output place: (kind, channel, number).
using ToggleSlots = std::map<std::tuple<int, int, int>, std::int32_t>;

// The table and the toggle state of one output place of a rule, whose
// channel or number -1 is the input's. A 14-bit input's kind and number are
// no message's, so its outputs get them here.
void shape_output(OutputShape& shape, const Endpoint& input, const RuleOptions& options, int chan,
                  int& num, ToggleSlots& slots) {
    // `num` is a reference into the rule, so the input's number filled in here is what the
    // compiled rule keeps. `chan` is a copy: a -1 stays in the rule and stands for the input's
    // channel.
    if (is_wide(input.type)) {
        if (shape.type == Endpoint::Type::Untested) {
            shape.type = input.type;
        }
        if (num < 0) {
            num = input.num;
        }
    }
    // A 7-bit input leaves shape.type untouched; only this local type falls back to the input's,
    // to choose between the 7-bit and the 14-bit output scale.
    const Endpoint::Type type = shape.type == Endpoint::Type::Untested ? input.type : shape.type;
    const int out_full = is_wide(type) ? kFull14 : kFull7;
    shape.table = shape_table(options.shape, input.full_scale(), out_full);
    shape.ends = out_span(options.shape, out_full);
    if (options.toggle &&
        (input.type == Endpoint::Type::Cc || input.type == Endpoint::Type::Note)) {
        // Missing channel and number are resolved to the input's first, so that two rules reaching
        // the same output by different spelling share one toggle state.
        const auto place = std::make_tuple(static_cast<int>(type), chan >= 0 ? chan : input.chan,
                                           num >= 0 ? num : input.num);
        // size() is read before the insertion, so new places get 0, 1, 2 and so on; a place seen
        // before returns its old slot and the size passed is ignored.
        shape.toggle_slot =
            slots.try_emplace(place, static_cast<std::int32_t>(slots.size())).first->second;
    }
}

void shape_outputs(ConditionalRule& rule, ToggleSlots& slots) {
    shape_output(rule.shape, rule.input, rule.options, rule.out_chan, rule.out_num, slots);
}

void shape_outputs(CloneRule& rule, ToggleSlots& slots) {
    for (CloneTarget& target : rule.outputs) {
        shape_output(target.shape, rule.input, rule.options, target.chan, target.num, slots);
    }
}

// Reads a compiled rule's optional members, numbers it among the rules and
// works out how its outputs shape the value.
template <class Rule>
void add_options(Rule& rule, const Json& data, std::int32_t id, std::string* problems,
                 ToggleSlots& slots, CompiledRules& out) {
    // Needs rule.fader, rule.input and the outputs already filled by read_conditional() or
    // read_clone(); the options must be read before shape_outputs() uses them.
    rule.options = read_options(data, rule.fader, problems);
    rule.options.id = id;
    out.port_scoped = out.port_scoped || !rule.options.port.empty();
    shape_outputs(rule, slots);
    const Endpoint& input = rule.input;
    // One bit per 14-bit controller, one word per channel: channel 2, number 7 sets bit 7 of
    // cc14_inputs[2]. The shift stays below 32 because number_max() limits cc14 numbers to 31;
    // complete() is tested first because a channel or number of -1 must neither index nor shift.
    if (input.complete() && input.type == Endpoint::Type::Cc14) {
        out.cc14_inputs[static_cast<std::size_t>(input.chan)] |= 1U << input.num;
    } else if (input.complete() && input.type == Endpoint::Type::Nrpn) {
        out.nrpn_inputs = static_cast<std::uint16_t>(out.nrpn_inputs | (1U << input.chan));
    }
}

void join_problems(std::string& problems, const std::string& more) {
    // Adds a comma only between two non-empty texts, so either side may be empty.
    problems += (problems.empty() || more.empty() ? "" : ", ") + more;
}

// Everything of a rule's optional members not understood, its targets' kinds
// last.
std::string option_problems(const Json& data, bool fader, const std::string& type_problems) {
    std::string problems;
    read_options(data, fader, &problems);
    join_problems(problems, type_problems);
    return problems;
}

std::string options_warning(std::size_t position, const std::string& problems) {
    return "Warning: Rule " + std::to_string(position) + " has a setting that is not understood (" +
           problems + "); the default is used.";
}

// cc14 stops at 31 because its second half is controller num + 32 (see Endpoint::keys()); an nrpn
// number is itself 14 bits wide.
int number_max(Endpoint::Type type) {
    switch (type) {
        case Endpoint::Type::Cc14:
            return 31;
        case Endpoint::Type::Nrpn:
            return kFull14;
        default:
            return 127;
    }
}

// An output's number as its kind numbers it; pitch bend has none.
int read_output_num(const Json* output, Endpoint::Type type, bool* invalid) {
    // A "num" stored with a pitch bend is not even looked at, so it is not reported either; the 0
    // agrees with the number that message_key() uses for bends.
    return type == Endpoint::Type::PitchBend
               ? 0
               : read_ranged(output, "num", number_max(type), invalid);
}

// The kind a clone target names; one that names none, or names one not
// understood, is the input's (the latter named in *problems when given).
Endpoint::Type read_target_type(const Json* target, std::string* problems) {
    if (target == nullptr || member(*target, "type") == nullptr) {
        return Endpoint::Type::Untested;
    }
    const Endpoint::Type type = endpoint_type(get_string(*target, "type"));
    if (type == Endpoint::Type::Untested && problems != nullptr) {
        *problems += (problems->empty() ? "" : ", ") + std::string("type ") +
                     member(*target, "type")->dump();
    }
    return type;
}

ConditionalRule read_conditional(const Json& data, bool* invalid) {
    ConditionalRule rule;
    rule.modifier = read_endpoint(get_object(data, "modifier"), invalid);
    rule.input = read_endpoint(get_object(data, "input"), invalid);
    const Json* output = get_object(data, "output");
    const int output_chan = read_ranged(output, "chan", 15, invalid);
    // A conditional output has always carried a type that the input's
    // overrides ("cc" on a learned note rule); only the 14-bit kinds, and
    // any kind after a 14-bit input, which no file had before, are taken
    // from it.
    const Endpoint::Type out_type =
        output != nullptr ? endpoint_type(get_string(*output, "type")) : Endpoint::Type::Untested;
    if (is_wide(out_type) || is_wide(rule.input.type)) {
        rule.shape.type = out_type;
    }
    // Read after the type, which sets the range: 300 is accepted for an "nrpn" output, but for
    // "cc" it gives -1 and sets the flag.
    rule.out_num = read_output_num(output, rule.shape.type, invalid);

    // Absent means the modifier's channel; any other value, a null or a
    // number included, means the output's, like any unknown text.
    const Json* source_member = member(data, "chan_source");
    const std::string source = source_member == nullptr     ? "modifier"
                               : source_member->is_string() ? source_member->get<std::string>()
                                                            : "fixed";
    if (source == "modifier") {
        rule.out_chan = rule.modifier.chan;
    } else if (source == "input") {
        rule.out_chan = rule.input.chan;
    } else {
        rule.out_chan = output_chan;
    }
    rule.mode = read_mode(data);
    rule.fader = is_fader(rule.mode);
    // state_key() is -1 for a modifier that is incomplete or neither "cc" nor "note";
    // compile_rules() then leaves the rule out of the indexes.
    rule.modifier_key = rule.modifier.state_key();
    if (rule.input.type == Endpoint::Type::Note) {
        rule.input_key = rule.input.state_key();
    }
    return rule;
}

CloneRule read_clone(const Json& data, bool* invalid, std::string* problems = nullptr) {
    CloneRule rule;
    rule.input = read_endpoint(get_object(data, "input"), invalid);
    if (const Json* outputs = get_array(data, "outputs")) {
        rule.outputs.reserve(outputs->size());
        for (const Json& target : *outputs) {
            // A target that is no object has neither field: the copy keeps
            // the incoming channel and number.
            const Json* object = target.is_object() ? &target : nullptr;
            CloneTarget out;
            out.shape.type = read_target_type(object, problems);
            out.chan = read_ranged(object, "chan", 15, invalid);
            out.num = read_output_num(object, out.shape.type, invalid);
            // Every element gets a target, even one that is no object, so the compiled outputs
            // keep the file's count and order.
            rule.outputs.push_back(std::move(out));
        }
    }
    rule.fader = is_fader(read_mode(data));
    return rule;
}

// What the engine reads of a rule before its data: whether it is conditional,
// and its data (an empty object when it has none); nullopt for a rule whose
// type is neither "conditional" nor "clone", which the engine skips.
struct RuleHead {
    bool conditional;
    const Json& data;
};
std::optional<RuleHead> rule_head(const Json& rule) {
    // Static, because RuleHead holds a reference that outlives this call; otherwise it refers into
    // `rule`, which must live as long as the head is used.
    static const Json empty = Json::object();
    const std::optional<std::string> type = get_string(rule, "type");
    if (!type || (*type != "conditional" && *type != "clone")) {
        return std::nullopt;
    }
    const Json* data = get_object(rule, "data");
    return RuleHead{*type == "conditional", data != nullptr ? *data : empty};
}

std::string range_warning(std::size_t position) {
    return "Warning: Rule " + std::to_string(position) +
           " has a channel or number out of range (channels 0-15, numbers 0-127); that value "
           "is ignored.";
}

std::string ignored(std::size_t position, const std::string& why) {
    return "Rule " + std::to_string(position) + " is ignored: " + why;
}

}  // namespace

// Turns a message into the key under which compile_rules() filed the rules, or -1 for kinds no
// rule can match. Note on and note off share a key, so a rule sees both. Masking keeps the channel
// within 0-15 and the number within 0-127, whatever the message holds.
int message_key(const MidiMessage& message) {
    switch (message.kind) {
        case MidiKind::ControlChange:
            return match_key(kClassCc, message.channel & 0x0F, message.number & 0x7F);
        case MidiKind::NoteOn:
        case MidiKind::NoteOff:
            return match_key(kClassNote, message.channel & 0x0F, message.number & 0x7F);
        case MidiKind::PolyPressure:
            return match_key(kClassPoly, message.channel & 0x0F, message.number & 0x7F);
        case MidiKind::PitchBend:
            return match_key(kClassBend, message.channel & 0x0F, 0);
        default:
            return -1;
    }
}

// The key of a control whose held state can be followed: a plain cc or note. An endpoint of
// another kind or without a type gives -1, even where keys() gives several.
int Endpoint::state_key() const {
    if (!complete()) {
        return -1;
    }
    switch (type) {
        case Type::Cc:
            return match_key(kClassCc, chan, num);
        case Type::Note:
            return match_key(kClassNote, chan, num);
        default:
            break;
    }
    return -1;
}

// Lists the message keys that reach this endpoint; empty when it is incomplete, so a rule with
// such an input is filed nowhere. cc14 number 7 gives controllers 7 and 39, the two halves of its
// value.
std::vector<int> Endpoint::keys() const {
    if (!complete()) {
        return {};
    }
    switch (type) {
        case Type::Cc:
            return {match_key(kClassCc, chan, num)};
        case Type::Note:
            return {match_key(kClassNote, chan, num)};
        case Type::Cc14:
            return {match_key(kClassCc, chan, num), match_key(kClassCc, chan, num + 32)};
        case Type::Nrpn:
            // The data entry controls; the parameter is chosen before them.
            return {match_key(kClassCc, chan, 6), match_key(kClassCc, chan, 38)};
        case Type::PitchBend:
            return {match_key(kClassBend, chan, 0)};
        case Type::Untested:
            break;
    }
    // Without a type the endpoint answers to cc, note and poly pressure of that number; a typed
    // note leaves poly pressure out.
    return {match_key(kClassCc, chan, num), match_key(kClassNote, chan, num),
            match_key(kClassPoly, chan, num)};
}

bool Endpoint::matches(const MidiMessage& message) const {
    const int key = message_key(message);
    if (key < 0 || !complete()) {
        return false;
    }
    for (int k : keys()) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

int Endpoint::full_scale() const {
    return is_wide(type) ? kFull14 : kFull7;
}

Endpoint::Type endpoint_type(const std::optional<std::string>& text) {
    static constexpr std::pair<const char*, Endpoint::Type> TYPES[] = {
        {"cc", Endpoint::Type::Cc},
        {"note", Endpoint::Type::Note},
        {"cc14", Endpoint::Type::Cc14},
        {"nrpn", Endpoint::Type::Nrpn},
        {"pitchbend", Endpoint::Type::PitchBend},
    };
    // A missing type and an unknown one both end as Untested; matching is exact, so "CC" is
    // unknown.
    for (const auto& [word, type] : TYPES) {
        if (text && *text == word) {
            return type;
        }
    }
    return Endpoint::Type::Untested;
}

bool is_wide(Endpoint::Type type) {
    return type == Endpoint::Type::Cc14 || type == Endpoint::Type::Nrpn ||
           type == Endpoint::Type::PitchBend;
}

Endpoint read_endpoint(const Json* object, bool* invalid) {
    Endpoint endpoint;
    if (object == nullptr || !object->is_object()) {
        return endpoint;
    }
    endpoint.type = endpoint_type(get_string(*object, "type"));
    endpoint.chan = read_ranged(object, "chan", 15, invalid);
    endpoint.num = read_output_num(object, endpoint.type, invalid);
    return endpoint;
}

CompiledRules compile_rules(const Json& rules) {
    CompiledRules out;
    std::vector<std::pair<int, std::uint32_t>> by_input;
    std::vector<std::pair<int, std::uint32_t>> by_modifier;
    std::vector<std::pair<int, std::uint32_t>> clone_by_input;
    out.swallows.assign(kMatchKeys, 0);
    // -1 means no clone rule, since 0 is a valid index.
    out.first_clone.assign(kMatchKeys, -1);

    if (!rules.is_array()) {
        // Even without rules the offsets are filled, so a lookup by key finds an empty range
        // rather than an empty vector.
        build_index(out.by_input, by_input);
        build_index(out.by_modifier, by_modifier);
        build_index(out.clone_by_input, clone_by_input);
        return out;
    }
    ToggleSlots slots;
    std::size_t position = 0;
    for (const Json& rule : rules) {
        // Counted before the skip, so warnings number the rules as the file lists them, from 1;
        // rule_id below starts at 0 and skips ignored rules. For clone, unknown, conditional the
        // compiled positions are 1 and 3, the ids 0 and 1.
        ++position;
        const std::optional<RuleHead> head = rule_head(rule);
        if (!head) {
            continue;
        }
        bool invalid = false;
        std::string problems;
        const auto rule_id = static_cast<std::int32_t>(out.conditional.size() + out.clone.size());
        if (head->conditional) {
            ConditionalRule compiled = read_conditional(head->data, &invalid);
            add_options(compiled, head->data, rule_id, &problems, slots, out);
            const auto index = static_cast<std::uint32_t>(out.conditional.size());
            for (int key : compiled.modifier.keys()) {
                out.swallows[key] = 1;
            }
            // A modifier that can never be held keeps the rule from ever
            // applying; it still swallows the modifier's messages above.
            if (compiled.modifier_key >= 0) {
                for (int key : compiled.input.keys()) {
                    by_input.emplace_back(key, index);
                }
                // Fader rules, and inputs other than a complete endpoint of type "note", are left
                // out of by_modifier.
                if (!compiled.fader && compiled.input_key >= 0) {
                    by_modifier.emplace_back(compiled.modifier_key, index);
                }
            }
            out.conditional.push_back(std::move(compiled));
        } else {
            std::string type_problems;
            CloneRule compiled = read_clone(head->data, &invalid, &type_problems);
            add_options(compiled, head->data, rule_id, &problems, slots, out);
            join_problems(problems, type_problems);
            const auto index = static_cast<std::int32_t>(out.clone.size());
            for (int key : compiled.input.keys()) {
                // The first rule in file order keeps the key; later ones are still listed in
                // clone_by_input.
                if (out.first_clone[key] < 0) {
                    out.first_clone[key] = index;
                }
                clone_by_input.emplace_back(key, static_cast<std::uint32_t>(index));
            }
            out.clone.push_back(std::move(compiled));
        }
        // A rule with both kinds of trouble gets two warnings and its text twice, so that each
        // entry of warnings has its rule at the same place in invalid_rules.
        if (invalid) {
            out.warnings.push_back(range_warning(position));
            out.invalid_rules.push_back(rule.dump());
        }
        if (!problems.empty()) {
            out.warnings.push_back(options_warning(position, problems));
            out.invalid_rules.push_back(rule.dump());
        }
    }
    build_index(out.by_input, by_input);
    build_index(out.by_modifier, by_modifier);
    build_index(out.clone_by_input, clone_by_input);
    out.toggle_slots = static_cast<std::int32_t>(slots.size());
    return out;
}

// Signed step of a relative control in the hybrid reading: 1 to 7 are positive steps as they
// stand, 8 to 63 count down from 64, 65 to 120 count up from 64, and 121 to 127 are each one step
// down. So 3 gives 3, 60 gives -4, 66 gives 2 and 127 gives -1; 0 and 64 are no movement.
int fader_delta(int value) {
    if (value == 64 || value == 0) {
        return 0;
    }
    if (value > 64) {
        return value > 120 ? -1 : value - 64;
    }
    if (value < 8) {
        return value;
    }
    return value - 64;
}

// Reads each rule with the same functions as compile_rules(), so the report follows what is
// compiled, and gives at most one fault a rule: a reason it is ignored first, then a range fault,
// then the options. The last field of a fault is true when the rule is ignored.
std::vector<RuleFault> rule_faults(const Json& rules) {
    std::vector<RuleFault> faults;
    if (!rules.is_array()) {
        return faults;
    }
    // The first rule of each kind that answers to a trigger: a later one with
    // the same trigger is never reached (conditional rules act on the first
    // match, clone rules are found by their input's first rule).
    std::map<std::tuple<int, std::vector<int>, bool>, std::size_t> first_conditional;
    // 0 can mean none because positions start at 1.
    std::vector<std::size_t> first_clone(kMatchKeys, 0);
    std::size_t position = 0;
    for (const Json& rule : rules) {
        ++position;
        const std::optional<RuleHead> head = rule_head(rule);
        if (!head) {
            faults.push_back({position,
                              ignored(position,
                                      "its type is neither \"conditional\" nor \"clone\"."),
                              true});
            continue;
        }
        bool invalid = false;
        std::string why;
        std::string type_problems;
        bool fader = false;
        if (head->conditional) {
            const ConditionalRule compiled = read_conditional(head->data, &invalid);
            fader = compiled.fader;
            const std::vector<int> inputs = compiled.input.keys();
            // Tested before the trigger is recorded, so a rule that can never apply does not count
            // as the first of its trigger and make a later one look unreachable.
            if (compiled.modifier_key < 0) {
                why =
                    "its modifier names no control (type \"cc\" or \"note\", chan 0-15, "
                    "num 0-127).";
            } else if (inputs.empty()) {
                why = "its input names no control (chan 0-15, num 0-127).";
            } else {
                // The fader flag is part of the trigger: a fader and a pass rule with the same
                // modifier and input do not shut each other out.
                const auto [first, added] = first_conditional.try_emplace(
                    {compiled.modifier_key, inputs, compiled.fader}, position);
                if (!added) {
                    why = "rule " + std::to_string(first->second) +
                          " has the same modifier and input and acts first.";
                }
            }
        } else {
            const CloneRule compiled = read_clone(head->data, &invalid, &type_problems);
            fader = compiled.fader;
            const std::vector<int> inputs = compiled.input.keys();
            bool reached = false;
            for (int key : inputs) {
                // One new key is enough to be reached: after a clone of cc 7, a cc14 input 7 on
                // the same channel still gets controller 39 for itself.
                if (first_clone[key] == 0) {
                    first_clone[key] = position;
                    reached = true;
                }
            }
            if (inputs.empty()) {
                why = "its input names no control (chan 0-15, num 0-127).";
            } else if (!reached) {
                // Each key already has a first rule here, so the front one names an earlier
                // position; the list is not empty, as tested above.
                why = "rule " + std::to_string(first_clone[inputs.front()]) +
                      " clones the same input first.";
            }
        }
        if (!why.empty()) {
            faults.push_back({position, ignored(position, why), true});
        } else if (invalid) {
            faults.push_back({position, range_warning(position), false});
        } else if (const std::string problems = option_problems(head->data, fader, type_problems);
                   !problems.empty()) {
            faults.push_back({position, options_warning(position, problems), false});
        }
    }
    return faults;
}

}  // namespace ondrel::rules

namespace ondrel::rules {

// The formats other than Hybrid are plain formulas around 64: value 65 gives -63 as two's
// complement, 1 as binary offset and -1 as sign bit. Values are expected in 0 to 127.
int encoder_delta(Encoder encoder, int value) {
    switch (encoder) {
        case Encoder::Hybrid:
            break;
        case Encoder::TwosComplement:
            return value < 64 ? value : value - 128;
        case Encoder::BinaryOffset:
            return value - 64;
        case Encoder::SignBit:
            return value < 64 ? value : -(value - 64);
    }
    return fader_delta(value);
}

}  // namespace ondrel::rules
