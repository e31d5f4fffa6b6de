// The window part of the main window: construction, the activity log, port
// selection, GO!/STOP and the engine mode, presets and the About box.
#include "ui/midi_translator_app.h"

#include "ui/activity_log.h"
#include "ui/multi_select_popup.h"
#include "ui/style.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace ondrel {

namespace {

constexpr const char* WINDOW_TITLE = "Ondrel v" ONDREL_VERSION;
constexpr const char* NO_PORTS_WARNING =
    "Please select at least one MIDI In and at least one Out port.";
constexpr const char* WEB_ADDRESS = "https://ondrel.example";
constexpr const char* EMAIL_ADDRESS = "contact@ondrel.example";
constexpr const char* JSON_FILTER = "JSON files (*.json)";
// Long enough to gather a burst of engine lines into one insert, short
// enough that the log still feels live.
constexpr int LOG_BATCH_MS = 30;
constexpr int ROW_HEIGHT = 30;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// TYPE and MODE centred, MAPPING left, for every row the rules part adds,
// and the fixed row height of the table.
class RulesDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment =
            index.column() == 1 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter;
        option->state &= ~QStyle::State_HasFocus;
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ROW_HEIGHT};
    }
};

// A double-click anywhere in the table edits: on a row, the first click has
// already selected it; below the rows, the selection stays as it was (the
// view's own handling would clear it).
class DoubleClickFilter : public QObject {
  public:
    DoubleClickFilter(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            action_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> action_;
};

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

void set_member(ConfigDocument& config, const char* key, Json value) {
    if (!config.is_object()) {
        config = Json::object();
    }
    config[key] = std::move(value);
}

Json rules_of(const ConfigDocument& config) {
    const Json* rules = get_array(config, "rules");
    return rules ? *rules : Json::array();
}

}  // namespace

// ---- construction ------------------------------------------------------------

MidiTranslatorApp::MidiTranslatorApp(QMainWindow* root_window, AppServices app_services)
    : QObject(nullptr), root(root_window), services(std::move(app_services)) {
    if (!services.open_file) {
        services.open_file = default_open_file;
    }
    if (!services.save_file) {
        services.save_file = default_save_file;
    }
    if (!services.warning) {
        services.warning = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::warning(parent, title, text);
        };
    }
    if (!services.information) {
        services.information = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::information(parent, title, text);
        };
    }

    // 1. The root window.
    root->setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
    root->resize(700, 800);
    QPalette background = root->palette();
    background.setColor(QPalette::Window, QColor(style::BG));
    root->setPalette(background);
    root->setAutoFillBackground(true);

    // 2. The settings document.
    config = load_config();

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
    processor = std::make_unique<MidiProcessor>(
        [this](const std::string& line) { log_event(line); }, services.backend);

    // 4.-7. The current preset, the port selections and the engine mode.
    current_preset_path.clear();
    selected_inputs = get_string_list(config, "input_ports");
    selected_outputs = get_string_list(config, "output_ports");
    if (selected_outputs.empty()) {
        // Older documents named a single output port.
        const auto legacy = get_string(config, "output_port");
        if (legacy && !legacy->empty()) {
            selected_outputs = {*legacy};
        }
    }
    trans_mode_var = get_string(config, "translation_mode").value_or("Mix Mode");

    // 8.-12.
    _setup_styles();
    _create_menu();
    _create_widgets();
    _refresh_ports();
    _update_rules_ui();
}

MidiTranslatorApp::~MidiTranslatorApp() {
    // Late lines from reader threads are dropped from here on. The engine goes
    // first, while everything its threads may call into is still alive; its
    // destructor closes the ports without sending the reset messages.
    log_feed_->close();
    processor.reset();
}

void MidiTranslatorApp::_setup_styles() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        style::apply(*app);
    }
}

void MidiTranslatorApp::_create_menu() {
    QMenuBar* bar = root->menuBar();
    QMenu* file_menu = bar->addMenu(QStringLiteral("File"));
    file_menu->setTearOffEnabled(false);
    connect(file_menu->addAction(QStringLiteral("Load Preset...")), &QAction::triggered, this,
            [this] { _load_preset_dialog(); });
    connect(file_menu->addAction(QStringLiteral("Save Preset")), &QAction::triggered, this,
            [this] { _save_preset(); });
    connect(file_menu->addAction(QStringLiteral("Save Preset As...")), &QAction::triggered, this,
            [this] { _save_preset_dialog(); });
    file_menu->addSeparator();
    // Ends the event loop only: the engine is not stopped, so no reset
    // messages go out, and every change was saved when it was made.
    connect(file_menu->addAction(QStringLiteral("Exit")), &QAction::triggered, this,
            [] { QCoreApplication::exit(0); });

    QMenu* help_menu = bar->addMenu(QStringLiteral("Help"));
    help_menu->setTearOffEnabled(false);
    connect(help_menu->addAction(QStringLiteral("About")), &QAction::triggered, this,
            [this] { _show_about(); });
}

