// SPDX-License-Identifier: GPL-3.0-or-later
// The rules table with the real main window on the offscreen platform: rows,
// pointer and keys, the pop-up menu, the edit dialog, duplicate and delete,
// and what every change saves and hands to a running engine.
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <array>

namespace ondrel::test {
namespace {

// Members are put in as type, chan, num. The key-order checks further down rely on an object
// listing its members as they were inserted.
Json endpoint(const std::string& type, int chan, int num) {
    return Json{{"type", type}, {"chan", chan}, {"num", num}};
}

// Adds the members one by one so that data holds input, outputs, mode in that order, the order an
// edit of a clone rule is later checked to keep.
Json clone_with_targets(Json input, Json outputs, const char* mode = "pass") {
    Json rule = Json::object();
    rule["type"] = "clone";
    rule["data"] = Json::object();
    rule["data"]["input"] = std::move(input);
    rule["data"]["outputs"] = std::move(outputs);
    rule["data"]["mode"] = mode;
    return rule;
}

// As learning makes it: the output carries a leading `type`.
Json learned_conditional(int mod_num = 36, int in_num = 20, const char* source = "modifier",
                         const char* mode = "fader") {
    // With the defaults this is note 36 on channel 0 as modifier, and CC 20 as both input and
    // output, shown in the table as "IF NOTE 36 (Ch0) AND CC 20 -> OUT 20 [Mod(Ch0)]".
    Json rule = Json::object();
    rule["type"] = "conditional";
    rule["data"] = Json::object();
    rule["data"]["modifier"] = endpoint("note", 0, mod_num);
    rule["data"]["input"] = endpoint("cc", 0, in_num);
    // Same values as the input, `type` included. An edit is expected to drop that `type`, while a
    // duplicate has to keep it.
    rule["data"]["output"] = endpoint("cc", 0, in_num);
    rule["data"]["chan_source"] = source;
    rule["data"]["mode"] = mode;
    return rule;
}

// The member names in iteration order, so a comparison covers their order as well as which ones
// are there.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        names.push_back(it.key());
    }
    return names;
}

using Row = std::array<std::string, 3>;

// Each test calls open() first, then selects rows and runs a command through the app, a key or the
// menu. The outcome is read back from three places: rows() for the table, rules() for the document
// in memory and saved_config() for the file. Log lines are read after settle().
class RulesTableTest : public WindowTest {
  protected:
    // The ports default to none, which is enough for table and dialog tests; the engine tests name
    // "In A" and "Out A".
    MidiTranslatorAppProbe open(Json rules, std::vector<std::string> inputs = {},
                                std::vector<std::string> outputs = {},
                                const std::string& mode = "Mix Mode") {
        make_app(document(std::move(inputs), std::move(outputs), mode, std::move(rules)));
        root->show();
        // EXPECT, not ASSERT: GoogleTest's fatal assertions return without a value, so they do not
        // compile in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return probe();
    }

    QTreeWidget* tree() const { return probe().tree; }
    // A reference, not a copy: call it again after a change instead of holding on to an earlier
    // result.
    const Json& rules() const { return probe().config["rules"]; }

