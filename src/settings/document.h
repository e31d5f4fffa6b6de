// SPDX-License-Identifier: GPL-3.0-or-later
// The settings document's vocabulary: the generic ordered tree, the typed
// readers that everyone who reads rules shares, the endpoint record, and the
// members the window, the rules and the store all read: the rule list, the
// port selections and the engine mode. Nothing here touches a file. No Qt here.
#pragma once

#include "ondrel/version.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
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

// --- Rules -----------------------------------------------------------------

// The document's "rules" list; null when it has none (absent, or no list).
const Json* rule_list(const Json& document);
Json* rule_list(Json& document);

// --- Port selections ---------------------------------------------------------

enum class PortDirection { Input, Output };

// "input_ports" or "output_ports": the member that holds a side's selection.
const char* ports_key(PortDirection direction);

// The names in "input_ports".
std::vector<std::string> selected_inputs(const Json& document);
// The names in "output_ports"; when that gives none, documents of older
// versions name a single port in "output_port", used if it is a non-empty
// text. Inputs never had such a fallback.
std::vector<std::string> selected_outputs(const Json& document);
std::vector<std::string> selected_ports(const Json& document, PortDirection direction);

// --- Engine mode -------------------------------------------------------------

// What the engine does with a message that no rule takes.
enum class TranslationMode { MixMode, RulesOnly, Transparent };

// In the order the engine-mode box offers them.
inline constexpr std::array<TranslationMode, 3> TRANSLATION_MODES = {
    TranslationMode::MixMode, TranslationMode::RulesOnly, TranslationMode::Transparent};

// "Mix Mode", "Rules Only" or "Transparent": the text the document stores.
std::string_view translation_mode_text(TranslationMode mode);
// The mode a stored text names exactly; nullopt for any other text.
std::optional<TranslationMode> translation_mode_from_text(std::string_view text);

struct EngineFlags {
    bool passthrough = true;        // unmatched messages go out unchanged
    bool full_passthrough = false;  // every message goes out unchanged, rules or not
    bool operator==(const EngineFlags&) const = default;
};
EngineFlags engine_flags(TranslationMode mode);
// A text no mode has (a hand-edited file) runs as Mix Mode, and is kept as
// written by whoever holds it.
EngineFlags engine_flags(std::string_view mode_text);

// --- JACK period ---------------------------------------------------------------

// The top-level "period": the frames of one JACK period Ondrel asks a
// PipeWire graph for. Absent means the default; the document keeps it only
// where the user wrote it.
inline constexpr std::uint32_t DEFAULT_PERIOD = 128;
inline constexpr std::array<std::uint32_t, 6> PERIODS = {32, 64, 128, 256, 512, 1024};
inline constexpr const char* PERIOD_KEY = "period";

struct PeriodSetting {
    std::uint32_t frames = DEFAULT_PERIOD;
    // A value present but not understood, as "period 100" (the default is
    // used then); empty when absent or understood.
    std::string problem;
};
PeriodSetting read_period(const Json& document);
// "Warning: {file} has a setting that is not understood ({problem}); the
// default is used."
std::string setting_warning(const std::string& file, const std::string& problem);

}  // namespace ondrel