void MidiTranslatorApp::_create_widgets() {
    auto* central = new QWidget(root);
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
    column->addSpacing(20 + 10);

    // Connection.
    auto* connection = new QGroupBox(QStringLiteral(" CONNECTION "), content);
    style::set_role(connection, style::Role::Section);
    auto* connection_row = new QHBoxLayout(connection);
    connection_row->setContentsMargins(15, 15, 15, 15);
    connection_row->setSpacing(0);
    connection_row->addWidget(new QLabel(QStringLiteral("MIDI IN:"), connection));
    connection_row->addSpacing(10);
    input_btn = new QPushButton(QStringLiteral("Select inputs..."), connection);
    connection_row->addWidget(input_btn, 1);
    connection_row->addSpacing(20);
    connection_row->addWidget(new QLabel(QStringLiteral("MIDI OUT:"), connection));
    connection_row->addSpacing(10);
    output_btn = new QPushButton(QStringLiteral("Select outputs..."), connection);
    connection_row->addWidget(output_btn, 1);
    column->addWidget(connection);
    column->addSpacing(10 + 15);
    connect(input_btn, &QPushButton::clicked, this, [this] { _open_input_selector(); });
    connect(output_btn, &QPushButton::clicked, this, [this] { _open_output_selector(); });

    // Tools row.
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    learn_btn = new QPushButton(QStringLiteral("LEARN NEW RULE"), content);
    tools->addWidget(learn_btn);
    tools->addSpacing(30);
    tools->addWidget(new QLabel(QStringLiteral("ENGINE MODE:"), content));
    tools->addSpacing(10);
    mode_combo = new QComboBox(content);
    mode_combo->setEditable(false);
    mode_combo->addItems(
        {QStringLiteral("Mix Mode"), QStringLiteral("Rules Only"), QStringLiteral("Transparent")});
    const int shown = mode_combo->findText(q(trans_mode_var));
    if (shown >= 0) {
        mode_combo->setCurrentIndex(shown);
    } else {
        // A mode from a hand-edited file is shown as it is, without becoming
        // an entry that could be picked.
        mode_combo->setPlaceholderText(q(trans_mode_var));
        mode_combo->setCurrentIndex(-1);
    }
    tools->addWidget(mode_combo);
    tools->addStretch(1);
    toggle_btn = new QPushButton(QStringLiteral("GO!"), content);
    style::set_role(toggle_btn, style::Role::Action);
    tools->addWidget(toggle_btn);
    column->addLayout(tools);
    column->addSpacing(15 + 10);
    connect(learn_btn, &QPushButton::clicked, this, [this] { _start_learn(); });
    connect(mode_combo, &QComboBox::activated, this, [this](int) { _on_mode_changed(); });
    connect(toggle_btn, &QPushButton::clicked, this, [this] { toggle_translation(); });

    // Mapping rules: the only section that grows with the window.
    auto* rules_box = new QGroupBox(QStringLiteral(" MAPPING RULES "), content);
    style::set_role(rules_box, style::Role::Section);
    auto* rules_layout = new QVBoxLayout(rules_box);
    rules_layout->setContentsMargins(10, 10, 10, 10);
    tree = new QTreeWidget(rules_box);
    style::set_role(tree, style::Role::Rules);
    tree->setColumnCount(3);
    tree->setHeaderLabels({QStringLiteral("TYPE"), QStringLiteral("MAPPING (INPUT \u2192 OUTPUT)"),
                           QStringLiteral("MODE")});
    tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    tree->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    tree->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    tree->setColumnWidth(0, 80);
    tree->setColumnWidth(1, 400);
    tree->setColumnWidth(2, 100);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setIndentation(0);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setItemDelegate(new RulesDelegate(tree));
    tree->header()->setSectionsMovable(false);
    rules_layout->addWidget(tree);
    column->addWidget(rules_box, 1);
    column->addSpacing(10 + 10);

    menu = new QMenu(tree);
    menu->setTearOffEnabled(false);
    connect(menu->addAction(QStringLiteral("Edit Output / Mode")), &QAction::triggered, this,
            [this] { _edit_output(); });
    connect(menu->addAction(QStringLiteral("Duplicate Rule")), &QAction::triggered, this,
            [this] { _duplicate_rule(); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Delete Rule")), &QAction::triggered, this,
            [this] { _delete_selected_rules(); });

    // Right-click: the position handed on is in the viewport's coordinates.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _show_context_menu(pos); });
    tree->viewport()->installEventFilter(new DoubleClickFilter(tree, [this] { _edit_output(); }));
    auto* delete_key = new QShortcut(QKeySequence(Qt::Key_Delete), tree);
    delete_key->setContext(Qt::WidgetShortcut);
    connect(delete_key, &QShortcut::activated, this, [this] { _delete_selected_rules(); });

    // Activity log.
    auto* log_box = new QGroupBox(QStringLiteral(" ACTIVITY LOG "), content);
    style::set_role(log_box, style::Role::Section);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(15, 15, 15, 15);
    log_text = new ActivityLog(log_box);
    log_layout->addWidget(log_text);
    column->addWidget(log_box);
    connect(log_text, &QObject::destroyed, this, [this] { log_text = nullptr; });

    // Status bar, along the whole bottom edge.
    status_bar = new QLabel(QStringLiteral("Ready"), central);
    style::set_role(status_bar, style::Role::Status);
    outer->addWidget(status_bar);

    root->setCentralWidget(central);

    // Sizes in characters and lines follow the fonts the style sheet sets,
    // which take effect once a widget is polished.
    for (QWidget* widget : {static_cast<QWidget*>(mode_combo), static_cast<QWidget*>(toggle_btn),
                            static_cast<QWidget*>(log_text)}) {
        widget->ensurePolished();
    }
    const int combo_chars = mode_combo->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 15;
    mode_combo->setFixedWidth(combo_chars + 40);
    const int button_chars = toggle_btn->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 15;
    toggle_btn->setFixedWidth(button_chars + 20);
    // Five lines, with room for the horizontal scroll bar when a line is long.
    log_text->setFixedHeight(log_text->height_for_lines(5) + 12);
}

// ---- activity log --------------------------------------------------------------

void MidiTranslatorApp::log_event(const std::string& message) {
    std::string line = stamped_line(message);
    if (QThread::currentThread() == thread() && log_text) {
        // On the UI thread the line shows at once, after whatever other
        // threads posted before it.
        std::vector<std::string> batch = log_feed_->take();
        batch.push_back(std::move(line));
        log_text->append_lines(batch);
        return;
    }
    log_feed_->post(std::move(line));
}

void MidiTranslatorApp::_flush_log() {
    if (!log_text) {
        return;
    }
    log_text->append_lines(log_feed_->take());
}

bool MidiTranslatorApp::_report_save(const SaveResult& result, const std::string& path) {
    if (result.ok) {
        return true;
    }
    log_event("Error: Could not save " + path + ": " + result.error);
    return false;
}

void MidiTranslatorApp::_save_config_reporting() {
    _report_save(save_config(config), CONFIG_FILE);
}

// ---- port selection ------------------------------------------------------------

void MidiTranslatorApp::_open_input_selector() {
    std::vector<std::string> names;
    try {
        names = processor->backend().input_names();
    } catch (const std::exception& error) {
        log_event(std::string("Warning: Could not list MIDI input ports: ") + error.what());
    }
    QPointer<MidiTranslatorApp> self(this);
    new MultiSelectPopup(
        root, names, selected_inputs,
        [self](const std::vector<std::string>& chosen) {
            if (self) {
                self->_on_inputs_selected(chosen);
            }
        },
        MultiSelectPopup::input_texts());
}

void MidiTranslatorApp::_open_output_selector() {
    std::vector<std::string> names;
    try {
        names = processor->backend().output_names();
    } catch (const std::exception& error) {
        log_event(std::string("Warning: Could not list MIDI output ports: ") + error.what());
    }
    QPointer<MidiTranslatorApp> self(this);
    new MultiSelectPopup(
        root, names, selected_outputs,
        [self](const std::vector<std::string>& chosen) {
            if (self) {
                self->_on_outputs_selected(chosen);
            }
        },
        MultiSelectPopup::output_texts());
}

void MidiTranslatorApp::_on_inputs_selected(const std::vector<std::string>& selected) {
    selected_inputs = selected;
    set_member(config, "input_ports", Json(selected));
    _update_input_btn_text();
    _save_config_reporting();
    log_event("Inputs selected: " + std::to_string(selected.size()));
}

void MidiTranslatorApp::_on_outputs_selected(const std::vector<std::string>& selected) {
    selected_outputs = selected;
    set_member(config, "output_ports", Json(selected));
    _update_output_btn_text();
    _save_config_reporting();
    log_event("Outputs selected: " + std::to_string(selected.size()));
}

void MidiTranslatorApp::_update_input_btn_text() {
    input_btn->setText(QStringLiteral("%1 input(s) selected").arg(selected_inputs.size()));
}

void MidiTranslatorApp::_update_output_btn_text() {
    output_btn->setText(QStringLiteral("%1 output(s) selected").arg(selected_outputs.size()));
}

void MidiTranslatorApp::_refresh_ports() {
    _update_input_btn_text();
    _update_output_btn_text();
}

// ---- translation control ---------------------------------------------------------

void MidiTranslatorApp::toggle_translation() {
    // The engine's state decides, not the caption: learning may have started it.
    if (processor->is_running()) {
        processor->stop();
        toggle_btn->setText(QStringLiteral("GO!"));
        input_btn->setEnabled(true);
        log_event("Stopped.");
        return;
    }
    if (selected_inputs.empty() || selected_outputs.empty()) {
        services.warning(root, QStringLiteral("Warning"), QString::fromLatin1(NO_PORTS_WARNING));
        return;
    }
    set_member(config, "input_ports", Json(selected_inputs));
    set_member(config, "output_ports", Json(selected_outputs));
    set_member(config, "translation_mode", Json(trans_mode_var));
    _save_config_reporting();
    _apply_mode(trans_mode_var);
    processor->set_rules(rules_of(config));
    if (processor->start(selected_inputs, selected_outputs)) {
        toggle_btn->setText(QStringLiteral("STOP"));
        input_btn->setEnabled(false);
        log_event("Started in '" + trans_mode_var + "' mode.");
    }
}

void MidiTranslatorApp::_apply_mode(const std::string& mode) {
    const bool full = mode == "Transparent";
    const bool pass = mode != "Rules Only";
    processor->set_flags(pass, full);
}

void MidiTranslatorApp::_on_mode_changed() {
    trans_mode_var = mode_combo->currentText().toStdString();
    set_member(config, "translation_mode", Json(trans_mode_var));
    _save_config_reporting();
    _apply_mode(trans_mode_var);
    if (processor->is_running()) {
        log_event("Switched to '" + trans_mode_var + "' mode.");
    }
}

// ---- presets and About ---------------------------------------------------------------

void MidiTranslatorApp::_load_preset_dialog() {
    const std::string path = services.open_file(root).toStdString();
    if (path.empty()) {
        return;
    }
    std::optional<ConfigDocument> loaded = load_preset(path);
    if (!loaded || !loaded->is_object() || loaded->empty()) {
        return;
    }
    config = std::move(*loaded);
    current_preset_path = path;
    selected_inputs = get_string_list(config, "input_ports");
    selected_outputs = get_string_list(config, "output_ports");
    if (!is_set(config, "output_ports") && is_set(config, "output_port")) {
        if (const auto legacy = get_string(config, "output_port")) {
            selected_outputs = {*legacy};
        }
    }
    _refresh_ports();
    _update_rules_ui();
    // The engine takes the preset's rules at once (running or not, like every
    // rule change); ports and mode wait for the next start.
    processor->set_rules(rules_of(config));
    log_event("Preset loaded: " + path);
}

void MidiTranslatorApp::_save_preset() {
    if (current_preset_path.empty()) {
        _save_preset_dialog();
        return;
    }
    set_member(config, "input_ports", Json(selected_inputs));
    set_member(config, "output_ports", Json(selected_outputs));
    if (_report_save(save_preset(config, current_preset_path), current_preset_path)) {
        log_event("Preset updated: " + current_preset_path);
    }
}

void MidiTranslatorApp::_save_preset_dialog() {
    const std::string path = services.save_file(root).toStdString();
    if (path.empty()) {
        return;
    }
    set_member(config, "input_ports", Json(selected_inputs));
    set_member(config, "output_ports", Json(selected_outputs));
    current_preset_path = path;
    if (_report_save(save_preset(config, path), path)) {
        log_event("Preset saved: " + path);
    }
}

void MidiTranslatorApp::_show_about() {
    const QString text = QStringLiteral(
                             "Ondrel\nVersion %1\n\nWeb: %2\nEmail: %3\n\n"
                             "Made with love for the VJ community.")
                             .arg(q(processor->version), QString::fromLatin1(WEB_ADDRESS),
                                  QString::fromLatin1(EMAIL_ADDRESS));
    services.information(root, QStringLiteral("About Ondrel"), text);
}

}  // namespace ondrel
