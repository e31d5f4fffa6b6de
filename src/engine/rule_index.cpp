/*
 * Turns the JSON rule list into lookup tables indexed by one integer key per message class,
 * channel and number. compile_rules reads conditional and clone rules in list order, turns their
 * endpoints into keys, and files each rule's index under them. message_key gives an incoming
 * message a key from the same space, so candidate rules are found by indexing instead of by
 * scanning the list. Unusable values become -1 and raise a per-rule flag, which ends as a warning.
 * fader_delta stands apart and turns a controller value into a signed step.
 */
#include "engine/rule_index.h"

#include <optional>

namespace ondrel::engine {

namespace {

// A channel or number as the rule holds it: present and in range, absent
// (-1, no complaint), or present but unusable (-1, and *invalid is set).
int read_ranged(const Json* object, const char* key, int max, bool* invalid) {
    // The flag is set on failure but never cleared, so one flag can gather the result of several
    // reads for the same rule.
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

std::string read_text(const Json& object, const char* key, const char* fallback) {
    std::optional<std::string> text = get_string(object, key);
    return text ? *text : std::string(fallback);
}

// Packs the pairs into one flat array: the rules of key k lie in entries from offsets[k] up to,
// not including, offsets[k + 1]. Keys must lie in 0 to kMatchKeys - 1, as nothing here checks
// them.
void build_index(KeyIndex& index, const std::vector<std::pair<int, std::uint32_t>>& pairs) {
    index.offsets.assign(kMatchKeys + 1, 0);
    for (const auto& [key, rule] : pairs) {
        // Counts go one slot up so that the running sum turns them into start positions. With two
        // rules on key 5 and one on key 7, offsets[5] is 0, offsets[6] and offsets[7] are 2, and
        // offsets[8] is 3.
        ++index.offsets[key + 1];
    }
    for (int key = 0; key < kMatchKeys; ++key) {
        index.offsets[key + 1] += index.offsets[key];
    }
    index.entries.resize(pairs.size());
    // A copy of the starts serves as write cursors, because advancing offsets itself would ruin
    // the ranges.
    std::vector<std::uint32_t> fill(index.offsets.begin(), index.offsets.end() - 1);
    // Pairs arrive in rule order, so each key's list comes out ascending.
    for (const auto& [key, rule] : pairs) {
        index.entries[fill[key]++] = rule;
    }
}

ConditionalRule read_conditional(const Json& data, bool* invalid) {
    ConditionalRule rule;
    rule.modifier = read_endpoint(get_object(data, "modifier"), invalid);
    rule.input = read_endpoint(get_object(data, "input"), invalid);
    const Json* output = get_object(data, "output");
    // Read even when chan_source picks another channel, so an out-of-range value is still
    // reported.
    const int output_chan = read_ranged(output, "chan", 15, invalid);
    rule.out_num = read_ranged(output, "num", 127, invalid);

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
    rule.mode = read_text(data, "mode", "pass");
    rule.fader = rule.mode == "fader";
    // Stays -1 for a modifier that is incomplete or has no tested type; compile_rules then files
    // the rule under no input.
    rule.modifier_key = rule.modifier.state_key();
    if (rule.input.type == Endpoint::Type::Note) {
        rule.input_key = rule.input.state_key();
    }
    return rule;
}

CloneRule read_clone(const Json& data, bool* invalid) {
    CloneRule rule;
    rule.input = read_endpoint(get_object(data, "input"), invalid);
    if (const Json* outputs = get_array(data, "outputs")) {
        rule.outputs.reserve(outputs->size());
        for (const Json& target : *outputs) {
            // A target that is no object has neither field: the copy keeps
            // the incoming channel and number.
            const Json* object = target.is_object() ? &target : nullptr;
            rule.outputs.push_back({read_ranged(object, "chan", 15, invalid),
                                    read_ranged(object, "num", 127, invalid)});
        }
    }
    rule.fader = read_text(data, "mode", "pass") == "fader";
    return rule;
}

}  // namespace

// Note on and note off share a key, so a release finds the same rules as its press. The masks keep
// channel and number inside the tables' range; -1 means no rule can match and must not be used as
// an index.
int message_key(const MidiMessage& message) {
    switch (message.kind) {
        case MidiKind::ControlChange:
            return match_key(kClassCc, message.channel & 0x0F, message.number & 0x7F);
        case MidiKind::NoteOn:
        case MidiKind::NoteOff:
            return match_key(kClassNote, message.channel & 0x0F, message.number & 0x7F);
        case MidiKind::PolyPressure:
            return match_key(kClassPoly, message.channel & 0x0F, message.number & 0x7F);
        default:
            return -1;
    }
}

int Endpoint::state_key() const {
    if (!complete()) {
        return -1;
    }
    switch (type) {
        case Type::Cc:
            return match_key(kClassCc, chan, num);
        case Type::Note:
            return match_key(kClassNote, chan, num);
        case Type::Untested:
            break;
    }
    return -1;
}

// An endpoint of untested type answers to three keys, one each for controller, note and poly
// pressure, whereas state_key() gives it none.
std::vector<int> Endpoint::keys() const {
    if (!complete()) {
        return {};
    }
    switch (type) {
        case Type::Cc:
            return {match_key(kClassCc, chan, num)};
        case Type::Note:
            return {match_key(kClassNote, chan, num)};
        case Type::Untested:
            break;
    }
    return {match_key(kClassCc, chan, num), match_key(kClassNote, chan, num),
            match_key(kClassPoly, chan, num)};
}

// Tests against keys(), the same list compile_rules files rules under, so both agree on what
// matches. Each call that gets that far builds a vector.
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

Endpoint read_endpoint(const Json* object, bool* invalid) {
    Endpoint endpoint;
    if (object == nullptr || !object->is_object()) {
        return endpoint;
    }
    std::optional<std::string> type = get_string(*object, "type");
    if (type && *type == "cc") {
        endpoint.type = Endpoint::Type::Cc;
    } else if (type && *type == "note") {
        endpoint.type = Endpoint::Type::Note;
    }
    endpoint.chan = read_ranged(object, "chan", 15, invalid);
    endpoint.num = read_ranged(object, "num", 127, invalid);
    return endpoint;
}

CompiledRules compile_rules(const Json& rules) {
    CompiledRules out;
    std::vector<std::pair<int, std::uint32_t>> by_input;
    std::vector<std::pair<int, std::uint32_t>> by_modifier;
    out.swallows.assign(kMatchKeys, 0);
    out.first_clone.assign(kMatchKeys, -1);

    if (!rules.is_array()) {
        // The empty indexes are still built, so offsets has its full length and lookups need no
        // special case.
        build_index(out.by_input, by_input);
        build_index(out.by_modifier, by_modifier);
        return out;
    }
    const Json empty = Json::object();
    std::size_t position = 0;
    for (const Json& rule : rules) {
        // Counts skipped entries too, so the warning gives the 1-based place in the list, not the
        // index in conditional or clone.
        ++position;
        const std::optional<std::string> type = get_string(rule, "type");
        if (!type || (*type != "conditional" && *type != "clone")) {
            continue;
        }
        const Json* data_member = get_object(rule, "data");
        const Json& data = data_member != nullptr ? *data_member : empty;
        bool invalid = false;
        if (*type == "conditional") {
            ConditionalRule compiled = read_conditional(data, &invalid);
            // Taken before the push at the end of the branch, so it is the place this rule will
            // have.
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
                // Only non-fader rules with a note input are listed by modifier as well.
                if (!compiled.fader && compiled.input_key >= 0) {
                    by_modifier.emplace_back(compiled.modifier_key, index);
                }
            }
            out.conditional.push_back(std::move(compiled));
        } else {
            CloneRule compiled = read_clone(data, &invalid);
            const auto index = static_cast<std::int32_t>(out.clone.size());
            for (int key : compiled.input.keys()) {
                // The earliest clone rule in the list keeps the key; later ones on the same key do
                // not replace it.
                if (out.first_clone[key] < 0) {
                    out.first_clone[key] = index;
                }
            }
            out.clone.push_back(std::move(compiled));
        }
        if (invalid) {
            out.warnings.push_back("Warning: Rule " + std::to_string(position) +
                                   " has a channel or number out of range (channels 0-15, "
                                   "numbers 0-127); that value is ignored.");
            out.invalid_rules.push_back(rule.dump());
        }
    }
    build_index(out.by_input, by_input);
    build_index(out.by_modifier, by_modifier);
    return out;
}

// Values 1 to 7 are steps up as they stand, and 121 to 127 all give -1. Between them the value is
// an offset from 64: 66 gives 2, 62 gives -2, 8 gives -56 and 120 gives 56.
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

}  // namespace ondrel::engine
