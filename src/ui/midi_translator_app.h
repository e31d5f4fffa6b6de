// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: wiring of widgets to operations. What needs no widget
// lives in the core (the session, the rule edits, the engine) and is tested
// there. The operations are split over files by concern:
//   midi_translator_app.cpp              construction, menus, the activity log, About
//   midi_translator_app_translation.cpp  port selection, GO!/STOP, the engine mode
//   midi_translator_app_presets.cpp      saving and reporting, preset files, recent presets
//   midi_translator_app_rules.cpp        the rules table, its commands, learning
#pragma once

#include "engine/midi_processor.h"
#include "rules/rule_order.h"
#include "settings/session.h"
#include "ui/window_memory.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPoint;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeWidget;
class QUndoStack;
class QWidget;

namespace ondrel {

class ActivityLog;
class LogFeed;
struct LearnOptions;

// Everything the window reaches outside itself, so tests can hand in
// in-memory ports and scripted dialogs. Empty members mean the real thing.
struct AppServices {
    std::shared_ptr<MidiBackend> backend;  // null: RtMidi
    // File dialogs: return the chosen path, or an empty string when cancelled.
    std::function<QString(QWidget* parent)> open_file;
    std::function<QString(QWidget* parent)> save_file;
    // Message boxes.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    // Ends the UI event loop (File, "Exit").
    std::function<void()> quit;
    // A yes-or-no question: true for yes (Enter), false for no (Escape).
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    // The INI file that keeps the window's geometry, its split and the
    // recent presets between runs; empty: the user's settings.
    QString settings_file;
};

class MidiTranslatorApp : public QObject {
    Q_OBJECT
    // Tests reach the widgets, the engine and the session through it
    // (tests/ui/window_probe.h).
    friend struct MidiTranslatorAppProbe;

  public:
    explicit MidiTranslatorApp(QMainWindow* root, AppServices services = {});
    // The end of the program (window closed or File, "Exit"): while the
    // engine runs, the notes that its rules keep sounding get their Note Off;
    // no reset messages go out. A window that was shown leaves its geometry
    // and split for the next run.
    ~MidiTranslatorApp() override;

    // ---- activity log --------------------------------------------------------
    // Any thread; stamped at the call; never waits for the UI thread.
    void log_event(const std::string& message);

    // ---- port selection ------------------------------------------------------
    void _open_port_selector(PortDirection direction);
    // The port buttons' tooltips name the selected ports that the running
    // engine is waiting for right now; empty when none is missing.
    void _update_port_tooltips();
    // Everything that shows the ports the running engine is waiting for:
    // each port button's caption ("1 of 2 missing", in the warning colour,
    // or the selected count when none is missing), its tooltip, and the
    // status bar ("Missing: " and the names, inputs first, or "Ready").
    void _show_missing_ports();
    // The JACK line at the right of the status bar ("JACK: 128 frames at
    // 48000 Hz (2.7 ms), 0 xruns"); UI thread.
    void _show_clock(const QString& line);
    void _on_ports_selected(PortDirection direction, const std::vector<std::string>& selected);
    void _update_port_btn_text(PortDirection direction);
    void _refresh_ports();

    // ---- translation control ---------------------------------------------------
    void toggle_translation();
    // Sets the engine's flags for a mode text; a text that names no mode runs
    // as Mix Mode.
    void _apply_mode(const std::string& mode);
    // The GO!/STOP caption and the inputs button as the engine's state is:
    // STOP while it runs, whoever started it.
    void _show_engine_state();
    void _on_mode_changed();

    // ---- presets and About -----------------------------------------------------
    void _load_preset_dialog();
    // Loads the preset at `path` as the current one. A file that is gone is
    // also dropped from the recent presets.
    void _load_preset(const std::string& path);
    void _save_preset();
    void _save_preset_dialog();
    void _show_about();

