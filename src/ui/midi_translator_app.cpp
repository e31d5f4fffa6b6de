// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's construction: the root window, the engine, the menus and
// widgets and their wiring; the activity log; the About box.
#include "ui/midi_translator_app.h"

#include "ui/accessible.h"
#include "ui/activity_log.h"
#include "ui/app_icon.h"
#include "ui/multi_select_popup.h"
#include "ui/style.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHelpEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ondrel {

namespace {

constexpr const char* WINDOW_TITLE = "Ondrel v" ONDREL_VERSION;
constexpr const char* WEB_ADDRESS = "https://ondrel.example";
constexpr const char* EMAIL_ADDRESS = "contact@ondrel.example";
constexpr const char* JSON_FILTER = "JSON files (*.json)";
// Long enough to gather a burst of engine lines into one insert, short
// enough that the log still feels live.
constexpr int LOG_BATCH_MS = 30;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The splitter of the rules and the log. Of itself it would ask for what
// its sections ask, which for the table is little: on a screen shorter than
// the window's default, the gaps around it would keep their height and the
// table shrink to a row. Asking for room for some rows of the table as well
// makes the gaps give way first.
class SectionSplitter : public QSplitter {
  public:
    using QSplitter::QSplitter;

    void set_wanted_height(int height) {
        wanted_height_ = height;
        updateGeometry();
    }
    QSize sizeHint() const override {
        return QSplitter::sizeHint().expandedTo(QSize(0, wanted_height_));
    }

