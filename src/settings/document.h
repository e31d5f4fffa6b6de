// The settings document's vocabulary: the generic ordered tree, the typed
// readers that everyone who reads rules shares, and the endpoint record.
// Nothing here touches a file. No Qt here.
#pragma once

#include "ondrel/version.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// The document is a generic ordered tree so that members this program does
// not know survive a load and a save in their place.
using ConfigDocument = nlohmann::ordered_json;
using Json = nlohmann::ordered_json;

// The version this program writes into documents it migrates.
inline constexpr const char* CONFIG_VERSION = ONDREL_VERSION;

// --- Typed readers -------------------------------------------------------
// A member of the wrong JSON type counts as absent: nothing that reads the
// document may crash on a hand-edited file.

// "Set": present and none of null, false, 0, "", [], {}.
bool is_set(const Json& object, std::string_view key);
// The member, or nullptr when absent or when `object` is no object.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> get_string(const Json& object, std::string_view key);
// Integers only (no fractions, no booleans, no strings).
std::optional<long long> get_int(const Json& object, std::string_view key);
const Json* get_object(const Json& object, std::string_view key);
const Json* get_array(const Json& object, std::string_view key);
// The string elements of an array member; non-strings are skipped.
std::vector<std::string> get_string_list(const Json& object, std::string_view key);

// One control on one channel: the shape of the learn capture and the key of
// the engine's modifier-state table.
struct MidiEndpoint {
    std::string type;  // "cc" or "note"
    int chan = 0;
    int num = 0;
    bool operator==(const MidiEndpoint&) const = default;
};
// {"type", "chan", "num"} in this order.
Json endpoint_to_json(const MidiEndpoint& endpoint);

}  // namespace ondrel
