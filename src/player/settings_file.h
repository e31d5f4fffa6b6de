// The file the player runs: read as the window reads it, its port
// selections, rules and engine mode taken as the window takes them, and the
// report of --check.
#pragma once

#include "player/options.h"
#include "settings/session.h"

#include <optional>
#include <string>
#include <vector>

namespace ondrel::player {

// config.json (or --config) is read and migrated like the window's settings
// file, a preset as it stands; --mode then replaces the engine mode. Prints
// what the store prints (the migration line); a failure is no document and
// the line "Error loading config|preset {path}: {error}" in *error.
std::optional<Session> read_settings(const Options& options, std::string* error);

// Empty when the file selects at least one input and one output port; else
// the one line that says what is missing.
std::string selection_problem(const Session& settings, const std::string& path);

// The number of rules the file lists (every element of "rules").
std::size_t rule_count(const Session& settings);

struct CheckReport {
    std::vector<std::string> lines;
    int status = EXIT_OK;
};
// The lines of --check for a file that was read: one per rule the engine
// would ignore or that holds a value out of range, what else the engine
// reads differently than written, and a last line with the verdict.
CheckReport check_settings(const Session& settings, const Options& options);

}  // namespace ondrel::player
