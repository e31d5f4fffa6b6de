// SPDX-License-Identifier: GPL-3.0-or-later
// GO!/STOP and the engine mode, with in-memory ports.
#include "test_window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

namespace ondrel::test {
namespace {

using TranslationTest = WindowTest;

// Looks for an equal message anywhere in the list, for tests where the order of the messages is
// not part of what is promised.
bool sent_contains(const std::vector<MidiMessage>& sent, const MidiMessage& message) {
    return std::find(sent.begin(), sent.end(), message) != sent.end();
}

TEST_F(TranslationTest, GoWithoutPortsWarnsAndDoesNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs, outputs;
    };
    const Case cases[] = {
        {"no outputs", {"In A"}, {}}, {"no inputs", {}, {"Out A"}}, {"neither", {}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTranslatorAppProbe w = make_app(document(c.inputs, c.outputs));
        // Removes the settings file before the click, so that a save by GO! would show as a file
        // that has come back. The window already holds its selections and does not need the file
        // any more.
        std::filesystem::remove(config_path());
        warnings.clear();
        w.toggle_btn->click();
        // Exactly one warning, also when both sides are empty: the two missing selections share
        // one message. The rest of the case checks that the click stopped there, with no save, no
        // start, no new caption and no log line.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, "Warning");
        EXPECT_EQ(warnings[0].text,
                  "Please select at least one MIDI In and at least one Out port.");
        EXPECT_FALSE(std::filesystem::exists(config_path()));
        EXPECT_FALSE(w.processor->is_running());
        EXPECT_EQ(w.toggle_btn->text(), "GO!");
        EXPECT_EQ(w.log_text->line_count(), 0u);
        TearDown();
    }
}

TEST_F(TranslationTest, GoSavesAppliesModeHandsRulesAndStarts) {
    // The document has no input_ports and an empty output_ports, so the input must come from the
    // popup and the output from the legacy member set below. The rule turns controller 7 into 70,
    // which shows at the end whether the engine received it.
    Json doc = document({}, {}, "Transparent", Json::array({clone_rule(7, 70)}));
    doc.erase("input_ports");  // written by GO!, at the end
    doc["output_port"] = "Out B";
    MidiTranslatorAppProbe w = make_app(doc);
    // Chooses the input as a user does: open the list, tick "In A", close it with its button. GO!
    // then has to use this selection and not the one the window started with.
    w.input_btn->click();
    open_popup()->check_button("In A")->click();
    open_popup()->done_button()->click();

    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), "STOP");
    EXPECT_FALSE(w.input_btn->isEnabled());
    EXPECT_TRUE(w.output_btn->isEnabled());
    EXPECT_TRUE(w.processor->passthrough());
    EXPECT_TRUE(w.processor->full_passthrough());
    const Json saved = saved_config();
    EXPECT_EQ(saved["input_ports"], Json::array({"In A"}));
    // The legacy output port is the selection, now written as output_ports.
    EXPECT_EQ(saved["output_ports"], Json::array({"Out B"}));
    EXPECT_EQ(saved["translation_mode"], "Transparent");
    EXPECT_EQ(saved["output_port"], "Out B");
    EXPECT_EQ(backend->open_outputs("Out B"), 1u);
    EXPECT_EQ(log_lines().back(), "Started in 'Transparent' mode.");

    // The engine has the document's rules.
    backend->push("In A", MidiMessage::control_change(0, 7, 99));
    // One pushed message leads to two at the output. Only the rule's result is looked for,
    // wherever it stands: control_change(0, 7, 99) becomes control_change(1, 70, 99), with the
    // value unchanged.
    ASSERT_TRUE(backend->wait_for("Out B", 2, std::chrono::seconds(5)));
    EXPECT_TRUE(sent_contains(backend->sent("Out B"), MidiMessage::control_change(1, 70, 99)));
}

TEST_F(TranslationTest, FailedStartLeavesGoAndInputsEnabledButKeepsTheSave) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}, "Rules Only"));
    std::filesystem::remove(config_path());
    // The failure is arranged before the click, so the start itself fails. The settings file was
    // removed above, so finding it afterwards shows that GO! saves even when the engine then
    // cannot start.
    backend->fail_open_input("In A", "device busy");
    w.toggle_btn->click();
    EXPECT_FALSE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), "GO!");
    EXPECT_TRUE(w.input_btn->isEnabled());
    EXPECT_EQ(saved_config()["translation_mode"], "Rules Only");
    EXPECT_EQ(saved_config()["input_ports"], Json::array({"In A"}));
    // All lines are searched and not just the last, as a failed start may log lines of its own.
    // None of them may claim that translation started.
    for (const std::string& line : log_lines()) {
        EXPECT_EQ(line.find("Started in"), std::string::npos) << line;
    }
}

