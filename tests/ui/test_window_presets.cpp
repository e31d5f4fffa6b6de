// SPDX-License-Identifier: GPL-3.0-or-later
// The preset commands of the File menu, its recent presets, and the About box.
#include "test_window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace ondrel::test {
namespace {

using PresetsTest = WindowTest;

// Triggers the preset entries of the File menu and checks the window's document, the current
// preset path, the log and the files written. File dialogs are answered from lists: a test puts a
// path into open_answers or save_answers before it triggers an entry, and open_dialogs and
// save_dialogs count how often a dialog was asked for. The test of the recent presets runs short
// scripts of such steps, then closes the window and builds a new one to see that the same paths
// return. The last test reads the About box in the same indirect way, from the messages the
// fixture has recorded.
QString path_of(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Relies on File being the first menu of the bar. The text must match the whole caption, with its
// dots and any "&" that marks a shortcut letter; if no entry matches, the result is null.
QAction* file_entry(QMainWindow* root, const QString& text) {
    for (QAction* action : root->menuBar()->actions()[0]->menu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The two sides of this preset differ. It has no "input_ports" at all, and "input_port" is passed
// over, so no input is selected. Its "output_ports" is there but empty, and the output selection
// becomes "Out X" from "output_port".
TEST_F(PresetsTest, LoadReplacesTheDocumentAndTakesTheSelections) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}, "Mix Mode"));
    const std::string config_before = TempDir::read_file(config_path());
    Json preset = document({}, {}, "Rules Only", Json::array({clone_rule(1, 2), clone_rule(3, 4)}));
    preset.erase("input_ports");
    preset["input_port"] = "In X";  // not consulted
    preset["output_port"] = "Out X";
    // A key that plays no part in the selections or the rules; it has to survive both the load and
    // the later save.
    preset["custom"] = "kept";
    const auto file = dir / "show.json";
    TempDir::write_file(file, document_text(preset));
    open_answers.push_back(path_of(file));

    file_entry(root.get(), "Load Preset...")->trigger();
    EXPECT_EQ(open_dialogs, 1);
    // The whole document is compared, so loading must not fill in the absent "input_ports"; that
    // key appears only with the save below.
    EXPECT_EQ(w.config, preset);
    EXPECT_EQ(w.current_preset_path, file.string());
    EXPECT_TRUE(w.selected_inputs.empty());
    EXPECT_EQ(w.selected_outputs, std::vector<std::string>{"Out X"});
    EXPECT_EQ(w.input_btn->text(), "0 input(s) selected");
    EXPECT_EQ(w.output_btn->text(), "1 output(s) selected");
    // The document's output_ports stays empty until a selection is written.
    EXPECT_EQ(w.config["output_ports"], Json::array());
    // The engine-mode box keeps its value, and nothing is written.
    EXPECT_EQ(w.mode_combo->currentText(), "Mix Mode");
    EXPECT_EQ(w.trans_mode_var, "Mix Mode");
    EXPECT_EQ(TempDir::read_file(config_path()), config_before);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Preset loaded: " + file.string()});

    // "Save Preset" now writes to it without a dialog, with the preset's own mode.
    file_entry(root.get(), "Save Preset")->trigger();
    EXPECT_EQ(save_dialogs, 0);
    const Json saved = read_json(file);
    EXPECT_EQ(saved["translation_mode"], "Rules Only");
    EXPECT_EQ(saved["output_ports"], Json::array({"Out X"}));
    // The absent input_ports goes to the end; output_ports keeps its place.
    std::vector<std::string> keys;
    // Walks the keys in stored order, which needs a Json type that keeps insertion order. Writing
    // to a key that exists leaves it in place, and a new key is appended, so the seven keys of the
    // preset become eight with "input_ports" last.
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "output_ports", "translation_mode", "rules",
                                        "input_port", "output_port", "custom", "input_ports"}));
    EXPECT_EQ(saved["input_ports"], Json::array());
    EXPECT_EQ(saved["custom"], "kept");
    EXPECT_EQ(log_lines().back(), "Preset updated: " + file.string());
    EXPECT_EQ(TempDir::read_file(config_path()), config_before);
}

