// SPDX-License-Identifier: GPL-3.0-or-later
// Port selection, GO!/STOP and the engine mode.
#include "ui/midi_translator_app.h"

#include "engine/translation.h"
#include "ui/multi_select_popup.h"
#include "ui/style.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <exception>

namespace ondrel {

namespace {

// Used by toggle_translation alone. _start_learn makes the same check with its own wording, so a
// change to the condition or the text has to be made in both places.
constexpr const char* NO_PORTS_WARNING =
    "Please select at least one MIDI In and at least one Out port.";
// A port button while the running engine waits for some of its ports:
// %1 missing of %2 selected.
constexpr const char* MISSING_BUTTON_TEXT = "%1 of %2 missing";
// The status bar while ports are missing; the names follow, inputs first.
constexpr const char* MISSING_STATUS = "Missing: ";

// What tells the two sides apart on screen and in the log.
struct PortSide {
    // A prefix ending in a space, because the error's text is appended directly; selected_line is
    // used the same way with a count.
    const char* listing_warning;  // the listing failed
    const char* button_text;      // %1: the number selected
    const char* selected_line;    // the selection was taken
};

// Both tables are local statics, so the returned reference stays valid after the call and callers
// may read its fields freely.
const PortSide& side_of(PortDirection direction) {
    static const PortSide input{
        "Warning: Could not list MIDI input ports: ", "%1 input(s) selected", "Inputs selected: "};
    static const PortSide output{"Warning: Could not list MIDI output ports: ",
                                 "%1 output(s) selected", "Outputs selected: "};
    return direction == PortDirection::Input ? input : output;
}

}  // namespace

// ---- port selection ------------------------------------------------------------

QPushButton* MidiTranslatorApp::_port_button(PortDirection direction) const {
    return direction == PortDirection::Input ? input_btn_ : output_btn_;
}

// Lists the system's ports, opens the popup with the current selection, and returns. The choice
// arrives later through the callback, which hands it to _on_ports_selected.
void MidiTranslatorApp::_open_port_selector(PortDirection direction) {
    MidiBackend& backend = processor_->backend();
    // Asked at each opening, so a system started since is listed. Without
    // one, not even our own ports are offered: they could not be made.
    const bool system = backend.reaches_system();
    // Stays empty when there is no MIDI system or the listing throws; the popup opens in either
    // case, and only the missing system gives it the NO_MIDI_SYSTEM text.
    std::vector<std::string> names;
    if (system) {
        try {
            names =
                direction == PortDirection::Input ? backend.input_names() : backend.output_names();
        } catch (const std::exception& error) {
            // The exception ends here: a failed listing costs one log line, not the selector.
            log_event(side_of(direction).listing_warning + std::string(error.what()));
        }
    }
    // The popup can outlive this call, so its callback holds a guarded pointer, which turns null
    // if the app object is destroyed first.
    QPointer<MidiTranslatorApp> self(this);
    new MultiSelectPopup(
        root_, names, session_.selected(direction),
        [self, direction](const std::vector<std::string>& chosen) {
            if (self) {
                self->_on_ports_selected(direction, chosen);
            }
        },
        direction == PortDirection::Input ? MultiSelectPopup::input_texts()
                                          : MultiSelectPopup::output_texts(),
        system ? QString() : QString::fromLatin1(NO_MIDI_SYSTEM));
}

// The session takes the selection first, because write_selection and the button text both read it
// from there. A failed save is logged but does not undo the choice. With three inputs chosen, the
// closing line is "Inputs selected: 3".
void MidiTranslatorApp::_on_ports_selected(PortDirection direction,
                                           const std::vector<std::string>& selected) {
    session_.set_selected(direction, selected);
    session_.write_selection(direction);
    _update_port_btn_text(direction);
    _save_and_report(SaveTargets::Config);
    log_event(side_of(direction).selected_line + std::to_string(selected.size()));
}

// Asks the engine, not the session, so the names can differ from what is selected now.
std::vector<std::string> MidiTranslatorApp::_missing_ports(PortDirection direction) const {
    return direction == PortDirection::Input ? processor_->missing_inputs()
                                             : processor_->missing_outputs();
}

// With 3 selected and 1 missing the button reads "1 of 3 missing". With 1 selected while the
// engine still waits for 2, the larger number is taken as the total, giving "2 of 2 missing" and
// not "2 of 1".
void MidiTranslatorApp::_update_port_btn_text(PortDirection direction) {
    QPushButton* button = _port_button(direction);
    const std::size_t selected = session_.selected(direction).size();
    const std::size_t missing = _missing_ports(direction).size();
    if (missing == 0) {
        button->setText(QString::fromLatin1(side_of(direction).button_text).arg(selected));
        // Only the warning role is taken away; a button carrying another role keeps it.
        if (style::has_role(button, style::Role::Warning)) {
            style::clear_role(button);
        }
        return;
    }
    // Outputs chosen while the engine runs take effect at the next GO!, so
    // the engine may wait for more ports than are selected now.
    button->setText(QString::fromLatin1(MISSING_BUTTON_TEXT)
                        .arg(missing)
                        .arg(std::max(selected, missing)));
    if (!style::has_role(button, style::Role::Warning)) {
        style::set_role(button, style::Role::Warning);
    }
}

// When nothing is missing the text stays empty, which removes an earlier tooltip. Comparing first
// spares the widget a change event when the text is the same.
void MidiTranslatorApp::_update_port_tooltips() {
    for (const PortDirection direction : {PortDirection::Input, PortDirection::Output}) {
        const std::vector<std::string> missing = _missing_ports(direction);
        QString text;
        if (!missing.empty()) {
            text = QStringLiteral("Missing right now; reconnected when it returns:");
            for (const std::string& name : missing) {
                text += QStringLiteral("\n") + QString::fromStdString(name);
            }
        }
        if (_port_button(direction)->toolTip() != text) {
            _port_button(direction)->setToolTip(text);
        }
    }
}

// Brings button texts, tooltips and status line up to date together, all from the engine's missing
// lists. With input A and output B missing the status reads "Missing: A, B"; a name missing on
// both sides appears twice. Once both lists are empty, STATUS_READY returns.
void MidiTranslatorApp::_show_missing_ports() {
    _refresh_ports();
    _update_port_tooltips();
    QStringList names;
    for (const PortDirection direction : {PortDirection::Input, PortDirection::Output}) {
        for (const std::string& name : _missing_ports(direction)) {
            names << QString::fromStdString(name);
        }
    }
    const QString status =
        names.isEmpty() ? QString::fromLatin1(STATUS_READY)
                        : QString::fromLatin1(MISSING_STATUS) + names.join(QStringLiteral(", "));
    if (status_bar_->text() != status) {
        status_bar_->setText(status);
    }
}

// An empty line hides the label altogether.
void MidiTranslatorApp::_show_clock(const QString& line) {
    clock_label_->setText(line);
    clock_label_->setVisible(!line.isEmpty());
}

// Renews the button texts and their warning role only; tooltips and status line change through
// _show_missing_ports.
void MidiTranslatorApp::_refresh_ports() {
    _update_port_btn_text(PortDirection::Input);
    _update_port_btn_text(PortDirection::Output);
}

// ---- translation control ---------------------------------------------------------

void MidiTranslatorApp::toggle_translation() {
    // The engine's state decides, not the caption: learning may have started it.
    if (processor_->is_running()) {
        // Stopping comes before _show_engine_state, which reads the engine's state to choose the
        // caption.
        processor_->stop();
        _show_engine_state();
        log_event("Stopped.");
        return;
    }
    const auto& inputs = session_.selected(PortDirection::Input);
    const auto& outputs = session_.selected(PortDirection::Output);
    // Checked before anything is written, so a refused start leaves the stored settings as they
    // were.
    if (inputs.empty() || outputs.empty()) {
        services_.warning(root_, QStringLiteral("Warning"), QString::fromLatin1(NO_PORTS_WARNING));
        return;
    }
    // Selections and mode are written into the session before the save that stores them. The
    // save's result is not used: translation starts even if the file could not be written.
    session_.write_selections();
    session_.write_mode();
    _save_and_report(SaveTargets::Config);
    // When the start fails, the caption stays at GO! and the input button stays enabled.
    if (start_translation(*processor_, inputs, outputs, session_.rules(), session_.mode_text())) {
        _show_engine_state();
    }
}

// Call this after each start or stop, since it derives everything from the engine's present state.
// Only the input button is locked while running; outputs can still be chosen.
void MidiTranslatorApp::_show_engine_state() {
    const bool running = processor_->is_running();
    toggle_btn_->setText(running ? QStringLiteral("STOP") : QStringLiteral("GO!"));
    input_btn_->setEnabled(!running);
    _show_missing_ports();
}

void MidiTranslatorApp::_apply_mode(const std::string& mode) {
    apply_mode(*processor_, mode);
}

// The session is set first, since both write_mode and _apply_mode work from its text. The engine
// is given the mode whether it runs or not.
void MidiTranslatorApp::_on_mode_changed() {
    session_.set_mode_text(mode_combo_->currentText().toStdString());
    session_.write_mode();
    _save_and_report(SaveTargets::Config);
    _apply_mode(session_.mode_text());
    // Only a running engine has switched anything the user can notice, so a change while stopped
    // adds no such line.
    if (processor_->is_running()) {
        log_event("Switched to '" + session_.mode_text() + "' mode.");
    }
}

}  // namespace ondrel
