// The activity log: a mailbox that takes finished lines from any thread, a
// compact store that keeps every line of a run, and a view that draws only the
// lines on screen. A document-based text widget costs several hundred bytes per
// line and slows down as it grows; a long run at full MIDI rate would not fit.
#pragma once

#include "engine/log_stamp.h"

#include <QAbstractScrollArea>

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

// Every line in a few large blocks plus a 12-byte index entry per line. Blocks
// are never moved, so appending stays cheap however long the run.
class LineStore {
  public:
    void append(std::string_view line);
    std::size_t size() const { return index_.size(); }
    std::string_view at(std::size_t i) const;
    // Longest line in bytes, for the horizontal extent.
    std::size_t max_length() const { return max_length_; }
    // Memory held: block capacity plus the index.
    std::size_t bytes() const;

  private:
    static constexpr std::size_t BLOCK_SIZE = 256 * 1024;
    struct Ref {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    std::vector<Block> blocks_;
    std::deque<Ref> index_;
    std::size_t max_length_ = 0;
};

class ActivityLog : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit ActivityLog(QWidget* parent = nullptr);

    // Adds the lines at the end in one step and scrolls so the end shows.
    void append_lines(const std::vector<std::string>& lines);
    void append_line(std::string_view line);

    std::size_t line_count() const { return store_.size(); }
    std::string line(std::size_t i) const { return std::string(store_.at(i)); }
    // Every line, each followed by a line end.
    std::string text() const;
    std::size_t stored_bytes() const { return store_.bytes(); }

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

  private:
    static constexpr int MARGIN = 4;
    void update_scroll_ranges(bool follow_end);
    long long line_at(int y) const;
    void copy_selection() const;
    void select_all();

    LineStore store_;
    // Selected lines (inclusive, either order); -1 when nothing is selected.
    long long anchor_ = -1;
    long long cursor_ = -1;
};

}  // namespace ondrel
