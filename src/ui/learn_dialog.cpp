// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/learn_dialog.h"

#include "engine/midi_processor.h"
#include "ui/accessible.h"
#include "ui/choice_box.h"
#include "ui/dialog_keys.h"
#include "ui/style.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ondrel {

namespace {

constexpr int CAPTURE_PAUSE_MS = 500;
constexpr int RULE_ADDED_PAUSE_MS = 800;
// How long the controls of a combined rule must be quiet before they are
// taken again: a knob still turning after the rule is no new rule.
constexpr std::chrono::milliseconds SETTLE_QUIET{500};

const QString WAITING = QStringLiteral("Waiting for MIDI signal...");
const QString RULE_ADDED = QStringLiteral("Rule Added! Ready for next...");

// The learn screens have looks of their own that no shared role covers
// (status line, instruction, channel line); they are built from the palette.
QString label_sheet(const char* color, const char* background, const QString& family,
                    int point_size, const char* extra = "") {
    return QStringLiteral(
               "QLabel { color: %1; background-color: %2; font-family: \"%3\"; "
               "font-size: %4pt; %5 }")
        .arg(QLatin1String(color), QLatin1String(background), family)
        .arg(point_size)
        .arg(QLatin1String(extra));
}

// Space between the items of a screen: as designed when the window has room,
// less when it has not (a larger font), so that no item is ever cut.
void add_gap(QBoxLayout* layout, int pixels) {
    layout->addItem(new QSpacerItem(0, pixels, QSizePolicy::Minimum, QSizePolicy::Preferred));
}

template <class Value, std::size_t N>
QComboBox* option_combo(QWidget* parent, const std::array<Choice<Value>, N>& choices,
                        int characters) {
    auto* combo = new QComboBox(parent);
    add_choices(combo, choices);
    combo->setMinimumContentsLength(characters);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return combo;
}

}  // namespace

LearnDialog::LearnDialog(QWidget* parent, MidiProcessor* processor_, Callback callback_)
    : QWidget(parent, Qt::Dialog), processor(processor_), callback(std::move(callback_)) {
    setWindowTitle(QStringLiteral("MIDI Learning Assistant (Rapid Mode)"));
    resize(450, 350);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    main_container = new QFrame(this);
    auto* screen = new QVBoxLayout(main_container);
    // The 30-pixel margin above and below is part of the screen's gaps.
    screen->setContentsMargins(30, 0, 30, 0);
    screen->setSpacing(0);
    outer->addWidget(main_container, 1);

    // The option bar in two rows, so that it fits the window's width with
    // any font: the two choices one above the other, DONE at the right end.
    auto* bar = new QFrame(this);
    bar->setAttribute(Qt::WA_StyledBackground);
    style::set_role(bar, style::Role::OptionBar);
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(20, 15, 20, 15);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    mode_combo = option_combo(bar, LEARN_MODE_CHOICES, 18);
    source_combo = option_combo(bar, LEARN_SOURCE_CHOICES, 15);
    auto* mode_label = new QLabel(QStringLiteral("Create as:"), bar);
    label_control(mode_label, mode_combo);
    grid->addWidget(mode_label, 0, 0);
    grid->addWidget(mode_combo, 0, 1, Qt::AlignLeft);
    auto* source_label = new QLabel(QStringLiteral("Output ID:"), bar);
    label_control(source_label, source_combo);
    grid->addWidget(source_label, 1, 0);
    grid->addWidget(source_combo, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    done_btn = new QPushButton(QStringLiteral("DONE"), bar);
    style::set_role(done_btn, style::Role::Action);
    grid->addWidget(done_btn, 0, 3, 2, 1, Qt::AlignVCenter);
    outer->addWidget(bar);

    // Escape is DONE (or closes an open drop-down list; the dialog stays).
    bind_dialog_escape(this, [this] { _on_close(); });

    step_timer = new QTimer(this);
    step_timer->setSingleShot(true);
    // The pauses are part of what the user sees; a coarse timer may end
    // them a few per cent early.
    step_timer->setTimerType(Qt::PreciseTimer);
    connect(step_timer, &QTimer::timeout, this, &LearnDialog::_run_pending);
    connect(done_btn, &QPushButton::clicked, this, &LearnDialog::_on_close);

    _start_simple();
}

LearnDialog::~LearnDialog() {
    // Destroyed without closing (its parent went first): leave the engine
    // without a capture that points here.
    if (!closed_) {
        closed_ = true;
        _disarm_capture();
    }
}

void LearnDialog::_on_midi_received(const QPointer<LearnDialog>& dialog, std::uint64_t arming,
                                    const std::vector<MidiEndpoint>& buffer) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    // qApp lives as long as the UI loop; the dialog may not, so it is only
    // looked at once the handling runs on the UI thread.
    QMetaObject::invokeMethod(
        app,
        [dialog, arming, copy = buffer]() {
            if (dialog) {
                dialog->_handle_capture(arming, copy);
            }
        },
        Qt::QueuedConnection);
}

