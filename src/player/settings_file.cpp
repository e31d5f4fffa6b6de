// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/settings_file.h"

#include "settings/store.h"

#include <string_view>

namespace ondrel::player {

namespace {

// The JSON reader's reason without its code and with its place first:
// "[json.exception.parse_error.101] parse error at line 1, column 4: syntax
// error ..." reads "line 1, column 4: syntax error ...". The file layer's
// reasons and the store's own ("top level is array, not an object") stay as
// they are.
std::string plain_reason(const std::string& error) {
    constexpr std::string_view kCode = "[json.exception.";
    const std::size_t code_end = error.find("] ");
    if (error.rfind(kCode, 0) != 0 || code_end == std::string::npos) {
        return error;
    }
    std::string_view reason = std::string_view(error).substr(code_end + 2);
    constexpr std::string_view kParseError = "parse error";
    if (reason.rfind(kParseError, 0) == 0) {
        reason.remove_prefix(kParseError.size());
        // " at line L, column C: ..." (or " at byte B: ..."), or ": ..."
        constexpr std::string_view kAt = " at ";
        constexpr std::string_view kColon = ": ";
        if (reason.rfind(kAt, 0) == 0) {
            reason.remove_prefix(kAt.size());
        } else if (reason.rfind(kColon, 0) == 0) {
            reason.remove_prefix(kColon.size());
        }
    }
    return std::string(reason);
}

}  // namespace

SettingsRead read_settings(const Options& options) {
    SettingsRead read;
    ReadResult document = read_document(options.path);
    if (!document) {
        read.error = plain_reason(document.error);
        return read;
    }
    if (!options.preset) {
        read.migrated = migrate_document(*document);
    }
    read.settings.emplace(std::move(*document));
    if (options.mode) {
        read.settings->set_mode_text(*options.mode);
    }
    return read;
}

std::string load_error_line(const Options& options, const std::string& error) {
    return std::string(options.preset ? "Error loading preset " : "Error loading config ") +
           options.path + ": " + error;
}

std::string selection_problem(const Session& settings, const std::string& path) {
    const bool no_inputs = settings.selected(PortDirection::Input).empty();
    const bool no_outputs = settings.selected(PortDirection::Output).empty();
    if (!no_inputs && !no_outputs) {
        return {};
    }
    return "Error: " + path + " selects no MIDI " +
           (no_inputs && no_outputs ? "input and no MIDI output"
            : no_inputs             ? "input"
                                    : "output") +
           " port. Add the name of a port to " +
           (no_inputs && no_outputs ? "\"input_ports\" and of one to \"output_ports\""
            : no_inputs             ? "\"input_ports\""
                                    : "\"output_ports\"") +
           " (ondrel-player --list-ports shows the names).";
}

std::size_t rule_count(const Session& settings) {
    const Json* rules = settings.rules();
    return rules != nullptr ? rules->size() : 0;
}

}  // namespace ondrel::player
