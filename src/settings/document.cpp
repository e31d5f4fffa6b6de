#include "settings/document.h"

namespace ondrel {

// --- Typed readers -------------------------------------------------------

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_set(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value)
        return false;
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
    if (value->is_number_unsigned()) {
        auto number = value->get<Json::number_unsigned_t>();
        if (number > static_cast<Json::number_unsigned_t>(LLONG_MAX))
            return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value->is_number_integer())
        return value->get<Json::number_integer_t>();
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

}  // namespace ondrel
