// SPDX-License-Identifier: GPL-3.0-or-later
// The session: what it takes from a document, what it records in it, preset
// loading, and which files a save writes and in what order failures come.
#include "settings/session.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ondrel::test {
namespace {

using Names = std::vector<std::string>;

// Returns the member names in the order the object iterates them, which lets a test check where a
// new member was placed and not only that it exists.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        names.push_back(it.key());
    }
    return names;
}

// A session reads selections and mode once, when it is built. The document itself must come
// through unchanged, whatever had to be defaulted.
TEST(Session, TakesSelectionsAndModeFromTheDocument) {
    struct Case {
        const char* name;
        const char* document;
        Names inputs;
        Names outputs;
        std::string mode;
    };
    // The mode is kept as text, so an unknown or even empty string survives as written. The
    // default "Mix Mode" comes in only when the member is absent or is not a string, as with the
    // number 2.
    const Case cases[] = {
        {"everything",
         R"({"input_ports":["In A"],"output_ports":["Out A","Out B"],
                           "translation_mode":"Rules Only"})",
         {"In A"},
         {"Out A", "Out B"},
         "Rules Only"},
        {"legacy output port",
         R"({"output_ports":[],"output_port":"Out X"})",
         {},
         {"Out X"},
         "Mix Mode"},
        {"unknown mode kept as text", R"({"translation_mode":"Party Mode"})", {}, {}, "Party Mode"},
        {"empty mode kept as text", R"({"translation_mode":""})", {}, {}, ""},
        {"mode that is no text", R"({"translation_mode":2})", {}, {}, "Mix Mode"},
        {"nothing", R"({})", {}, {}, "Mix Mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json document = Json::parse(c.document);
        const Session session(document);
        EXPECT_EQ(session.selected(PortDirection::Input), c.inputs);
        EXPECT_EQ(session.selected(PortDirection::Output), c.outputs);
        EXPECT_EQ(session.mode_text(), c.mode);
        EXPECT_TRUE(session.preset_path().empty());
        // The legacy row matters here: "Out X" is selected, yet the document still has its empty
        // output_ports and its output_port. Reading does not convert the old form.
        EXPECT_EQ(session.document(), document);
    }
    // A session built from nothing holds an empty object. A default-made Json would be null, which
    // is not equal to it.
    const Session empty;
    EXPECT_EQ(empty.document(), Json::object());
    EXPECT_EQ(empty.mode_text(), "Mix Mode");
}

// The setters change only the session's own state; the write calls copy that state into the
// document. Code that saves after a setter without the matching write call stores the old values.
TEST(Session, RecordsSelectionsAndModeOnlyWhenAsked) {
    Session session(Json::parse(R"({"version":"1.7.0","output_ports":["Out A"]})"));
    session.set_selected(PortDirection::Input, {"In B"});
    session.set_selected(PortDirection::Output, {"Out C"});
    session.set_mode_text("Transparent");
    // Three values were set, but the document is still the one that was parsed.
    EXPECT_EQ(session.document(), Json::parse(R"({"version":"1.7.0","output_ports":["Out A"]})"));

    // Writes one direction only: the new input selection "In B" stays out of the document until
    // write_selections.
    session.write_selection(PortDirection::Output);
    EXPECT_EQ(session.document()["output_ports"], Json::array({"Out C"}));
    EXPECT_FALSE(session.document().contains("input_ports"));

    // Members keep their places; new ones go to the end, inputs first.
    session.write_selections();
    // The mode has its own call; write_selections does not record it.
    session.write_mode();
    // Traced: version and output_ports were there from the start and keep places one and two,
    // write_selections appends input_ports, then write_mode appends translation_mode. The order is
    // that of the calls, so swapping them would change the file.
    EXPECT_EQ(keys(session.document()),
              (Names{"version", "output_ports", "input_ports", "translation_mode"}));
    EXPECT_EQ(session.document()["input_ports"], Json::array({"In B"}));
    EXPECT_EQ(session.document()["translation_mode"], "Transparent");
}

// rules() gives access to the list inside the session's document, with no separate copy to write
// back. The parsed list has one entry and one is pushed, so the const view must see two.
TEST(Session, RulesAreTheDocumentsList) {
    Session session(Json::parse(R"({"rules":[{"type":"clone"}]})"));
    ASSERT_NE(session.rules(), nullptr);
    session.rules()->push_back(Json::object());
    const Session& read_only = session;
    ASSERT_NE(read_only.rules(), nullptr);
    EXPECT_EQ(read_only.rules()->size(), 2u);
    // A "rules" member that is no list gives nullptr, so callers have to test the pointer before
    // they use it.
    EXPECT_EQ(Session(Json::parse(R"({"rules":"none"})")).rules(), nullptr);
}

// GoogleTest builds a new fixture for each test, so each one starts with a directory of its own
// and sees no files from another test.
class SessionFiles : public ::testing::Test {
  protected:
    TempDir dir{true};
    // Session::save is given no folder, yet the tests look for its result here. They depend on the
    // plain name CONFIG_FILE resolving to this directory while the fixture lives.
    std::filesystem::path config_path() const { return dir / CONFIG_FILE; }
    Json read_json(const std::filesystem::path& file) const {
        return Json::parse(TempDir::read_file(file));
    }
};

