// SPDX-License-Identifier: GPL-3.0-or-later
// The file the player runs: read as the window reads it, its port
// selections, rules and engine mode taken as the window takes them.
#pragma once

#include "player/options.h"
#include "settings/session.h"

#include <optional>
#include <string>

namespace ondrel::player {

struct SettingsRead {
    std::optional<Session> settings;
    // Without settings: why, as the file layer says it, a JSON error as
    // "line L, column C: {what the reader met}".
    std::string error;
    // An older config.json was upgraded as the window upgrades it; only in
    // memory, the player writes nothing.
    bool migrated = false;
};

// config.json (or --config) is read and migrated like the window's settings
// file, a preset as it stands; --mode then replaces the engine mode. Prints
// nothing.
SettingsRead read_settings(const Options& options);

// "Error loading config|preset {path}: {error}"
std::string load_error_line(const Options& options, const std::string& error);

// Empty when the file selects at least one input and one output port; else
// the one line that says what is missing and where to add it.
std::string selection_problem(const Session& settings, const std::string& path);

// The number of rules the file lists (every element of "rules").
std::size_t rule_count(const Session& settings);

}  // namespace ondrel::player