    // One entry for each top-level item, as the texts of TYPE, MAPPING and MODE. Hidden rows are
    // not left out, so this is no measure of what a filter shows.
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = tree()->topLevelItem(i);
            out.push_back({item->text(0).toStdString(), item->text(1).toStdString(),
                           item->text(2).toStdString()});
        }
        return out;
    }

    void select(std::initializer_list<int> positions) { select_rows(tree(), positions); }
    std::vector<int> selected() const { return selected_rows(tree()); }

    // In viewport coordinates, as visualItemRect() gives them; clicks at this point therefore go
    // to the viewport, not to the tree widget.
    QPoint row_center(int position) const {
        return tree()->visualItemRect(tree()->topLevelItem(position)).center();
    }

    // A right-click as the window system delivers it to the table.
    void right_click(const QPoint& viewport_pos) {
        QWidget* viewport = tree()->viewport();
        // The event carries the position twice, local to the viewport and on the screen. It may
        // live on the stack because sendEvent() delivers it before returning and takes no
        // ownership.
        QContextMenuEvent event(QContextMenuEvent::Mouse, viewport_pos,
                                viewport->mapToGlobal(viewport_pos));
        QCoreApplication::sendEvent(viewport, &event);
    }

    // The text must match exactly. A missing entry is recorded as a failure and gives nullptr, so
    // callers check the result before they trigger it.
    QAction* menu_entry(const char* text) const {
        for (QAction* action : probe().menu->actions()) {
            if (action->text() == QLatin1String(text)) {
                return action;
            }
        }
        ADD_FAILURE() << "no menu entry " << text;
        return nullptr;
    }

    // nullptr when no dialog is shown, which is how the tests tell that a save or close has ended
    // it.
    RuleEditDialog* edit_dialog() const { return shown_rule_dialog(); }

    // Opens the dialog on `position`, fills it in and saves; on a clone rule
    // the number and channel are its first target's.
    void edit(int position, const QString& num, const QString& chan, const char* source,
              const char* behavior) {
        select({position});
        app->_edit_output();
        RuleEditDialog* dialog = edit_dialog();
        // Leaves edit() alone, not the test that called it: the caller runs on, and its own checks
        // then fail on the unchanged rule.
        ASSERT_NE(dialog, nullptr);
        // The source first: the channel box takes text only for a fixed one.
        dialog->source_combo->setCurrentText(QString::fromLatin1(source));
        dialog->behavior_combo->setCurrentText(QString::fromLatin1(behavior));
        type_into(output_num_box(dialog), num);
        type_into(output_chan_box(dialog), chan);
        QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
        // Lets queued events run before the caller looks at the dialog, the table or the document.
        QCoreApplication::processEvents();
    }

    // Also runs when an ASSERT has ended a test early with its dialog still open. The dialog is
    // closed before the base class takes down the window.
    void TearDown() override {
        if (RuleEditDialog* dialog = edit_dialog()) {
            dialog->close();
        }
        WindowTest::TearDown();
    }
};

TEST_F(RulesTableTest, RowsShowEveryRuleOfTheDocument) {
    // Four well-formed rules, one with a mode outside pass and fader, then two broken entries: a
    // clone with a text channel and no outputs, and a plain string in place of a rule.
    const Json rules = Json::array({
        clone_with_targets(endpoint("cc", 1, 7), Json::array({Json{{"chan", 1}, {"num", 7}},
                                                              Json{{"chan", 2}, {"num", 8}}})),
        learned_conditional(36, 20, "modifier", "fader"),
        Json::parse(R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
            "input":{"type":"cc","chan":0,"num":20},"output":{"chan":5,"num":20},
            "chan_source":"fixed","mode":"fader"}})"),
        Json::parse(R"({"type":"conditional","data":{"modifier":{"type":"cc","chan":2,"num":64},
            "input":{"type":"note","chan":9,"num":40},"output":{"chan":5,"num":41},
            "chan_source":"input"}})"),
        Json::parse(R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":1},
            "outputs":[{"chan":1,"num":2}],"mode":"latch"}})"),
        Json::parse(R"({"type":"clone","data":{"input":{"type":"cc","chan":"1"}}})"),
        Json::parse(R"("not a rule")"),
    });
    open(rules);

    // The bracket names the channel that chan_source picks. The third row prints the output's own
    // 5 as Fix(Ch5); the fourth prints the input's 9 as Inp(Ch9), although its output also stores
    // 5. A missing mode reads PASS, another word such as latch is shown in capitals, and a value
    // that is absent or of the wrong type becomes "?": the channel "1" is text, hence Ch?.
    const std::vector<Row> expected = {
        {"CLONE", "CC 7 (Ch1) -> Ch1:7, Ch2:8", "PASS"},
        {"CONDITIONAL", "IF NOTE 36 (Ch0) AND CC 20 -> OUT 20 [Mod(Ch0)]", "ENC > FADER"},
        {"CONDITIONAL", "IF NOTE 36 (Ch0) AND CC 20 -> OUT 20 [Fix(Ch5)]", "ENC > FADER"},
        {"CONDITIONAL", "IF CC 64 (Ch2) AND NOTE 40 -> OUT 41 [Inp(Ch9)]", "PASS"},
        {"CLONE", "CC 1 (Ch1) -> Ch1:2", "LATCH"},
        {"CLONE", "CC ? (Ch?) -> ?", "PASS"},
        {"?", "IF ? ? (Ch?) AND ? ? -> OUT ? [Mod(Ch?)]", "PASS"},
    };
    EXPECT_EQ(rows(), expected);
    QTreeWidgetItem* header = tree()->headerItem();
    EXPECT_EQ(header->text(0), "TYPE");
    EXPECT_EQ(header->text(1), QString::fromUtf8("MAPPING (INPUT \u2192 OUTPUT)"));
    EXPECT_EQ(header->text(2), "MODE");
    // Masked, since the alignment value can hold vertical flags beside the horizontal one.
    EXPECT_EQ(tree()->topLevelItem(0)->textAlignment(0) & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(tree()->topLevelItem(0)->textAlignment(2) & Qt::AlignHCenter, Qt::AlignHCenter);

    // Editing the entry that is no rule opens nothing and changes nothing.
    select({6});
    app->_edit_output();
    EXPECT_EQ(edit_dialog(), nullptr);
    EXPECT_EQ(probe().config["rules"], rules);
}

