// SPDX-License-Identifier: GPL-3.0-or-later
// The rules table's order, filter, warning marks and undo history with the
// real main window on the offscreen platform: what each step shows, saves
// and hands over.
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <QtTest/QTest>

#include <functional>
#include <optional>

namespace ondrel::test {
namespace {

class RulesHistoryTest : public WindowTest {
  protected:
    std::filesystem::path preset() const { return dir / "live.json"; }

    // The window on `document`, shown, with a current preset.
    void open(const Json& document) {
        make_app(document);
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        probe().session.set_preset_path(preset().string());
    }

    QTreeWidget* tree() const { return probe().tree; }

    void select(std::initializer_list<int> positions) { select_rows(tree(), positions); }
    std::vector<int> selected() const { return selected_rows(tree()); }
    // The MAPPING texts of the rows shown.
    std::vector<std::string> shown_mappings() const {
        std::vector<std::string> out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            if (!tree()->topLevelItem(i)->isHidden()) {
                out.push_back(tree()->topLevelItem(i)->text(1).toStdString());
            }
        }
        return out;
    }
    // The input numbers of the document's clone rules, in list order.
    std::vector<int> rule_inputs() const {
        std::vector<int> out;
        for (const Json& rule : probe().config["rules"]) {
            out.push_back(rule["data"]["input"]["num"].get<int>());
        }
        return out;
    }

    // The texts of config.json and of the preset; nullopt for a missing file.
    struct Files {
        std::optional<std::string> config;
        std::optional<std::string> preset;
        bool operator==(const Files&) const = default;
    };
    static std::optional<std::string> text_of(const std::filesystem::path& file) {
        if (!std::filesystem::exists(file)) {
            return std::nullopt;
        }
        return TempDir::read_file(file);
    }
    Files files() const { return {text_of(config_path()), text_of(preset())}; }

    QAction* edit_menu_entry(const QString& starts_with) const {
        for (QAction* menu : root->menuBar()->actions()) {
            if (menu->text() != QLatin1String("Edit") || menu->menu() == nullptr) {
                continue;
            }
            for (QAction* entry : menu->menu()->actions()) {
                if (entry->text().startsWith(starts_with)) {
                    return entry;
                }
            }
        }
        ADD_FAILURE() << "no Edit menu entry " << starts_with.toStdString();
        return nullptr;
    }

