// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/activity_log.h"

#include "ui/style.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ondrel {

// ---- LogFeed ---------------------------------------------------------------

LogFeed::LogFeed(Wake wake) : wake_(std::move(wake)) {}

// The lock is held while wake_ runs and the mutex is not recursive, so wake_ must only signal the
// UI thread: a callback that called take() or post() directly would deadlock.
void LogFeed::post(std::string line) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    pending_.push_back(std::move(line));
    if (!wake_sent_) {
        wake_sent_ = true;
        if (wake_) {
            wake_();
        }
    }
}

// The swap and the flag reset share one lock. A line posted just before is in this batch, and one
// posted just after sends a new wake, so no line is left waiting without one.
std::vector<std::string> LogFeed::take() {
    std::vector<std::string> batch;
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    wake_sent_ = false;
    return batch;
}

// Lines not yet taken are discarded, so a later take() returns an empty batch. Clearing wake_ also
// releases whatever the callback captured.
void LogFeed::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
    wake_ = nullptr;
}

bool LogFeed::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// ---- ActivityLog -------------------------------------------------------------

ActivityLog::ActivityLog(QWidget* parent, std::size_t budget_bytes, std::size_t block_bytes)
    : QAbstractScrollArea(parent), store_(budget_bytes, block_bytes) {
    style::set_role(this, style::Role::Log);
    setFrameShape(QFrame::NoFrame);
    // Copy and Select All arrive through keyPressEvent, which needs the focus; a click gives it.
    setFocusPolicy(Qt::ClickFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
}

void ActivityLog::append_lines(const std::vector<std::string>& lines) {
    if (lines.empty()) {
        return;
    }
    for (const std::string& line : lines) {
        store_.append(line);
    }
    // The ranges are computed once after the whole batch, not per line.
    update_scroll_ranges(true);
    viewport()->update();
}

void ActivityLog::append_line(std::string_view line) {
    store_.append(line);
    update_scroll_ranges(true);
    viewport()->update();
}

std::string ActivityLog::notice() const {
    if (store_.dropped() == 0) {
        return {};
    }
    return "--- " + std::to_string(store_.dropped()) + " earlier lines dropped ---";
}

std::string ActivityLog::text() const {
    std::string all;
    for (long long row = 0; row < row_count(); ++row) {
        all += row_text(row);
        all += '\n';
    }
    return all;
}

long long ActivityLog::row_count() const {
    return static_cast<long long>(store_.size()) + notice_rows();
}

// Expects 0 <= row < row_count(). While the notice shows it takes row 0, so row 1 is index 0 in
// the store.
std::string ActivityLog::row_text(long long row) const {
    if (row < notice_rows()) {
        return notice();
    }
    return std::string(store_.at(static_cast<std::size_t>(row - notice_rows())));
}

long long ActivityLog::line_number_of(long long row) const {
    return static_cast<long long>(store_.dropped()) - notice_rows() + row;
}

long long ActivityLog::row_of(long long line_number) const {
    const long long row = line_number - static_cast<long long>(store_.dropped()) + notice_rows();
    return std::max(0LL, row);
}

void ActivityLog::clear() {
    store_.clear();
    anchor_ = cursor_ = -1;
    update_scroll_ranges(true);
    viewport()->update();
}

// Counts the margin above and below, as update_scroll_ranges does: 5 lines of 16 pixels need 88,
// and (88 - 8) / 16 gives 5 rows again.
int ActivityLog::height_for_lines(int lines) const {
    return lines * fontMetrics().lineSpacing() + 2 * MARGIN;
}

QSize ActivityLog::sizeHint() const {
    return {400, height_for_lines(5)};
}

std::size_t ActivityLog::first_visible_line() const {
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

// With follow_end false the scroll position stays, unless the new range forces it down. With 100
// rows and 20 fitting, the vertical range is 0 to 80, so the last position shows the final row in
// full.
void ActivityLog::update_scroll_ranges(bool follow_end) {
    // At least 1, because it divides the viewport height below.
    const int line_height = std::max(1, fontMetrics().lineSpacing());
    const int rows = std::max(1, (viewport()->height() - 2 * MARGIN) / line_height);
    const long long count = row_count();
    QScrollBar* vbar = verticalScrollBar();
    // The scroll value counts lines, not pixels, so a run of many millions of
    // lines still fits the scroll bar's int range.
    vbar->setRange(0, static_cast<int>(std::clamp<long long>(count - rows, 0, INT32_MAX)));
    vbar->setPageStep(rows);
    if (follow_end) {
        vbar->setValue(vbar->maximum());
    }
    const int char_width = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
    // An estimate from the store's longest length and the width of a zero, so that no line has to
    // be measured. Unlike the vertical bar, this one counts pixels.
    const long long content = static_cast<long long>(store_.max_length()) * char_width + 2 * MARGIN;
    QScrollBar* hbar = horizontalScrollBar();
    hbar->setRange(
        0, static_cast<int>(std::clamp<long long>(content - viewport()->width(), 0, INT32_MAX)));
    hbar->setPageStep(viewport()->width());
    hbar->setSingleStep(char_width * 4);
}

void ActivityLog::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(style::LOG_BG));
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int line_height = std::max(1, metrics.lineSpacing());
    const long long first = static_cast<long long>(first_visible_line());
    const int x = MARGIN - horizontalScrollBar()->value();
    const long long sel_lo = anchor_ >= 0 ? row_of(std::min(anchor_, cursor_)) : -1;
    // Without a selection the bounds are -1 and -2, an empty range that matches no row.
    const long long sel_hi = anchor_ >= 0 ? row_of(std::max(anchor_, cursor_)) : -2;
    const QColor text_color(style::ACCENT);
    const QColor selected_text(style::LOG_BG);
    int y = MARGIN;
    // Stops at the viewport's bottom edge, so the cost depends on the visible height and not on
    // the log's length; a last row that fits only partly is still drawn.
    for (long long row = first; row < row_count() && y < viewport()->height(); ++row) {
        const bool selected = row >= sel_lo && row <= sel_hi;
        if (selected) {
            painter.fillRect(QRect(0, y, viewport()->width(), line_height), text_color);
        }
        painter.setPen(selected ? selected_text : text_color);
        const std::string line = row_text(row);
        // drawText takes the baseline, hence the ascent added to the row's top.
        painter.drawText(x, y + metrics.ascent(),
                         QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        y += line_height;
    }
    // The keyboard focus: an accent outline, as on the other controls.
    if (hasFocus()) {
        painter.setPen(text_color);
        // An outline drawn with a one-pixel pen extends one pixel past the rectangle's width and
        // height, so both shrink by one to keep it visible.
        painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
    }
}

void ActivityLog::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ActivityLog::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void ActivityLog::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Must be read before the ranges change. At 80 of 80, a shrink that raises the maximum to 90
    // would otherwise look like a view scrolled up, and the newest lines would slip out of sight.
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    update_scroll_ranges(at_end);
}

