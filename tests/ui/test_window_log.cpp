// SPDX-License-Identifier: GPL-3.0-or-later
// The activity log: time stamps, lines from any thread, batching, the compact
// store and a view that follows the end.
#include "test_window_fixture.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

namespace ondrel::test {
namespace {

using LogTest = WindowTest;

std::chrono::system_clock::time_point local_time(int hour, int minute, int second) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so these three lines mean 1 June 2024.
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 5;
    parts.tm_mday = 1;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime() find out whether summer time applies on that day. A fixed 0 would move the
    // hour in time zones that have it, and the expected stamps would fail there.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

TEST(StampedLine, HoursMinutesSecondsTwoDigitsEach) {
    struct Case {
        int h, m, s;
        const char* message;
        const char* expected;
    };
    // The cases cover padding of single digits, an empty message, which keeps the blank after the
    // stamp, the last second of a day, and bytes outside ASCII together with brackets, which must
    // pass through unchanged.
    const Case cases[] = {
        {9, 5, 30, "Stopped.", "[09:05:30] Stopped."},
        {0, 0, 0, "", "[00:00:00] "},
        {23, 59, 59, "Translated: x", "[23:59:59] Translated: x"},
        {13, 7, 2, "keeps \xc3\xa9 and [brackets]", "[13:07:02] keeps \xc3\xa9 and [brackets]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(stamped_line(c.message, local_time(c.h, c.m, c.s)), c.expected);
    }
}

TEST(LineStore, KeepsEveryLineExactly) {
    LineStore store;
    std::vector<std::string> lines = {"", "a", std::string(1000, 'x'),
                                      std::string(300 * 1024, 'y'),  // larger than a block
                                      "after the big one"};
    // About 189,000 bytes of short lines follow the long one, so the store has to find its lines
    // again after a block of unusual size.
    for (int i = 0; i < 20000; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    for (const std::string& line : lines) {
        store.append(line);
    }
    // An ASSERT, since the loop below reads at every index up to this size.
    ASSERT_EQ(store.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(store.at(i), lines[i]) << i;
    }
    // The longest line came fourth and thousands of shorter ones after it, so the maximum must be
    // kept and not follow the last line.
    EXPECT_EQ(store.max_length(), 300u * 1024u);
}

TEST(LineStore, CostsWellUnder200BytesPerLine) {
    LineStore store;
    const std::string typical =
        "[12:34:56] Translated: Control Change ch=0 num=20 val=65 -> ch=0 num=21 val=65";
    constexpr std::size_t count = 200000;
    // At 78 bytes of text and a few more of index per line this stays well below the default
    // budget. Were lines dropped on the way, dividing by the full count would make a line look too
    // cheap.
    for (std::size_t i = 0; i < count; ++i) {
        store.append(typical);
    }
    const double per_line = static_cast<double>(store.bytes()) / count;
    // Taking off the text leaves the store's own cost for a line. Less than 40 on top of 78 means
    // under 118 bytes, which is tighter than the 200 asked for below.
    EXPECT_LT(per_line - static_cast<double>(typical.size()), 40.0) << per_line;
    EXPECT_LT(per_line, 200.0);
}

// A small budget shows the rule of the big one: the newest lines stay, whole
// and in order; the oldest go a block at a time; the memory held never
// passes the budget.
TEST(LineStore, KeepsTheNewestLinesWithinTheBudget) {
    struct Case {
        const char* name;
        std::size_t budget, block, line_length, lines;
    };
    // Each case stores more than its budget holds. The empty lines have no text at all, so there
    // it is the index entries alone that must count against the budget and force old lines out.
    const Case cases[] = {
        {"typical lines", 8 * 1024, 1024, 90, 2000},
        {"lines of one byte", 4 * 1024, 256, 1, 5000},
        {"empty lines", 4 * 1024, 256, 0, 5000},
        {"a line longer than a block", 8 * 1024, 1024, 3000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineStore store(c.budget, c.block);
        std::size_t previous_dropped = 0;
        std::vector<std::size_t> drops;
        for (std::size_t i = 0; i < c.lines; ++i) {
            // A line is its number and a colon, filled up with x: number 17 at length 90 is "17:"
            // and 87 times x. At lengths 1 and 0 the number doesn't fit, so the line becomes "y"
            // or empty.
            std::string line = std::to_string(i) + ":";
            line.resize(std::max(line.size(), c.line_length), 'x');
            if (c.line_length < line.size()) {
                line = std::string(c.line_length, 'y');
            }
            store.append(line);
            // The bound allows one block and its index on top of the budget. For the first case
            // that is 8192 + 1024 + 129 * 12 = 10764 bytes, checked after every append and not
            // just at the end.
            ASSERT_LE(store.bytes(), c.budget + c.block + (c.block / 8 + 1) * 12) << i;
            // A line is either held or counted as dropped, so the two sum to the lines appended so
            // far.
            ASSERT_EQ(store.size() + store.dropped(), i + 1);
            if (store.dropped() != previous_dropped) {
                drops.push_back(store.dropped() - previous_dropped);
                previous_dropped = store.dropped();
            }
        }
        // These two show that the case did reach the budget, and that making room did not empty
        // the store.
        EXPECT_GT(store.dropped(), 0u);
        EXPECT_GT(store.size(), 0u);
        // Lines go in blocks, never one by one (a line as long as a block
        // fills a block alone).
        for (std::size_t dropped : drops) {
            // For 90 bytes, 1024 / 90 is 11 and the minimum becomes 2. For 3000 bytes the division
            // gives 0, so a single line may go. The inner max() keeps empty lines from dividing by
            // zero.
            EXPECT_GE(dropped, std::min<std::size_t>(c.block / std::max<std::size_t>(c.line_length, 1), 2));
        }
        // The kept lines are the newest, whole and in order.
        for (std::size_t i = 0; i < store.size(); ++i) {
            const std::size_t number = store.dropped() + i;
            std::string expected = std::to_string(number) + ":";
            expected.resize(std::max(expected.size(), c.line_length), 'x');
            if (c.line_length < expected.size()) {
                expected = std::string(c.line_length, 'y');
            }
            ASSERT_EQ(store.at(i), expected) << i;
        }
        // Clearing also sets the dropped count back, so the numbering of lines starts again at
        // zero.
        store.clear();
        EXPECT_EQ(store.size(), 0u);
        EXPECT_EQ(store.dropped(), 0u);
    }
}

TEST(LineStore, TheDefaultBudgetKeepsHalfAMillionTypicalLines) {
    // 64 MiB at 12 bytes of index per line leaves about 120 bytes of text.
    const std::size_t typical = std::string_view(
        "[12:34:56] Translated: Control Change ch=0 num=20 val=65 -> ch=0 num=21 val=65 (Ch:0) "
        "[pass]").size();
    // The text is 92 bytes, 104 with its index entry; 64 MiB divided by 104 gives 645,277 lines.
    EXPECT_GE(LineStore::DEFAULT_BUDGET / (typical + 12), 500000u);
}

TEST(LogFeed, WakesOncePerBatchAndDropsAfterClose) {
    int wakes = 0;
    LogFeed feed([&] { ++wakes; });
    feed.post("a");
    feed.post("b");
    // The second post finds a batch already waiting and adds to it without another wake.
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(feed.take(), (std::vector<std::string>{"a", "b"}));
    feed.post("c");
    // take() emptied the batch, so the next post has to wake again; otherwise "c" would wait for
    // good.
    EXPECT_EQ(wakes, 2);
    feed.close();
    feed.post("d");
    EXPECT_EQ(wakes, 2);
    // "c" was queued before close() and "d" came after it. Both are gone: closing discards what
    // was waiting as well as what follows.
    EXPECT_TRUE(feed.take().empty());
}

TEST_F(LogTest, UiThreadLineShowsAtOnceWithStamp) {
    MidiTranslatorAppProbe w = make_app();
    w.app.log_event("hello");
    // No events are processed between the call and this check, so a line from the window's own
    // thread must be in the log when log_event() returns.
    ASSERT_EQ(w.log_text->line_count(), 1u);
    EXPECT_TRUE(std::regex_match(w.log_text->line(0), std::regex(R"(\[\d\d:\d\d:\d\d\] hello)")));
    EXPECT_EQ(w.log_text->text(), w.log_text->line(0) + "\n");
}

TEST_F(LogTest, OtherThreadsPostWithoutWaitingAndKeepTheirOrder) {
    MidiTranslatorAppProbe w = make_app();
    constexpr int threads = 6;
    constexpr int per_thread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. `w` can be
        // captured by reference, as the threads are joined before it goes out of scope.
        workers.emplace_back([&w, t] {
            for (int i = 0; i < per_thread; ++i) {
                w.app.log_event("t" + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    // The UI thread is busy here: the readers finish without it.
    for (std::thread& worker : workers) {
        // Nothing handles events during these joins. If log_event() waited for the UI thread, the
        // workers would never finish and the test would hang here.
        worker.join();
    }
    EXPECT_EQ(w.log_text->line_count(), 0u) << "posted lines wait for the event loop";
    ASSERT_TRUE(pump_until([&] { return w.log_text->line_count() == threads * per_thread; }));
    // next[t] is the number expected next from thread t. Lines of different threads may mix
    // freely; within one thread a gap, a repeat or a swap fails at once.
    std::vector<int> next(threads, 0);
    for (const std::string& line : log_lines()) {
        int t = -1, i = -1;
        // The pattern begins with the message itself, so this relies on log_lines() giving the
        // lines without their time stamps.
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    for (int t = 0; t < threads; ++t) {
        // The order check can't see lines missing from the end of a thread's run; the final count
        // does.
        EXPECT_EQ(next[t], per_thread);
    }
}

TEST_F(LogTest, UiLineComesAfterWhatOthersPostedEarlier) {
    MidiTranslatorAppProbe w = make_app();
    // The join fixes which line came first. The reader's line is still waiting for the event loop
    // at that point, so the window's own line must first bring in what is queued.
    std::thread([&w] { w.app.log_event("from reader"); }).join();
    w.app.log_event("from window");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"from reader", "from window"}));
}

TEST_F(LogTest, WindowClosesWhileReadersAreStillLogging) {
    // Every message on In A makes the engine log a line from its reader thread.
    make_app(document({"In A"}, {"Out A"}, "Mix Mode", Json::array({clone_rule()})));
    app->toggle_translation();
    ASSERT_TRUE(probe().processor->is_running());
    // Atomic because this thread and the controller thread both use them without a lock.
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::thread controller([&] {
        while (!stop) {
            backend->push("In A", MidiMessage::control_change(0, 7, 1));
            ++pushed;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    ASSERT_TRUE(pump_until([&] { return probe().log_text->line_count() > 20; }));
    // The engine goes with the window while its reader is mid-flood; lines
    // still queued for the window are dropped, not delivered to freed memory.
    app.reset();
    // Gives anything still addressed to the closed window time to arrive while the controller
    // keeps pushing.
    settle(60);
    // Set after the window is gone, so that messages come in before, during and after its
    // destruction.
    stop = true;
    controller.join();
    EXPECT_GT(pushed.load(), 0);
    EXPECT_EQ(backend->open_input_count(), 0u);
    make_app();
    settle(60);
    // A new window starts with an empty log: no line posted for the old one may turn up in it.
    EXPECT_EQ(probe().log_text->line_count(), 0u);
}

TEST_F(LogTest, DroppedLinesShowAsOneNoticeAtTheTopAndClearEmptiesAll) {
    root = std::make_unique<QMainWindow>();
    // The budget is small so that it overflows: the 400 lines hold 7490 bytes of text against
    // 4096. The window owns the log, so the bare pointer needs no delete.
    auto* log = new ActivityLog(root.get(), 4 * 1024, 512);
    root->setCentralWidget(log);
    root->resize(600, 300);
    root->show();
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        lines.push_back("[00:00:00] line " + std::to_string(i));
    }
    log->append_lines(lines);
    // The notice and the checks on it mean something only when lines were dropped.
    ASSERT_GT(log->dropped_lines(), 0u);
    EXPECT_EQ(log->dropped_lines() + log->line_count(), 400u);
    const std::string notice =
        "--- " + std::to_string(log->dropped_lines()) + " earlier lines dropped ---";
    EXPECT_EQ(log->notice(), notice);
    // The view: the notice, then the newest lines in order.
    const std::string text = log->text();
    EXPECT_EQ(text.rfind(notice + "\n[00:00:00] line " + std::to_string(log->dropped_lines()) +
                             "\n",
                         0),
              0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("line 399\n"), std::string::npos);

    // Copy takes the selected rows, the notice included.
    log->select_all();
    log->copy_selection();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);

    log->clear();
    EXPECT_EQ(log->line_count(), 0u);
    EXPECT_EQ(log->dropped_lines(), 0u);
    // With the count back at zero the notice has to go as well; a row saying that 0 lines were
    // dropped would fail here.
    EXPECT_EQ(log->text(), "");
    log->append_line("[00:00:01] after");
    EXPECT_EQ(log->text(), "[00:00:01] after\n");
}

TEST_F(LogTest, TheWindowLogHasTheBudgetAndCopyAndClearInItsMenu) {
    MidiTranslatorAppProbe w = make_app();
    EXPECT_EQ(w.log_text->budget_bytes(), LineStore::DEFAULT_BUDGET);
    root->show();
    w.app.log_event("one");
    w.app.log_event("two");
    // The right button pops up the menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            w.log_text->viewport()->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(w.log_text->viewport(), &event);
    QMenu* shown = nullptr;
    // The search runs after sendEvent() has returned, so the menu must be shown without blocking;
    // one that waited for a choice would stop the test there.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible()) {
            shown = menu;
        }
    }
    ASSERT_NE(shown, nullptr);
    shown->close();

    QMenu* menu = w.log_text->make_context_menu(root.get());
    QStringList entries;
    QAction* clear = nullptr;
    for (QAction* action : menu->actions()) {
        // Separators carry no text and are left out, so the list compared below holds just the
        // entries a user can choose.
        if (!action->isSeparator()) {
            entries << action->text();
        }
        if (action->text() == "Clear") {
            clear = action;
        }
    }
    EXPECT_EQ(entries, (QStringList{"Copy", "Select All", "Clear"}));
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(menu->actions().front()->isEnabled()) << "Copy without a selection";
    // Triggering the action does what a click on the entry would, without the menu being on the
    // screen.
    clear->trigger();
    EXPECT_EQ(w.log_text->line_count(), 0u);
}

TEST_F(LogTest, ViewFollowsTheEnd) {
    MidiTranslatorAppProbe w = make_app();
    root->show();
    for (int i = 0; i < 200; ++i) {
        w.app.log_event("line " + std::to_string(i));
    }
    QScrollBar* bar = w.log_text->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // Checked without processing events, so the view must have moved to the end while the last
    // line was being added.
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last line is among those drawn.
    EXPECT_GE(w.log_text->first_visible_line() + 5, 200u);
    // Even a view scrolled to the top goes back to the end with the next line.
    bar->setValue(0);
    w.app.log_event("one more");
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace ondrel::test

namespace ondrel::test {
namespace {

// A MIDI library that stopped answering is said once in the log, and the
// window goes on answering: STOP and GO! still work.
TEST_F(LogTest, ALibraryThatStopsAnsweringIsSaidOnceAndTheWindowStaysUsable) {
    const std::string stuck =
        "Error: The JACK library stopped answering; restart Ondrel to reconnect.";
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}, "Mix Mode", Json::array()));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    // Time for a working library to be looked at: the message must not appear before the backend
    // is made to hang.
    settle(1200);
    const auto before = log_lines();
    EXPECT_EQ(std::count(before.begin(), before.end(), stuck), 0);
    backend->set_wedged(true);
    ASSERT_TRUE(pump_until([&] {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), stuck) != lines.end();
    }));
    settle(2500);  // later looks say nothing more
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), stuck), 1);
    // The backend stays wedged from here to the end, so both clicks have to return and take effect
    // while the library gives no answer.
    w.toggle_btn->click();
    EXPECT_FALSE(w.processor->is_running());
    w.toggle_btn->click();
    EXPECT_TRUE(w.processor->is_running());
}

}  // namespace
}  // namespace ondrel::test
