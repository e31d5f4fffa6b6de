// SPDX-License-Identifier: GPL-3.0-or-later
// The report of --check as the player prints it, over in-memory ports that
// list exactly the names each case needs: the lines, the exit status, and
// that the folder is left as it was.
#include "player/player.h"
#include "player/player_test_util.h"
#include "support/test_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel::test {
namespace {

// Runs player::check inside the test process and compares its printed lines and its status with
// exact expectations. Each test writes settings files into a temporary folder that becomes the
// working folder, so the arguments can name them without a path. check_with turns the arguments
// into options, supplies a back-end with chosen port names, captures both output streams and
// returns everything in a Checked. The tests vary either the file against fixed ports or the ports
// against a fixed file, and the last ones look at when a back-end is made and how the file is
// chosen.
struct Checked {
    // The tests expect 0 or 1, so a status that was not assigned matches neither.
    int status = -1;
    std::vector<std::string> out;
    std::vector<std::string> err;
    // Counts calls of the factory given to player::check, not port listings: 0 means that the
    // check ended without asking for a back-end.
    int backends_made = 0;
};

// `args` as the command line gives them, run in the working folder; the
// back-end lists `inputs` and `outputs`, or fails to list with `failure`.
Checked check_with(const std::vector<std::string>& args, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& outputs, const std::string& failure = "") {
    // Parsing comes before the capture starts, so a failed expectation on its error prints to the
    // real output and does not mix with the report's lines. The expectation does not end the run;
    // the check still goes on with the options it got.
    const player::ParseResult parsed = player::parse_options(args);
    EXPECT_EQ(parsed.error, "");
    Checked checked;
    // Made once here and handed out by the factory below, so every call of the factory would
    // return this same object with the same names.
    auto backend = std::make_shared<TestBackend>(inputs, outputs);
    // Called even for the default empty text, which leaves the listing working.
    backend->fail_listing(failure);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The lambda captures by reference because the counter has to reach the returned struct and
    // the back-end lives in this scope.
    checked.status = player::check(parsed.options, [&] {
        ++checked.backends_made;
        return backend;
    });
    // Fetching the text also ends the capture, so both streams must be fetched before the next
    // call can start capturing again.
    checked.out = lines_of(::testing::internal::GetCapturedStdout());
    checked.err = lines_of(::testing::internal::GetCapturedStderr());
    return checked;
}

// Two sound rules on different inputs, cc 20 under note 36 and cc 7, so neither shadows the other.
// Cases built on them therefore expect "2 rules, 0 reported".
const Json kRules = Json::array(
    {conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
     clone(endpoint("cc", 0, 7), Json::array({target(1, 7)}))});

// A piece of a JSON object for cases that spell out their rules as raw text. It has no opening
// brace and ends in a comma, so the case puts "{" before it and at least one more member and "}"
// after it.
const std::string kPortsAnd =
    R"("version": "1.7.0", "input_ports": ["in"], "output_ports": ["out"], )";

// One settings file with its arguments and the full report expected for it. The members are filled
// by position, so their order is that of the table's entries.
struct CheckCase {
    const char* name;
    std::string text;               // the file's content
    std::vector<std::string> args;  // besides --check and the file option
    // Chooses the option that names the file: --preset when true, --config otherwise. The same
    // legacy text is migrated as a config but not as a preset.
    bool preset = false;
    int status;
    // Order counts too: lines about rules come first, then absent inputs, absent outputs, and the
    // verdict last.
    std::vector<std::string> out;  // standard output, exactly
    std::string err;               // the one line of standard error, exactly; "": none
};

// The back-end lists just "in" and "out" for every case, so a case makes a port absent by
// selecting another name. One present port on each side is enough for status 0; a side with none
// present gives 1. Files that cannot be loaded report on standard error, while verdicts on a
// loaded file go to standard output.
TEST(PlayerCheck, ReportsWhatToFixAndWhetherTheFileCanTranslate) {
    // In "faulty rules", rules 1 to 5 and 7 to 9 each draw one line, hence "9 rules, 8 reported".
    // Rule 4 is only warned about: its target number 200 is dropped, yet it still claims cc 7, so
    // rule 5 is ignored. Rules 4 and 6 remain, which keeps the status 0. An empty rule list is not
    // "every rule ignored": it is usable unless the mode lets nothing through. In "no JSON" the
    // text has 11 characters, so the error stands at column 12, just past its end.
    const std::vector<CheckCase> cases = {
        {"good", settings({"in"}, {"out"}, kRules).dump(), {}, false, 0,
         {"cfg.json: usable; 2 rules, 0 reported; 1 inputs, 1 outputs; 'Mix Mode'."}, ""},
        {"mode given", settings({"in"}, {"out"}, kRules).dump(), {"--mode", "Rules Only"}, false,
         0, {"cfg.json: usable; 2 rules, 0 reported; 1 inputs, 1 outputs; 'Rules Only'."}, ""},
        {"faulty rules",
         "{" + kPortsAnd + R"("rules": [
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
        {"every rule ignored",
         "{" + kPortsAnd + R"("rules": [
            {"type": "macro", "data": {}},
            {"type": "conditional", "data": {"input": {"type": "cc", "chan": 0, "num": 1}}},
            {"type": "clone", "data": {"input": {"type": "cc", "chan": 0, "num": 128},
                                       "outputs": [{"chan": 5, "num": 7}]}}
         ]})",
         {}, false, 1,
         {"Rule 1 is ignored: its type is neither \"conditional\" nor \"clone\".",
          "Rule 2 is ignored: its modifier names no control (type \"cc\" or \"note\", chan 0-15, "
          "num 0-127).",
          "Rule 3 is ignored: its input names no control (chan 0-15, num 0-127).",
          "Error: cfg.json can translate nothing now: every rule is ignored."},
         ""},
        {"every rule ignored, even where messages pass through",
         "{" + kPortsAnd + R"("translation_mode": "Transparent", "rules": ["no object"]})", {},
         false, 1,
         {"Rule 1 is ignored: its type is neither \"conditional\" nor \"clone\".",
          "Error: cfg.json can translate nothing now: every rule is ignored."},
         ""},
        {"no rules and nothing passes", settings({"in"}, {"out"}, Json::array()).dump(),
         {"--mode", "Rules Only"}, false, 1,
         {"Error: cfg.json can translate nothing now: it lists no rules, and 'Rules Only' lets "
          "no message through."},
         ""},
        {"rules no list, unknown mode",
         "{" + kPortsAnd + R"("rules": {"a": 1}, "translation_mode": "Loud"})", {}, false, 0,
         {"Warning: \"rules\" is no list; the engine runs without rules.",
          "Warning: the engine mode \"Loud\" names no mode; it runs as Mix Mode.",
          "cfg.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; 'Loud'."},
         ""},
        // Migrated in memory only: the check writes nothing, so it says nothing of it.
        {"legacy settings are migrated", R"({"version": "1.5", "input_port": "in",
                                             "output_port": "out", "full_passthrough": true})",
         {}, false, 0,
         {"cfg.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; 'Transparent'."}, ""},
        // A preset is read as it stands: its legacy input is no selection.
        {"legacy preset is not migrated", R"({"version": "1.5", "input_port": "in",
                                              "output_port": "out"})",
         {}, true, 1,
         {"Error: cfg.json selects no MIDI input port. Add the name of a port to "
          "\"input_ports\" (ondrel-player --list-ports shows the names)."},
         ""},
        {"preset keeps its own mode",
         settings({"in"}, {"out"}, Json::array(), "Transparent").dump(), {}, true, 0,
         {"cfg.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; 'Transparent'."}, ""},
        {"absent ports, one of each there", settings({"in", "pad"}, {"synth", "out"}, kRules).dump(),
         {}, false, 0,
         {"Warning: MIDI input 'pad' is absent now; the player waits for it.",
          "Warning: MIDI output 'synth' is absent now; the player waits for it.",
          "cfg.json: usable; 2 rules, 0 reported; 2 inputs, 2 outputs; 'Mix Mode'."},
         ""},
        {"every input absent", settings({"pad", "keys"}, {"out"}, kRules).dump(), {}, false, 1,
         {"Warning: MIDI input 'pad' is absent now; the player waits for it.",
          "Warning: MIDI input 'keys' is absent now; the player waits for it.",
          "Error: cfg.json can translate nothing now: no selected MIDI input is there."},
         ""},
        {"every port absent and every rule ignored",
         settings({"pad"}, {"synth"}, Json::array({"no object"})).dump(), {}, false, 1,
         {"Rule 1 is ignored: its type is neither \"conditional\" nor \"clone\".",
          "Warning: MIDI input 'pad' is absent now; the player waits for it.",
          "Warning: MIDI output 'synth' is absent now; the player waits for it.",
          "Error: cfg.json can translate nothing now: no selected MIDI input is there; no "
          "selected MIDI output is there; every rule is ignored."},
         ""},
        {"no outputs", settings({"in"}, {}, kRules).dump(), {}, false, 1,
         {"Error: cfg.json selects no MIDI output port. Add the name of a port to "
          "\"output_ports\" (ondrel-player --list-ports shows the names)."},
         ""},
        {"no ports at all", "{}", {}, false, 1,
         {"Error: cfg.json selects no MIDI input and no MIDI output port. Add the name of a "
          "port to \"input_ports\" and of one to \"output_ports\" (ondrel-player --list-ports "
          "shows the names)."},
         ""},
        {"only the errors", settings({"pad"}, {"out"}, Json::array({"no object"})).dump(),
         {"--log-level", "error"}, false, 1,
         {"Error: cfg.json can translate nothing now: no selected MIDI input is there; every "
          "rule is ignored."},
         ""},
        {"no JSON", "{\"rules\": [", {}, false, 1, {},
         "Error loading config cfg.json: line 1, column 12: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"array at the top", "[1, 2]", {}, true, 1, {},
         "Error loading preset cfg.json: top level is array, not an object"},
        {"empty file", "", {}, false, 1, {},
         "Error loading config cfg.json: line 1, column 1: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so nothing left by one case can show up in the snapshot or
        // the load of the next.
        TempDir dir{true};
        TempDir::write_file(dir / "cfg.json", c.text);
        // Taken after cfg.json is written and before the check runs, so that any difference found
        // later comes from the check.
        const auto before = folder_contents(dir.path());
        std::vector<std::string> args{"--check", c.preset ? "--preset" : "--config", "cfg.json"};
        // The case's own arguments follow the file option, so "mode given" runs as --check
        // --config cfg.json --mode "Rules Only".
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Checked run = check_with(args, {"in"}, {"out"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        // An empty text must become an empty list; a list holding one empty string would demand a
        // blank line on standard error.
        EXPECT_EQ(run.err, c.err.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.err});
        // Matters most for the legacy config, whose migrated form must not end up on disk.
        EXPECT_EQ(folder_contents(dir.path()), before) << "the check wrote into the folder";
    }
}