void ActivityLog::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Both can change the line height and character width from which the ranges are computed.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        update_scroll_ranges(true);
        viewport()->update();
    }
}

// Gives -1 for an empty log; otherwise a point above the text counts as the first visible row and
// one below it as the last row. With 16-pixel lines, y = 40 is (40 - 4) / 16 = 2 rows below the
// top.
long long ActivityLog::row_at(int y) const {
    const int line_height = std::max(1, fontMetrics().lineSpacing());
    const long long offset = y < MARGIN ? 0 : (y - MARGIN) / line_height;
    const long long row = static_cast<long long>(first_visible_line()) + offset;
    return row_count() == 0 ? -1 : std::min(row, row_count() - 1);
}

void ActivityLog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const long long row = row_at(static_cast<int>(event->position().y()));
        // A click selects its whole row, or clears the selection when the log is empty.
        anchor_ = cursor_ = row < 0 ? -1 : line_number_of(row);
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ActivityLog::mouseMoveEvent(QMouseEvent* event) {
    // The anchor stays where the press put it and only the cursor follows, so a drag may run
    // upwards as well.
    if ((event->buttons() & Qt::LeftButton) && anchor_ >= 0) {
        const long long row = row_at(static_cast<int>(event->position().y()));
        if (row >= 0) {
            cursor_ = line_number_of(row);
        }
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ActivityLog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy_selection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select_all();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

QMenu* ActivityLog::make_context_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(tr("Copy"));
    // The enabled states are fixed when the menu is built, so each popup needs a new one.
    copy->setEnabled(anchor_ >= 0);
    connect(copy, &QAction::triggered, this, [this] { copy_selection(); });
    connect(menu->addAction(tr("Select All")), &QAction::triggered, this, [this] { select_all(); });
    menu->addSeparator();
    QAction* clear_all = menu->addAction(tr("Clear"));
    clear_all->setEnabled(row_count() > 0);
    connect(clear_all, &QAction::triggered, this, [this] { clear(); });
    return menu;
}

void ActivityLog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = make_context_menu(this);
    // popup() returns at once, so the menu has to delete itself on closing; otherwise every right
    // click would leave one more child on the log.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ActivityLog::select_all() {
    if (row_count() == 0) {
        return;
    }
    // The notice row is included when there is one. Lines appended later stay outside the
    // selection.
    anchor_ = line_number_of(0);
    cursor_ = line_number_of(row_count() - 1);
    viewport()->update();
}

void ActivityLog::copy_selection() const {
    if (anchor_ < 0) {
        return;
    }
    std::string copied;
    const long long last = std::min(row_of(std::max(anchor_, cursor_)), row_count() - 1);
    for (long long row = row_of(std::min(anchor_, cursor_)); row <= last; ++row) {
        copied += row_text(row);
        copied += '\n';
    }
    QApplication::clipboard()->setText(QString::fromStdString(copied));
}

}  // namespace ondrel
