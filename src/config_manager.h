// The settings store: the settings document, its file, defaults, migration
// and presets, plus the small typed readers that everyone who reads rules
// shares. No Qt here.
#pragma once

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

inline constexpr const char* CONFIG_FILE = "config.json";
inline constexpr const char* CONFIG_VERSION = "1.7.0";

// A fresh copy of the default document on every call; the original never changes.
ConfigDocument DEFAULT_CONFIG();

// Outcome of a save: callers that must show a failure can, the rest ignore it.
struct SaveResult {
    bool ok = true;
    std::string error;  // the file layer's description when !ok
    explicit operator bool() const { return ok; }
};

// Every failure is printed as one line on standard output; none is thrown.
// Files are replaced atomically (a synced temporary file beside the target is
// renamed over it), so a failed save leaves the previous file whole.
//
// The one piece of state: when load_config finds a config.json it cannot
// load, the next save_config first copies that file to
// "config.json.unreadable-<YYYYmmdd-HHMMSS>[-<n>]" and prints
// "Kept unreadable config.json as <name>"; if the copy fails, that save fails
// too rather than overwrite the only copy. A later good load forgets it.
// Only the UI thread may call these.
ConfigDocument load_config();
SaveResult save_config(const ConfigDocument& config);
// Upgrades a document written by an older version, in place.
ConfigDocument& migrate_config(ConfigDocument& config);
std::optional<ConfigDocument> load_preset(const std::string& path);
SaveResult save_preset(const ConfigDocument& config, const std::string& path);

// The exact file text of a document: 4-space indent, ASCII only with
// lowercase \u escapes, no line end after the final brace.
std::string document_text(const ConfigDocument& config);

// Parses file bytes into a document. Falls back to Latin-1 when the bytes are
// not valid UTF-8, so a hand-edited file never loses its rules. Fails (with a
// description in *error) on invalid JSON, a top level that is no object, or
// nesting deeper than any settings document needs (512 levels).
std::optional<ConfigDocument> parse_document(std::string_view bytes, std::string* error);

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
