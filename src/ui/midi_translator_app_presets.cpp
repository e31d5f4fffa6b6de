// Storing the session: the one save-and-report step every command uses, and
// the preset commands of the File menu.
#include "ui/midi_translator_app.h"

#include <QMainWindow>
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
    if (const Session::OpenResult opened = session_.open_preset(path); !opened) {
        // A file that gave nothing must not look as if nothing happened; an
        // empty document is no failure and changes nothing.
        if (!opened.error.empty()) {
            log_event("Error: Could not load preset " + path + ": " + opened.error);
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
}

void MidiTranslatorApp::_save_preset() {
    if (session_.preset_path().empty()) {
        _save_preset_dialog();
        return;
    }
    session_.write_selections();
    if (_save_and_report(SaveTargets::Preset)) {
        log_event("Preset updated: " + session_.preset_path());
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
    }
}

}  // namespace ondrel
