// SPDX-License-Identifier: GPL-3.0-or-later
// A clone rule's whole target list in the real edit dialog: targets changed,
// added and removed, config.json checked byte for byte, the last target
// kept, text that is no number refused, and many targets scrolled.
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <functional>
#include <string>

namespace ondrel::test {
namespace {

// Three targets as a hand-edited file may hold them: members in either
// order, one target with a member of its own.
const char* const kStoredOutputs =
    R"([{"chan": 1, "num": 10, "label": "FX"}, {"num": 20, "chan": 2}, {"chan": 3, "num": 30}])";

Json three_target_clone() {
    Json rule = Json::parse(R"({"type": "clone", "data": {"input": {"type": "cc", "chan": 0,
        "num": 7}, "outputs": [], "mode": "pass"}})");
    rule["data"]["outputs"] = Json::parse(kStoredOutputs);
    return rule;
}

class TargetsEditTest : public WindowTest {
  protected:
    RuleEditDialog* dialog = nullptr;

    // The window on the three-target clone, then a rule no edit of it may
    // touch; the edit dialog open on the clone. Its target rows, or nullptr.
    TargetList* open_targets() {
        make_app(document({"In A"}, {"Out A"}, "Mix Mode",
                          Json::array({three_target_clone(), clone_rule(8, 80)})));
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        dialog = open_rule_dialog(*app, probe().tree, 0);
        return dialog != nullptr ? dialog->target_list : nullptr;
    }

    std::string config_text() const { return TempDir::read_file(config_path()); }

    // The document as it is now with the first rule's outputs replaced.
    Json with_outputs(const char* outputs) const {
        Json expected = probe().config;
        expected["rules"][0]["data"]["outputs"] = Json::parse(outputs);
        return expected;
    }

    // The control with the dialog's keyboard focus; a number box takes it
    // in its line edit.
    static QWidget* focused_control(QWidget* window) {
        QWidget* focus = window->focusWidget();
        if (focus != nullptr && focus->parentWidget() != nullptr &&
            focus->parentWidget()->focusProxy() == focus) {
            return focus->parentWidget();
        }
        return focus;
    }

    static void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        if (RuleEditDialog* shown = shown_rule_dialog()) {
            shown->close();
        }
        WindowTest::TearDown();
    }
};

TEST_F(TargetsEditTest, EditedTargetsAreSavedByteForByte) {
    struct Case {
        const char* name;
        std::function<void(TargetList&)> edit;
        const char* outputs;  // config.json's outputs of the rule afterwards
        const char* mapping;  // the rule's row in the table afterwards
    };
    const Case cases[] = {
        {"unchanged", [](TargetList&) {}, kStoredOutputs, "CC 7 (Ch0) -> Ch1:10, Ch2:20, Ch3:30"},
        {"a target changed: its members keep their order",
         [](TargetList& list) {
             type_into(list.rows()[1].num, QStringLiteral("21"));
             type_into(list.rows()[1].chan, QStringLiteral("12"));
         },
         R"([{"chan": 1, "num": 10, "label": "FX"}, {"num": 21, "chan": 12},
             {"chan": 3, "num": 30}])",
         "CC 7 (Ch0) -> Ch1:10, Ch12:21, Ch3:30"},
        {"a target added at the end",
         [](TargetList& list) {
             click(list.add_btn);
             type_into(list.rows()[3].num, QStringLiteral("40"));
             type_into(list.rows()[3].chan, QStringLiteral("4"));
         },
         R"([{"chan": 1, "num": 10, "label": "FX"}, {"num": 20, "chan": 2}, {"chan": 3, "num": 30},
             {"chan": 4, "num": 40}])",
         "CC 7 (Ch0) -> Ch1:10, Ch2:20, Ch3:30, Ch4:40"},
        {"the first target removed with its own member",
         [](TargetList& list) { click(list.rows()[0].remove); },
         R"([{"num": 20, "chan": 2}, {"chan": 3, "num": 30}])", "CC 7 (Ch0) -> Ch2:20, Ch3:30"},
        {"one removed, one added as it comes",
         [](TargetList& list) {
             click(list.rows()[1].remove);
             click(list.add_btn);
         },
         R"([{"chan": 1, "num": 10, "label": "FX"}, {"chan": 3, "num": 30},
             {"chan": 0, "num": 0}])",
         "CC 7 (Ch0) -> Ch1:10, Ch3:30, Ch0:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetList* list = open_targets();
        ASSERT_NE(list, nullptr);
        // The file is what the program writes for the document, so the
        // expected text below is exact to the byte.
        ASSERT_EQ(document_text(probe().config), config_text());
        const Json other_rule = probe().config["rules"][1];
        c.edit(*list);
        click(dialog->save_btn);
        EXPECT_EQ(shown_rule_dialog(), nullptr);
        EXPECT_EQ(config_text(), document_text(with_outputs(c.outputs)));
        EXPECT_EQ(probe().config["rules"][1], other_rule);
        EXPECT_EQ(probe().tree->topLevelItem(0)->text(1).toStdString(), c.mapping);
        TearDown();
    }
}