TEST_F(TranslationTest, StopSendsResetsAndRestoresTheButtons) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    // Drops what the start and the running engine sent. The comparison at the end is with the
    // whole list, so it must hold the reset messages, in their order, and nothing else.
    backend->clear_sent();
    w.toggle_btn->click();
    EXPECT_FALSE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), "GO!");
    EXPECT_TRUE(w.input_btn->isEnabled());
    EXPECT_EQ(log_lines().back(), "Stopped.");
    EXPECT_EQ(backend->sent("Out A"), reset_messages());
}

TEST_F(TranslationTest, GoShowsPortsMissingAtOnceAndStopRestoresTheButtons) {
    // "In Gone" is selected by the document but the ports in memory do not include it, which gives
    // 1 of 2 missing. Out B is there at first and is taken away later.
    MidiTranslatorAppProbe w = make_app(document({"In A", "In Gone"}, {"Out A", "Out B"}));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    // Absent when GO! is pressed: shown without waiting for the watcher.
    EXPECT_EQ(w.input_btn->text(), "1 of 2 missing");
    EXPECT_EQ(w.input_btn->property("role").toString(), "warning");
    EXPECT_EQ(w.status_bar->text(), "Missing: In Gone");
    // One more goes while translating.
    backend->remove_output("Out B");
    // A port lost while running is reported through the event loop, so the test keeps handling
    // events until the text changes. The input lost before GO! needed no such wait.
    ASSERT_TRUE(pump_until([&] { return w.output_btn->text() == "1 of 2 missing"; }))
        << w.output_btn->text().toStdString();
    EXPECT_EQ(w.status_bar->text(), "Missing: In Gone, Out B");
    w.toggle_btn->click();
    EXPECT_FALSE(w.processor->is_running());
    EXPECT_EQ(w.input_btn->text(), "2 input(s) selected");
    EXPECT_EQ(w.output_btn->text(), "2 output(s) selected");
    // An invalid value means that the property is gone, not just empty, so the button is back in
    // the state it had before the warning.
    EXPECT_FALSE(w.input_btn->property("role").isValid());
    EXPECT_FALSE(w.output_btn->property("role").isValid());
    EXPECT_EQ(w.status_bar->text(), "Ready");
    EXPECT_TRUE(w.input_btn->toolTip().isEmpty());
    // Late word from the stopped engine changes none of it.
    settle(200);
    EXPECT_EQ(w.input_btn->text(), "2 input(s) selected");
    EXPECT_EQ(w.status_bar->text(), "Ready");
}

TEST_F(TranslationTest, StopPathWhenLearningStartedTheEngine) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    // Learning starts the engine itself, without GO!.
    ASSERT_TRUE(w.processor->start(w.selected_inputs, w.selected_outputs));
    EXPECT_EQ(w.toggle_btn->text(), "GO!");
    w.toggle_btn->click();
    EXPECT_FALSE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), "GO!");
    EXPECT_TRUE(w.input_btn->isEnabled());
    EXPECT_EQ(log_lines().back(), "Stopped.");
    w.toggle_btn->click();
    EXPECT_TRUE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), "STOP");
}

TEST_F(TranslationTest, ModeSetsBothFlags) {
    struct Case {
        const char* mode;
        bool passthrough, full;
    };
    // Any name other than Transparent and Rules Only, the empty one included, gives the flags of
    // Mix Mode.
    const Case cases[] = {{"Transparent", true, true},
                          {"Rules Only", false, false},
                          {"Mix Mode", true, false},
                          {"Party Mode", true, false},
                          {"", true, false}};
    MidiTranslatorAppProbe w = make_app();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Sets the flags to false, false and then true, true before each case. A mode that changed
        // only one of them would be caught: Mix Mode, for example, must clear the full flag that
        // Transparent left on.
        w.app._apply_mode("Rules Only");
        w.app._apply_mode("Transparent");
        w.app._apply_mode(c.mode);
        EXPECT_EQ(w.processor->passthrough(), c.passthrough);
        EXPECT_EQ(w.processor->full_passthrough(), c.full);
    }
}

