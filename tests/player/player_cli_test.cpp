// The player's command line and its file checks, as a process: exit
// statuses, the lines of --check, the one-line errors, and that it never
// writes the file it reads. Nothing here needs MIDI ports.
#include "player/player_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

// The cases of --check that end before the ports are looked for, through
// the program itself; player_check_test.cpp has the rest.
TEST(PlayerCheck, UnreadableFilesAndMissingSelectionsSayWhatToFix) {
    // The columns of the report, kept apart per stream: a file that does not load is reported in
    // err, a file that loads but lacks a port selection in out.
    struct Case {
        const char* name;
        std::string text;  // the file's content
        bool preset;
        int status;
        std::vector<std::string> out;  // standard output, exactly
        std::vector<std::string> err;  // standard error, exactly
    };
    // The columns can be counted: the cut-short text has 49 characters, so its missing quote is
    // noticed at column 50. In {"rules": nope} the n stands at column 11 and could still begin
    // null; the o at column 12 cannot follow it, so the error is there and the last text read ends
    // in "no".
    const std::vector<Case> cases = {
        {"cut short", R"({"version": "1.7.0", "input_ports": ["in"], "outp)", false, 1, {},
         {"Error loading config cfg.json: line 1, column 50: syntax error while parsing object "
          "key - invalid string: missing closing quote; last read: '\"outp'; expected string "
          "literal"}},
        {"a word for a value", "{\"rules\": nope}", false, 1, {},
         {"Error loading config cfg.json: line 1, column 12: syntax error while parsing value - "
          "invalid literal; last read: '\"rules\": no'"}},
        {"array at the top", "[1, 2]", true, 1, {},
         {"Error loading preset cfg.json: top level is array, not an object"}},
        {"no ports", R"({"version": "1.7.0", "rules": []})", false, 1,
         {"Error: cfg.json selects no MIDI input and no MIDI output port. Add the name of a "
          "port to \"input_ports\" and of one to \"output_ports\" (ondrel-player --list-ports "
          "shows the names)."},
         {}},
        // Migrated only in memory, so nothing is said of it.
        {"no output, legacy file", R"({"version": "1.5", "input_port": "in"})", false, 1,
         {"Error: cfg.json selects no MIDI output port. Add the name of a port to "
          "\"output_ports\" (ondrel-player --list-ports shows the names)."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No flag is needed here: the player is a process of its own and gets this folder through
        // run_to_end.
        TempDir dir;
        TempDir::write_file(dir / "cfg.json", c.text);
        // Comes after the write and before the run, so that a difference at the end can only come
        // from the run.
        const auto before = folder_contents(dir.path());
        const Finished run = run_to_end(
            kPlayer, {"--check", c.preset ? "--preset" : "--config", "cfg.json"}, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(folder_contents(dir.path()), before) << "the check wrote into the folder";
    }
}

TEST(PlayerCommandLine, BadArgumentsGiveStatusTwoAndOneLine) {
    // Each pair holds the arguments and the middle of the error line. Modes and levels must match
    // in case too, so "mix mode" and "Info" are refused. "--config" without a value and
    // "--config=" with an empty one get different texts. The last case shows that --help does not
    // cut the parsing short: a later unknown option still wins.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"config.json"}, "unexpected argument \"config.json\""},
        {{"--config"}, "--config needs a value"},
        {{"--config="}, "--config needs a file path"},
        {{"--mode", "Loud"},
         "--mode takes \"Mix Mode\", \"Rules Only\" or \"Transparent\", not \"Loud\""},
        {{"--mode", "mix mode"},
         "--mode takes \"Mix Mode\", \"Rules Only\" or \"Transparent\", not \"mix mode\""},
        {{"--config", "a.json", "--preset", "b.json"},
         "give either --config or --preset, not both"},
        {{"--config", "a.json", "--config", "b.json"}, "--config is given twice"},
        {{"--check", "--list-ports"},
         "give only one of --check, --list-ports, --version and --help"},
        {{"--check=yes"}, "--check takes no value"},
        {{"--client-name", ""}, "--client-name needs a name"},
        {{"--log-level", "loud"},
         "--log-level takes \"error\", \"warning\", \"info\" or \"debug\", not \"loud\""},
        {{"--log-level=Info"},
         "--log-level takes \"error\", \"warning\", \"info\" or \"debug\", not \"Info\""},
        {{"--log-level"}, "--log-level needs a value"},
        {{"--log-level", "info", "--log-level", "debug"}, "--log-level is given twice"},
        {{"--help", "--bogus"}, "unknown option --bogus"},
    };
    // The pairs have no name, so the argument list itself marks the failing case.
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // The folder is empty and no file such as a.json exists, yet the status is 2, not the 1 of
        // an unreadable file: the arguments are judged first.
        TempDir dir;
        const Finished run = run_to_end(kPlayer, args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty());
        // The loop adds the program name and the hint, so the table holds just the part that
        // differs; comparing the whole vector also rules out a second line.
        EXPECT_EQ(run.err, std::vector<std::string>{"ondrel-player: " + error + " (see --help)"});
    }
}

