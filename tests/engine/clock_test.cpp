// SPDX-License-Identifier: GPL-3.0-or-later
// The server's clock as the engine reports it: the JACK line, the warning
// about a long period (once per change), and the xruns, counted in the line
// and warned about at most once a minute.
#include "engine/clock_report.h"
#include "engine_test_util.h"
#include "support/clock_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

const std::string kLongOnPipewire =
    "Warning: JACK runs at 1024 frames (21.3 ms); every message waits up to that long. PipeWire "
    "keeps it this long when no client asks for less: set \"period\" in config.json (128 unless "
    "set), or lower the graph's clock.force-quantum or clock.min-quantum (pw-metadata -n "
    "settings 0 clock.force-quantum 128).";
const std::string kXruns3 =
    "Warning: 3 xruns in the last minute; the audio system missed its deadline.";

TEST(ClockLine, FramesRateLatencyWithOneDecimalAndXruns) {
    struct Case {
        ClockStatus status;
        const char* line;
    };
    const Case cases[] = {
        {{{128, 48000, true}, 0}, "JACK: 128 frames at 48000 Hz (2.7 ms), 0 xruns"},
        {{{1024, 48000, false}, 7}, "JACK: 1024 frames at 48000 Hz (21.3 ms), 7 xruns"},
        {{{256, 48000, false}, 1}, "JACK: 256 frames at 48000 Hz (5.3 ms), 1 xruns"},
        {{{64, 44100, true}, 0}, "JACK: 64 frames at 44100 Hz (1.5 ms), 0 xruns"},
        {{{32, 96000, true}, 0}, "JACK: 32 frames at 96000 Hz (0.3 ms), 0 xruns"},
        {{{512, 0, false}, 0}, "JACK: 512 frames at 0 Hz (0.0 ms), 0 xruns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(clock_line(c.status), c.line);
    }
}

TEST(LongPeriodWarning, AboveTwoHundredFiftySixFramesSaysWhatToDoOnThatServer) {
    EXPECT_EQ(long_period_warning({256, 48000, true}), "");
    EXPECT_EQ(long_period_warning({128, 48000, false}), "");
    EXPECT_EQ(long_period_warning({1024, 48000, true}), kLongOnPipewire);
    EXPECT_EQ(long_period_warning({512, 48000, false}),
              "Warning: JACK runs at 512 frames (10.7 ms); every message waits up to that long. "
              "Start jackd with a shorter period, for example -p 128.");
}

// A step of the xrun log: at this second, this many more xruns; the line due.
struct XrunStep {
    int second;
    std::uint64_t xruns;
    const char* line;  // nullptr: none
};

TEST(XrunLog, TheFirstAtOnceThenAtMostOnceAMinute) {
    const XrunStep steps[] = {
        {0, 0, nullptr},
        {1, 3, "Warning: 3 xruns in the last minute; the audio system missed its deadline."},
        {2, 0, nullptr},
        {10, 2, nullptr},  // within the minute: kept for the next line
        {30, 1, nullptr},
        {60, 0, nullptr},
        {61, 0, "Warning: 3 xruns in the last minute; the audio system missed its deadline."},
        {62, 0, nullptr},
        {200, 0, nullptr},  // nothing new, nothing said
        {201, 5, "Warning: 5 xruns in the last minute; the audio system missed its deadline."},
        {202, 1, nullptr},
        {262, 0, "Warning: 1 xruns in the last minute; the audio system missed its deadline."},
    };
    XrunLog log;
    const XrunLog::Clock::time_point start{};
    for (const XrunStep& step : steps) {
        SCOPED_TRACE(step.second);
        const std::optional<std::string> line =
            log.note(step.xruns, start + std::chrono::seconds(step.second));
        if (step.line == nullptr) {
            EXPECT_FALSE(line.has_value()) << *line;
        } else {
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(*line, step.line);
        }
    }
}

// What the clock callback was handed, in order.
class ClockRecorder {
  public:
    MidiProcessor::ClockCallback callback() {
        return [this](const ClockStatus& status) {
            std::lock_guard lock(mutex_);
            lines_.push_back(clock_line(status));
            changed_.notify_all();
        };
    }
    bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 4s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// An engine on `backend` whose log and clock callback are recorded; the
// callback is set at once.
struct ClockedEngine {
    explicit ClockedEngine(std::shared_ptr<MidiBackend> backend) : engine(log.sink(), backend) {
        engine.set_clock_callback(clock.callback());
    }
    LogRecorder log;
    ClockRecorder clock;
    MidiProcessor engine;  // last: it goes first, while its callbacks' targets live
};

TEST(EngineClock, TheLineAtOnceThenOnEachChangeOfPeriodRateOrXruns) {
    auto backend = std::make_shared<ClockBackend>();
    ClockedEngine clocked(backend);
    LogRecorder& log = clocked.log;
    MidiProcessor& engine = clocked.engine;
    ClockRecorder& clock = clocked.clock;
    // At once, on this thread, while stopped.
    EXPECT_EQ(clock.lines(),
              std::vector<std::string>{"JACK: 256 frames at 48000 Hz (5.3 ms), 0 xruns"});

    backend->add_xruns(3);
    ASSERT_TRUE(clock.wait_for("JACK: 256 frames at 48000 Hz (5.3 ms), 3 xruns"));
    backend->add_xruns(2);
    ASSERT_TRUE(clock.wait_for("JACK: 256 frames at 48000 Hz (5.3 ms), 5 xruns"));
    backend->set_clock({128, 44100, false});
    ASSERT_TRUE(clock.wait_for("JACK: 128 frames at 44100 Hz (2.9 ms), 5 xruns"));
    std::this_thread::sleep_for(1500ms);
    // Nothing changed since: no line more.
    EXPECT_EQ(clock.lines().size(), 4u) << ::testing::PrintToString(clock.lines());
    // The first xruns were said at once, the two after them wait for the minute.
    EXPECT_EQ(count_of(log.lines(), kXruns3), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(engine.cycle_totals().xruns, 5u);
}

TEST(EngineClock, ALongPeriodIsWarnedAboutOncePerChange) {
    auto backend = std::make_shared<ClockBackend>();
    backend->set_clock({1024, 48000, true});
    ClockedEngine clocked(backend);
    LogRecorder& log = clocked.log;
    MidiProcessor& engine = clocked.engine;
    ClockRecorder& clock = clocked.clock;
    EXPECT_EQ(log.lines(), std::vector<std::string>{kLongOnPipewire});
    // Not again while it stays, nor at a new start or callback.
    engine.set_clock_callback(clock.callback());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count_of(log.lines(), kLongOnPipewire), 1u);

    backend->set_clock({128, 48000, true});
    ASSERT_TRUE(clock.wait_for("JACK: 128 frames at 48000 Hz (2.7 ms), 0 xruns"));
    backend->set_clock({1024, 48000, true});
    ASSERT_TRUE(clock.wait_for("JACK: 1024 frames at 48000 Hz (21.3 ms), 0 xruns"));
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(count_of(log.lines(), kLongOnPipewire), 2u) << ::testing::PrintToString(log.lines());
}

TEST(EngineClock, BackEndsWithoutAServerClockHaveNoLine) {
    ClockedEngine clocked(std::make_shared<TestBackend>());
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(clocked.clock.lines().empty());
    EXPECT_TRUE(clocked.log.lines().empty());
}

}  // namespace
}  // namespace ondrel::test