// A selected port counts as there only under its exact name: the engine
// opens it by that name when it starts.
TEST(PlayerCheck, LooksForTheExactNamesTheBackEndLists) {
    // Turns the first test around: the file stays the same, selecting "in" and "out", and the
    // back-end's names change.
    struct Case {
        const char* name;
        std::vector<std::string> inputs;  // what the back-end lists
        std::vector<std::string> outputs;
        // When set, the case still fills both name lists, so the failed listing alone accounts for
        // the result.
        std::string failure;              // its listing error; "": it lists
        int status;
        std::vector<std::string> out;
    };
    // "out-01", "Out" and "out " differ from "out" by a suffix, by case and by a trailing space,
    // and none of them counts. The extra "Pad" is not counted either: the "1 inputs" of the
    // summary are the selected ports, not the listed ones. A failed listing is worded as such and
    // does not call the ports absent.
    const std::vector<Case> cases = {
        {"both there", {"Pad", "in"}, {"out"}, "", 0,
         {"cfg.json: usable; 2 rules, 0 reported; 1 inputs, 1 outputs; 'Mix Mode'."}},
        {"names that are only alike", {"in"}, {"out-01", "Out", "out "}, "", 1,
         {"Warning: MIDI output 'out' is absent now; the player waits for it.",
          "Error: cfg.json can translate nothing now: no selected MIDI output is there."}},
        {"nothing listed", {}, {}, "", 1,
         {"Warning: MIDI input 'in' is absent now; the player waits for it.",
          "Warning: MIDI output 'out' is absent now; the player waits for it.",
          "Error: cfg.json can translate nothing now: no selected MIDI input is there; no "
          "selected MIDI output is there."}},
        {"ports cannot be listed", {"in"}, {"out"}, "no MIDI system", 1,
         {"Warning: Could not list MIDI input ports: no MIDI system",
          "Warning: Could not list MIDI output ports: no MIDI system",
          "Error: cfg.json can translate nothing now: the MIDI input ports cannot be listed; "
          "the MIDI output ports cannot be listed."}},
    };
    // One folder serves all cases, which holds as long as the check leaves cfg.json as it was.
    TempDir dir{true};
    TempDir::write_file(dir / "cfg.json", settings({"in"}, {"out"}, kRules).dump());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Checked run =
            check_with({"--check", "--config", "cfg.json"}, c.inputs, c.outputs, c.failure);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        // Even a failed listing is reported on standard output, so standard error stays empty in
        // all four cases.
        EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
    }
}