TEST_F(RulesTableTest, EmptyTableOffersNothing) {
    open(Json::array());
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    right_click(QPoint(20, 20));
    EXPECT_FALSE(probe().menu->isVisible());
    // Called directly, past the menu that did not open: with nothing selected, each command has to
    // return without a dialog, a log line or a change.
    app->_edit_output();
    app->_duplicate_rule();
    app->_delete_selected_rules();
    settle();
    EXPECT_EQ(edit_dialog(), nullptr);
    EXPECT_TRUE(log_lines().empty());
    EXPECT_EQ(rules(), Json::array());
}

TEST_F(RulesTableTest, RightClickOnAFourthRowDeletesOnlyThatRow) {
    Json list = Json::array();
    for (int i = 0; i < 5; ++i) {
        // Distinct numbers for each rule, from 10 -> 20 up to 14 -> 24, so that deleting the wrong
        // row shows in the comparison.
        list.push_back(clone_rule(10 + i, 20 + i));
    }
    open(list);
    select({0, 1, 2});

    // Row 3 lies outside the selection, so the click has to replace it. If rows 0 to 2 stayed
    // selected, the delete below would take them as well.
    right_click(row_center(3));
    EXPECT_EQ(selected(), std::vector<int>{3});
    EXPECT_TRUE(probe().menu->isVisible());
    QAction* remove = menu_entry("Delete Rule");
    ASSERT_NE(remove, nullptr);
    // The entry is triggered from code, which does not close an open pop-up as a click on it
    // would.
    probe().menu->hide();
    remove->trigger();
    settle();

    Json expected = list;
    expected.erase(3);
    EXPECT_EQ(rules(), expected);
    EXPECT_EQ(tree()->topLevelItemCount(), 4);
    EXPECT_TRUE(selected().empty());
    // The count stands before fixed words, so a single rule reads "1 rules".
    EXPECT_EQ(log_lines(), std::vector<std::string>{"1 rules deleted."});
    EXPECT_EQ(saved_config()["rules"], expected);
}

TEST_F(RulesTableTest, RightClickBelowTheLastRowKeepsTheSelection) {
    open(Json::array({clone_rule(1), clone_rule(2)}));
    select({0, 1});
    const QRect last = tree()->visualItemRect(tree()->topLevelItem(1));
    // 40 pixels under the last row, at the same x: inside the table but on no item. Unlike a click
    // on an unselected row, this has to leave both rows selected.
    right_click(QPoint(last.center().x(), last.bottom() + 40));
    EXPECT_FALSE(probe().menu->isVisible());
    EXPECT_EQ(selected(), (std::vector<int>{0, 1}));
}

