// The player's command line: what to read, how to run it, and what to do
// instead of running (check the file, list the ports, print the version or
// the help).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ondrel::player {

// Exit statuses, as the help text states them.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_UNUSABLE = 1;   // the file cannot be read or used
inline constexpr int EXIT_BAD_USAGE = 2;  // the command line is wrong
// The MIDI library stopped answering: a service manager starts the player
// again (EX_TEMPFAIL).
inline constexpr int EXIT_LIBRARY_STUCK = 75;

enum class Action { Run, Check, ListPorts, Version, Help };

struct Options {
    Action action = Action::Run;
    // The settings file, read with migration as the window reads config.json;
    // or, when `preset` is set, a preset file read as it stands.
    std::string path = "config.json";
    bool preset = false;
    // Set by --mode: replaces the file's engine mode, also on every reload.
    std::optional<std::string> mode;
    std::string client_name = "Ondrel";
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is good
};

ParseResult parse_options(const std::vector<std::string>& args);

std::string usage_text();
std::string version_text();

}  // namespace ondrel::player