void LearnDialog::_handle_capture(std::uint64_t arming, const std::vector<MidiEndpoint>& buffer) {
    if (closed_ || !armed_ || arming != arming_) {
        return;  // closed meanwhile, or an answer to a capture that was taken back
    }
    // The engine disarmed itself with this capture.
    armed_ = false;

    std::optional<MidiEndpoint> captured;
    for (const MidiEndpoint& endpoint : buffer) {
        if (endpoint.type == "cc" || endpoint.type == "note" || endpoint.type == "cc14" ||
            endpoint.type == "nrpn") {
            captured = endpoint;
        }
    }
    if (!captured || _still_settling(*captured)) {
        _arm_capture();
        return;
    }

    if (current_step == 1) {
        modifier_data = captured;
        chan_label->setText(QStringLiteral("Detected on Channel %1").arg(captured->chan));
        _disarm_capture();
        _schedule(Pending::ProceedToStep2, CAPTURE_PAUSE_MS);
        return;
    }
    if (modifier_data && captured->chan == modifier_data->chan &&
        captured->num == modifier_data->num && captured->type == modifier_data->type) {
        _arm_capture();  // the modifier's own press or release
        return;
    }
    control_data = captured;
    chan_label->setText(QStringLiteral("Detected on Channel %1").arg(captured->chan));
    _disarm_capture();
    _schedule(Pending::Finish, CAPTURE_PAUSE_MS);
}

void LearnDialog::_show_learn_step(const QString& title, const QString& instruction) {
    _clear_container();
    auto* screen = static_cast<QVBoxLayout*>(main_container->layout());
    const QString ui_family = style::ui_font_family();

    add_gap(screen, 30);
    title_label = new QLabel(title.toUpper(), main_container);
    style::set_role(title_label, style::Role::Header);
    screen->addWidget(title_label, 0, Qt::AlignHCenter);
    add_gap(screen, 10 + 10);

    // Wrapped at 380 pixels: the full width less 5 on each side. Without an
    // alignment in the layout, the label gets the height its lines need.
    auto* instruction_label = new QLabel(instruction, main_container);
    instruction_label->setWordWrap(true);
    instruction_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    instruction_label->setContentsMargins(5, 0, 5, 0);
    instruction_label->setStyleSheet(label_sheet(style::TEXT_MEDIUM, style::BG, ui_family, 10));
    screen->addWidget(instruction_label);
    add_gap(screen, 10 + 20);

    status_label = new QLabel(WAITING, main_container);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setStyleSheet(
        label_sheet(style::ACCENT, style::LOG_BG, style::mono_font_family(), 11, "padding: 20px;"));
    screen->addWidget(status_label);
    add_gap(screen, 20);

    chan_label = new QLabel(QString(), main_container);
    chan_label->setAlignment(Qt::AlignCenter);
    chan_label->setStyleSheet(label_sheet("#555555", style::BG, ui_family, 9));
    screen->addWidget(chan_label);

    switch_btn = nullptr;
    if (current_step == 2 && !modifier_data) {
        add_gap(screen, 20);
        switch_btn = new QPushButton(QStringLiteral("SWITCH TO COMBINED MODE"), main_container);
        screen->addWidget(switch_btn, 0, Qt::AlignHCenter);
        add_gap(screen, 20);
        connect(switch_btn, &QPushButton::clicked, this, &LearnDialog::_start_combined);
    }
    screen->addStretch(1);
    add_gap(screen, 30);

    _arm_capture();
}

void LearnDialog::_start_simple() {
    last_mode = "simple";
    current_step = 2;
    _show_learn_step(QStringLiteral("Learn"), QStringLiteral("Press or move control"));
}

void LearnDialog::_start_combined() {
    last_mode = "combined";
    if (pending_ != Pending::None) {
        // Pressed while a captured control waits to be finished, or while
        // "Rule Added!" shows: that step runs as captured, and the reset after
        // it starts the combined flow. No capture is armed meanwhile, so
        // nothing captured now can mix with the pending rule.
        if (switch_btn != nullptr) {
            switch_btn->setEnabled(false);
        }
        return;
    }
    current_step = 1;
    _show_learn_step(QStringLiteral("Step 1: Assign Modifier"),
                     QStringLiteral("Press AND HOLD for 'Shift' function"));
}