TEST_F(RulesTableTest, DeleteKeyDeletesEverySelectedRow) {
    Json list = Json::array();
    for (int i = 0; i < 6; ++i) {
        list.push_back(clone_rule(10 + i, 20 + i));
    }
    open(list);
    // Keyboard focus takes effect only in the active window, so the window is activated before the
    // table gets the focus and the key.
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    tree()->setFocus();
    // Rows with gaps between them: once row 1 is gone, the old row 3 sits at 2 and the old 4 at 3.
    // Deleting by stale positions would hit the wrong rules; the right result keeps 10, 12 and 15.
    select({1, 3, 4});

    QTest::keyClick(tree(), Qt::Key_Delete);
    settle();

    const Json expected = Json::array({list[0], list[2], list[5]});
    EXPECT_EQ(rules(), expected);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"3 rules deleted."});
    EXPECT_EQ(saved_config()["rules"], expected);

    // Nothing selected: the key does nothing.
    QTest::keyClick(tree(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(rules(), expected);
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(RulesTableTest, DuplicateThenEditLeavesTheOriginalUntouched) {
    const Json list =
        Json::array({clone_rule(1, 11), learned_conditional(36, 20), clone_rule(3, 33)});
    open(list);
    select({1});
    right_click(row_center(1));
    QAction* duplicate = menu_entry("Duplicate Rule");
    ASSERT_NE(duplicate, nullptr);
    probe().menu->hide();
    duplicate->trigger();
    settle();

    ASSERT_EQ(rules().size(), 4u);
    // The copy goes to the end of the list, not next to its source, and equals it in full, the
    // output's `type` included.
    EXPECT_EQ(rules()[3], list[1]);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Rule duplicated successfully"});

    // Changes number, channel, source and behavior of the copy at once, so that any data shared
    // with row 1 would show there.
    edit(3, "99", "7", "Fixed Channel", "Normal (Pass Value)");
    EXPECT_EQ(edit_dialog(), nullptr);
    EXPECT_EQ(rules()[1], list[1]);
    // The dialog writes chan and num alone; the copied `type` is gone from the edited output but,
    // as checked above, still in the original.
    EXPECT_EQ(rules()[3]["data"]["output"], (Json{{"chan", 7}, {"num", 99}}));
    EXPECT_EQ(rules()[3]["data"]["chan_source"], "fixed");
    EXPECT_EQ(rules()[3]["data"]["mode"], "pass");
    EXPECT_EQ(rows()[3][1], "IF NOTE 36 (Ch0) AND CC 20 -> OUT 99 [Fix(Ch7)]");
    EXPECT_EQ(rows()[1][1], "IF NOTE 36 (Ch0) AND CC 20 -> OUT 20 [Mod(Ch0)]");
    // Editing writes no log line.
    EXPECT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(saved_config()["rules"], rules());
}

TEST_F(RulesTableTest, EditOfACloneChangesOnlyTheTargetTyped) {
    const Json outputs = Json::array({Json{{"chan", 1}, {"num", 7}}, Json{{"chan", 2}, {"num", 8}},
                                      Json{{"chan", 3}, {"num", 9}}});
    open(Json::array({clone_with_targets(endpoint("cc", 1, 7), outputs)}));
    select({0});
    app->_edit_output();
    RuleEditDialog* dialog = edit_dialog();
    ASSERT_NE(dialog, nullptr);
    // A clone rule opens at "Fixed Channel" with a row for every target.
    EXPECT_EQ(dialog->source_combo->currentText(), "Fixed Channel");
    ASSERT_NE(dialog->target_list, nullptr);
    // Refers to rows that belong to the dialog, so it must not be used after the dialog is closed
    // below.
    const auto& target_rows = dialog->target_list->rows();
    ASSERT_EQ(target_rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(target_rows[i].num->number(), outputs[i]["num"].get<int>());
        EXPECT_EQ(target_rows[i].chan->number(), outputs[i]["chan"].get<int>());
    }
    EXPECT_EQ(dialog->behavior_combo->currentText(), "Normal (Pass Value)");
    // Closed without saving, because edit() opens a dialog of its own.
    dialog->close();
    QCoreApplication::processEvents();

    // Types into the first target only: Ch1:7 becomes Ch4:10, while the second and third targets
    // must come back as they were.
    edit(0, "10", "4", "Same as Input", "ENC to Fader");
    const Json& data = rules()[0]["data"];
    EXPECT_EQ(data["outputs"],
              Json::array({Json{{"chan", 4}, {"num", 10}}, outputs[1], outputs[2]}));
    // "Same as Input" was set in the combo box, but a clone rule stores no channel source, so the
    // choice must leave no trace.
    EXPECT_FALSE(data.contains("chan_source"));
    EXPECT_EQ(data["mode"], "fader");
    // The changed members keep their places; a save that removed and added them again could move
    // them to the end.
    EXPECT_EQ(keys(data), (std::vector<std::string>{"input", "outputs", "mode"}));
    EXPECT_EQ(rows()[0], (Row{"CLONE", "CC 7 (Ch1) -> Ch4:10, Ch2:8, Ch3:9", "ENC > FADER"}));
    EXPECT_EQ(saved_config()["rules"], rules());
}

TEST_F(RulesTableTest, EditOfALearnedConditionalDropsTheOutputType) {
    // Source and mode differ from the defaults of learned_conditional(), so a dialog that ignored
    // the stored values would open with the wrong texts.
    const Json learned = learned_conditional(36, 20, "input", "fader");
    open(Json::array({learned}));

    // A double-click on the row opens the dialog for it; its first click
    // selects the row.
    select({});
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, row_center(0));
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, row_center(0));
    QCoreApplication::processEvents();
    RuleEditDialog* dialog = edit_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Edit Output Rule");
    EXPECT_EQ(dialog->size(), QSize(400, 550));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->source_combo->currentText(), "Same as Input");
    EXPECT_EQ(dialog->behavior_combo->currentText(), "ENC to Fader");
    // Both boxes show the stored output, even though with this source the channel box takes no
    // typing.
    EXPECT_EQ(dialog->num_box->text(), "20");
    EXPECT_EQ(dialog->chan_box->text(), "0");

    // Saving without a change keeps every value; only the output's type goes.
    QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit_dialog(), nullptr);
    const Json& data = rules()[0]["data"];
    EXPECT_EQ(keys(data),
              (std::vector<std::string>{"modifier", "input", "output", "chan_source", "mode"}));
    EXPECT_EQ(keys(data["output"]), (std::vector<std::string>{"chan", "num"}));
    EXPECT_EQ(data["output"], (Json{{"chan", 0}, {"num", 20}}));
    EXPECT_EQ(data["modifier"], learned["data"]["modifier"]);
    EXPECT_EQ(data["input"], learned["data"]["input"]);
    EXPECT_EQ(data["chan_source"], "input");
    EXPECT_EQ(data["mode"], "fader");
    EXPECT_EQ(rows()[0][1], "IF NOTE 36 (Ch0) AND CC 20 -> OUT 20 [Inp(Ch0)]");
    // Read back from config.json: the `type` has to be gone from the file too, not just from
    // memory.
    const Json saved = saved_config()["rules"][0]["data"];
    EXPECT_EQ(keys(saved["output"]), (std::vector<std::string>{"chan", "num"}));
}