// Cancelling and a file holding just {} leave the log empty. Invalid JSON, an array and a missing
// file add one line each. In all five cases the document, the inputs and the empty current path
// must stay as they were.
TEST_F(PresetsTest, LoadThatGivesNothingChangesNothingButReportsAFailure) {
    TempDir::write_file(dir / "empty.json", "{}");
    TempDir::write_file(dir / "bad.json", "{ not json");
    TempDir::write_file(dir / "array.json", "[1, 2]");
    struct Case {
        const char* name;
        QString answer;
        bool reported;  // a file that gave nothing is reported in the log
    };
    // A null QString is what Qt's file dialog functions return when the user cancels, so it plays
    // that part here.
    const Case cases[] = {{"cancelled", QString(), false},
                          {"empty object", path_of(dir / "empty.json"), false},
                          {"invalid JSON", path_of(dir / "bad.json"), true},
                          {"array", path_of(dir / "array.json"), true},
                          {"missing file", path_of(dir / "nowhere.json"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json doc = document({"In A"}, {"Out A"}, "Mix Mode", Json::array({clone_rule()}));
        MidiTranslatorAppProbe w = make_app(doc);
        open_answers.push_back(c.answer);
        w.app._load_preset_dialog();
        EXPECT_EQ(w.config, doc);
        EXPECT_TRUE(w.current_preset_path.empty());
        EXPECT_EQ(w.selected_inputs, std::vector<std::string>{"In A"});
        if (c.reported) {
            ASSERT_EQ(w.log_text->line_count(), 1u);
            // Only the start of the line is fixed, up to the path and the colon; the reason after
            // it is left open, since it differs from case to case.
            EXPECT_EQ(log_lines()[0].rfind(
                          "Error: Could not load preset " + c.answer.toStdString() + ": ", 0),
                      0u);
        } else {
            EXPECT_EQ(w.log_text->line_count(), 0u);
        }
        TearDown();
    }
}

// The old rule takes 7 to 70, the new one 7 to 71, and the preset also names other ports. Sending
// 7 into "In A" and receiving 71 at "Out A" therefore proves two things at once: the rules were
// exchanged, and the open ports were not.
TEST_F(PresetsTest, LoadWhileRunningHandsTheRulesToTheEngineAtOnce) {
    MidiTranslatorAppProbe w =
        make_app(document({"In A"}, {"Out A"}, "Rules Only", Json::array({clone_rule(7, 70)})));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    const auto file = dir / "live.json";
    TempDir::write_file(file, document_text(document({"In B"}, {"Out B"}, "Mix Mode",
                                                     Json::array({clone_rule(7, 71)}))));
    open_answers.push_back(path_of(file));
    w.app._load_preset_dialog();
    // Still running on the ports it opened, with the new rules.
    EXPECT_TRUE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), "STOP");
    // Clears what was sent before, so that the first message found below is the answer to this
    // push.
    backend->clear_sent();
    backend->push("In A", MidiMessage::control_change(0, 7, 5));
    // The answer may take a moment, so the test waits up to five seconds for one message. The
    // check is fatal because the next line reads element 0.
    ASSERT_TRUE(backend->wait_for("Out A", 1, std::chrono::seconds(5)));
    EXPECT_EQ(backend->sent("Out A")[0], MidiMessage::control_change(1, 71, 5));
}

// With no current preset, "Save Preset" has to behave as "Save Preset As..." does: ask once, write
// the file and make the chosen path current.
TEST_F(PresetsTest, SavePresetWithoutCurrentAsksForAPath) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    const auto file = dir / "first.json";
    save_answers.push_back(path_of(file));
    file_entry(root.get(), "Save Preset")->trigger();
    EXPECT_EQ(save_dialogs, 1);
    EXPECT_EQ(w.current_preset_path, file.string());
    EXPECT_EQ(read_json(file), w.config);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Preset saved: " + file.string()});

    // Cancelling the dialog does nothing.
    TearDown();
    // A new window has no current preset, so the command must ask again. No answer is queued this
    // time, which stands for a cancelled dialog.
    MidiTranslatorAppProbe fresh = make_app(document({"In A"}, {"Out A"}));
    file_entry(root.get(), "Save Preset")->trigger();
    EXPECT_TRUE(fresh.current_preset_path.empty());
    EXPECT_EQ(fresh.log_text->line_count(), 0u);
}