    static Json three_clones() {
        return document({"In A"}, {"Out A"}, "Mix Mode",
                        Json::array({clone_rule(1, 11), clone_rule(2, 22), clone_rule(3, 33)}));
    }
};

// Every rule command is one step of the history: undo gives back the files
// byte for byte as they were before it, redo as it left them, and both save
// to config.json and the current preset as the command itself does.
TEST_F(RulesHistoryTest, EachRuleCommandUndoesAndRedoesWithTheFilesAsTheyWere) {
    struct Case {
        const char* name;
        Json document;
        std::function<void()> run;
        const char* step;  // the history's name for it
        const char* own_line;  // what the command logs; empty for none
    };
    Json no_rules = three_clones();
    no_rules.erase("rules");
    const Case cases[] = {
        {"learn", three_clones(),
         [this] { app->_process_learn_buffer({{"cc", 4, 40}}, "pass", false); },
         "Learn Rule", "New clone rule added successfully."},
        {"learn into a document without rules", no_rules,
         [this] { app->_process_learn_buffer({{"cc", 4, 40}}, "pass", false); },
         "Learn Rule", "New clone rule added successfully."},
        {"edit", three_clones(),
         [this] {
             select({1});
             app->_edit_output();
             RuleEditDialog* dialog = shown_rule_dialog();
             ASSERT_NE(dialog, nullptr);
             output_num_box(dialog)->set_number(99);
             QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
         },
         "Edit Rule", ""},
        {"duplicate", three_clones(),
         [this] {
             select({0});
             app->_duplicate_rule();
         },
         "Duplicate Rule", "Rule duplicated successfully"},
        {"delete two", three_clones(),
         [this] {
             select({0, 2});
             app->_delete_selected_rules();
         },
         "Delete 2 Rules", "2 rules deleted."},
        {"move up", three_clones(),
         [this] {
             select({2});
             app->_move_selected_rules(MoveDirection::Up);
         },
         "Move Rule Up", ""},
        {"move down", three_clones(),
         [this] {
             select({0, 1});
             app->_move_selected_rules(MoveDirection::Down);
         },
         "Move Rules Down", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.document);
        const Files before{TempDir::read_file(config_path()), std::nullopt};
        const Json rules_before = probe().config.value("rules", Json());

        c.run();
        const Files done = files();
        ASSERT_TRUE(done.config && done.preset);
        EXPECT_NE(done.config, before.config);
        EXPECT_EQ(done.preset, done.config);  // the preset holds the whole document
        const Json rules_done = probe().config["rules"];
        EXPECT_EQ(probe().undo_stack->count(), 1);
        EXPECT_EQ(edit_menu_entry("Undo")->text(), QStringLiteral("Undo %1").arg(c.step));

        // Undo by the window's key: the document as it was, saved to both.
        QTest::keyClick(root.get(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(files(), (Files{before.config, before.config}));
        EXPECT_EQ(probe().config.value("rules", Json()), rules_before);

        // Redo by the window's key: as the command left it.
        QTest::keyClick(root.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(files(), done);
        EXPECT_EQ(probe().config["rules"], rules_done);

        // And once more through the Edit menu.
        edit_menu_entry("Undo")->trigger();
        EXPECT_EQ(files(), (Files{before.config, before.config}));
        edit_menu_entry("Redo")->trigger();
        EXPECT_EQ(files(), done);

        settle();
        std::vector<std::string> expected;
        if (*c.own_line != '\0') {
            expected.push_back(c.own_line);
        }
        for (const char* word : {"Undo: ", "Redo: ", "Undo: ", "Redo: "}) {
            expected.push_back(word + std::string(c.step));
        }
        EXPECT_EQ(log_lines(), expected);
        TearDown();
    }
}

TEST_F(RulesHistoryTest, AnEditThatChangesNothingSavesButAddsNoStep) {
    open(three_clones());
    select({0});
    app->_edit_output();
    RuleEditDialog* dialog = shown_rule_dialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(preset()));  // saved, as ever
    EXPECT_EQ(probe().undo_stack->count(), 0);
    EXPECT_FALSE(edit_menu_entry("Undo")->isEnabled());
}

TEST_F(RulesHistoryTest, LoadingAPresetForgetsTheHistory) {
    open(three_clones());
    select({0});
    app->_delete_selected_rules();
    ASSERT_EQ(probe().undo_stack->count(), 1);
    const auto other = dir / "other.json";
    write_config(three_clones());  // keeps config.json valid; the preset file is next
    TempDir::write_file(other, document_text(document({"In A"}, {"Out A"}, "Mix Mode",
                                                      Json::array({clone_rule(9, 90)}))));
    open_answers.push_back(QString::fromStdString(other.string()));
    app->_load_preset_dialog();
    ASSERT_EQ(rule_inputs(), std::vector<int>{9});
    EXPECT_EQ(probe().undo_stack->count(), 0);
    // Ctrl+Z now changes nothing: the deleted rule must not come back into
    // the other preset.
    QTest::keyClick(root.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rule_inputs(), std::vector<int>{9});
}

// Alt+Up and Alt+Down on the table move the selection and keep it; at the
// end of the list nothing moves and nothing is written.
TEST_F(RulesHistoryTest, AltArrowsMoveTheSelectedRules) {
    open(three_clones());
    tree()->setFocus();
    select({2});
    QTest::keyClick(tree(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(rule_inputs(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(selected(), std::vector<int>{1});
    QTest::keyClick(tree(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(rule_inputs(), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(selected(), std::vector<int>{0});
    EXPECT_EQ(saved_config()["rules"], probe().config["rules"]);

    std::filesystem::remove(config_path());
    QTest::keyClick(tree(), Qt::Key_Up, Qt::AltModifier);  // at the top already
    EXPECT_EQ(rule_inputs(), (std::vector<int>{3, 1, 2}));
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_EQ(probe().undo_stack->count(), 2);

    select({0, 1});
    QTest::keyClick(tree(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(rule_inputs(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(selected(), (std::vector<int>{1, 2}));

    // The pop-up menu offers the same, with the keys shown.
    std::vector<QString> entries;
    for (QAction* action : probe().menu->actions()) {
        if (action->text().startsWith(QLatin1String("Move"))) {
            entries.push_back(action->text() + " " + action->shortcut().toString());
        }
    }
    EXPECT_EQ(entries, (std::vector<QString>{"Move Up Alt+Up", "Move Down Alt+Down"}));
}

// The filter narrows the rows by their text, any case; commands act only on
// the rows shown, and a rule change keeps the filter.
TEST_F(RulesHistoryTest, TheFilterNarrowsTheRowsAndCommandsActOnWhatIsShown) {
    open(document({"In A"}, {"Out A"}, "Mix Mode",
                  Json::array({clone_rule(1, 11), clone_rule(2, 22), clone_rule(12, 33)})));
    select({0, 1, 2});
    QTest::keyClicks(probe().filter_edit, "cc 1");
    EXPECT_EQ(shown_mappings(),
              (std::vector<std::string>{"CC 1 (Ch0) -> Ch1:11", "CC 12 (Ch0) -> Ch1:33"}));
    EXPECT_EQ(selected(), (std::vector<int>{0, 2}));  // the hidden row left the selection

    // Ctrl+A reaches hidden rows in the view; Delete still spares them.
    tree()->setFocus();
    tree()->selectAll();
    QTest::keyClick(tree(), Qt::Key_Delete);
    EXPECT_EQ(rule_inputs(), std::vector<int>{2});
    EXPECT_TRUE(shown_mappings().empty());

    // Moving among filtered rows passes over the hidden ones.
    probe().filter_edit->clear();
    app->_process_learn_buffer({{"cc", 0, 5}}, "pass", false);
    app->_process_learn_buffer({{"cc", 0, 15}}, "pass", false);
    ASSERT_EQ(rule_inputs(), (std::vector<int>{2, 5, 15}));
    QTest::keyClicks(probe().filter_edit, "5");
    EXPECT_EQ(shown_mappings().size(), 2u);
    select({2});
    app->_move_selected_rules(MoveDirection::Up);
    EXPECT_EQ(rule_inputs(), (std::vector<int>{2, 15, 5}));
    // After the change the filter still holds.
    EXPECT_EQ(shown_mappings(),
              (std::vector<std::string>{"CC 15 (Ch0) -> Ch0:15", "CC 5 (Ch0) -> Ch0:5"}));
}

// A rule that can never act carries a warning sign and says why.
TEST_F(RulesHistoryTest, ARuleThatCanNeverActIsMarkedWithItsReason) {
    Json with_advanced = clone_rule(7, 71);
    with_advanced["data"]["takeover"] = "pickup";
    open(document({"In A"}, {"Out A"}, "Mix Mode",
                  Json::array({clone_rule(7, 70), with_advanced, clone_rule(8, 80)})));
    const QString reason = QStringLiteral("Rule 2 is ignored: rule 1 clones the same input first.");
    struct Row {
        int position;
        bool marked;
        QString type_tip;
        QString mode_tip;
    };
    const Row expected[] = {
        {0, false, QString(), QString()},
        {1, true, reason, QStringLiteral("Pickup\n") + reason},
        {2, false, QString(), QString()},
    };
    for (const Row& row : expected) {
        SCOPED_TRACE(row.position);
        QTreeWidgetItem* item = tree()->topLevelItem(row.position);
        EXPECT_EQ(!item->icon(0).isNull(), row.marked);
        EXPECT_EQ(item->toolTip(0), row.type_tip);
        EXPECT_EQ(item->toolTip(1), row.type_tip);
        EXPECT_EQ(item->toolTip(2), row.mode_tip);
        EXPECT_EQ(item->data(0, Qt::AccessibleDescriptionRole).toString(), row.type_tip);
    }
    // With the first rule gone the second acts, and the mark goes.
    select({0});
    app->_delete_selected_rules();
    EXPECT_TRUE(tree()->topLevelItem(0)->icon(0).isNull());
    EXPECT_EQ(tree()->topLevelItem(0)->toolTip(2), QStringLiteral("Pickup"));
}

}  // namespace
}  // namespace ondrel::test
