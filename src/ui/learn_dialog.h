// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI learning assistant: captures one control (simple flow) or a
// modifier and then a control (combined flow) through the engine's capture,
// hands each finished set to the window, and starts over until it is closed.
#pragma once

#include "rules/learning.h"
#include "settings/document.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace ondrel {

class MidiProcessor;

class LearnDialog : public QWidget {
    Q_OBJECT
  public:
    // (endpoints, the "Create as:" and "Output ID:" choices), on the UI thread.
    using Callback = std::function<void(const std::vector<MidiEndpoint>&, const LearnOptions&)>;

    // A modal top-level window over `parent`; builds the simple screen and
    // arms capture. Shown by the caller. Deleted when it closes.
    LearnDialog(QWidget* parent, MidiProcessor* processor, Callback callback);
    ~LearnDialog() override;

    // The capture callback, called by the engine on a reader thread. It may
    // run after the dialog is gone (the engine hands deliveries out after
    // releasing its lock), so it is static: it touches no dialog state, only
    // copies the list and posts it to the UI thread, where `dialog` tells
    // whether anyone is still there and `arming` whether the delivery belongs
    // to the capture that is armed now.
    static void _on_midi_received(const QPointer<LearnDialog>& dialog, std::uint64_t arming,
                                  const std::vector<MidiEndpoint>& buffer);

    void _show_learn_step(const QString& title, const QString& instruction);
    void _start_simple();
    void _start_combined();
    void _proceed_to_step_2();
    void _finish_learning();
    void _reset_learning();
    void _on_close();
    void _clear_container();

    // The fields the flows work with.
    MidiProcessor* processor;
    Callback callback;
    std::string last_mode = "simple";
    int current_step = 0;
    std::optional<MidiEndpoint> modifier_data;
    std::optional<MidiEndpoint> control_data;

    // Widgets: the screen frame and what the current screen shows.
    QFrame* main_container = nullptr;
    QLabel* title_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* chan_label = nullptr;
    QPushButton* switch_btn = nullptr;  // null when the screen has none
    QComboBox* mode_combo = nullptr;    // "Create as:"
    QComboBox* source_combo = nullptr;  // "Output ID:"
    QPushButton* done_btn = nullptr;
    // The one pending 500 ms or 800 ms step; a child, so it dies with the dialog.
    QTimer* step_timer = nullptr;

    bool capture_armed() const { return armed_; }
    bool closed() const { return closed_; }

    // Where the wait for the controls of a combined rule to settle takes its
    // time from; the tests put in a clock of their own.
    std::function<std::chrono::steady_clock::time_point()> steady_now = [] {
        return std::chrono::steady_clock::now();
    };

  signals:
    // Emitted once, when the dialog closes (before it is deleted).
    void dialog_closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    enum class Pending { None, ProceedToStep2, Finish, Reset };

    void _arm_capture();
    void _disarm_capture();
    void _handle_capture(std::uint64_t arming, const std::vector<MidiEndpoint>& buffer);
    void _schedule(Pending step, int delay_ms);
    void _run_pending();
    bool _still_settling(const MidiEndpoint& captured);

    Pending pending_ = Pending::None;
    bool armed_ = false;
    bool closed_ = false;
    // Counts armings; a delivery carries the number of the arming it answers.
    std::uint64_t arming_ = 0;
    // The controls of the combined rule just made, until they have been
    // quiet for a while after the dialog started over, and when they were
    // last seen (or taken to be moving, while nothing was captured).
    std::vector<MidiEndpoint> settling_;
    std::chrono::steady_clock::time_point settling_seen_{};
};

}  // namespace ondrel