TEST_F(RulesTableTest, TextThatIsNoWholeNumberKeepsTheDialogOpen) {
    const Json list = Json::array({learned_conditional(), clone_rule(5, 6)});
    open(list);
    struct Case {
        const char* num;
        const char* chan;
    };
    // Each pair has one bad box and one good one, so neither box can hide behind the other's
    // refusal. The bad texts are trailing letters, letters alone, nothing, a decimal point, and a
    // sign parted from its digit.
    const Case bad[] = {{"12a", "0"}, {"12", "x"}, {"", "0"}, {"1.5", "0"}, {"12", "- 1"}};
    select({0});
    app->_edit_output();
    RuleEditDialog* dialog = edit_dialog();
    ASSERT_NE(dialog, nullptr);
    // The channel box takes text only with a fixed channel source.
    dialog->source_combo->setCurrentText(QStringLiteral("Fixed Channel"));
    ASSERT_TRUE(dialog->chan_box->isEnabled());
    for (const Case& c : bad) {
        SCOPED_TRACE(std::string(c.num) + " / " + c.chan);
        type_into(dialog->num_box, QString::fromLatin1(c.num));
        type_into(dialog->chan_box, QString::fromLatin1(c.chan));
        QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
        // The same pointer as before: the dialog has stayed open and was not replaced by a new
        // one.
        EXPECT_EQ(edit_dialog(), dialog);
        EXPECT_EQ(rules(), list);
    }
    // Gives a log line time to arrive, so that the empty log below means something.
    settle();
    EXPECT_TRUE(log_lines().empty());
    EXPECT_EQ(saved_config()["rules"], list);

    // Blanks and signs are fine, and numbers out of range are stored as typed.
    type_into(dialog->num_box, QStringLiteral("  300 "));
    type_into(dialog->chan_box, QStringLiteral("-2"));
    QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit_dialog(), nullptr);
    EXPECT_EQ(rules()[0]["data"]["output"], (Json{{"chan", -2}, {"num", 300}}));
    EXPECT_EQ(rules()[1], list[1]);
}