// These runs have no --check, and that moves the missing-selection message: here it goes to
// standard error, while --check prints it on standard output.
TEST(PlayerCommandLine, UnusableFilesEndTheRunWithStatusOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // how the one line of standard error begins
    };
    TempDir dir;
    TempDir::write_file(dir / "broken.json", "{");
    TempDir::write_file(dir / "empty.json", "{}");
    // A folder under a settings file's name: the path exists but cannot be read as a file, which
    // needs another message than a missing one.
    fs::create_directory(dir / "folder.json");
    // missing.json is left out of the files written above on purpose. broken.json holds one
    // character, so its end is met at column 2.
    const std::vector<Case> cases = {
        {"missing", {"--config", "missing.json"},
         "Error loading config missing.json: No such file or directory"},
        {"a folder", {"--preset", "folder.json"},
         "Error loading preset folder.json: Is a directory"},
        {"no JSON", {"--config", "broken.json"},
         "Error loading config broken.json: line 1, column 2: syntax error while parsing object "
         "key - unexpected end of input; expected string literal"},
        {"no ports", {"--preset", "empty.json"},
         "Error: empty.json selects no MIDI input and no MIDI output port. Add the name of a port "
         "to \"input_ports\" and of one to \"output_ports\" (ondrel-player --list-ports shows "
         "the names)."},
    };
    // One snapshot serves all four runs, since they share the folder; it is compared once after
    // the loop.
    const auto before = folder_contents(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = run_to_end(kPlayer, c.args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty());
        // Must be an ASSERT: front() on an empty vector is undefined. It leaves the whole test, so
        // the cases after a failure here do not run.
        ASSERT_EQ(run.err.size(), 1u) << ::testing::PrintToString(run.err);
        // rfind with position 0 tries a match at the start only, so 0 means that the line begins
        // with c.err.
        EXPECT_EQ(run.err.front().rfind(c.err, 0), 0u) << run.err.front();
    }
    EXPECT_EQ(folder_contents(dir.path()), before);
}

TEST(PlayerCommandLine, VersionAndHelpPrintAndExit) {
    const Finished version = run_to_end(kPlayer, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The std::string around the first literal makes + join text; two plain literals cannot be
    // added.
    EXPECT_EQ(version.out, std::vector<std::string>{std::string("ondrel-player ") + ONDREL_VERSION});
    const Finished help = run_to_end(kPlayer, {"--help"});
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.out.empty());
    // Only the start is fixed, so options may be added to the usage line without touching this
    // test.
    EXPECT_EQ(help.out.front().rfind("Usage: ondrel-player ", 0), 0u);
    // Looks for the option at the start of a line, with its indent, so that a mention of it within
    // another option's text does not count.
    EXPECT_NE(std::find_if(help.out.begin(), help.out.end(),
                           [](const std::string& line) {
                               return line.rfind("  --log-level LEVEL ", 0) == 0;
                           }),
              help.out.end());
    EXPECT_TRUE(help.err.empty());
}