TEST_F(TargetsEditTest, AtLeastOneTargetStays) {
    TargetList* list = open_targets();
    ASSERT_NE(list, nullptr);
    // The clone rule's own fields: no single number or channel, no source.
    EXPECT_EQ(dialog->num_box, nullptr);
    EXPECT_EQ(dialog->chan_box, nullptr);
    EXPECT_FALSE(dialog->source_combo->isEnabled());
    EXPECT_EQ(list->add_btn->text(), "Add Target");
    ASSERT_EQ(list->rows().size(), 3u);
    for (const TargetList::Row& row : list->rows()) {
        EXPECT_EQ(row.remove->text(), "Remove");
        EXPECT_TRUE(row.remove->isEnabled());
    }

    click(list->rows()[0].remove);
    click(list->rows()[0].remove);
    ASSERT_EQ(list->rows().size(), 1u);
    EXPECT_FALSE(list->rows()[0].remove->isEnabled());
    click(list->rows()[0].remove);
    list->_remove_target(0);
    ASSERT_EQ(list->rows().size(), 1u);

    // Another target makes either removable again.
    click(list->add_btn);
    ASSERT_EQ(list->rows().size(), 2u);
    EXPECT_TRUE(list->rows()[0].remove->isEnabled());
    EXPECT_TRUE(list->rows()[1].remove->isEnabled());
    click(list->rows()[1].remove);
    click(dialog->save_btn);
    EXPECT_EQ(config_text(), document_text(with_outputs(R"([{"chan": 3, "num": 30}])")));
}

TEST_F(TargetsEditTest, TextThatIsNoWholeNumberInATargetKeepsTheDialogOpen) {
    TargetList* list = open_targets();
    ASSERT_NE(list, nullptr);
    const std::string before = config_text();
    click(list->add_btn);  // a new row is checked as the stored ones are
    struct Case {
        std::size_t row;
        bool channel;
        const char* text;
    };
    const Case bad[] = {{0, false, "12a"}, {1, true, "x"},   {2, false, ""},
                        {3, false, "1.5"}, {3, true, "- 1"}, {1, false, "++3"}};
    for (const Case& c : bad) {
        SCOPED_TRACE("row " + std::to_string(c.row) + (c.channel ? " channel '" : " number '") +
                     c.text + "'");
        const TargetList::Row& row = list->rows()[c.row];
        WholeNumberBox* box = c.channel ? row.chan : row.num;
        const QString good = box->text();
        type_into(box, QString::fromLatin1(c.text));
        click(dialog->save_btn);
        EXPECT_EQ(shown_rule_dialog(), dialog);
        EXPECT_EQ(config_text(), before);
        type_into(box, good);
    }

    // Blanks and signs are fine, and numbers out of range are stored as typed.
    type_into(list->rows()[2].num, QStringLiteral(" 200 "));
    type_into(list->rows()[2].chan, QStringLiteral("-1"));
    click(dialog->save_btn);
    EXPECT_EQ(shown_rule_dialog(), nullptr);
    EXPECT_EQ(config_text(), document_text(with_outputs(
                                 R"([{"chan": 1, "num": 10, "label": "FX"}, {"num": 20, "chan": 2},
                                     {"chan": -1, "num": 200}, {"chan": 0, "num": 0}])")));
}

// Targets past the first few scroll inside the dialog, which keeps its size;
// an added one scrolls into view, and Tab walks the rows in order.
TEST_F(TargetsEditTest, ManyTargetsScrollAndTabWalksTheRows) {
    TargetList* list = open_targets();
    ASSERT_NE(list, nullptr);
    click(list->add_btn);
    ASSERT_EQ(list->rows().size(), static_cast<std::size_t>(TargetList::VISIBLE_ROWS));
    const int full_height = list->scroll->height();
    for (int i = 0; i < 3; ++i) {
        click(list->add_btn);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(list->rows().size(), 7u);
    EXPECT_EQ(list->scroll->height(), full_height);
    EXPECT_EQ(dialog->size(), QSize(400, 550));
    const QRect seen(list->scroll->viewport()->mapToGlobal(QPoint(0, 0)),
                     list->scroll->viewport()->size());
    const QWidget* last = list->rows().back().num;
    EXPECT_TRUE(seen.contains(QRect(last->mapToGlobal(QPoint(0, 0)), last->size())))
        << "the added target is out of sight";
    EXPECT_EQ(focused_control(dialog), last) << "the keyboard is not in the added target";

    // Tab from the first target's number: row by row, then "Add Target".
    std::vector<QWidget*> expected;
    for (const TargetList::Row& row : list->rows()) {
        expected.insert(expected.end(), {row.num, row.chan, row.remove});
    }
    expected.push_back(list->add_btn);
    expected.push_back(dialog->behavior_combo);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    list->rows()[0].num->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> walked{list->rows()[0].num};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.push_back(focused_control(dialog));
    }
    EXPECT_EQ(walked, expected);
}

}  // namespace
}  // namespace ondrel::test
