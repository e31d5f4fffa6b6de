// SPDX-License-Identifier: GPL-3.0-or-later
// The edit dialog as the window tests reach it: the one on screen, the boxes
// of the output it edits, and typing into them as a user would.
#pragma once

#include "ui/midi_translator_app.h"
#include "ui/rule_edit_dialog.h"

#include <QApplication>
#include <QString>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <initializer_list>
#include <vector>

namespace ondrel::test {

// The rows at `positions` become the table's selection.
inline void select_rows(QTreeWidget* tree, std::initializer_list<int> positions) {
    tree->clearSelection();
    for (int position : positions) {
        tree->topLevelItem(position)->setSelected(true);
    }
}

// The positions of the selected rows, lowest first.
inline std::vector<int> selected_rows(const QTreeWidget* tree) {
    std::vector<int> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->isSelected()) {
            out.push_back(i);
        }
    }
    return out;
}

// The edit dialog on screen, or nullptr when none is.
inline RuleEditDialog* shown_rule_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<RuleEditDialog*>(widget);
            dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Selects the rule at `position` alone and opens the edit dialog on it.
inline RuleEditDialog* open_rule_dialog(MidiTranslatorApp& app, QTreeWidget* tree, int position) {
    tree->clearSelection();
    tree->topLevelItem(position)->setSelected(true);
    app._edit_output();
    return shown_rule_dialog();
}

// The output's number and channel: a conditional rule's own boxes, a clone
// rule's first target.
inline WholeNumberBox* output_num_box(const RuleEditDialog* dialog) {
    return dialog->target_list != nullptr ? dialog->target_list->rows().front().num
                                          : dialog->num_box;
}
inline WholeNumberBox* output_chan_box(const RuleEditDialog* dialog) {
    return dialog->target_list != nullptr ? dialog->target_list->rows().front().chan
                                          : dialog->chan_box;
}

// Replaces the box's text by typing, as a user would.
inline void type_into(WholeNumberBox* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
}

}  // namespace ondrel::test