// Run by a service manager: with JOURNAL_STREAM naming the stream a line
// goes to, the line opens with its syslog priority; a stream it does not
// name gets the lines as a terminal does.
TEST(PlayerJournal, LinesCarryTheirPriorityOnTheStreamTheJournalHas) {
    struct Case {
        const char* name;
        const char* journal;  // what JOURNAL_STREAM names: "1", "2", or "file" (cfg.json)
        std::string text;     // the file's content
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    // Selects no ports, so the check ends before it looks for any, yet it yields a line of each
    // kind: rule, warning and error.
    const std::string faulty =
        R"({"version": "1.7.0", "rules": ["no object"], "translation_mode": "Loud"})";
    // Kept without priorities, so that the same lines serve both the marked and the plain case.
    const std::vector<std::string> faulty_lines = {
        "Rule 1 is ignored: its type is neither \"conditional\" nor \"clone\".",
        "Warning: the engine mode \"Loud\" names no mode; it runs as Mix Mode.",
        "Error: cfg.json selects no MIDI input and no MIDI output port. Add the name of a port "
        "to \"input_ports\" and of one to \"output_ports\" (ondrel-player --list-ports shows "
        "the names)."};
    const std::string unreadable = "Error loading config cfg.json: line 1, column 1: syntax "
                                   "error while parsing value - invalid literal; last read: 'x'";
    // Rule and warning lines get <4>, syslog's warning, and error lines <3>, its error. The mark
    // depends on the stream a line goes to: in the last case JOURNAL_STREAM names standard output,
    // but the load error goes to standard error and stays plain.
    const std::vector<Case> cases = {
        {"standard output", "1", faulty,
         {"<4>" + faulty_lines[0], "<4>" + faulty_lines[1], "<3>" + faulty_lines[2]}, {}},
        {"another file", "file", faulty, faulty_lines, {}},
        {"standard error", "2", "x", {}, {"<3>" + unreadable}},
        {"standard output, the error elsewhere", "1", "x", {}, {unreadable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir::write_file(dir / "cfg.json", c.text);
        // $$ stays the main shell's process id even inside $( ), where stream 1 is the pipe of the
        // substitution. /proc/self would name that pipe instead of the stream the player writes
        // to. stat -L follows the link and prints device:inode; those of cfg.json match neither
        // stream.
        const std::string named = std::string(c.journal) == "file"
                                      ? "cfg.json"
                                      : "/proc/$$/fd/" + std::string(c.journal);
        // The shell's own streams are the ones the player inherits.
        const std::string script = "export JOURNAL_STREAM=$(stat -L -c %d:%i " + named +
                                   ") && exec \"$0\" \"$@\"";
        // With sh -c, the argument after the script becomes $0 and the rest "$@", so exec replaces
        // the shell with the player and its own arguments.
        const Finished run = run_to_end(
            "/bin/sh", {"-c", script, kPlayer, "--check", "--config", "cfg.json"}, dir.path());
        // The same in each case: the file either selects no ports or does not load, and the
        // priorities change nothing about the status.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

#ifdef ONDREL_WINDOW_PATH
// The window prints and exits before it needs a display; with no display at
// all it would fail to open one.
TEST(WindowCommandLine, VersionAndHelpPrintWithoutADisplay) {
    TempDir dir;
    const fs::path window = ONDREL_WINDOW_PATH;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The environment is changed before both runs, as a process takes its environment over when it
    // starts.
    const Finished version = run_to_end(window.string(), {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::vector<std::string>{std::string("ondrel ") + ONDREL_VERSION});
    const Finished help = run_to_end(window.string(), {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.front(), "Usage: ondrel [--config-folder] [--version] [--help]");
    // Nothing was put into the folder, so it must still be empty; no snapshot is needed.
    EXPECT_TRUE(folder_contents(dir.path()).empty()) << "the window wrote a file";
}
#endif

}  // namespace
}  // namespace ondrel::test
