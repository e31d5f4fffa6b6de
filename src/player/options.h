// SPDX-License-Identifier: GPL-3.0-or-later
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

// The weight of a line the player writes, in syslog's numbers (the journal
// reads them from a line's "<N>" opening). --log-level keeps the lines up to
// the one it names.
enum class Priority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

struct Options {
    Action action = Action::Run;
    // The settings file, read with migration as the window reads config.json;
    // or, when `preset` is set, a preset file read as it stands.
    std::string path = "config.json";
    bool preset = false;
    // Set by --mode: replaces the file's engine mode, also on every reload.
    std::optional<std::string> mode;
    std::string client_name = "Ondrel";
    // Set by --log-level: the least weighty lines written. Info leaves out
    // the line of each message translated; Debug adds them.
    Priority log_level = Priority::Info;
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is good
};

ParseResult parse_options(const std::vector<std::string>& args);

std::string usage_text();
std::string version_text();

}  // namespace ondrel::player
