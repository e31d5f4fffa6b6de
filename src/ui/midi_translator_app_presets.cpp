// SPDX-License-Identifier: GPL-3.0-or-later
// Storing the session: the one save-and-report step every command uses, and
// the preset commands of the File menu with its recent presets.
#include "ui/midi_translator_app.h"

#include <QAction>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QUndoStack>

namespace ondrel {

bool MidiTranslatorApp::_save_and_report(SaveTargets targets, const std::string& own_line) {
    const std::vector<FailedSave> failed = session_.save(targets);
    if (!own_line.empty()) {
        log_event(own_line);
    }
    for (const FailedSave& failure : failed) {
        log_event("Error: Could not save " + failure.path + ": " + failure.error);
    }
    return failed.empty();
}

void MidiTranslatorApp::_load_preset_dialog() {
    const std::string path = services_.open_file(root_).toStdString();
    if (path.empty()) {
        return;
    }
    _load_preset(path);
}

void MidiTranslatorApp::_load_preset(const std::string& path) {
    if (const Session::OpenResult opened = session_.open_preset(path); !opened) {
        // A file that gave nothing must not look as if nothing happened; an
        // empty document is no failure and changes nothing.
        if (!opened.error.empty()) {
            log_event("Error: Could not load preset " + path + ": " + opened.error);
        }
        // A file that is gone will not come back by being offered again; one
        // that is there but broken may be mended, and stays.
        if (!QFileInfo::exists(QString::fromStdString(path))) {
            memory_.remove_recent_preset(QString::fromStdString(path));
            _update_recent_menu();
        }
        return;
    }
    // Undo would put the old document's rules into the new preset.
    undo_stack_->clear();
    _refresh_ports();
    _update_rules_ui();
    // The engine takes the preset's rules at once (running or not, like every
    // rule change); ports and mode wait for the next start.
    _hand_rules_to_engine();
    log_event("Preset loaded: " + path);
    _remember_preset(path);
}

void MidiTranslatorApp::_save_preset() {
    if (session_.preset_path().empty()) {
        _save_preset_dialog();
        return;
    }
    session_.write_selections();
    if (_save_and_report(SaveTargets::Preset)) {
        log_event("Preset updated: " + session_.preset_path());
        _remember_preset(session_.preset_path());
    }
}

void MidiTranslatorApp::_save_preset_dialog() {
    const std::string path = services_.save_file(root_).toStdString();
    if (path.empty()) {
        return;
    }
    session_.write_selections();
    // The chosen path becomes the current preset even when the save fails.
    session_.set_preset_path(path);
    if (_save_and_report(SaveTargets::Preset)) {
        log_event("Preset saved: " + path);
        _remember_preset(path);
    }
}

// ---- recent presets ------------------------------------------------------------

void MidiTranslatorApp::_remember_preset(const std::string& path) {
    memory_.add_recent_preset(QString::fromStdString(path));
    _update_recent_menu();
}

void MidiTranslatorApp::_update_recent_menu() {
    // Later, not at once: the entry being picked may be the one asking.
    for (QAction* old : recent_menu_->actions()) {
        recent_menu_->removeAction(old);
        old->deleteLater();
    }
    const QStringList paths = memory_.recent_presets();
    for (const QString& path : paths) {
        // An "&" in a path is text, not the mark of a menu key.
        QAction* entry =
            recent_menu_->addAction(QString(path).replace(QChar('&'), QStringLiteral("&&")));
        connect(entry, &QAction::triggered, this,
                [this, path] { _load_preset(path.toStdString()); });
    }
    recent_menu_->addSeparator();
    connect(recent_menu_->addAction(QStringLiteral("Clear Recent Presets")), &QAction::triggered,
            this, [this] {
                memory_.clear_recent_presets();
                _update_recent_menu();
            });
    recent_menu_->menuAction()->setEnabled(!paths.isEmpty());
}

}  // namespace ondrel
