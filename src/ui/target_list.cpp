// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/target_list.h"

#include "ui/accessible.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace ondrel {

namespace {

// The number and channel boxes have one width in every row and under their
// captions, so the columns line up whether or not the rows scroll.
constexpr int BOX_WIDTH = 120;
// Used between the boxes of a row and between the rows; the height computed in `_update_rows`
// relies on the latter.
constexpr int ROW_SPACING = 6;

// The layout has no parent yet; the caller hands it over with `addLayout` or `setLayout`.
QHBoxLayout* row_layout() {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ROW_SPACING);
    return layout;
}

}  // namespace

TargetList::TargetList(const std::vector<RuleTarget>& targets, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    // The captions sit outside the scroll area, so they stay in view while the rows scroll.
    QHBoxLayout* captions = row_layout();
    for (const char* text : {"CC Number / Note", "Channel"}) {
        auto* caption = new QLabel(QString::fromLatin1(text), this);
        caption->setFixedWidth(BOX_WIDTH);
        captions->addWidget(caption);
    }
    captions->addStretch(1);
    layout->addLayout(captions);

    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Without this the scroll area itself could be a stop between the controls when tabbing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows_box = new QWidget(scroll);
    rows_layout_ = new QVBoxLayout(rows_box);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(ROW_SPACING);
    rows_layout_->addStretch(1);  // rows go above it
    scroll->setWidget(rows_box);
    layout->addWidget(scroll);

    add_btn = new QPushButton(QStringLiteral("Add Target"), this);
    layout->addWidget(add_btn, 0, Qt::AlignLeft);
    connect(add_btn, &QPushButton::clicked, this, &TargetList::_add_target);

    for (const RuleTarget& target : targets) {
        _add_row(target);
    }
    // There is always at least one row; `_remove_target` keeps it so.
    if (rows_.empty()) {
        _add_row({});
    }
    _update_rows();
}

std::optional<std::vector<RuleTarget>> TargetList::targets() const {
    std::vector<RuleTarget> out;
    for (const Row& row : rows_) {
        const auto num = row.num->number();
        const auto chan = row.chan->number();
        // One box without a number voids the whole list, so a caller never gets a list with a
        // target missing.
        if (!num || !chan) {
            return std::nullopt;
        }
        out.push_back({*chan, *num, row.stored});
    }
    return out;
}

// Names, tab order and height are not touched here, so a caller has to run `_update_rows` after
// adding its rows.
void TargetList::_add_row(const RuleTarget& target) {
    auto* line = new QWidget(rows_layout_->parentWidget());
    QHBoxLayout* layout = row_layout();
    line->setLayout(layout);
    Row row;
    row.num = new WholeNumberBox(0, number_max_, line);
    row.num->set_number(target.num);
    row.num->setEnabled(number_enabled_);
    // The sixteen MIDI channels are counted from zero here, 0 to 15.
    row.chan = new WholeNumberBox(0, 15, line);
    row.chan->set_number(target.chan);
    row.remove = new QPushButton(QStringLiteral("Remove"), line);
    row.stored = target.stored;
    for (WholeNumberBox* box : {row.num, row.chan}) {
        box->setFixedWidth(BOX_WIDTH);
        layout->addWidget(box);
    }
    layout->addWidget(row.remove);
    layout->addStretch(1);
    // The row is not in `rows_` yet, so the size is its place: with two rows it goes in at 2, and
    // the stretch moves from 2 to 3.
    rows_layout_->insertWidget(static_cast<int>(rows_.size()), line);
    QPushButton* remove = row.remove;
    // The button is captured, not the index, because removing a row shifts the indexes of those
    // below it.
    connect(remove, &QPushButton::clicked, this, [this, remove] {
        const auto it = std::find_if(rows_.begin(), rows_.end(),
                                     [remove](const Row& r) { return r.remove == remove; });
        if (it != rows_.end()) {
            _remove_target(static_cast<std::size_t>(it - rows_.begin()));
        }
    });
    rows_.push_back(row);
}

void TargetList::set_number_range(int maximum, bool enabled) {
    // Kept for rows added later, which `_add_row` builds with the same limit and state.
    number_max_ = maximum;
    number_enabled_ = enabled;
    for (const Row& row : rows_) {
        row.num->set_range(0, maximum);
        row.num->setEnabled(enabled);
    }
}

void TargetList::_add_target() {
    _add_row({});
    _update_rows();
    WholeNumberBox* added = rows_.back().num;
    // Shown and laid out now, not on the next pass of the event loop, so
    // that the scroll area knows the row's place.
    added->parentWidget()->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    added->setFocus();
    scroll->ensureWidgetVisible(added);
}

void TargetList::_remove_target(std::size_t index) {
    // The last row stays even if its removal is asked for; `_update_rows` disables its button to
    // match.
    if (rows_.size() <= 1 || index >= rows_.size()) {
        return;
    }
    // Fetched before the erase, which drops the pointers that lead to the row's widget.
    QWidget* line = rows_[index].num->parentWidget();
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    // The focus goes to the row that moved up, or to the new last one: removing index 2 of three
    // rows leaves two, and the smaller of 2 and 1 picks index 1.
    rows_[std::min(index, rows_.size() - 1)].num->setFocus();
    // Its own "Remove" is still delivering the click: the row goes once
    // that is done.
    line->hide();
    rows_layout_->removeWidget(line);
    line->deleteLater();
    _update_rows();
}

void TargetList::_update_rows() {
    QWidget* previous = nullptr;
    const auto tab_after = [&previous](QWidget* next) {
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, next);
        }
        previous = next;
    };
    int row_height = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        // Names and tab order are set anew for all rows, so after a removal the numbers run from 1
        // without a gap.
        const QString place = QStringLiteral("Target %1").arg(i + 1);
        name_control(row.num, place + QStringLiteral(" CC Number / Note"));
        name_control(row.chan, place + QStringLiteral(" Channel"));
        name_control(row.remove, QStringLiteral("Remove ") + place);
        row.remove->setEnabled(rows_.size() > 1);
        for (QWidget* control : {static_cast<QWidget*>(row.num), static_cast<QWidget*>(row.chan),
                                 static_cast<QWidget*>(row.remove)}) {
            tab_after(control);
            row_height = std::max(row_height, control->sizeHint().height());
        }
    }
    tab_after(add_btn);
    // Beyond VISIBLE_ROWS the area stops growing and scrolls. Two rows with controls 30 high need
    // 2 * 30 + 6 = 66.
    const int shown = std::min(static_cast<int>(rows_.size()), VISIBLE_ROWS);
    scroll->setFixedHeight(shown * row_height + (shown - 1) * ROW_SPACING);
}

}  // namespace ondrel