TEST_F(RulesTableTest, SpinBoxArrowsStayInRange) {
    open(Json::array({clone_rule(5, 126)}));
    select({0});
    app->_edit_output();
    RuleEditDialog* dialog = edit_dialog();
    ASSERT_NE(dialog, nullptr);
    // The boxes of the clone rule's target.
    WholeNumberBox* num = output_num_box(dialog);
    WholeNumberBox* chan = output_chan_box(dialog);
    // From 126 the first step reaches 127, the upper end for a number; the second must stay there.
    num->stepUp();
    num->stepUp();
    EXPECT_EQ(num->text(), "127");
    // Typed text may lie outside the range, but a step brings it back: down from 500 gives 127,
    // not 499.
    type_into(num, QStringLiteral("500"));
    num->stepDown();
    EXPECT_EQ(num->text(), "127");
    // Channels step from 0 to 15, and a step past either end leaves the value where it is.
    type_into(chan, QStringLiteral("0"));
    chan->stepDown();
    EXPECT_EQ(chan->text(), "0");
    type_into(chan, QStringLiteral("15"));
    chan->stepUp();
    EXPECT_EQ(chan->text(), "15");
    // Text that is no number counts as 0 for a step, so one step up gives 1.
    type_into(chan, QStringLiteral("junk"));
    chan->stepUp();
    EXPECT_EQ(chan->text(), "1");
}

TEST_F(RulesTableTest, CloseButtonDiscardsTheEdit) {
    const Json list = Json::array({learned_conditional()});
    open(list);
    select({0});
    app->_edit_output();
    RuleEditDialog* dialog = edit_dialog();
    ASSERT_NE(dialog, nullptr);
    // Changes a number box and a combo box, so that a dialog writing either one straight into the
    // rule would be noticed after the close.
    type_into(dialog->num_box, QStringLiteral("99"));
    dialog->source_combo->setCurrentText(QStringLiteral("Fixed Channel"));
    dialog->close();
    settle();
    EXPECT_EQ(edit_dialog(), nullptr);
    EXPECT_EQ(rules(), list);
    EXPECT_EQ(saved_config()["rules"], list);
}

