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

std::vector<std::string> LogFeed::take() {
    std::vector<std::string> batch;
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    wake_sent_ = false;
    return batch;
}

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

// ---- LineStore -------------------------------------------------------------

void LineStore::append(std::string_view line) {
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < line.size()) {
        Block block;
        block.capacity = std::max(BLOCK_SIZE, line.size());
        block.data = std::make_unique<char[]>(block.capacity);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    std::memcpy(block.data.get() + block.used, line.data(), line.size());
    index_.push_back(Ref{static_cast<std::uint32_t>(blocks_.size() - 1),
                         static_cast<std::uint32_t>(block.used),
                         static_cast<std::uint32_t>(line.size())});
    block.used += line.size();
    max_length_ = std::max(max_length_, line.size());
}

std::string_view LineStore::at(std::size_t i) const {
    const Ref& ref = index_.at(i);
    return {blocks_[ref.block].data.get() + ref.offset, ref.length};
}

std::size_t LineStore::bytes() const {
    std::size_t total = blocks_.capacity() * sizeof(Block) + index_.size() * sizeof(Ref);
    for (const Block& block : blocks_) {
        total += block.capacity;
    }
    return total;
}

// ---- ActivityLog -------------------------------------------------------------

ActivityLog::ActivityLog(QWidget* parent) : QAbstractScrollArea(parent) {
    style::set_role(this, style::Role::Log);
    setFrameShape(QFrame::NoFrame);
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
    update_scroll_ranges(true);
    viewport()->update();
}

void ActivityLog::append_line(std::string_view line) {
    store_.append(line);
    update_scroll_ranges(true);
    viewport()->update();
}

std::string ActivityLog::text() const {
    std::string all;
    for (std::size_t i = 0; i < store_.size(); ++i) {
        all += store_.at(i);
        all += '\n';
    }
    return all;
}

int ActivityLog::height_for_lines(int lines) const {
    return lines * fontMetrics().lineSpacing() + 2 * MARGIN;
}

QSize ActivityLog::sizeHint() const {
    return {400, height_for_lines(5)};
}

std::size_t ActivityLog::first_visible_line() const {
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

void ActivityLog::update_scroll_ranges(bool follow_end) {
    const int line_height = std::max(1, fontMetrics().lineSpacing());
    const int rows = std::max(1, (viewport()->height() - 2 * MARGIN) / line_height);
    const long long count = static_cast<long long>(store_.size());
    QScrollBar* vbar = verticalScrollBar();
    // The scroll value counts lines, not pixels, so a run of many millions of
    // lines still fits the scroll bar's int range.
    vbar->setRange(0, static_cast<int>(std::clamp<long long>(count - rows, 0, INT32_MAX)));
    vbar->setPageStep(rows);
    if (follow_end) {
        vbar->setValue(vbar->maximum());
    }
    const int char_width = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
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
    const std::size_t first = first_visible_line();
    const int x = MARGIN - horizontalScrollBar()->value();
    const long long sel_lo = std::min(anchor_, cursor_);
    const long long sel_hi = std::max(anchor_, cursor_);
    const QColor text_color(style::ACCENT);
    const QColor selected_text(style::LOG_BG);
    int y = MARGIN;
    for (std::size_t i = first; i < store_.size() && y < viewport()->height(); ++i) {
        const bool selected = anchor_ >= 0 && static_cast<long long>(i) >= sel_lo &&
                              static_cast<long long>(i) <= sel_hi;
        if (selected) {
            painter.fillRect(QRect(0, y, viewport()->width(), line_height), text_color);
        }
        painter.setPen(selected ? selected_text : text_color);
        const std::string_view line = store_.at(i);
        painter.drawText(x, y + metrics.ascent(),
                         QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        y += line_height;
    }
}

void ActivityLog::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    update_scroll_ranges(at_end);
}

void ActivityLog::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        update_scroll_ranges(true);
        viewport()->update();
    }
}

long long ActivityLog::line_at(int y) const {
    const int line_height = std::max(1, fontMetrics().lineSpacing());
    const long long row = y < MARGIN ? 0 : (y - MARGIN) / line_height;
    const long long line = static_cast<long long>(first_visible_line()) + row;
    const long long count = static_cast<long long>(store_.size());
    return count == 0 ? -1 : std::min(line, count - 1);
}

void ActivityLog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        anchor_ = cursor_ = line_at(static_cast<int>(event->position().y()));
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ActivityLog::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && anchor_ >= 0) {
        cursor_ = line_at(static_cast<int>(event->position().y()));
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

void ActivityLog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"));
    copy->setEnabled(anchor_ >= 0);
    QAction* all = menu.addAction(tr("Select All"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        copy_selection();
    } else if (chosen == all) {
        select_all();
    }
}

void ActivityLog::select_all() {
    if (store_.size() == 0) {
        return;
    }
    anchor_ = 0;
    cursor_ = static_cast<long long>(store_.size()) - 1;
    viewport()->update();
}

void ActivityLog::copy_selection() const {
    if (anchor_ < 0) {
        return;
    }
    std::string copied;
    for (long long i = std::min(anchor_, cursor_); i <= std::max(anchor_, cursor_); ++i) {
        copied += store_.at(static_cast<std::size_t>(i));
        copied += '\n';
    }
    QApplication::clipboard()->setText(QString::fromStdString(copied));
}

}  // namespace ondrel