  private:
    int wanted_height_ = 0;
};

// A gap between two parts of the window that gives way when the window is
// shorter than the parts want (a screen at double scale): full while there
// is room, down to a few pixels that keep the parts apart.
void add_gap(QBoxLayout* layout, int height) {
    constexpr int least = 5;
    layout->addSpacing(least);
    layout->addSpacerItem(
        new QSpacerItem(0, height - least, QSizePolicy::Minimum, QSizePolicy::Maximum));
}

// The mouse wheel over a control that lacks the keyboard focus is not meant
// for it: on stage a scroll across the window must not change what the rig
// does. A click gives the control the focus, and the wheel with it.
class WheelNeedsFocus : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && !widget->hasFocus()) {
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The window's close button asks first, as File, "Exit" does.
class CloseAsks : public QObject {
  public:
    CloseAsks(QObject* parent, std::function<bool()> may_close)
        : QObject(parent), may_close_(std::move(may_close)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && !may_close_()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<bool()> may_close_;
};

// The question box: Yes answers Enter, No answers Escape.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Qt shows no tooltip for a disabled widget. Watching the parent, this
// shows the tooltip of a disabled child when the parent gets the help event
// for a spot on it, so the inputs button, off while translating, still
// names the ports that are missing.
class DisabledChildToolTips : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* parent = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::ToolTip && parent != nullptr) {
            const auto* help = static_cast<QHelpEvent*>(event);
            for (QWidget* child = parent->childAt(help->pos()); child != nullptr && child != parent;
                 child = child->parentWidget()) {
                if (!child->isEnabled() && !child->toolTip().isEmpty()) {
                    QToolTip::showText(help->globalPos(), child->toolTip(), child);
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The information box with OK as the answer to Enter and to Escape alike.
void show_information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

QString default_open_file(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        QString::fromLatin1(JSON_FILTER));
}

QString default_save_file(QWidget* parent) {
    // The static helper cannot set a default suffix, so a name typed without
    // ".json" would be saved without it.
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromLatin1(JSON_FILTER));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

// ---- construction ------------------------------------------------------------

MidiTranslatorApp::MidiTranslatorApp(QMainWindow* root_window, AppServices app_services)
    : QObject(nullptr),
      root_(root_window),
      services_(std::move(app_services)),
      memory_(services_.settings_file) {
    if (!services_.open_file) {
        services_.open_file = default_open_file;
    }
    if (!services_.save_file) {
        services_.save_file = default_save_file;
    }
    if (!services_.warning) {
        services_.warning = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::warning(parent, title, text);
        };
    }
    if (!services_.information) {
        services_.information = [](QWidget* parent, const QString& title, const QString& text) {
            show_information(parent, title, text);
        };
    }
    if (!services_.quit) {
        services_.quit = [] { QCoreApplication::exit(0); };
    }
    if (!services_.confirm) {
        services_.confirm = ask_yes_no;
    }

    // 1. The root window.
    root_->setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
    // The dialogs show it too: a window without an icon of its own takes
    // its parent's.
    root_->setWindowIcon(app_icon());
    // 700 x 800, or less where the screen offers less room (a 1366 x 768
    // laptop): the bottom of the log must be within reach.
    QSize size(700, 800);
    if (const QScreen* screen = root_->screen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    root_->resize(size);
    root_->installEventFilter(new CloseAsks(this, [this] { return _may_quit(); }));
    QPalette background = root_->palette();
    background.setColor(QPalette::Window, QColor(style::BG));
    root_->setPalette(background);
    root_->setAutoFillBackground(true);

    // 2. The settings document, and with it the port selections and the
    // engine mode; no current preset yet.
    session_ = Session(load_config());

    // 3. The engine, logging into this window. The flags stay as the engine
    // made them until GO! or a pick of the engine mode.
    log_flush_timer_ = new QTimer(this);
    log_flush_timer_->setSingleShot(true);
    log_flush_timer_->setInterval(LOG_BATCH_MS);
    connect(log_flush_timer_, &QTimer::timeout, this, &MidiTranslatorApp::_flush_log);
    // The wake runs under the feed's lock on whatever thread posts; the feed
    // is closed before this object goes, so `this` is alive whenever it runs.
    log_feed_ = std::make_shared<LogFeed>([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!log_flush_timer_->isActive()) {
                    log_flush_timer_->start();
                }
            },
            Qt::QueuedConnection);
    });
    // The period asked of a PipeWire graph is read here, once: a changed
    // "period" takes effect at the next start of the window.
    const PeriodSetting period = read_period(session_.document());
    std::shared_ptr<MidiBackend> backend =
        services_.backend ? services_.backend : make_default_backend("Ondrel", period.frames);
    processor_ = std::make_unique<MidiProcessor>(
        [this](const std::string& line) { log_event(line); }, std::move(backend));
    if (!period.problem.empty()) {
        log_event(setting_warning(CONFIG_FILE, period.problem));
    }
    // From whichever thread hands out the engine's lines; the engine goes
    // before this object, and a queued call to a deleted object is dropped.
    processor_->set_ports_callback([this] {
        QMetaObject::invokeMethod(this, [this] { _show_missing_ports(); }, Qt::QueuedConnection);
    });
    library_watch_ = new QTimer(this);
    library_watch_->setInterval(1000);
    connect(library_watch_, &QTimer::timeout, this, [this] {
        if (!library_stuck_reported_ && processor_->backend().wedged()) {
            // The window stays usable; only a new process reaches the server.
            library_stuck_reported_ = true;
            log_event("Error: The JACK library stopped answering; restart Ondrel to reconnect.");
        }
    });
    library_watch_->start();

    // 4.-8. The rule commands' history comes before the menu that offers it.
    undo_stack_ = new QUndoStack(this);
    _setup_styles();
    _create_menu();
    _create_widgets();
    _refresh_ports();
    _update_rules_ui();

    // The JACK line, from whichever thread hands out the engine's lines.
    processor_->set_clock_callback([this](const ClockStatus& status) {
        QMetaObject::invokeMethod(
            this, [this, line = QString::fromStdString(clock_line(status))] { _show_clock(line); },
            Qt::QueuedConnection);
    });

    // 9. Without a MIDI system the port lists stay empty: the log says why,
    // once, instead of the libraries' lines on standard error.
    if (!processor_->backend().reaches_system()) {
        log_event(NO_MIDI_SYSTEM);
    }
    // 9. Where the window was and how it was split when the last run ended.
    memory_.restore(*root_, *splitter_);
}

MidiTranslatorApp::~MidiTranslatorApp() {
    // Late lines from reader threads are dropped from here on. The engine goes
    // first, while everything its threads may call into is still alive; its
    // destructor closes the ports without sending the reset messages. What
    // it sends before, the Note Offs of the notes its rules started, reaches
    // the outputs before they close.
    log_feed_->close();
    if (processor_->is_running()) {
        processor_->release_held_notes();
    }
    processor_.reset();
    // A window that was never shown has no place worth keeping.
    if (splitter_ != nullptr && root_->windowHandle() != nullptr) {
        memory_.store(*root_, *splitter_);
    }
}

