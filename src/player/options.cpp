// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/options.h"

#include "settings/document.h"

#include <functional>
#include <map>

namespace ondrel::player {

namespace {

// The options that take a value, and where each puts it.
using Setter = std::function<std::string(Options&, const std::string&)>;

// Returns an empty string on success, otherwise a phrase that parse_options puts after the
// option's name, as in "--config needs a file path". On failure the options keep their former path
// and preset flag.
std::string set_file(Options& options, const std::string& value, bool preset) {
    if (value.empty()) {
        return "needs a file path";
    }
    options.path = value;
    options.preset = preset;
    return {};
}

// The words match exactly, so "Info" is not found.
const std::map<std::string, Priority>& level_words() {
    static const std::map<std::string, Priority> words = {
        {"error", Priority::Error},
        {"warning", Priority::Warning},
        {"info", Priority::Info},
        {"debug", Priority::Debug},
    };
    return words;
}

// Each setter keeps the contract of set_file: it changes the options and returns an empty string,
// or leaves them alone and returns the rest of an error sentence. A new entry is accepted by
// parse_options at once, but usage_text has to be extended by hand.
const std::map<std::string, Setter>& valued_options() {
    static const std::map<std::string, Setter> table = {
        {"--config",
         [](Options& o, const std::string& v) { return set_file(o, v, false); }},
        {"--preset", [](Options& o, const std::string& v) { return set_file(o, v, true); }},
        {"--mode",
         [](Options& o, const std::string& v) -> std::string {
             // An unknown mode stops the command line here, while the same word inside a settings
             // file only draws a warning from check_settings.
             if (!translation_mode_from_text(v)) {
                 return "takes \"Mix Mode\", \"Rules Only\" or \"Transparent\", not \"" + v + "\"";
             }
             o.mode = v;
             return {};
         }},
        {"--log-level",
         [](Options& o, const std::string& v) -> std::string {
             // Both calls return the same static map, which is what makes comparing the two
             // iterators valid.
             const auto level = level_words().find(v);
             if (level == level_words().end()) {
                 return "takes \"error\", \"warning\", \"info\" or \"debug\", not \"" + v +
                        "\"";
             }
             o.log_level = level->second;
             return {};
         }},
        {"--client-name",
         [](Options& o, const std::string& v) -> std::string {
             // Both "--client-name=" and an empty following argument arrive here as an empty
             // string.
             if (v.empty()) {
                 return "needs a name";
             }
             o.client_name = v;
             return {};
         }},
    };
    return table;
}

// These options take no value. Action::Run has no entry because it is the default, and
// parse_options reads any other action as a sign that one was already given.
const std::map<std::string, Action>& action_options() {
    static const std::map<std::string, Action> table = {
        {"--check", Action::Check},
        {"--list-ports", Action::ListPorts},
        {"--version", Action::Version},
        {"--help", Action::Help},
    };
    return table;
}

}  // namespace

// Reads the arguments once from left to right and stops at the first error. The result then still
// carries the options set before that point, so a caller must test `error` before using them, as
// main does. The arguments must not include the program name.
ParseResult parse_options(const std::vector<std::string>& args) {
    ParseResult result;
    std::map<std::string, bool> seen;
    bool file_given = false;
    // Stores the text in `result` and hands back a copy, so each error path can be a single return
    // statement.
    auto fail = [&result](std::string text) {
        result.error = std::move(text);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Only an argument that opens with "--" is split, and at its first '=':
        // "--config=a=b.json" gives the name "--config" and the value "a=b.json". The value is
        // taken before the resize cuts it off. "--config=" yields a value that is present but
        // empty, so the next argument is not used in its place.
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // The test comes after the split, so "--mode=X --mode Y" counts as the same option twice.
        // Looking up a new name inserts it as false.
        if (seen[name]) {
            return fail(name + " is given twice");
        }
        seen[name] = true;
        if (const auto action = action_options().find(name); action != action_options().end()) {
            // Presence counts, not content: "--check=" is refused as well.
            if (value) {
                return fail(name + " takes no value");
            }
            // The same action repeated was already caught above, so this meets two different ones,
            // such as "--check --version".
            if (result.options.action != Action::Run) {
                return fail("give only one of --check, --list-ports, --version and --help");
            }
            result.options.action = action->second;
            continue;
        }
        const auto setter = valued_options().find(name);
        if (setter == valued_options().end()) {
            // "-x" is reported as an unknown option, "song.json" as an unexpected argument.
            return fail(name.rfind("-", 0) == 0 ? "unknown option " + name
                                               : "unexpected argument \"" + name + "\"");
        }
        // The following argument is taken as it stands, even when it opens with a dash. The
        // increment makes the loop pass over it, so it is not read again as an option.
        if (!value) {
            if (i + 1 >= args.size()) {
                return fail(name + " needs a value");
            }
            value = args[++i];
        }
        // `seen` catches "--config" given twice but not the mixed pair. Both options write the
        // same path, so without this test the later one would silently replace the earlier.
        const bool is_file = name == "--config" || name == "--preset";
        if (is_file && file_given) {
            return fail("give either --config or --preset, not both");
        }
        file_given = file_given || is_file;
        // `value` is always set by now, either from the '=' form or from the next argument.
        if (std::string problem = setter->second(result.options, *value); !problem.empty()) {
            return fail(name + " " + problem);
        }
    }
    return result;
}

// The defaults named in the text repeat those of the Options struct, and the option names repeat
// the two tables above, so a change to either has to be made here too. Adjacent literals join
// without a break, which is why each line carries its own "\n".
std::string usage_text() {
    return "Usage: ondrel-player [--config PATH | --preset PATH] [--mode MODE]\n"
           "                     [--client-name NAME] [--log-level LEVEL] [--list-ports]\n"
           "                     [--check] [--version] [--help]\n"
           "\n"
           "Runs the mapping rules of an Ondrel settings file without a window, until\n"
           "SIGINT or SIGTERM. Every log line goes to standard output, stamped with its\n"
           "time; on the systemd journal (JOURNAL_STREAM names standard output) each line\n"
           "begins with its syslog priority instead, <3> errors, <4> warnings, <6> info,\n"
           "<7> debug, and the journal stamps it.\n"
           "\n"
           "  --config PATH       the settings file (default: config.json in the working\n"
           "                      folder), read and migrated as the window reads it\n"
           "  --preset PATH       a preset file instead, read as it stands\n"
           "  --mode MODE         \"Mix Mode\", \"Rules Only\" or \"Transparent\"; replaces\n"
           "                      the file's engine mode\n"
           "  --client-name NAME  the MIDI client name (default: Ondrel)\n"
           "  --log-level LEVEL   the lines to write: \"error\" errors only, \"warning\"\n"
           "                      warnings too, \"info\" (the default) also the start, stop,\n"
           "                      port and reload lines, \"debug\" also a line for each\n"
           "                      message translated, cloned or held\n"
           "  --list-ports        print the MIDI input and output ports, then exit\n"
           "  --check             report the rules that cannot act or hold values out of\n"
           "                      range and the selected ports that are absent now, then\n"
           "                      exit: 0 when the file can translate something now\n"
           "  --version           print the version, then exit\n"
           "  --help              print this text, then exit\n"
           "\n"
           "Signals: SIGINT and SIGTERM stop translating (the reset messages go to every\n"
           "output) and exit; SIGHUP reads the file again and hands its rules and engine\n"
           "mode to the running engine, keeping the ports; a file it cannot read leaves\n"
           "the running rules as they were.\n"
           "\n"
           "Exit status: 0 done, 1 the file cannot be read or used (for --check: it can\n"
           "translate nothing now; for --list-ports: the ports cannot be listed), 2 a\n"
           "wrong command line, 75 the JACK library stopped answering (a\n"
           "service manager starts the player again). The player never writes a file.\n";
}

// Starting from a std::string is needed because character literals cannot be joined with +.
std::string version_text() {
    return std::string("ondrel-player ") + ONDREL_VERSION + "\n";
}

}  // namespace ondrel::player