// The preset replaces the document and the selections, while the mode stays with the session:
// "Rules Only" remains although the preset says "Transparent".
TEST_F(SessionFiles, OpenPresetTakesDocumentPathAndSelectionsButNotTheMode) {
    const auto file = dir / "show.json";
    TempDir::write_file(file, R"({"output_ports":[],"output_port":"Out X",
        "input_ports":["In B"],"translation_mode":"Transparent","custom":1})");
    Session session(Json::parse(R"({"input_ports":["In A"],"translation_mode":"Rules Only"})"));
    ASSERT_TRUE(session.open_preset(file.string()));
    EXPECT_EQ(session.preset_path(), file.string());
    EXPECT_EQ(session.document()["custom"], 1);
    EXPECT_EQ(session.selected(PortDirection::Input), Names{"In B"});
    EXPECT_EQ(session.selected(PortDirection::Output), Names{"Out X"});
    // The legacy port feeds the selection only. The loaded document keeps its empty list until a
    // write call records the selection.
    EXPECT_EQ(session.document()["output_ports"], Json::array());
    EXPECT_EQ(session.mode_text(), "Rules Only");
}

// An open that yields nothing must leave the document, the preset path and the selections as they
// were, so a user can go on working after a bad file.
TEST_F(SessionFiles, OpenPresetThatGivesNothingChangesNothing) {
    TempDir::write_file(dir / "empty.json", "{}");
    TempDir::write_file(dir / "bad.json", "{ not json");
    TempDir::write_file(dir / "array.json", "[1, 2]");
    struct Case {
        const char* name;
        std::string error;  // how the reason starts; an empty document is no failure
    };
    const Case cases[] = {
        {"empty.json", ""},
        {"bad.json", "[json.exception.parse_error.101]"},
        {"array.json", "top level is array, not an object"},
        {"nowhere.json", "No such file or directory"},
    };
    for (const Case& c : cases) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        const Json document = Json::parse(R"({"input_ports":["In A"],"rules":[]})");
        Session session(document);
        const Session::OpenResult opened = session.open_preset((dir / name).string());
        // The result is false for the empty document too. Only the error text tells that case from
        // a real failure.
        EXPECT_FALSE(opened);
        // Only the start of the message is compared, because the rest may vary. For empty.json the
        // prefix is "" and matches any text, so the next check is the one that demands an empty
        // error there.
        EXPECT_EQ(opened.error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(opened.error.empty(), c.error.empty());
        EXPECT_EQ(session.document(), document);
        EXPECT_TRUE(session.preset_path().empty());
        EXPECT_EQ(session.selected(PortDirection::Input), Names{"In A"});
    }
}

// Each row gives the targets, whether a preset is current, and which of the two files must exist
// afterwards.
TEST_F(SessionFiles, SaveWritesTheNamedFiles) {
    struct Case {
        const char* name;
        SaveTargets targets;
        bool with_preset;
        bool config_written;
        bool preset_written;
    };
    const Case cases[] = {
        {"config", SaveTargets::Config, true, true, false},
        {"config and preset", SaveTargets::ConfigAndPreset, true, true, true},
        {"config and no current preset", SaveTargets::ConfigAndPreset, false, true, false},
        {"preset", SaveTargets::Preset, true, false, true},
        {"no current preset", SaveTargets::Preset, false, false, false},
    };
    const auto preset = dir / "live.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed before each case. Otherwise a file left by the case before would
        // look as if this save had written it.
        std::filesystem::remove(config_path());
        std::filesystem::remove(preset);
        Session session(Json::parse(R"({"version":"1.7.0","rules":[]})"));
        if (c.with_preset) {
            session.set_preset_path(preset.string());
        }
        // An empty list means no save failed, not that something was written: with Preset as the
        // target and no current preset, nothing is written and the list is still empty.
        EXPECT_TRUE(session.save(c.targets).empty());
        EXPECT_EQ(std::filesystem::exists(config_path()), c.config_written);
        EXPECT_EQ(std::filesystem::exists(preset), c.preset_written);
        if (c.config_written) {
            EXPECT_EQ(read_json(config_path()), session.document());
        }
        if (c.preset_written) {
            EXPECT_EQ(read_json(preset), session.document());
        }
    }
}

// Both targets are made to fail at once, which shows that a failed config save does not stop the
// preset save.
TEST_F(SessionFiles, FailuresComeInTheOrderOfTheSaves) {
    // A folder where config.json should go, and a preset in a missing folder.
    std::filesystem::create_directory(config_path());
    const std::string preset = (dir / "missing folder" / "p.json").string();
    Session session(Json::parse(R"({"rules":[]})"));
    session.set_preset_path(preset);

    const std::vector<FailedSave> failed = session.save(SaveTargets::ConfigAndPreset);
    // An ASSERT, since the entries are indexed next.
    ASSERT_EQ(failed.size(), 2u);
    // The config entry carries the bare name CONFIG_FILE, while the preset entry carries the path
    // exactly as it was set.
    EXPECT_EQ(failed[0].path, CONFIG_FILE);
    EXPECT_FALSE(failed[0].error.empty());
    EXPECT_EQ(failed[1].path, preset);
    EXPECT_FALSE(failed[1].error.empty());

    // The folder still blocks the config file, but it was not a target this time, so only the
    // preset is reported.
    const std::vector<FailedSave> preset_only = session.save(SaveTargets::Preset);
    ASSERT_EQ(preset_only.size(), 1u);
    EXPECT_EQ(preset_only[0].path, preset);
}

}  // namespace
}  // namespace ondrel::test