// The ports are listed only for a file that selects some: no MIDI client
// is made for a file that is wrong anyway.
TEST(PlayerCheck, ListsThePortsOnlyForAFileThatSelectsThem) {
    TempDir dir{true};
    // Selects an output but no input: one empty side is enough to end the check before a back-end
    // is made, although the names given to the back-end would match.
    TempDir::write_file(dir / "none.json", settings({}, {"out"}, kRules).dump());
    TempDir::write_file(dir / "both.json", settings({"in"}, {"out"}, kRules).dump());
    EXPECT_EQ(check_with({"--check", "--config", "none.json"}, {"in"}, {"out"}).backends_made, 0);
    // Exactly 1 also shows that inputs and outputs are looked up through a single back-end, not
    // one for each direction.
    EXPECT_EQ(check_with({"--check", "--config", "both.json"}, {"in"}, {"out"}).backends_made, 1);
}

TEST(PlayerCheck, ReadsConfigJsonOfTheWorkingFolderByDefault) {
    TempDir dir{true};
    // Has to run before config.json is written. The back-end already lists all the ports used
    // below, so the missing file is the only difference between the two runs.
    const Checked missing = check_with({"--check"}, {"a", "b"}, {"c"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              std::vector<std::string>{"Error loading config config.json: No such file or directory"});
    // Selects two inputs and one output, which gives the "2 inputs, 1 outputs" of the summary.
    TempDir::write_file(dir / "config.json", settings({"a", "b"}, {"c"}, kRules).dump());
    const Checked found = check_with({"--check"}, {"a", "b"}, {"c"});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, std::vector<std::string>{
                             "config.json: usable; 2 rules, 0 reported; 2 inputs, 1 outputs; "
                             "'Mix Mode'."});
}

TEST(PlayerCheck, AValueMayFollowAnEqualsSign) {
    TempDir dir{true};
    TempDir::write_file(dir / "p.json", settings({"in"}, {"out"}, Json::array()).dump());
    // The summary proves both values: it names p.json, and it shows 'Transparent' although the
    // file was written without that mode. With no rules at all, the status is still 0 because this
    // mode passes messages on.
    const Checked run =
        check_with({"--check", "--preset=p.json", "--mode=Transparent"}, {"in"}, {"out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::vector<std::string>{
                           "p.json: usable; 0 rules, 0 reported; 1 inputs, 1 outputs; "
                           "'Transparent'."});
}

}  // namespace
}  // namespace ondrel::test
