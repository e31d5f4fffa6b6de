// SPDX-License-Identifier: GPL-3.0-or-later
// The rules table and its commands, the edit dialog, and learning new rules.
// The rule edits themselves live in the rules library; this file wires them
// to the widgets and the session.
#include "ui/midi_translator_app.h"

#include "engine/translation.h"
#include "rules/learning.h"
#include "rules/rule_edit.h"
#include "rules/rule_index.h"
#include "rules/rule_order.h"
#include "rules/rule_rows.h"
#include "ui/learn_dialog.h"
#include "ui/rule_edit_dialog.h"
#include "ui/rules_history.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QStyle>
#include <QTreeWidget>
#include <QUndoStack>

#include <algorithm>
#include <map>

namespace ondrel {

namespace {

// Positions of the selected rows, lowest first. A row the filter hides is
// never acted on, even where a select-all reached it.
std::vector<int> selected_positions(const QTreeWidget* tree) {
    std::vector<int> positions;
    for (QTreeWidgetItem* item : tree->selectedItems()) {
        if (!item->isHidden()) {
            positions.push_back(tree->indexOfTopLevelItem(item));
        }
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Positions of the rows the filter lets through, lowest first.
std::vector<std::size_t> shown_positions(const QTreeWidget* tree) {
    std::vector<std::size_t> positions;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        if (!tree->topLevelItem(row)->isHidden()) {
            positions.push_back(static_cast<std::size_t>(row));
        }
    }
    return positions;
}

// A tooltip made of the texts that are not empty, one per line.
QString joined_lines(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) {
        return QString::fromStdString(first + second);
    }
    return QString::fromStdString(first + "\n" + second);
}

}  // namespace

void MidiTranslatorApp::_update_rules_ui() {
    if (tree_ == nullptr) {
        return;
    }
    tree_->clear();
    const Json* rules = session_.rules();
    if (rules == nullptr) {
        return;
    }
    // A rule that can never act, or acts otherwise than written, carries a
    // warning sign and, in its tooltip, the line --check gives for it.
    std::map<std::size_t, std::string> faults;
    for (const rules::RuleFault& fault : rules::rule_faults(*rules)) {
        faults.emplace(fault.position - 1, fault.text);
    }
    const QIcon warning_sign = tree_->style()->standardIcon(QStyle::SP_MessageBoxWarning);
    QList<QTreeWidgetItem*> items;
    for (const Json& rule : *rules) {
        const auto fault = faults.find(static_cast<std::size_t>(items.size()));
        const std::string fault_text = fault != faults.end() ? fault->second : std::string();
        const RuleRow row = rule_row_texts(rule);
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(row.type),
                                                     QString::fromStdString(row.mapping),
                                                     QString::fromStdString(row.mode)});
        item->setTextAlignment(0, Qt::AlignCenter);
        item->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignCenter);
        // The MODE cell stays as it is; its tooltip names the advanced settings.
        item->setToolTip(2, joined_lines(advanced_summary(rule), fault_text));
        // The MAPPING cell names the value shaping in full, unless the rule's
        // fault takes its tooltip.
        item->setToolTip(1, QString::fromStdString(row.mapping_tooltip));
        if (!fault_text.empty()) {
            item->setIcon(0, warning_sign);
            for (int column = 0; column < 2; ++column) {
                item->setToolTip(column, QString::fromStdString(fault_text));
            }
            item->setData(0, Qt::AccessibleDescriptionRole, QString::fromStdString(fault_text));
        }
        items.append(item);
    }
    tree_->addTopLevelItems(items);
    _apply_rule_filter();
}

void MidiTranslatorApp::_apply_rule_filter() {
    if (tree_ == nullptr || filter_edit_ == nullptr) {
        return;
    }
    const QString wanted = filter_edit_->text().trimmed();
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree_->topLevelItem(row);
        bool match = wanted.isEmpty();
        for (int column = 0; column < tree_->columnCount() && !match; ++column) {
            match = item->text(column).contains(wanted, Qt::CaseInsensitive);
        }
        item->setHidden(!match);
        if (!match) {
            item->setSelected(false);
        }
    }
}