TEST_F(RulesTableTest, DialogOpensAtTheStoredChannelSource) {
    struct Case {
        const char* name;
        const char* rule;
        const char* source;
        const char* behavior;
        const char* num;
        const char* chan;
    };
    // What the dialog falls back on. A missing or unknown chan_source opens as "Same as Modifier",
    // and "FADER" in capitals is not taken for fader. A missing number or the text channel "2"
    // shows 0, whereas 300 is a number and is shown although it is out of range.
    const Case cases[] = {
        {"conditional without chan_source",
         R"({"type":"conditional","data":{"output":{"chan":3,"num":4}}})", "Same as Modifier",
         "Normal (Pass Value)", "4", "3"},
        {"conditional with an unknown chan_source",
         R"({"type":"conditional","data":{"output":{"chan":3,"num":4},"chan_source":"x","mode":"FADER"}})",
         "Same as Modifier", "Normal (Pass Value)", "4", "3"},
        {"conditional with fixed", R"({"type":"conditional","data":{"chan_source":"fixed"}})",
         "Fixed Channel", "Normal (Pass Value)", "0", "0"},
        {"clone without outputs", R"({"type":"clone","data":{"mode":"fader"}})", "Fixed Channel",
         "ENC to Fader", "0", "0"},
        {"clone with wrong-typed target",
         R"({"type":"clone","data":{"outputs":[{"chan":"2","num":300}]}})", "Fixed Channel",
         "Normal (Pass Value)", "300", "0"},
    };
    Json list = Json::array();
    for (const Case& c : cases) {
        list.push_back(Json::parse(c.rule));
    }
    open(list);
    // The rules went into the list in the order of the cases, so the index of a case is also its
    // row.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        select({static_cast<int>(i)});
        app->_edit_output();
        RuleEditDialog* dialog = edit_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->source_combo->currentText(), c.source);
        EXPECT_EQ(dialog->behavior_combo->currentText(), c.behavior);
        EXPECT_EQ(output_num_box(dialog)->text(), c.num);
        EXPECT_EQ(output_chan_box(dialog)->text(), c.chan);
        // Closed before the next round, since edit_dialog() looks up whichever dialog is shown.
        dialog->close();
        QCoreApplication::processEvents();
    }

    // A clone rule without targets gets its first target from the dialog.
    edit(3, "5", "6", "Fixed Channel", "Normal (Pass Value)");
    EXPECT_EQ(rules()[3]["data"]["outputs"], Json::array({Json{{"chan", 6}, {"num", 5}}}));
    // The rule has no input either, so the left side stays unknown while the right side shows the
    // new target.
    EXPECT_EQ(rows()[3][1], "? ? (Ch?) -> Ch6:5");
}