    // ---- rules table, rule commands and learning ---------------------------------
    void _update_rules_ui();
    void _show_context_menu(const QPoint& pos);
    void _edit_output();
    void _duplicate_rule();
    void _delete_selected_rules();
    // Alt+Up and Alt+Down, and the pop-up menu: the selected rules move one
    // place among the rows shown and stay selected.
    void _move_selected_rules(MoveDirection direction);
    // Shows only the rows whose text holds the filter field's text (any case);
    // a hidden row is no longer selected.
    void _apply_rule_filter();
    void _start_learn();
    void _on_rule_learned(const std::vector<MidiEndpoint>& buffer, const LearnOptions& options);
    void _process_learn_buffer(const std::vector<MidiEndpoint>& buffer,
                               const std::string& mode = "pass", bool use_mod_as_source = false);
    bool _is_duplicate_rule(const Json& new_rule) const;

    // Before the program ends (File, "Exit" or the window's close button):
    // while translating, asks once whether to stop and quit. True to go on.
    bool _may_quit();

  private:
    // The status bar when nothing needs saying.
    static constexpr const char* STATUS_READY = "Ready";
    // Logged once at start-up, and shown by the port popups in place of the
    // ports, when the back-end reaches no MIDI system.
    static constexpr const char* NO_MIDI_SYSTEM =
        "No MIDI system found: start JACK or PipeWire, or load the ALSA sequencer.";

    void _setup_styles();
    void _create_menu();
    void _create_widgets();
    void _create_rules_table(QWidget* parent);
    // The table's height for its headings and `rows` whole rows.
    int _rules_table_height(int rows) const;
    // File, "Recent Presets" as the stored list is: a path per entry, the
    // most recent first, then "Clear Recent Presets"; disabled when empty.
    void _update_recent_menu();
    void _remember_preset(const std::string& path);

    // Moves the lines that other threads posted into the view, in one insert.
    void _flush_log();

    QPushButton* _port_button(PortDirection direction) const;
    // The selected ports in this direction that the running engine waits
    // for; empty while it is stopped.
    std::vector<std::string> _missing_ports(PortDirection direction) const;

    // The one way a command stores its changes: saves what `targets` names
    // (config.json, then the current preset), logs `own_line` if there is one,
    // then "Error: Could not save {path}: {error}" per failed save. A failure
    // is shown after the command's own line so the performer reads what
    // happened, then why it was not stored. True when everything was saved.
    bool _save_and_report(SaveTargets targets, const std::string& own_line = {});

    // The engine always holds the document's rules, running or not.
    void _hand_rules_to_engine();
    // The closing steps of every rule change: redraw, hand the rules to the
    // engine, then save config.json and the current preset and report.
    void _after_rule_change(const std::string& own_line = {});
    // Every rule command goes through here: `change` edits the document;
    // when the rules differ afterwards the change becomes a step of the undo
    // history (named `name` in the Edit menu), and either way the closing
    // steps run with `own_line`, as they always did.
    void _change_rules(const QString& name, const std::function<void(Json& document)>& change,
                       const std::string& own_line = {});
    // The rows at these list positions become the selection.
    void _select_rules(const std::vector<std::size_t>& positions);

    QMainWindow* root_;
    AppServices services_;
    WindowMemory memory_;
    bool quit_agreed_ = false;  // "Stop translation and quit?" was answered yes
    Session session_;
    std::unique_ptr<MidiProcessor> processor_;

    QPushButton* input_btn_ = nullptr;
    QPushButton* output_btn_ = nullptr;
    QPushButton* learn_btn_ = nullptr;
    QComboBox* mode_combo_ = nullptr;
    QPushButton* toggle_btn_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* filter_edit_ = nullptr;  // narrows the rules table's rows
    QUndoStack* undo_stack_ = nullptr;  // the rule commands' history
    ActivityLog* log_text_ = nullptr;  // the activity log view
    QSplitter* splitter_ = nullptr;    // the rules above, the log below
    QMenu* recent_menu_ = nullptr;     // File, "Recent Presets"
    QLabel* status_bar_ = nullptr;
    // At the right of the status bar: the JACK server's period, rate,
    // latency and xruns; empty and hidden on back-ends without a server clock.
    QLabel* clock_label_ = nullptr;
    QMenu* menu_ = nullptr;  // the rules table's pop-up menu

    std::shared_ptr<LogFeed> log_feed_;
    QTimer* log_flush_timer_ = nullptr;
    // Looks once a second whether the MIDI library stopped answering, and
    // says so once.
    QTimer* library_watch_ = nullptr;
    bool library_stuck_reported_ = false;
};

}  // namespace ondrel
