// The player's command line and its file checks, as a process: exit
// statuses, the lines of --check, the one-line errors, and that it never
// writes the file it reads. Nothing here needs MIDI ports.
#include "player/player_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

// Every file in the folder with its bytes, to show nothing was written.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? TempDir::read_file(entry.path()) : "<folder>";
    }
    return files;
}

const Json kRules = Json::array(
    {conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
     clone(endpoint("cc", 0, 7), Json::array({target(1, 7)}))});

struct CheckCase {
    const char* name;
    std::string text;                // the file's content
    std::vector<std::string> args;   // besides --check and the file option
    bool preset = false;
    int status;
    std::vector<std::string> out;    // standard output, exactly
    std::string err;                 // the one line of standard error begins so; "": none
};

TEST(PlayerCheck, ReportsEveryFaultyRuleAndTheVerdict) {
    const std::string ports_and =
        R"("version": "1.7.0", "input_ports": ["in"], "output_ports": ["out"], )";
    const std::vector<CheckCase> cases = {
        {"good", settings({"in"}, {"out"}, kRules).dump(), {}, false, 0,
         {"cfg.json: usable; 2 rules, 0 reported; 1 inputs, 1 outputs; 'Mix Mode'."}, ""},
        {"mode given", settings({"in"}, {"out"}, kRules).dump(), {"--mode", "Rules Only"}, false,
         0, {"cfg.json: usable; 2 rules, 0 reported; 1 inputs, 1 outputs; 'Rules Only'."}, ""},
        {"faulty rules",
         "{" + ports_and + R"("rules": [
            {"type": "macro", "data": {}},
            {"type": "conditional", "data": {"input": {"type": "cc", "chan": 0, "num": 1}}},
            {"type": "conditional", "data": {"modifier": {"type": "note", "chan": 0, "num": 36},
                                             "input": {"type": "cc", "chan": 16, "num": 1}}},
            {"type": "clone", "data": {"input": {"type": "cc", "chan": 0, "num": 7},
                                       "outputs": [{"chan": 3, "num": 200}]}},
            {"type": "clone", "data": {"input": {"type": "cc", "chan": 0, "num": 7},
                                       "outputs": [{"chan": 4, "num": 7}]}},
            {"type": "conditional", "data": {"modifier": {"type": "note", "chan": 0, "num": 36},
                                             "input": {"type": "cc", "chan": 0, "num": 20},
                                             "output": {"chan": 0, "num": 21}}},
            {"type": "conditional", "data": {"modifier": {"type": "note", "chan": 0, "num": 36},
                                             "input": {"type": "cc", "chan": 0, "num": 20},
                                             "output": {"chan": 0, "num": 22}}},
            {"type": "clone", "data": {"outputs": []}},
            "no object"
         ]})",
         {}, false, 0,
         {"Rule 1 is ignored: its type is neither \"conditional\" nor \"clone\".",
          "Rule 2 is ignored: its modifier names no control (type \"cc\" or \"note\", chan 0-15, "
          "num 0-127).",
          "Rule 3 is ignored: its input names no control (chan 0-15, num 0-127).",
          "Warning: Rule 4 has a channel or number out of range (channels 0-15, numbers 0-127); "
          "that value is ignored.",
          "Rule 5 is ignored: rule 4 clones the same input first.",
          "Rule 7 is ignored: rule 6 has the same modifier and input and acts first.",
          "Rule 8 is ignored: its input names no control (chan 0-15, num 0-127).",
          "Rule 9 is ignored: its type is neither \"conditional\" nor \"clone\".",
          "cfg.json: usable; 9 rules, 8 reported; 1 inputs, 1 outputs; 'Mix Mode'."},
         ""},
        {"rules no list, unknown mode",
         "{" + ports_and + R"("rules": {"a": 1}, "translation_mode": "Loud"})", {}, false, 0,
         {"Warning: \"rules\" is no list; the engine runs without rules.",
          "Warning: the engine mode \"Loud\" names no mode; it runs as Mix Mode.",
          "cfg.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; 'Loud'."},
         ""},
        {"legacy settings are migrated", R"({"version": "1.5", "input_port": "in",
                                             "output_port": "out", "full_passthrough": true})",
         {}, false, 0,
         {"Config migrated to v1.7.0",
          "cfg.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; 'Transparent'."},
         ""},
        // A preset is read as it stands: its legacy input is no selection.
        {"legacy preset is not migrated", R"({"version": "1.5", "input_port": "in",
                                              "output_port": "out"})",
         {}, true, 1, {"Error: cfg.json selects no MIDI input port."}, ""},
        {"preset keeps its own mode",
         settings({"in"}, {"out"}, Json::array(), "Transparent").dump(), {}, true, 0,
         {"cfg.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; 'Transparent'."}, ""},
        {"no outputs", settings({"in"}, {}, kRules).dump(), {}, false, 1,
         {"Error: cfg.json selects no MIDI output port."}, ""},
        {"no ports at all", "{}", {}, false, 1,
         {"Config migrated to v1.7.0",
          "Error: cfg.json selects no MIDI input and no MIDI output port."},
         ""},
        {"no JSON", "{\"rules\": [", {}, false, 1, {},
         "Error loading config cfg.json: [json.exception.parse_error.101] parse error at line 1, "},
        {"array at the top", "[1, 2]", {}, true, 1, {},
         "Error loading preset cfg.json: top level is array, not an object"},
        {"empty file", "", {}, false, 1, {},
         "Error loading config cfg.json: [json.exception.parse_error.101] parse error at line 1, "},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir::write_file(dir / "cfg.json", c.text);
        const auto before = folder_contents(dir.path());
        std::vector<std::string> args{"--check", c.preset ? "--preset" : "--config", "cfg.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished run = run_to_end(kPlayer, args, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        if (c.err.empty()) {
            EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
        } else {
            ASSERT_EQ(run.err.size(), 1u) << ::testing::PrintToString(run.err);
            EXPECT_EQ(run.err.front().rfind(c.err, 0), 0u) << run.err.front();
        }
        EXPECT_EQ(folder_contents(dir.path()), before) << "the check wrote into the folder";
    }
}