// The selection comes from "output_port" while "output_ports" is still empty in the document, so
// finding "Out X" in the saved list shows that the save writes the selection and not the list as
// it was loaded.
TEST_F(PresetsTest, SaveAsWritesTheSelectionsAndBecomesCurrent) {
    Json doc = document({}, {}, "Transparent", Json::array({clone_rule()}));
    doc["output_port"] = "Out X";
    MidiTranslatorAppProbe w = make_app(doc);
    const std::string config_before = TempDir::read_file(config_path());
    const auto first = dir / "a.json";
    const auto second = dir / "b.json";
    save_answers = {path_of(first), path_of(second)};
    file_entry(root.get(), "Save Preset As...")->trigger();
    // After the first save a current path exists, but this command must ask all the same, hence
    // two dialogs and the second path as the current one.
    file_entry(root.get(), "Save Preset As...")->trigger();
    EXPECT_EQ(save_dialogs, 2);
    EXPECT_EQ(w.current_preset_path, second.string());
    const Json saved = read_json(second);
    EXPECT_EQ(saved["output_ports"], Json::array({"Out X"}));
    EXPECT_EQ(saved["input_ports"], Json::array());
    EXPECT_EQ(saved["rules"], Json::array({clone_rule()}));
    // Nothing changed between the two saves, so the files must hold the same document.
    EXPECT_EQ(read_json(first), saved);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Preset saved: " + first.string(),
                                                     "Preset saved: " + second.string()}));
    EXPECT_EQ(TempDir::read_file(config_path()), config_before);
}

TEST_F(PresetsTest, FailedSavesLogTheErrorInsteadOfSuccess) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    // The folder does not exist, so the file cannot be created, and the last check shows that no
    // save creates it on the way.
    const auto bad = dir / "no such folder" / "p.json";
    save_answers.push_back(path_of(bad));
    w.app._save_preset_dialog();
    // The chosen path stays current, as after a good save.
    EXPECT_EQ(w.current_preset_path, bad.string());
    // The failed path is current now, so this save goes straight to it and fails in the same
    // manner. That is why two lines with the same start are expected.
    w.app._save_preset();
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string start = "Error: Could not save " + bad.string() + ": ";
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        EXPECT_GT(line.size(), start.size()) << "the reason is given";
    }
    EXPECT_FALSE(std::filesystem::exists(bad));
}

