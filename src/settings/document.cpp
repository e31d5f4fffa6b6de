// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/document.h"

#include <climits>

namespace ondrel {

// --- Typed readers -------------------------------------------------------

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    // The pointer leads into `object` itself, not to a copy. An ordered object keeps its members
    // in a vector, so adding or erasing a member can leave earlier pointers dangling; look the
    // member up again after such a change.
    return it == object.end() ? nullptr : &*it;
}

bool is_set(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value)
        return false;
    // Only emptiness or zero counts, not what a text says: the strings "0" and "false" are both
    // set, as is the array [0], while 0.0 and "" are not.
    switch (value->type()) {
        case Json::value_t::boolean:
            return value->get<bool>();
        case Json::value_t::number_integer:
            return value->get<Json::number_integer_t>() != 0;
        case Json::value_t::number_unsigned:
            return value->get<Json::number_unsigned_t>() != 0;
        case Json::value_t::number_float:
            return value->get<Json::number_float_t>() != 0.0;
        case Json::value_t::string:
            // Taking a reference avoids copying the string just to test its length.
            return !value->get_ref<const Json::string_t&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value->empty();
        case Json::value_t::binary:
            return !value->get_binary().empty();
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
    }
    return false;
}

std::optional<std::string> get_string(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<long long> get_int(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // as well. The parser stores non-negative integers as unsigned, so 9223372036854775808, one
    // above LLONG_MAX, arrives here and is refused; the signed branch would turn it into a
    // negative number.
    if (value->is_number_unsigned()) {
        auto number = value->get<Json::number_unsigned_t>();
        if (number > static_cast<Json::number_unsigned_t>(LLONG_MAX))
            return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value->is_number_integer())
        return value->get<Json::number_integer_t>();
    // Numbers stored as floating point end here even when they are whole: 5.0 gives nullopt, 5
    // gives 5.
    return std::nullopt;
}

const Json* get_object(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const Json* get_array(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_array() ? value : nullptr;
}

std::vector<std::string> get_string_list(const Json& object, std::string_view key) {
    std::vector<std::string> strings;
    if (const Json* array = get_array(object, key)) {
        for (const Json& element : *array) {
            // The order and any duplicates are kept: ["a", 5, "b", "a"] gives a, b, a. An absent
            // member and an empty array look the same to the caller.
            if (element.is_string())
                strings.push_back(element.get<std::string>());
        }
    }
    return strings;
}

Json endpoint_to_json(const MidiEndpoint& endpoint) {
    Json json = Json::object();
    json["type"] = endpoint.type;
    json["chan"] = endpoint.chan;
    json["num"] = endpoint.num;
    return json;
}

// --- Rules -----------------------------------------------------------------

const Json* rule_list(const Json& document) {
    return get_array(document, "rules");
}

Json* rule_list(Json& document) {
    // Repeats the lookup of the const overload because member() only hands out pointers to const,
    // and callers of this one edit the list in place. It never creates a missing list, so the
    // caller must handle null.
    if (!document.is_object())
        return nullptr;
    auto it = document.find("rules");
    return it != document.end() && it->is_array() ? &*it : nullptr;
}

// --- Port selections ---------------------------------------------------------

const char* ports_key(PortDirection direction) {
    return direction == PortDirection::Input ? "input_ports" : "output_ports";
}

std::vector<std::string> selected_inputs(const Json& document) {
    return get_string_list(document, ports_key(PortDirection::Input));
}

std::vector<std::string> selected_outputs(const Json& document) {
    std::vector<std::string> outputs = get_string_list(document, ports_key(PortDirection::Output));
    // Judged on the strings that were read, not on whether the member exists: an absent
    // "output_ports", an empty list and a list such as [5] all lead to the single-port member. One
    // usable name in the list is enough to ignore it.
    if (outputs.empty()) {
        const auto legacy = get_string(document, "output_port");
        if (legacy && !legacy->empty())
            outputs = {*legacy};
    }
    return outputs;
}

std::vector<std::string> selected_ports(const Json& document, PortDirection direction) {
    return direction == PortDirection::Input ? selected_inputs(document)
                                             : selected_outputs(document);
}

// --- Engine mode -------------------------------------------------------------

std::string_view translation_mode_text(TranslationMode mode) {
    switch (mode) {
        case TranslationMode::MixMode:
            return "Mix Mode";
        case TranslationMode::RulesOnly:
            return "Rules Only";
        case TranslationMode::Transparent:
            return "Transparent";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Mix Mode";
}

std::optional<TranslationMode> translation_mode_from_text(std::string_view text) {
    for (TranslationMode mode : TRANSLATION_MODES) {
        // Compares against the text that would be written, so reading and writing cannot drift
        // apart. The match is case-sensitive: "mix mode" gives nullopt. A new mode must be added
        // to TRANSLATION_MODES too, or its text is never recognised.
        if (translation_mode_text(mode) == text)
            return mode;
    }
    return std::nullopt;
}

EngineFlags engine_flags(TranslationMode mode) {
    // The order follows the fields of EngineFlags, passthrough then full_passthrough: Mix Mode
    // gives {true, false}, Rules Only {false, false}, Transparent {true, true}.
    return {mode != TranslationMode::RulesOnly, mode == TranslationMode::Transparent};
}

EngineFlags engine_flags(std::string_view mode_text) {
    return engine_flags(translation_mode_from_text(mode_text).value_or(TranslationMode::MixMode));
}

// --- JACK period ---------------------------------------------------------------

PeriodSetting read_period(const Json& document) {
    PeriodSetting setting;
    // Fetched apart from the number below, because get_int gives nullopt both for an absent member
    // and for one of the wrong type, and only the latter is a problem to report.
    const Json* value = member(document, PERIOD_KEY);
    if (value == nullptr) {
        return setting;
    }
    const std::optional<long long> frames = get_int(document, PERIOD_KEY);
    for (const std::uint32_t allowed : PERIODS) {
        // Compared as signed 64-bit values, so a negative or very large number matches nothing
        // instead of wrapping round to an allowed one.
        if (frames && *frames == static_cast<long long>(allowed)) {
            setting.frames = allowed;
            return setting;
        }
    }
    // `frames` still holds the default here. dump() writes the value as JSON, so the text "128" is
    // reported with its quotes, which shows why it was refused although the number 128 is
    // accepted.
    setting.problem = std::string(PERIOD_KEY) + " " + value->dump();
    return setting;
}

std::string setting_warning(const std::string& file, const std::string& problem) {
    return "Warning: " + file + " has a setting that is not understood (" + problem +
           "); the default is used.";
}

}  // namespace ondrel
