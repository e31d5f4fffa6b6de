// SPDX-License-Identifier: GPL-3.0-or-later
// The activity log: a mailbox that takes finished lines from any thread, a
// compact store that keeps the newest lines of a run within a memory budget,
// and a view that draws only the lines on screen. A document-based text
// widget costs several hundred bytes per line and slows down as it grows; a
// long show at full MIDI rate would not fit.
#pragma once

#include "util/log_stamp.h"
#include "ui/log_store.h"

#include <QAbstractScrollArea>

class QMenu;

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// Lines waiting for the UI thread. Any thread posts; the UI thread takes them
// in batches. The first post after a take calls `wake` (under the feed's lock,
// so close() cannot race with it); later posts only queue.
class LogFeed {
  public:
    using Wake = std::function<void()>;
    explicit LogFeed(Wake wake);

    // Never blocks for longer than a vector push; dropped once closed.
    void post(std::string line);
    std::vector<std::string> take();
    // After close() no post queues a line or calls `wake` again.
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> pending_;
    bool wake_sent_ = false;
    bool closed_ = false;
    Wake wake_;
};

class ActivityLog : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit ActivityLog(QWidget* parent = nullptr,
                         std::size_t budget_bytes = LineStore::DEFAULT_BUDGET,
                         std::size_t block_bytes = LineStore::DEFAULT_BLOCK);

    // Adds the lines at the end in one step and scrolls so the end shows.
    void append_lines(const std::vector<std::string>& lines);
    void append_line(std::string_view line);

    // The lines kept, oldest first; the view shows the notice above them
    // once lines were dropped.
    std::size_t line_count() const { return store_.size(); }
    std::string line(std::size_t i) const { return std::string(store_.at(i)); }
    std::size_t dropped_lines() const { return store_.dropped(); }
    // "--- {n} earlier lines dropped ---", or empty while nothing was dropped.
    std::string notice() const;
    // What the view shows: the notice, if any, then every kept line, each
    // followed by a line end.
    std::string text() const;
    std::size_t stored_bytes() const { return store_.bytes(); }
    std::size_t budget_bytes() const { return store_.budget(); }

    // The context menu's commands. Copy takes the selected rows; Clear
    // empties the log, notice included.
    void copy_selection() const;
    void clear();
    void select_all();
    // Copy, Select All, Clear; owned by `parent`. The right button pops it up.
    QMenu* make_context_menu(QWidget* parent);

    // Height that shows exactly `lines` text lines in the current font.
    int height_for_lines(int lines) const;
    // The index of the first line drawn at the top.
    std::size_t first_visible_line() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    static constexpr int MARGIN = 4;
    void update_scroll_ranges(bool follow_end);
    // Rows are the notice (while lines were dropped) and the kept lines.
    long long row_count() const;
    long long notice_rows() const { return store_.dropped() > 0 ? 1 : 0; }
    std::string row_text(long long row) const;
    long long row_at(int y) const;
    // Selection ends count lines since the last clear, so that they stay on
    // their lines while the oldest are dropped.
    long long row_of(long long line_number) const;
    long long line_number_of(long long row) const;

    LineStore store_;
    // Selected rows as line numbers (inclusive, either order); -1 when
    // nothing is selected.
    long long anchor_ = -1;
    long long cursor_ = -1;
};

}  // namespace ondrel
