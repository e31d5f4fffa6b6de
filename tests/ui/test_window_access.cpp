// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader gets: every control that takes the keyboard in the
// window and in its dialogs has an accessible name, and the rules table
// answers cell by cell.
#include "test_window_fixture.h"
#include "ui/learn_dialog.h"
#include "ui/multi_select_popup.h"
#include "ui/rule_edit_dialog.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <set>

namespace ondrel::test {
namespace {

// The controls under `top` that the keyboard reaches and whose accessible
// name is empty, as "Class (objectName)".
std::vector<std::string> nameless_controls(QWidget* top) {
    std::vector<std::string> nameless;
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(top) || widget->focusPolicy() == Qt::NoFocus ||
            !widget->isEnabled()) {
            continue;
        }
        // A scroll area's inner viewport or a spin box's line edit is part
        // of the control around it, which carries the name.
        if (widget->focusProxy() != nullptr || (widget->parentWidget() != nullptr &&
                                                    widget->parentWidget()->focusProxy() == widget)) {
            continue;
        }
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        if (face == nullptr || face->text(QAccessible::Name).trimmed().isEmpty()) {
            nameless.push_back(std::string(widget->metaObject()->className()) + " (" +
                               widget->objectName().toStdString() + ")");
        }
    }
    return nameless;
}

class AccessTest : public WindowTest {
  protected:
    MidiTranslatorAppProbe shown(const Json& document) {
        MidiTranslatorAppProbe w = make_app(document);
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return w;
    }
};

TEST_F(AccessTest, EveryControlOfTheWindowAndItsDialogsHasAName) {
    MidiTranslatorAppProbe w =
        shown(document({"In A"}, {"Out A"}, "Mix Mode", Json::array({clone_rule(7, 70)})));
    EXPECT_EQ(nameless_controls(root.get()), std::vector<std::string>{}) << "the window";

    // The edit dialog, its advanced part open.
    w.tree->topLevelItem(0)->setSelected(true);
    w.app._edit_output();
    RuleEditDialog* edit = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<RuleEditDialog*>(widget); dialog && dialog->isVisible()) {
            edit = dialog;
        }
    }
    ASSERT_NE(edit, nullptr);
    edit->advanced_btn->click();
    // A second target row, so that every row's "Remove" takes the keyboard.
    ASSERT_NE(edit->target_list, nullptr);
    edit->target_list->add_btn->click();
    EXPECT_EQ(nameless_controls(edit), std::vector<std::string>{}) << "the edit dialog";
    // Its shaping page, each control named for what it sets.
    edit->advanced_pages->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(nameless_controls(edit), std::vector<std::string>{}) << "the shaping page";
    std::set<QString> shaping_names;
    for (QWidget* control : edit->shape_fields->findChildren<QWidget*>()) {
        if (control->isVisibleTo(edit) && control->focusPolicy() != Qt::NoFocus &&
            control->focusProxy() == nullptr &&
            !(control->parentWidget() != nullptr &&
              control->parentWidget()->focusProxy() == control)) {
            shaping_names.insert(
                control->accessibleName().isEmpty()
                    ? QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name)
                    : control->accessibleName());
        }
    }
    EXPECT_EQ(shaping_names, (std::set<QString>{"Input type", "Output type", "Input range low",
                                                "Input range high", "Output range low",
                                                "Output range high", "Curve", "Invert", "Toggle"}));
    // The rows' controls tell their targets apart.
    std::set<QString> row_names;
    for (const TargetList::Row& row : edit->target_list->rows()) {
        for (QWidget* control : {static_cast<QWidget*>(row.num), static_cast<QWidget*>(row.chan),
                                 static_cast<QWidget*>(row.remove)}) {
            ASSERT_TRUE(control->isEnabled());
            row_names.insert(control->accessibleName());
        }
    }
    EXPECT_EQ(row_names.size(), 6u);
    EXPECT_EQ(edit->target_list->rows()[1].remove->accessibleName(), "Remove Target 2");
    edit->close();

    // The port popup.
    w.input_btn->click();
    MultiSelectPopup* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(nameless_controls(popup), std::vector<std::string>{}) << "the port popup";
    popup->close();

    // The learn dialog, seen while it is open.
    std::vector<std::string> in_learn{"not opened"};
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
                in_learn = nameless_controls(dialog);
                dialog->close();
                return;
            }
        }
    });
    w.app._start_learn();
    EXPECT_EQ(in_learn, std::vector<std::string>{}) << "the learn dialog";
}

// The rules table as a table: each cell answers with what it shows.
TEST_F(AccessTest, TheRulesTableAnswersCellQueries) {
    MidiTranslatorAppProbe w = shown(document({"In A"}, {"Out A"}, "Mix Mode",
                                              Json::array({clone_rule(7, 70), clone_rule(8, 80)})));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w.tree);
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(face->text(QAccessible::Name).isEmpty());
    QAccessibleTableInterface* table = face->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 2);
    ASSERT_EQ(table->columnCount(), w.tree->columnCount());
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < w.tree->columnCount(); ++column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            ASSERT_NE(cell, nullptr) << row << "," << column;
            EXPECT_EQ(cell->text(QAccessible::Name),
                      w.tree->topLevelItem(row)->text(column))
                << row << "," << column;
        }
    }
}

}  // namespace
}  // namespace ondrel::test