// Picks an entry as a user does, with the keyboard on the focused combo box.
void pick(QComboBox* combo, int index) {
    // Each key press moves one entry and counts as a pick of its own, so going from 0 to 2 also
    // picks 1 on the way. Tests that count log lines should move one step only. The index must be
    // that of an existing entry, or the loop never ends.
    while (combo->currentIndex() != index) {
        QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
}

TEST_F(TranslationTest, ModePickWhileRunningAppliesSavesAndLogs) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    pick(w.mode_combo, 1);
    EXPECT_EQ(w.trans_mode_var, "Rules Only");
    EXPECT_FALSE(w.processor->passthrough());
    EXPECT_FALSE(w.processor->full_passthrough());
    EXPECT_EQ(saved_config()["translation_mode"], "Rules Only");
    EXPECT_EQ(log_lines().back(), "Switched to 'Rules Only' mode.");

    // From the next message on nothing passes in Rules Only.
    backend->clear_sent();
    backend->push("In A", MidiMessage::control_change(0, 1, 1));
    backend->push("In A", MidiMessage::control_change(0, 2, 2));
    // That nothing is sent cannot be waited for, so the test gives the engine 100 ms in which a
    // message could still come through.
    settle(100);
    EXPECT_EQ(backend->sent_count("Out A"), 0u);

    // Picking the entry already shown saves and logs again.
    std::filesystem::remove(config_path());
    const std::size_t lines = w.log_text->line_count();
    // Emits the signal directly, since pick() returns at once when the entry is already the
    // current one. The file was removed so that the second save can be seen.
    emit w.mode_combo->activated(1);
    EXPECT_EQ(saved_config()["translation_mode"], "Rules Only");
    EXPECT_EQ(w.log_text->line_count(), lines + 1);
    EXPECT_EQ(log_lines().back(), "Switched to 'Rules Only' mode.");
}

TEST_F(TranslationTest, ModePickWhileStoppedSavesAndAppliesSilently) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    // Passes over Rules Only on the way to Transparent, so both are applied and saved in turn and
    // the last one must win. The flags are set even though the engine is stopped; only the log
    // line is left out.
    pick(w.mode_combo, 2);
    EXPECT_EQ(w.trans_mode_var, "Transparent");
    EXPECT_TRUE(w.processor->passthrough());
    EXPECT_TRUE(w.processor->full_passthrough());
    EXPECT_EQ(saved_config()["translation_mode"], "Transparent");
    EXPECT_EQ(w.log_text->line_count(), 0u);
}

TEST_F(TranslationTest, ProgramChangesOfTheComboDoNotCountAsPicks) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    std::filesystem::remove(config_path());
    // setCurrentIndex() changes the entry without emitting activated(), the signal for a choice by
    // the user. The mode and the file must therefore stay as they were, although the combo box
    // shows another entry.
    w.mode_combo->setCurrentIndex(1);
    EXPECT_EQ(w.trans_mode_var, "Mix Mode");
    EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(TranslationTest, UnknownModeActsAsMixModeAndIsKeptAsText) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}, "Party Mode"));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    EXPECT_TRUE(w.processor->passthrough());
    EXPECT_FALSE(w.processor->full_passthrough());
    EXPECT_EQ(saved_config()["translation_mode"], "Party Mode");
    EXPECT_EQ(log_lines().back(), "Started in 'Party Mode' mode.");
    // Unmatched messages pass on, as in Mix Mode.
    backend->clear_sent();
    backend->push("In A", MidiMessage::control_change(3, 33, 3));
    ASSERT_TRUE(backend->wait_for("Out A", 1, std::chrono::seconds(5)));
    EXPECT_EQ(backend->sent("Out A")[0], MidiMessage::control_change(3, 33, 3));
}

TEST_F(TranslationTest, FailedSavesAreReportedAndTheActionGoesOn) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    std::filesystem::remove(config_path());
    // A directory in the place of the settings file makes every save fail, without depending on
    // file permissions.
    std::filesystem::create_directory(config_path());
    const std::string error_start = "Error: Could not save config.json: ";

    pick(w.mode_combo, 1);
    ASSERT_EQ(w.log_text->line_count(), 1u);
    // rfind() with position 0 matches only at the start of the line, so the reason that follows
    // the fixed text is left open.
    EXPECT_EQ(log_lines()[0].rfind(error_start, 0), 0u) << log_lines()[0];
    // The picked mode reaches the engine although it could not be saved. The one log line above is
    // the error, as a pick while stopped logs nothing else.
    EXPECT_FALSE(w.processor->passthrough());

    w.toggle_btn->click();
    EXPECT_TRUE(w.processor->is_running());
    std::vector<std::string> lines = log_lines();
    EXPECT_EQ(lines[1].rfind(error_start, 0), 0u) << lines[1];
    EXPECT_EQ(lines.back(), "Started in 'Rules Only' mode.");

    const std::size_t before = w.log_text->line_count();
    pick(w.mode_combo, 0);
    lines = log_lines();
    // Running, a pick logs two lines when the save fails: first the error, then the switch. The
    // count taken before the pick gives their places whatever was logged earlier.
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before].rfind(error_start, 0), 0u);
    EXPECT_EQ(lines[before + 1], "Switched to 'Mix Mode' mode.");
}

TEST_F(TranslationTest, ClosingWhileTranslatingSendsNoResets) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    backend->clear_sent();
    backend->clear_events();
    root->close();
    // Destroying the window's object must close the input ports, yet send none of the reset
    // messages that STOP sends. The records were cleared after the start, so what is counted here
    // comes from closing and destruction.
    app.reset();
    EXPECT_EQ(backend->sent_count("Out A"), 0u);
    EXPECT_EQ(backend->open_input_count(), 0u);
}

}  // namespace
}  // namespace ondrel::test