void LearnDialog::_proceed_to_step_2() {
    current_step = 2;
    _show_learn_step(QStringLiteral("Step 2: Assign Control"),
                     QStringLiteral("Press or move output control"));
}

void LearnDialog::_finish_learning() {
    if (!control_data) {
        return;  // never a rule without a captured control
    }
    std::vector<MidiEndpoint> endpoints;
    if (modifier_data) {
        endpoints.push_back(*modifier_data);
    }
    endpoints.push_back(*control_data);
    // The hands that made a combined rule are still on its controls: the
    // next rule waits for them to settle.
    if (modifier_data) {
        settling_ = endpoints;
    } else {
        settling_.clear();
    }
    // Read now: a choice made during the pause counts.
    const LearnOptions options{choice_at(LEARN_MODE_CHOICES, mode_combo->currentIndex()),
                               choice_at(LEARN_SOURCE_CHOICES, source_combo->currentIndex())};

    QPointer<LearnDialog> self(this);
    if (callback) {
        callback(endpoints, options);
    }
    if (!self || closed_) {
        return;
    }
    status_label->setText(RULE_ADDED);
    _schedule(Pending::Reset, RULE_ADDED_PAUSE_MS);
}

void LearnDialog::_reset_learning() {
    modifier_data.reset();
    control_data.reset();
    _disarm_capture();
    // Nothing was captured during the pauses since the rule's control came:
    // its controls may have moved all along, so the quiet starts now.
    settling_seen_ = steady_now();
    if (last_mode == "combined") {
        _start_combined();
    } else {
        _start_simple();
    }
}

void LearnDialog::_on_close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    step_timer->stop();
    pending_ = Pending::None;
    _disarm_capture();
    emit dialog_closed();
    close();  // deletes the dialog (WA_DeleteOnClose); a no-op inside closeEvent
}

void LearnDialog::closeEvent(QCloseEvent* event) {
    _on_close();
    QWidget::closeEvent(event);
}

void LearnDialog::_clear_container() {
    // deleteLater: the switch button clears the screen from its own click.
    QLayout* screen = main_container->layout();
    while (QLayoutItem* item = screen->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    title_label = nullptr;
    status_label = nullptr;
    chan_label = nullptr;
    switch_btn = nullptr;
}

void LearnDialog::_arm_capture() {
    ++arming_;
    armed_ = true;
    if (processor == nullptr) {
        return;
    }
    QPointer<LearnDialog> self(this);
    const std::uint64_t arming = arming_;
    // A release is never a modifier: the shift button's let-go is no press.
    // The control step takes whatever comes.
    const bool presses_only = current_step == 1;
    processor->set_learn_mode(
        true,
        [self, arming](const std::vector<MidiEndpoint>& buffer) {
            LearnDialog::_on_midi_received(self, arming, buffer);
        },
        presses_only);
}

void LearnDialog::_disarm_capture() {
    ++arming_;
    armed_ = false;
    if (processor != nullptr) {
        processor->set_learn_mode(false);
    }
}

bool LearnDialog::_still_settling(const MidiEndpoint& captured) {
    if (std::find(settling_.begin(), settling_.end(), captured) == settling_.end()) {
        return false;
    }
    // The engine takes only presses for a modifier, and a note pressed anew
    // is the user's own doing, not a control still moving: the shift button
    // of the rule just made may start the next one at once.
    if (current_step == 1 && captured.type == "note") {
        return false;
    }
    const auto now = steady_now();
    if (now - settling_seen_ >= SETTLE_QUIET) {
        settling_.clear();  // quiet long enough: a new rule may use them again
        return false;
    }
    settling_seen_ = now;  // still moving: the quiet starts again
    return true;
}

void LearnDialog::_schedule(Pending step, int delay_ms) {
    pending_ = step;
    step_timer->start(delay_ms);
}

void LearnDialog::_run_pending() {
    const Pending step = pending_;
    pending_ = Pending::None;
    switch (step) {
        case Pending::ProceedToStep2:
            _proceed_to_step_2();
            break;
        case Pending::Finish:
            _finish_learning();
            break;
        case Pending::Reset:
            _reset_learning();
            break;
        case Pending::None:
            break;
    }
}

}  // namespace ondrel
