// The main window: wiring of widgets to operations. Logic that can live in a
// plain function lives in the core (the rules library, the settings) and is tested there.
//
// Two owners edit this header: the window part (construction, log, ports,
// translation control, presets) and the rules part (table commands, edit
// dialog, learning). Each adds members only inside its own marked section.
#pragma once

#include "settings/store.h"
#include "engine/midi_processor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QTimer;
class QTreeWidget;
class QWidget;

namespace ondrel {

class ActivityLog;
class LogFeed;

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
};

class MidiTranslatorApp : public QObject {
    Q_OBJECT
public:
    explicit MidiTranslatorApp(QMainWindow* root, AppServices services = {});
    ~MidiTranslatorApp() override;

    // Any thread; stamped at the call; never waits for the UI thread.
    void log_event(const std::string& message);

    // ---- window part -------------------------------------------------------
    void _open_input_selector();
    void _open_output_selector();
    void _on_inputs_selected(const std::vector<std::string>& selected);
    void _on_outputs_selected(const std::vector<std::string>& selected);
    void _update_input_btn_text();
    void _update_output_btn_text();
    void _refresh_ports();
    void toggle_translation();
    void _apply_mode(const std::string& mode);
    void _on_mode_changed();
    void _load_preset_dialog();
    void _save_preset();
    void _save_preset_dialog();
    void _show_about();
    // Logs "Error: Could not save {path}: {error}" for a failed save; true when saved.
    bool _report_save(const SaveResult& result, const std::string& path);

    // ---- rules part --------------------------------------------------------
    void _update_rules_ui();
    void _show_context_menu(const QPoint& pos);
    void _edit_output();
    void _duplicate_rule();
    void _delete_selected_rules();
    // The closing steps of every rule change: redraw, hand the rules to the
    // engine, save config.json and the current preset, then `own_line` (the
    // command's log line, if any) and an error line per failed save.
    void _after_rule_change(const std::string& own_line = {});
    void _start_learn();
    void _on_rule_learned(const std::vector<MidiEndpoint>& buffer, const std::string& mode_val,
                          const std::string& source_val);
    void _process_learn_buffer(const std::vector<MidiEndpoint>& buffer,
                               const std::string& mode = "pass", bool use_mod_as_source = false);
    bool _is_duplicate_rule(const Json& new_rule) const;

    // ---- fields --------------------------------------------------------------
    QMainWindow* root;
    AppServices services;
    ConfigDocument config;
    std::unique_ptr<MidiProcessor> processor;
    std::string current_preset_path;  // empty: no current preset
    std::vector<std::string> selected_inputs;
    std::vector<std::string> selected_outputs;
    std::string trans_mode_var;

    QPushButton* input_btn = nullptr;
    QPushButton* output_btn = nullptr;
    QPushButton* learn_btn = nullptr;
    QComboBox* mode_combo = nullptr;
    QPushButton* toggle_btn = nullptr;
    QTreeWidget* tree = nullptr;
    ActivityLog* log_text = nullptr;  // the activity log view (lines: line_count(), line(i))
    QLabel* status_bar = nullptr;
    QMenu* menu = nullptr;

private:
    void _setup_styles();
    void _create_menu();
    void _create_widgets();

    // ---- window part: private members ----------------------------------------
    // Moves the lines that other threads posted into the view, in one insert.
    void _flush_log();
    void _save_config_reporting();
    std::shared_ptr<LogFeed> log_feed_;
    QTimer* log_flush_timer_ = nullptr;

    // ---- rules part: private members -----------------------------------------
};

}  // namespace ondrel