TEST(PlayerCheck, ReadsConfigJsonOfTheWorkingFolderByDefault) {
    TempDir dir;
    const Finished missing = run_to_end(kPlayer, {"--check"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              std::vector<std::string>{"Error loading config config.json: No such file or directory"});
    TempDir::write_file(dir / "config.json", settings({"a", "b"}, {"c"}, kRules).dump());
    const Finished found = run_to_end(kPlayer, {"--check"}, dir.path());
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, std::vector<std::string>{
                             "config.json: usable; 2 rules, 0 reported; 2 inputs, 1 outputs; "
                             "'Mix Mode'."});
}

TEST(PlayerCommandLine, BadArgumentsGiveStatusTwoAndOneLine) {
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
        {{"--help", "--bogus"}, "unknown option --bogus"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TempDir dir;
        const Finished run = run_to_end(kPlayer, args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, std::vector<std::string>{"ondrel-player: " + error + " (see --help)"});
    }
}

TEST(PlayerCommandLine, AValueMayFollowAnEqualsSign) {
    TempDir dir;
    TempDir::write_file(dir / "p.json", settings({"in"}, {"out"}, Json::array()).dump());
    const Finished run =
        run_to_end(kPlayer, {"--check", "--preset=p.json", "--mode=Transparent"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::vector<std::string>{
                           "p.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; "
                           "'Transparent'."});
}

TEST(PlayerCommandLine, UnusableFilesEndTheRunWithStatusOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // how the one line of standard error begins
    };
    TempDir dir;
    TempDir::write_file(dir / "broken.json", "{");
    TempDir::write_file(dir / "empty.json", "{}");
    fs::create_directory(dir / "folder.json");
    const std::vector<Case> cases = {
        {"missing", {"--config", "missing.json"},
         "Error loading config missing.json: No such file or directory"},
        {"a folder", {"--preset", "folder.json"},
         "Error loading preset folder.json: Is a directory"},
        {"no JSON", {"--config", "broken.json"},
         "Error loading config broken.json: [json.exception.parse_error.101] parse error at line "
         "1, column 2: "},
        {"no ports", {"--preset", "empty.json"}, "Error: empty.json selects no MIDI input and no "
                                                  "MIDI output port."},
    };
    const auto before = folder_contents(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = run_to_end(kPlayer, c.args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty());
        ASSERT_EQ(run.err.size(), 1u) << ::testing::PrintToString(run.err);
        EXPECT_EQ(run.err.front().rfind(c.err, 0), 0u) << run.err.front();
    }
    EXPECT_EQ(folder_contents(dir.path()), before);
}

TEST(PlayerCommandLine, VersionAndHelpPrintAndExit) {
    const Finished version = run_to_end(kPlayer, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::vector<std::string>{std::string("ondrel-player ") + ONDREL_VERSION});
    const Finished help = run_to_end(kPlayer, {"--help"});
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.front().rfind("Usage: ondrel-player ", 0), 0u);
    EXPECT_TRUE(help.err.empty());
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
    const Finished version = run_to_end(window.string(), {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::vector<std::string>{std::string("ondrel ") + ONDREL_VERSION});
    const Finished help = run_to_end(window.string(), {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.front(), "Usage: ondrel [--version] [--help]");
    EXPECT_TRUE(folder_contents(dir.path()).empty()) << "the window wrote a file";
}
#endif

}  // namespace
}  // namespace ondrel::test