void MidiTranslatorApp::_select_rules(const std::vector<std::size_t>& positions) {
    tree_->clearSelection();
    for (const std::size_t position : positions) {
        if (QTreeWidgetItem* item = tree_->topLevelItem(static_cast<int>(position))) {
            if (position == positions.front()) {
                tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            }
            item->setSelected(true);
        }
    }
}

void MidiTranslatorApp::_show_context_menu(const QPoint& pos) {
    QTreeWidgetItem* item = tree_->itemAt(pos);
    if (item == nullptr) {
        return;  // below the last row: no menu, selection as it was
    }
    tree_->clearSelection();
    tree_->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect);
    item->setSelected(true);
    menu_->popup(tree_->viewport()->mapToGlobal(pos));
}

void MidiTranslatorApp::_edit_output() {
    const std::vector<int> positions = selected_positions(tree_);
    const Json* rules = session_.rules();
    if (positions.empty() || rules == nullptr) {
        return;
    }
    const auto position = static_cast<std::size_t>(positions.front());
    if (position >= rules->size() || !(*rules)[position].is_object()) {
        return;  // an entry that is no rule at all has nothing to edit
    }
    QPointer<MidiTranslatorApp> self(this);
    auto* dialog = new RuleEditDialog(root_, initial_rule_edit((*rules)[position]),
                                      [self, position](const RuleEdit& edit) {
                                          if (!self) {
                                              return;
                                          }
                                          // The dialog is modal, so the list cannot have changed
                                          // under it; the check only keeps a bad position from ever
                                          // indexing.
                                          Json* list = self->session_.rules();
                                          if (list == nullptr || position >= list->size()) {
                                              return;
                                          }
                                          self->_change_rules(
                                              QStringLiteral("Edit Rule"), [&](Json& document) {
                                                  apply_rule_edit((*rule_list(document))[position],
                                                                  edit);
                                              });
                                      },
                                      session_.selected(PortDirection::Input));
    dialog->show();
}

void MidiTranslatorApp::_duplicate_rule() {
    const std::vector<int> positions = selected_positions(tree_);
    Json* rules = session_.rules();
    if (positions.empty() || rules == nullptr) {
        return;
    }
    const auto position = static_cast<std::size_t>(positions.front());
    if (position >= rules->size()) {
        return;
    }
    _change_rules(
        QStringLiteral("Duplicate Rule"),
        [position](Json& document) {
            Json* list = rule_list(document);
            Json copy = (*list)[position];  // a value copy: nested records included
            list->push_back(std::move(copy));
        },
        "Rule duplicated successfully");
}

void MidiTranslatorApp::_delete_selected_rules() {
    const std::vector<int> positions = selected_positions(tree_);
    Json* rules = session_.rules();
    if (positions.empty() || rules == nullptr) {
        return;
    }
    const QString name = positions.size() == 1
                             ? QStringLiteral("Delete Rule")
                             : QStringLiteral("Delete %1 Rules").arg(positions.size());
    _change_rules(
        name,
        [&positions](Json& document) {
            Json* list = rule_list(document);
            // Highest first, so every position still names the rule it named
            // when the command began.
            for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
                const auto position = static_cast<std::size_t>(*it);
                if (position < list->size()) {
                    list->erase(position);
                }
            }
        },
        std::to_string(positions.size()) + " rules deleted.");
}

void MidiTranslatorApp::_move_selected_rules(MoveDirection direction) {
    const std::vector<int> rows = selected_positions(tree_);
    if (rows.empty() || session_.rules() == nullptr) {
        return;
    }
    const std::vector<std::size_t> selected(rows.begin(), rows.end());
    const std::vector<std::size_t> shown = shown_positions(tree_);
    Json moved_list = *session_.rules();
    const MoveResult result = move_rules(moved_list, shown, selected, direction);
    if (!result.moved) {
        return;  // already at the end of what is shown: nothing to save
    }
    const bool up = direction == MoveDirection::Up;
    const QString name = selected.size() == 1
                             ? (up ? QStringLiteral("Move Rule Up") : QStringLiteral("Move Rule Down"))
                             : (up ? QStringLiteral("Move Rules Up")
                                   : QStringLiteral("Move Rules Down"));
    _change_rules(name, [&moved_list](Json& document) {
        *rule_list(document) = std::move(moved_list);
    });
    _select_rules(result.positions);
}

