// SPDX-License-Identifier: GPL-3.0-or-later
// The rules table's widget: its columns, the row look, the tooltip of a cut
// mapping, and the pointer and keys that run the rule commands.
#include "ui/midi_translator_app.h"

#include "ui/style.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <utility>

namespace ondrel {

namespace {

constexpr int ROW_HEIGHT = 30;
constexpr int TYPE_WIDTH = 80;
constexpr int MAPPING_WIDTH = 400;
constexpr int MODE_WIDTH = 100;
// The longest TYPE text; its column is widened for it where the font needs.
constexpr const char* WIDEST_TYPE = "CONDITIONAL";

// TYPE and MODE centred, MAPPING left, for every row whoever adds it; the
// fixed row height; the full text of a cut cell as its tooltip, and a
// cell's own tooltip where it has one.
class RulesDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width a cell needs to show `text` uncut, margins included.
    static int width_for(const QAbstractItemView* view, const QString& text) {
        // The item views draw text inside a margin of the focus frame's
        // width plus one on each side.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        return view->fontMetrics().horizontalAdvance(text) + 2 * margin + 2;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        // A cell's own tooltip (the MODE cell names a rule's advanced settings).
        const QString own = index.data(Qt::ToolTipRole).toString();
        if (width_for(view, text) > option.rect.width()) {
            QToolTip::showText(event->globalPos(), own.isEmpty() ? text : text + "\n" + own,
                               view->viewport(), option.rect);
        } else if (!own.isEmpty()) {
            QToolTip::showText(event->globalPos(), own, view->viewport(), option.rect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }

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

}  // namespace

int MidiTranslatorApp::_rules_table_height(int rows) const {
    return tree_->header()->sizeHint().height() + rows * ROW_HEIGHT + 2;
}

void MidiTranslatorApp::_create_rules_table(QWidget* parent) {
    tree_ = new QTreeWidget(parent);
    style::set_role(tree_, style::Role::Rules);
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({QStringLiteral("TYPE"), QStringLiteral("MAPPING (INPUT \u2192 OUTPUT)"),
                            QStringLiteral("MODE")});
    tree_->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    tree_->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    tree_->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setIndentation(0);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A long list scrolls; a long mapping is cut, with its text as tooltip.
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setFocusPolicy(Qt::StrongFocus);
    auto* delegate = new RulesDelegate(tree_);
    tree_->setItemDelegate(delegate);

    // TYPE and MODE keep their widths, TYPE widened where the font's
    // "CONDITIONAL" needs more than 80 pixels; MAPPING takes the rest, so it
    // grows with the window.
    tree_->ensurePolished();
    QHeaderView* header = tree_->header();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(20);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    tree_->setColumnWidth(
        0, std::max(TYPE_WIDTH, RulesDelegate::width_for(tree_, QString::fromLatin1(WIDEST_TYPE))));
    tree_->setColumnWidth(1, MAPPING_WIDTH);
    tree_->setColumnWidth(2, MODE_WIDTH);
    // However small the window or the table's share of it, the table shows
    // its headings and a row.
    header->ensurePolished();
    tree_->setMinimumHeight(_rules_table_height(1));

    menu_ = new QMenu(tree_);
    menu_->setTearOffEnabled(false);
    connect(menu_->addAction(QStringLiteral("Edit Output / Mode")), &QAction::triggered, this,
            [this] { _edit_output(); });
    connect(menu_->addAction(QStringLiteral("Duplicate Rule")), &QAction::triggered, this,
            [this] { _duplicate_rule(); });
    // The order decides which of two rules on one input wins.
    QAction* move_up = menu_->addAction(QStringLiteral("Move Up"));
    move_up->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    connect(move_up, &QAction::triggered, this, [this] { _move_selected_rules(MoveDirection::Up); });
    QAction* move_down = menu_->addAction(QStringLiteral("Move Down"));
    move_down->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    connect(move_down, &QAction::triggered, this,
            [this] { _move_selected_rules(MoveDirection::Down); });
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Delete Rule")), &QAction::triggered, this,
            [this] { _delete_selected_rules(); });

    // Right-click: the position handed on is in the viewport's coordinates.
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _show_context_menu(pos); });
    tree_->viewport()->installEventFilter(new DoubleClickFilter(tree_, [this] { _edit_output(); }));
    // Keys while the table has the focus: Delete deletes the selected rows;
    // Enter and F2 edit the topmost selected one, as a double-click does;
    // Alt+Up and Alt+Down move the selected rows (the menu shows the keys).
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::Key_Delete), [this] { _delete_selected_rules(); }},
        {QKeySequence(Qt::Key_Return), [this] { _edit_output(); }},
        {QKeySequence(Qt::Key_Enter), [this] { _edit_output(); }},
        {QKeySequence(Qt::Key_F2), [this] { _edit_output(); }},
        {QKeySequence(Qt::ALT | Qt::Key_Up), [this] { _move_selected_rules(MoveDirection::Up); }},
        {QKeySequence(Qt::ALT | Qt::Key_Down),
         [this] { _move_selected_rules(MoveDirection::Down); }},
    };
    for (const auto& [key, action] : keys) {
        auto* shortcut = new QShortcut(key, tree_);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    }
}

}  // namespace ondrel
