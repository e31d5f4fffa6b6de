// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's private parts, for tests and benchmarks: its widgets, its
// engine and its session. The references stay valid as long as the window.
#pragma once

#include "ui/midi_translator_app.h"

#include <memory>
#include <string>
#include <vector>

namespace ondrel {

// Binds one reference to each exposed part at construction and copies nothing, so a test reads the
// window's current state on every access. Reference members also make the probe non-assignable,
// and a copy of it refers to the same window.
struct MidiTranslatorAppProbe {
    // The initializers read from the `window` parameter, not from `app`, so they do not depend on
    // the order in which the members are declared.
    explicit MidiTranslatorAppProbe(MidiTranslatorApp& window)
        : app(window),
          processor(window.processor_),
          session(window.session_),
          config(window.session_.document()),
          current_preset_path(window.session_.preset_path()),
          selected_inputs(window.session_.selected(PortDirection::Input)),
          selected_outputs(window.session_.selected(PortDirection::Output)),
          trans_mode_var(window.session_.mode_text()),
          input_btn(window.input_btn_),
          output_btn(window.output_btn_),
          learn_btn(window.learn_btn_),
          mode_combo(window.mode_combo_),
          toggle_btn(window.toggle_btn_),
          tree(window.tree_),
          filter_edit(window.filter_edit_),
          undo_stack(window.undo_stack_),
          log_text(window.log_text_),
          splitter(window.splitter_),
          recent_menu(window.recent_menu_),
          status_bar(window.status_bar_),
          clock_label(window.clock_label_),
          menu(window.menu_) {}

    MidiTranslatorApp& app;
    // Refers to the window's own smart pointer: ownership stays there, a replaced engine shows up
    // here, and a reset or move through this name empties the window's pointer.
    std::unique_ptr<MidiProcessor>& processor;
    Session& session;

    // Read-only views of the session; changes go through `session`.
    const ConfigDocument& config;
    // Const only blocks writes through this name; the value can still change when the session
    // does.
    const std::string& current_preset_path;
    const std::vector<std::string>& selected_inputs;
    const std::vector<std::string>& selected_outputs;
    const std::string& trans_mode_var;

    // References to the window's pointers, not copies of them, so a widget assigned after the
    // probe was built is still seen, and assigning here repoints the window.
    QPushButton*& input_btn;
    QPushButton*& output_btn;
    QPushButton*& learn_btn;
    QComboBox*& mode_combo;
    QPushButton*& toggle_btn;
    QTreeWidget*& tree;
    QLineEdit*& filter_edit;
    QUndoStack*& undo_stack;
    ActivityLog*& log_text;
    QSplitter*& splitter;
    QMenu*& recent_menu;
    QLabel*& status_bar;
    QLabel*& clock_label;
    QMenu*& menu;
};

}  // namespace ondrel