// File, "Recent Presets": its entries (paths) without "Clear Recent Presets".
QMenu* recent_menu(QMainWindow* root) {
    QAction* entry = file_entry(root, "Recent Presets");
    // Null also when the entry exists but has no submenu. The two helpers below use the result
    // directly, so they need the submenu to be there.
    return entry != nullptr ? entry->menu() : nullptr;
}
// A preset's entry shows its full path, so callers pass the path as path_of writes it. The command
// that clears the list is found in the same way, by its caption.
QAction* recent_entry(QMainWindow* root, const QString& text) {
    for (QAction* action : recent_menu(root)->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}
// Leaves out the separator and the clearing command, so a menu without presets gives an empty
// list. The order of the menu is kept, because the tests compare it.
QStringList recent_paths(QMainWindow* root) {
    QStringList paths;
    for (QAction* action : recent_menu(root)->actions()) {
        if (!action->isSeparator() && action->text() != "Clear Recent Presets") {
            paths << action->text();
        }
    }
    return paths;
}

// Each case is a script run on a fresh window. The resulting menu is compared once in that window
// and once more in the next one, so order, limit and removals must all outlast a restart.
TEST_F(PresetsTest, RecentPresetsListTheLastEightLoadedOrSavedNewestFirst) {
    // Break and Remove change the file on disk without the window taking part; the other steps go
    // through the menu. Save and Clear need no file, so their steps carry an empty name.
    enum class Do { Load, SaveAs, Save, Clear, Pick, Break, Remove };
    struct Step {
        Do what;
        std::string file;  // in the test folder
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> listed;  // newest first
    };
    std::vector<Step> ten_saves;
    // Saves p0 to p9. With room for eight, the two oldest, p0 and p1, drop out and the list runs
    // from p9 down to p2.
    for (int i = 0; i < 10; ++i) {
        ten_saves.push_back({Do::SaveAs, "p" + std::to_string(i) + ".json"});
    }
    // Loading a, saving b and loading a again gives a, b: a second use moves the entry and adds
    // none. After a failed "Save As" the plain save tries the same path again, and neither may
    // list it. Picking a file that is gone removes its entry, while picking a broken one leaves it
    // where it was, behind b, which was loaded last.
    const Case cases[] = {
        {"none yet", {}, {}},
        {"loads and saves", {{Do::Load, "a.json"}, {Do::SaveAs, "b.json"}, {Do::Load, "c.json"}},
         {"c.json", "b.json", "a.json"}},
        {"a preset used again moves up, once",
         {{Do::Load, "a.json"}, {Do::SaveAs, "b.json"}, {Do::Load, "a.json"}},
         {"a.json", "b.json"}},
        {"the eight most recent", ten_saves,
         {"p9.json", "p8.json", "p7.json", "p6.json", "p5.json", "p4.json", "p3.json", "p2.json"}},
        {"cleared", {{Do::Load, "a.json"}, {Do::SaveAs, "b.json"}, {Do::Clear, ""}}, {}},
        {"Save Preset lists the current preset",
         {{Do::Load, "a.json"}, {Do::Clear, ""}, {Do::Save, ""}},
         {"a.json"}},
        {"a save that failed", {{Do::SaveAs, "no such folder/x.json"}, {Do::Save, ""}}, {}},
        {"a file that gives nothing", {{Do::Load, "empty.json"}}, {}},
        {"picked", {{Do::Load, "a.json"}, {Do::Load, "b.json"}, {Do::Pick, "a.json"}},
         {"a.json", "b.json"}},
        {"a file gone since", {{Do::Load, "a.json"}, {Do::Load, "b.json"}, {Do::Remove, "a.json"},
                               {Do::Pick, "a.json"}},
         {"b.json"}},
        {"a file broken since, which may be mended",
         {{Do::Load, "a.json"}, {Do::Load, "b.json"}, {Do::Break, "a.json"},
          {Do::Pick, "a.json"}},
         {"b.json", "a.json"}},
    };
    // Answers, menu lookups and expected lists all take their paths from here, so they agree to
    // the letter; the entries are compared as text.
    auto in_dir = [this](const std::string& file) { return path_of(dir / file); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because earlier steps may have broken or removed them.
        for (const char* file : {"a.json", "b.json", "c.json"}) {
            TempDir::write_file(dir / file, document_text(document({}, {}, "Mix Mode",
                                                                   Json::array({clone_rule()}))));
        }
        TempDir::write_file(dir / "empty.json", "{}");
        make_app(document({}, {}));
        for (const Step& step : c.steps) {
            switch (step.what) {
                case Do::Load:
                    open_answers.push_back(in_dir(step.file));
                    file_entry(root.get(), "Load Preset...")->trigger();
                    break;
                case Do::SaveAs:
                    save_answers.push_back(in_dir(step.file));
                    file_entry(root.get(), "Save Preset As...")->trigger();
                    break;
                case Do::Save:
                    file_entry(root.get(), "Save Preset")->trigger();
                    break;
                case Do::Clear:
                    recent_entry(root.get(), "Clear Recent Presets")->trigger();
                    break;
                case Do::Pick: {
                    QAction* entry = recent_entry(root.get(), in_dir(step.file));
                    // A fatal check leaves the whole test function, so trigger is not reached with
                    // a null entry and the remaining cases do not run.
                    ASSERT_NE(entry, nullptr) << step.file << " is not listed";
                    entry->trigger();
                    break;
                }
                case Do::Break:
                    TempDir::write_file(dir / step.file, "{ not json");
                    break;
                case Do::Remove:
                    std::filesystem::remove(dir / step.file);
                    break;
            }
        }
        QStringList listed;
        for (const std::string& file : c.listed) {
            listed << in_dir(file);
        }
        EXPECT_EQ(recent_paths(root.get()), listed);
        // The submenu is enabled only while it lists a path. The clearing command is in it even
        // then, which the next check asks for.
        EXPECT_EQ(recent_menu(root.get())->menuAction()->isEnabled(), !listed.isEmpty());
        ASSERT_NE(recent_entry(root.get(), "Clear Recent Presets"), nullptr);
        // The next run lists the same.
        close_app();
        make_app();
        EXPECT_EQ(recent_paths(root.get()), listed) << "after a new start";
        TearDown();
        // Empties the folder except for the config file, or presets saved by one case would still
        // be there in the next. It comes after TearDown, so that files written while the window
        // closes are removed too.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename() != CONFIG_FILE) {
                std::filesystem::remove(entry.path());
            }
        }
    }
}

