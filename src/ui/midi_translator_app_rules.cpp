// The rules part of the main window: the rules table and its commands, the
// edit dialog, and learning new rules.
#include "ui/midi_translator_app.h"

#include <QPoint>

namespace ondrel {

void MidiTranslatorApp::_update_rules_ui() {}

void MidiTranslatorApp::_show_context_menu(const QPoint& pos) {
    (void)pos;
}

void MidiTranslatorApp::_edit_output() {}

void MidiTranslatorApp::_duplicate_rule() {}

void MidiTranslatorApp::_delete_selected_rules() {}

void MidiTranslatorApp::_after_rule_change() {}

void MidiTranslatorApp::_start_learn() {}

void MidiTranslatorApp::_on_rule_learned(const std::vector<MidiEndpoint>& buffer,
                                         const std::string& mode_val,
                                         const std::string& source_val) {
    (void)buffer;
    (void)mode_val;
    (void)source_val;
}

void MidiTranslatorApp::_process_learn_buffer(const std::vector<MidiEndpoint>& buffer,
                                              const std::string& mode, bool use_mod_as_source) {
    (void)buffer;
    (void)mode;
    (void)use_mod_as_source;
}

bool MidiTranslatorApp::_is_duplicate_rule(const Json& new_rule) const {
    (void)new_rule;
    return false;
}

}  // namespace ondrel