TEST_F(RulesTableTest, EveryChangeIsSavedToConfigAndTheCurrentPreset) {
    open(Json::array({clone_rule(1, 11), clone_rule(2, 22)}));
    const auto preset = dir / "live.json";
    probe().session.set_preset_path(preset.string());

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The steps build on each other, so their order matters. Two rules become three by the
    // duplicate, the edit changes that copy in row 2, the delete of row 1 moves it up to row 1,
    // and learning brings the count back to three. The checks after the loop look for the edited
    // copy at index 1.
    const Step steps[] = {
        {"duplicate",
         [&] {
             select({0});
             app->_duplicate_rule();
         }},
        {"edit", [&] { edit(2, "44", "4", "Fixed Channel", "ENC to Fader"); }},
        {"delete",
         [&] {
             select({1});
             app->_delete_selected_rules();
         }},
        {"learn",
         [&] {
             app->_process_learn_buffer({{"cc", 3, 30}}, "pass", false);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // With both files removed first, their presence afterwards proves that this very step
        // wrote them, not an earlier one.
        std::filesystem::remove(config_path());
        std::filesystem::remove(preset);
        step.run();
        ASSERT_TRUE(std::filesystem::exists(config_path()));
        ASSERT_TRUE(std::filesystem::exists(preset));
        EXPECT_EQ(saved_config(), probe().config);
        EXPECT_EQ(read_json(preset), probe().config);
    }
    ASSERT_EQ(rules().size(), 3u);
    EXPECT_EQ(rules()[1]["data"]["outputs"][0], (Json{{"chan", 4}, {"num", 44}}));

    // Without a current preset only config.json is written.
    probe().session.set_preset_path({});
    // Removed so that a file left by the steps above cannot be taken for a new write.
    std::filesystem::remove(preset);
    select({0});
    app->_duplicate_rule();
    EXPECT_FALSE(std::filesystem::exists(preset));
    EXPECT_EQ(saved_config(), probe().config);
}

TEST_F(RulesTableTest, FailedSaveIsShownAndTheChangeKept) {
    open(Json::array({clone_rule(1, 11)}));
    // The folder is not created, so writing the preset fails while config.json can still be
    // written.
    const std::string preset = (dir / "missing folder" / "p.json").string();
    probe().session.set_preset_path(preset);
    select({0});
    app->_duplicate_rule();
    settle();
    // The failure undoes nothing: the copy stays in the document, in the table and in config.json.
    EXPECT_EQ(rules().size(), 2u);
    EXPECT_EQ(tree()->topLevelItemCount(), 2);
    EXPECT_EQ(saved_config()["rules"], rules());
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Rule duplicated successfully");
    // rfind() with position 0 matches at the start of the line only. The reason after the colon is
    // left out of the comparison, and the whole line is printed on failure.
    EXPECT_EQ(lines[1].rfind("Error: Could not save " + preset + ": ", 0), 0u) << lines[1];
}

TEST_F(RulesTableTest, RuleChangesReachARunningEngine) {
    open(Json::array({clone_rule(7, 70)}), {"In A"}, {"Out A"});
    app->toggle_translation();
    ASSERT_TRUE(probe().processor->is_running());
    // A message is pushed only once the engine is reading the port, for at most five seconds of
    // waiting.
    ASSERT_TRUE(backend->wait_for_readers("In A", 1, std::chrono::seconds(5)));

    // Sends the same message each time, CC 7 with value 100 on channel 0, so a different result
    // can come only from the rules. Earlier output is cleared first; otherwise the wait would be
    // met by the previous round's message. An ASSERT in here ends the lambda, not the test.
    auto send_and_expect = [&](const MidiMessage& expected) {
        backend->clear_sent();
        backend->push("In A", MidiMessage::control_change(0, 7, 100));
        ASSERT_TRUE(backend->wait_for("Out A", 1, std::chrono::seconds(5)));
        const auto sent = backend->sent("Out A");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), expected) << sent.front().text();
    };
    // The rule turns number 7 into 70 and channel 0 into 1; the value 100 goes through as it is.
    send_and_expect(MidiMessage::control_change(1, 70, 100));

    edit(0, "71", "2", "Fixed Channel", "Normal (Pass Value)");
    // The engine was not restarted after the edit, so the new target must have reached it while
    // running.
    send_and_expect(MidiMessage::control_change(2, 71, 100));

    // Deleted: Mix Mode passes the message on unchanged.
    select({0});
    app->_delete_selected_rules();
    send_and_expect(MidiMessage::control_change(0, 7, 100));

    // Learned while running.
    app->_process_learn_buffer({{"cc", 0, 7}}, "pass", false);
    app->_edit_output();  // nothing selected after the redraw: no dialog
    EXPECT_EQ(edit_dialog(), nullptr);
    // A learned clone sends to its own input, here channel 0 and number 7, which looks just like a
    // message passed through. Pointing it at channel 3 and number 90 makes its effect visible.
    edit(0, "90", "3", "Fixed Channel", "Normal (Pass Value)");
    send_and_expect(MidiMessage::control_change(3, 90, 100));
}

// A rule deleted while stopped must not act in an engine that is started
// later without GO! (as LEARN NEW RULE does, handing over no rules).
TEST_F(RulesTableTest, RuleChangesWhileStoppedReachTheEngine) {
    open(Json::array({clone_rule(7, 70)}), {"In A"}, {"Out A"});
    // Started once with the rule and then stopped, so the engine has been given the rule before it
    // is deleted.
    app->toggle_translation();
    ASSERT_TRUE(probe().processor->is_running());
    app->toggle_translation();
    ASSERT_FALSE(probe().processor->is_running());

    select({0});
    app->_delete_selected_rules();
    ASSERT_TRUE(rules().empty());

    // Starts the engine directly with ports alone, so whatever rules it applies are those it
    // already holds.
    ASSERT_TRUE(probe().processor->start({"In A"}, {"Out A"}));
    ASSERT_TRUE(backend->wait_for_readers("In A", 1, std::chrono::seconds(5)));
    backend->clear_sent();
    backend->push("In A", MidiMessage::control_change(0, 7, 100));
    ASSERT_TRUE(backend->wait_for("Out A", 1, std::chrono::seconds(5)));
    const auto sent = backend->sent("Out A");
    ASSERT_FALSE(sent.empty());
    // A rule left behind in the engine would send number 70 on channel 1 instead of the unchanged
    // message.
    EXPECT_EQ(sent.front(), MidiMessage::control_change(0, 7, 100)) << sent.front().text();
}

}  // namespace
}  // namespace ondrel::test