TEST_F(PresetsTest, APickedRecentPresetLoadsAsTheDialogLoadsIt) {
    const Json show = document({}, {"Out B"}, "Rules Only", Json::array({clone_rule(1, 2)}));
    const auto show_file = dir / "show.json";
    const auto gone_file = dir / "gone.json";
    TempDir::write_file(show_file, document_text(show));
    TempDir::write_file(gone_file, document_text(document({}, {}, "Mix Mode")));
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    // The answers are used in this order, so gone.json is the current preset when show.json is
    // picked below. The pick thus has to change the document and the path, and cannot pass by
    // doing nothing.
    open_answers = {path_of(show_file), path_of(gone_file)};
    w.app._load_preset_dialog();
    w.app._load_preset_dialog();
    ASSERT_EQ(open_dialogs, 2);

    recent_entry(root.get(), path_of(show_file))->trigger();
    EXPECT_EQ(open_dialogs, 2) << "no dialog for a recent preset";
    EXPECT_EQ(w.config, show);
    EXPECT_EQ(w.current_preset_path, show_file.string());
    EXPECT_EQ(w.selected_outputs, std::vector<std::string>{"Out B"});
    EXPECT_EQ(log_lines().back(), "Preset loaded: " + show_file.string());

    // A file gone since: the error the dialog's path gives, nothing changed,
    // and the entry is gone.
    std::filesystem::remove(gone_file);
    // The loads above have left lines in the log, so the failed pick is measured against this
    // count: it must add exactly one.
    const std::size_t lines_before = w.log_text->line_count();
    recent_entry(root.get(), path_of(gone_file))->trigger();
    ASSERT_EQ(w.log_text->line_count(), lines_before + 1);
    const std::string start = "Error: Could not load preset " + gone_file.string() + ": ";
    EXPECT_EQ(log_lines().back().rfind(start, 0), 0u) << log_lines().back();
    EXPECT_GT(log_lines().back().size(), start.size()) << "the reason is given";
    EXPECT_EQ(w.config, show);
    EXPECT_EQ(w.current_preset_path, show_file.string());
    EXPECT_EQ(recent_paths(root.get()), QStringList{path_of(show_file)});
}

TEST_F(PresetsTest, AboutShowsSevenLinesWithTheEngineVersion) {
    make_app();
    // Found by position and not by caption: the first entry of the last menu in the bar.
    QAction* about = root->menuBar()->actions().back()->menu()->actions()[0];
    about->trigger();
    ASSERT_EQ(informations.size(), 1u);
    EXPECT_EQ(informations[0].title, "About Ondrel");
    const QStringList lines = informations[0].text.split(QLatin1Char('\n'));
    // split keeps empty parts by default, so the two blank lines count towards the seven. The
    // check is fatal because each line is then read by index.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "Ondrel");
    EXPECT_EQ(lines[1],
              QStringLiteral("Version ") + QString::fromStdString(probe().processor->version));
    // The check before ties the text to the version the processor reports; this one fixes the
    // number itself, so a new version has to be entered here as well.
    EXPECT_EQ(lines[1], "Version 1.7.0");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Web: https://ondrel.example");
    EXPECT_EQ(lines[4], "Email: contact@ondrel.example");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Made with love for the VJ community.");
    EXPECT_EQ(probe().log_text->line_count(), 0u);
}

}  // namespace
}  // namespace ondrel::test
