// SPDX-License-Identifier: GPL-3.0-or-later
// What the window says and sends around a show: the Note Offs at exit for
// every note still held (and nothing else), one out-of-range warning
// per rule change, and the load error of a preset that gives nothing.
#include "test_window_fixture.h"

#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace ondrel::test {
namespace {

using ExitTest = WindowTest;

// Runs the window against in-memory ports and a temp folder, then reads back what went out and
// what the log says. The exit test plays notes through clone rules, drops the app object and
// compares what each output received after that point. The warning test keeps one running window
// through a chain of rule edits, so its steps depend on their order and on the numbering the
// earlier steps leave. The preset test feeds paths to the scripted open dialog and checks both the
// log and the unchanged state.
Json note_clone(int in_note, std::vector<std::pair<int, int>> targets) {
    Json outputs = Json::array();
    for (const auto& [chan, num] : targets) {
        outputs.push_back(Json{{"chan", chan}, {"num", num}});
    }
    return Json{{"type", "clone"},
                {"data",
                 {{"input", {{"type", "note"}, {"chan", 0}, {"num", in_note}}},
                  {"outputs", outputs},
                  {"mode", "pass"}}}};
}

// The order in which held notes are released is not part of the check, so both sides are compared
// in one fixed order. Velocity is not in the sort key: two messages differing only there have no
// defined order between them.
std::vector<MidiMessage> sorted(std::vector<MidiMessage> messages) {
    std::sort(messages.begin(), messages.end(), [](const MidiMessage& a, const MidiMessage& b) {
        return std::tuple(a.channel, a.number, static_cast<int>(a.kind)) <
               std::tuple(b.channel, b.number, static_cast<int>(b.kind));
    });
    return messages;
}

TEST_F(ExitTest, ExitWhileTranslatingSendsNoteOffsForEveryHeldNoteAndNothingElse) {
    struct Case {
        const char* name;
        bool translating;
        // Note 60 went out as 61 on channel 1 and 62 on channel 2, and 45 passed unchanged on
        // channel 0, so three notes are held. Note 50 was released before the exit, so its target
        // 51 on channel 3 must not appear.
        std::vector<MidiMessage> expected;  // on each output, after the window went
    };
    const Case cases[] = {
        {"translating", true,
         {MidiMessage::note_off(0, 45, 0), MidiMessage::note_off(1, 61, 0),
          MidiMessage::note_off(2, 62, 0)}},
        {"stopped by STOP", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced before make_app(), because services() hands over whichever backend the fixture
        // holds at that moment.
        backend = std::make_shared<TestBackend>(std::vector<std::string>{"In A"},
                                                std::vector<std::string>{"Out A", "Out B"});
        MidiTranslatorAppProbe w = make_app(document(
            {"In A"}, {"Out A", "Out B"}, "Mix Mode",
            Json::array({note_clone(60, {{1, 61}, {2, 62}}), note_clone(50, {{3, 51}})})));
        w.toggle_btn->click();
        ASSERT_TRUE(w.processor->is_running());
        backend->push("In A", MidiMessage::note_on(0, 60, 100));  // held by the rule
        backend->push("In A", MidiMessage::note_on(0, 50, 90));
        backend->push("In A", MidiMessage::note_off(0, 50, 0));   // released already
        backend->push("In A", MidiMessage::note_on(0, 45, 80));   // passed through, still held
        // The four pushes give five messages per output: two for note 60, one each for 50 on, 50
        // off and 45. Without the wait, one of them could arrive after clear_sent() and count as
        // sent at exit.
        ASSERT_TRUE(backend->wait_for("Out B", 5, std::chrono::seconds(5)));
        if (!c.translating) {
            // Whatever STOP sends falls before clear_sent(), so this case checks that destroying a
            // stopped window adds nothing.
            w.toggle_btn->click();
            ASSERT_FALSE(w.processor->is_running());
        }
        backend->clear_sent();

        // Closing the window and File, Exit both end the loop; the program
        // then destroys the window.
        app.reset();
        // From here on w must not be used: it refers to the app object just destroyed. The backend
        // is still held by the fixture, so its record can be read.
        for (const char* port : {"Out A", "Out B"}) {
            SCOPED_TRACE(port);
            EXPECT_EQ(sorted(backend->sent(port)), c.expected);
        }
        TearDown();
    }
}

TEST_F(ExitTest, OutOfRangeWarningComesOncePerRuleChange) {
    Json bad = clone_rule(7, 70);
    // MIDI data values end at 127, so a target number of 300 can't be sent.
    bad["data"]["outputs"][0]["num"] = 300;
    MidiTranslatorAppProbe w =
        make_app(document({"In A"}, {"Out A"}, "Mix Mode", Json::array({clone_rule(8, 80), bad})));
    auto warnings = [&] {
        std::vector<std::string> found;
        for (const std::string& line : log_lines()) {
            if (line.rfind("Warning: Rule ", 0) == 0) {
                // The prefix has 14 characters, so 15 keep one digit of the rule number: enough
                // for the four rules this test reaches at most.
                found.push_back(line.substr(0, 15));
            }
        }
        return found;
    };
    // Each step sees only its own lines: the log is emptied first, and settle() gives the log's
    // timer time to run before the lines are read.
    auto step = [&](const char* what, auto action, std::vector<std::string> expected) {
        SCOPED_TRACE(what);
        w.log_text->clear();
        action();
        settle();
        EXPECT_EQ(warnings(), expected);
    };
    step("GO!", [&] { w.toggle_btn->click(); }, {"Warning: Rule 2"});
    step("STOP and GO! again", [&] {
        w.toggle_btn->click();
        w.toggle_btn->click();
    }, {});
    step("the good rule duplicated", [&] {
        w.tree->topLevelItem(0)->setSelected(true);
        w.app._duplicate_rule();
    }, {});
    // Copies go to the end of the list: after the good rule's copy took place 3, this one becomes
    // rule 4. Rule 2 has been reported already and stays silent.
    step("the bad rule duplicated: the copy only", [&] {
        w.tree->topLevelItem(1)->setSelected(true);
        w.app._duplicate_rule();
    }, {"Warning: Rule 4"});
    // The two bad rules move from places 2 and 4 to 1 and 3; a new place alone must not bring the
    // warning back.
    step("the first rule deleted", [&] {
        w.tree->topLevelItem(0)->setSelected(true);
        w.app._delete_selected_rules();
    }, {});
    // Two rules, two copies, one deletion: 2 + 2 - 1 = 3, which also shows that each duplication
    // took a single row.
    EXPECT_EQ(w.config["rules"].size(), 3u);
}

TEST_F(ExitTest, PresetThatGivesNothingIsReportedInTheLog) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    const std::filesystem::path broken = dir / "broken.json";
    TempDir::write_file(broken, "{ not json");
    const std::filesystem::path empty = dir / "empty.json";
    TempDir::write_file(empty, "{}");
    const std::filesystem::path missing = dir / "missing.json";
    struct Case {
        const char* name;
        std::filesystem::path path;
        bool reported;
    };
    const Case cases[] = {
        {"not JSON", broken, true},
        {"no such file", missing, true},
        {"an empty document changes nothing and is no failure", empty, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.log_text->clear();
        open_answers.push_back(QString::fromStdString(c.path.string()));
        w.app._load_preset_dialog();
        const std::vector<std::string> lines = log_lines();
        if (c.reported) {
            // Fatal, since lines[0] is read next. There is no settle() before the read, so the
            // error has to be in the log when the load call returns.
            ASSERT_EQ(lines.size(), 1u);
            const std::string prefix = "Error: Could not load preset " + c.path.string() + ": ";
            EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
            EXPECT_GT(lines[0].size(), prefix.size()) << "the reason is missing";
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // Checked for the empty document too: it loads without an error, yet its path does not
        // become the current preset.
        EXPECT_EQ(w.current_preset_path, "");
        EXPECT_EQ(w.selected_inputs, (std::vector<std::string>{"In A"}));
    }
}

}  // namespace
}  // namespace ondrel::test