bool MidiTranslatorApp::_may_quit() {
    // Once agreed, the rest of the way out (the close that follows an exit)
    // does not ask again.
    if (quit_agreed_ || !processor_->is_running()) {
        return true;
    }
    quit_agreed_ = services_.confirm(root_, QStringLiteral("Quit"),
                                     QStringLiteral("Stop translation and quit?"));
    return quit_agreed_;
}

void MidiTranslatorApp::_setup_styles() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        style::apply(*app);
    }
}

void MidiTranslatorApp::_create_menu() {
    QMenuBar* bar = root_->menuBar();
    // Shortcuts of the window itself: they work wherever the focus is in it,
    // and not while a dialog holds the input.
    auto add = [this](QMenu* menu, const char* text, const QKeySequence& keys, auto action) {
        QAction* entry = menu->addAction(QString::fromLatin1(text));
        entry->setShortcut(keys);
        entry->setShortcutContext(Qt::WindowShortcut);
        connect(entry, &QAction::triggered, this, action);
        return entry;
    };
    QMenu* file_menu = bar->addMenu(QStringLiteral("File"));
    file_menu->setTearOffEnabled(false);
    add(file_menu, "Load Preset...", QKeySequence(Qt::CTRL | Qt::Key_O),
        [this] { _load_preset_dialog(); });
    recent_menu_ = file_menu->addMenu(QStringLiteral("Recent Presets"));
    recent_menu_->setTearOffEnabled(false);
    _update_recent_menu();
    add(file_menu, "Save Preset", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { _save_preset(); });
    add(file_menu, "Save Preset As...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        [this] { _save_preset_dialog(); });
    file_menu->addSeparator();
    // Ends the event loop only: the engine is not stopped, so no reset
    // messages go out, and every change was saved when it was made. The
    // notes the rules left sounding are released as the window goes.
    add(file_menu, "Exit", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] {
        if (_may_quit()) {
            services_.quit();
        }
    });

    // Undo and redo of the rule commands; each step saves as the command did.
    QMenu* edit_menu = bar->addMenu(QStringLiteral("Edit"));
    edit_menu->setTearOffEnabled(false);
    const std::pair<QAction*, QKeySequence> history[] = {
        {undo_stack_->createUndoAction(edit_menu, QStringLiteral("Undo")),
         QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {undo_stack_->createRedoAction(edit_menu, QStringLiteral("Redo")),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
    };
    for (const auto& [entry, keys] : history) {
        entry->setShortcut(keys);
        entry->setShortcutContext(Qt::WindowShortcut);
        edit_menu->addAction(entry);
    }

    QMenu* help_menu = bar->addMenu(QStringLiteral("Help"));
    help_menu->setTearOffEnabled(false);
    connect(help_menu->addAction(QStringLiteral("About")), &QAction::triggered, this,
            [this] { _show_about(); });
}

void MidiTranslatorApp::_create_widgets() {
    auto* central = new QWidget(root_);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* content = new QFrame(central);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    outer->addWidget(content, 1);

    // Header.
    auto* header = new QLabel(QStringLiteral("ONDREL"), content);
    style::set_role(header, style::Role::Header);
    column->addWidget(header, 0, Qt::AlignLeft);
    add_gap(column, 20 + 10);

    // Connection.
    auto* connection = new QGroupBox(QStringLiteral(" CONNECTION "), content);
    style::set_role(connection, style::Role::Section);
    auto* connection_row = new QHBoxLayout(connection);
    connection_row->setContentsMargins(15, 15, 15, 15);
    connection_row->setSpacing(0);
    auto* input_label = new QLabel(QStringLiteral("MIDI IN:"), connection);
    connection_row->addWidget(input_label);
    connection_row->addSpacing(10);
    input_btn_ = new QPushButton(QStringLiteral("Select inputs..."), connection);
    // The buttons are read by what they say (the ports chosen); their
    // labels point at them.
    input_label->setBuddy(input_btn_);
    connection_row->addWidget(input_btn_, 1);
    connection_row->addSpacing(20);
    auto* output_label = new QLabel(QStringLiteral("MIDI OUT:"), connection);
    connection_row->addWidget(output_label);
    connection_row->addSpacing(10);
    output_btn_ = new QPushButton(QStringLiteral("Select outputs..."), connection);
    output_label->setBuddy(output_btn_);
    connection_row->addWidget(output_btn_, 1);
    connection->installEventFilter(new DisabledChildToolTips(connection));
    column->addWidget(connection);
    add_gap(column, 10 + 15);
    connect(input_btn_, &QPushButton::clicked, this,
            [this] { _open_port_selector(PortDirection::Input); });
    connect(output_btn_, &QPushButton::clicked, this,
            [this] { _open_port_selector(PortDirection::Output); });

    // Tools row.
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    learn_btn_ = new QPushButton(QStringLiteral("LEARN NEW RULE"), content);
    tools->addWidget(learn_btn_);
    tools->addSpacing(30);
    auto* mode_label = new QLabel(QStringLiteral("ENGINE MODE:"), content);
    tools->addWidget(mode_label);
    tools->addSpacing(10);
    mode_combo_ = new QComboBox(content);
    label_control(mode_label, mode_combo_);
    mode_combo_->setEditable(false);
    mode_combo_->setFocusPolicy(Qt::StrongFocus);
    mode_combo_->installEventFilter(new WheelNeedsFocus(mode_combo_));
    QStringList mode_entries;
    for (TranslationMode mode : TRANSLATION_MODES) {
        mode_entries << q(std::string(translation_mode_text(mode)));
    }
    mode_combo_->addItems(mode_entries);
    if (const auto shown = translation_mode_from_text(session_.mode_text())) {
        const auto* entry = std::find(TRANSLATION_MODES.begin(), TRANSLATION_MODES.end(), *shown);
        mode_combo_->setCurrentIndex(static_cast<int>(entry - TRANSLATION_MODES.begin()));
    } else {
        // A mode from a hand-edited file is shown as it is, without becoming
        // an entry that could be picked.
        mode_combo_->setPlaceholderText(q(session_.mode_text()));
        mode_combo_->setCurrentIndex(-1);
    }
    tools->addWidget(mode_combo_);
    // GO! keeps a gap to the combo box however narrow the window.
    tools->addSpacing(20);
    tools->addStretch(1);
    toggle_btn_ = new QPushButton(QStringLiteral("GO!"), content);
    style::set_role(toggle_btn_, style::Role::Action);
    tools->addWidget(toggle_btn_);
    column->addLayout(tools);
    add_gap(column, 15 + 10);
    connect(learn_btn_, &QPushButton::clicked, this, [this] { _start_learn(); });
    connect(mode_combo_, &QComboBox::activated, this, [this](int) { _on_mode_changed(); });
    connect(toggle_btn_, &QPushButton::clicked, this, [this] { toggle_translation(); });

    // Mapping rules and the activity log share the rest of the height. The
    // handle between them is the gap between the sections: dragging it gives
    // lines of one to the other. Neither folds away; the rules take whatever
    // the window grows by.
    auto* splitter = new SectionSplitter(Qt::Vertical, content);
    splitter_ = splitter;
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(10 + 10);
    // No stretch factor: the layout would then take the splitter's least
    // height for what it asks, and keep the gaps. Its Expanding policy gives
    // it what the window has to spare.
    column->addWidget(splitter_);
    connect(splitter_, &QObject::destroyed, this, [this] { splitter_ = nullptr; });

    auto* rules_box = new QGroupBox(QStringLiteral(" MAPPING RULES "), content);
    style::set_role(rules_box, style::Role::Section);
    auto* rules_layout = new QVBoxLayout(rules_box);
    rules_layout->setContentsMargins(10, 10, 10, 10);
    // The filter field narrows the rows by their text.
    filter_edit_ = new QLineEdit(rules_box);
    filter_edit_->setPlaceholderText(QStringLiteral("Filter rules"));
    filter_edit_->setClearButtonEnabled(true);
    name_control(filter_edit_, filter_edit_->placeholderText());
    rules_layout->addWidget(filter_edit_);
    rules_layout->addSpacing(5);
    _create_rules_table(rules_box);
    name_control(tree_, rules_box->title());
    rules_layout->addWidget(tree_);
    connect(filter_edit_, &QLineEdit::textChanged, this, [this] { _apply_rule_filter(); });
    splitter_->addWidget(rules_box);
    splitter_->setStretchFactor(0, 1);

    // Activity log.
    auto* log_box = new QGroupBox(QStringLiteral(" ACTIVITY LOG "), content);
    style::set_role(log_box, style::Role::Section);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(15, 15, 15, 15);
    log_text_ = new ActivityLog(log_box);
    name_control(log_text_, log_box->title());
    log_layout->addWidget(log_text_);
    splitter_->addWidget(log_box);
    splitter_->setStretchFactor(1, 0);
    // The splitter puts each section it takes before the others among its
    // children; screen readers list them in that order, so the rules go
    // first again.
    rules_box->lower();
    connect(log_text_, &QObject::destroyed, this, [this] { log_text_ = nullptr; });

    // Status bar, along the whole bottom edge.
    // The JACK line keeps to the right of "Ready" and "Missing: ...".
    auto* status_row = new QHBoxLayout();
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->setSpacing(0);
    status_bar_ = new QLabel(QString::fromLatin1(STATUS_READY), central);
    style::set_role(status_bar_, style::Role::Status);
    status_row->addWidget(status_bar_, 1);
    clock_label_ = new QLabel(central);
    style::set_role(clock_label_, style::Role::Status);
    clock_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    clock_label_->hide();
    status_row->addWidget(clock_label_);
    outer->addLayout(status_row);

    root_->setCentralWidget(central);

    // Sizes in characters and lines follow the fonts the style sheet sets,
    // which take effect once a widget is polished.
    for (QWidget* widget : {static_cast<QWidget*>(mode_combo_), static_cast<QWidget*>(toggle_btn_),
                            static_cast<QWidget*>(log_text_), static_cast<QWidget*>(log_box)}) {
        widget->ensurePolished();
    }
    const int combo_chars = mode_combo_->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 15;
    mode_combo_->setFixedWidth(combo_chars + 40);
    const int button_chars = toggle_btn_->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 15;
    toggle_btn_->setFixedWidth(button_chars + 20);
    // Five lines at first, two at the least, each with room for the
    // horizontal scroll bar when a line is long.
    const int scroll_bar_room = 12;
    log_text_->setMinimumHeight(log_text_->height_for_lines(2) + scroll_bar_room);
    const int log_frame = log_box->minimumSizeHint().height() - log_text_->minimumHeight();
    const int log_share = log_frame + log_text_->height_for_lines(5) + scroll_bar_room;
    splitter_->setSizes({rules_box->sizeHint().height(), log_share});
    // Five rows of rules beside the log's five lines before the gaps shrink.
    const int rules_frame = rules_box->minimumSizeHint().height() - tree_->minimumHeight();
    splitter->set_wanted_height(rules_frame + _rules_table_height(5) + splitter_->handleWidth() +
                                log_share);
}

// ---- activity log --------------------------------------------------------------

void MidiTranslatorApp::log_event(const std::string& message) {
    std::string line = stamped_line(message);
    if (QThread::currentThread() == thread() && log_text_) {
        // On the UI thread the line shows at once, after whatever other
        // threads posted before it.
        std::vector<std::string> batch = log_feed_->take();
        batch.push_back(std::move(line));
        log_text_->append_lines(batch);
        return;
    }
    log_feed_->post(std::move(line));
}

void MidiTranslatorApp::_flush_log() {
    if (!log_text_) {
        return;
    }
    log_text_->append_lines(log_feed_->take());
}

// ---- About ------------------------------------------------------------------

void MidiTranslatorApp::_show_about() {
    const QString text = QStringLiteral(
                             "Ondrel\nVersion %1\n\nWeb: %2\nEmail: %3\n\n"
                             "Made with love for the VJ community.")
                             .arg(q(processor_->version), QString::fromLatin1(WEB_ADDRESS),
                                  QString::fromLatin1(EMAIL_ADDRESS));
    services_.information(root_, QStringLiteral("About Ondrel"), text);
}

}  // namespace ondrel
