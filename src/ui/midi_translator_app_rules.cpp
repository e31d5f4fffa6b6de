// The rules table and its commands, the edit dialog, and learning new rules.
// The rule edits themselves live in the rules library; this file wires them
// to the widgets and the session.
#include "ui/midi_translator_app.h"

#include "engine/translation.h"
#include "rules/learning.h"
#include "rules/rule_edit.h"
#include "rules/rule_rows.h"
#include "ui/learn_dialog.h"
#include "ui/rule_edit_dialog.h"

#include <QEventLoop>
#include <QMainWindow>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>

namespace ondrel {

namespace {

// Positions of the selected rows, lowest first.
std::vector<int> selected_positions(const QTreeWidget* tree) {
    std::vector<int> positions;
    for (QTreeWidgetItem* item : tree->selectedItems()) {
        positions.push_back(tree->indexOfTopLevelItem(item));
    }
    std::sort(positions.begin(), positions.end());
    return positions;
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
    QList<QTreeWidgetItem*> items;
    for (const Json& rule : *rules) {
        const RuleRow row = rule_row_texts(rule);
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(row.type),
                                                     QString::fromStdString(row.mapping),
                                                     QString::fromStdString(row.mode)});
        item->setTextAlignment(0, Qt::AlignCenter);
        item->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignCenter);
        // The MODE cell stays as it is; its tooltip names the advanced settings.
        if (const std::string advanced = advanced_summary(rule); !advanced.empty()) {
            item->setToolTip(2, QString::fromStdString(advanced));
        }
        items.append(item);
    }
    tree_->addTopLevelItems(items);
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
                                          apply_rule_edit((*list)[position], edit);
                                          self->_after_rule_change();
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
    Json copy = (*rules)[position];  // a value copy: nested records included
    rules->push_back(std::move(copy));
    _after_rule_change("Rule duplicated successfully");
}

void MidiTranslatorApp::_delete_selected_rules() {
    const std::vector<int> positions = selected_positions(tree_);
    Json* rules = session_.rules();
    if (positions.empty() || rules == nullptr) {
        return;
    }
    // Highest first, so every position still names the rule it named when
    // the command began.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        const auto position = static_cast<std::size_t>(*it);
        if (position < rules->size()) {
            rules->erase(position);
        }
    }
    _after_rule_change(std::to_string(positions.size()) + " rules deleted.");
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
    add_learned_rule(session_.document(), std::move(rule));
    _after_rule_change("New " + type + " rule added successfully.");
}

bool MidiTranslatorApp::_is_duplicate_rule(const Json& new_rule) const {
    const Json* rules = session_.rules();
    return rules != nullptr && is_duplicate_rule(*rules, new_rule);
}

}  // namespace ondrel