void MidiTranslatorApp::_hand_rules_to_engine() {
    // Neither a running engine nor one that LEARN NEW RULE starts later may
    // act on a stale list.
    hand_rules(*processor_, session_.rules());
}

void MidiTranslatorApp::_after_rule_change(const std::string& own_line) {
    _update_rules_ui();
    _hand_rules_to_engine();
    _save_and_report(SaveTargets::ConfigAndPreset, own_line);
}

void MidiTranslatorApp::_change_rules(const QString& name,
                                      const std::function<void(Json& document)>& change,
                                      const std::string& own_line) {
    Json& document = session_.document();
    std::optional<Json> before = rules_member(document);
    change(document);
    std::optional<Json> after = rules_member(document);
    if (before == after) {
        // Nothing to undo; saved all the same, as a command always was.
        _after_rule_change(own_line);
        return;
    }
    // Pushing does the step: the stack calls redo, which puts `after` in
    // place (it is there already) and runs the closing steps.
    QPointer<MidiTranslatorApp> self(this);
    undo_stack_->push(new RulesStep(
        name, std::move(before), std::move(after), own_line,
        [self](const std::optional<Json>& rules, const std::string& line) {
            if (!self) {
                return;
            }
            set_rules_member(self->session_.document(), rules);
            self->_after_rule_change(line);
        }));
}

void MidiTranslatorApp::_start_learn() {
    bool started_here = false;
    if (!processor_->is_running()) {
        const auto& inputs = session_.selected(PortDirection::Input);
        const auto& outputs = session_.selected(PortDirection::Output);
        if (inputs.empty() || outputs.empty()) {
            services_.warning(
                root_, QStringLiteral("Warning"),
                QStringLiteral("Please select MIDI In and at least one Out port first."));
            return;
        }
        // Neither rules nor flags while learning: the engine runs with what
        // it holds.
        if (!processor_->start(inputs, outputs)) {
            return;  // the engine's own lines say why
        }
        started_here = true;
        _show_engine_state();
    }

    QPointer<MidiTranslatorApp> self(this);
    QPointer<LearnDialog> dialog = new LearnDialog(
        root_, processor_.get(),
        [self](const std::vector<MidiEndpoint>& buffer, const LearnOptions& options) {
            if (self) {
                self->_on_rule_learned(buffer, options);
            }
        });
    QEventLoop loop;
    connect(dialog, &LearnDialog::dialog_closed, &loop, &QEventLoop::quit);
    connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    if (dialog && !dialog->closed()) {
        loop.exec();
    }
    // An engine that learning started translates on afterwards as after
    // GO!: in the engine mode the window shows, with the document's rules.
    if (started_here && self && processor_->is_running()) {
        _apply_mode(session_.mode_text());
        _hand_rules_to_engine();
    }
}

void MidiTranslatorApp::_on_rule_learned(const std::vector<MidiEndpoint>& buffer,
                                         const LearnOptions& options) {
    _process_learn_buffer(buffer, std::string(rules::word(options.mode)),
                          options.output == OutputNumber::Modifier);
}

void MidiTranslatorApp::_process_learn_buffer(const std::vector<MidiEndpoint>& buffer,
                                              const std::string& mode, bool use_mod_as_source) {
    if (buffer.empty()) {
        return;
    }
    Json rule = build_learned_rule(buffer, mode, use_mod_as_source);
    if (_is_duplicate_rule(rule)) {
        log_event("Ignored duplicate rule (already exists).");
        return;
    }
    const std::string type = rule["type"].get<std::string>();
    _change_rules(
        QStringLiteral("Learn Rule"),
        [&rule](Json& document) { add_learned_rule(document, std::move(rule)); },
        "New " + type + " rule added successfully.");
}

bool MidiTranslatorApp::_is_duplicate_rule(const Json& new_rule) const {
    const Json* rules = session_.rules();
    return rules != nullptr && is_duplicate_rule(*rules, new_rule);
}

}  // namespace ondrel
