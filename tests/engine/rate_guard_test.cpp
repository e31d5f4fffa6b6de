// SPDX-License-Identifier: GPL-3.0-or-later
// The guard against an input that floods the engine: the count itself over
// made-up times, and the engine muting one input of two over in-memory ports
// while the other translates on, and stopping at once during a flood.
#include "engine/rate_guard.h"
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using engine::GuardClock;
using engine::kMaxPerSecond;
using engine::RateGuard;
using Step = RateGuard::Step;

// Feeds `count` messages spread evenly over `span` from `start`; the steps
// seen, by kind, and the time of the first of each kind.
struct Fed {
    std::size_t pass = 0;
    std::size_t drop = 0;
    std::size_t muted = 0;
    std::size_t heard = 0;
    GuardClock::time_point first_muted{};
    GuardClock::time_point first_heard{};
};

Fed feed(RateGuard& guard, GuardClock::time_point start, std::uint32_t count,
         GuardClock::duration span) {
    Fed fed;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto now = start + span * i / count;
        switch (guard.admit(now)) {
            case Step::Pass:
                ++fed.pass;
                break;
            case Step::Drop:
                ++fed.drop;
                break;
            case Step::Muted:
                if (fed.muted++ == 0) {
                    fed.first_muted = now;
                }
                break;
            case Step::Heard:
                if (fed.heard++ == 0) {
                    fed.first_heard = now;
                }
                break;
        }
    }
    return fed;
}

TEST(RateGuard, CountsMessagesPerSecond) {
    struct Case {
        const char* what;
        std::uint32_t count;
        GuardClock::duration span;
        std::size_t pass, drop, muted, heard;
    };
    const Case cases[] = {
        {"exactly the limit in a second passes", kMaxPerSecond, 999ms, kMaxPerSecond, 0, 0, 0},
        {"one more mutes", kMaxPerSecond + 1, 999ms, kMaxPerSecond, 0, 1, 0},
        {"the limit twice over two seconds passes", 2 * kMaxPerSecond, 2s, 2 * kMaxPerSecond, 0, 0,
         0},
        // 50,000 a second for a second: 20,000 pass, then a second of mute.
        {"a flood is muted for the rest", 50000, 1s, kMaxPerSecond, 50000 - kMaxPerSecond - 1, 1,
         0},
        // For two seconds: muted at 0.4 s, heard at 1.4 s, muted again at 1.8 s.
        {"a flood goes on", 100000, 2s, 2 * kMaxPerSecond, 100000 - 2 * kMaxPerSecond - 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RateGuard guard;
        const Fed fed = feed(guard, GuardClock::time_point{} + 1h, c.count, c.span);
        EXPECT_EQ(fed.pass + fed.heard, c.pass);
        EXPECT_EQ(fed.drop, c.drop);
        EXPECT_EQ(fed.muted, c.muted);
        EXPECT_EQ(fed.heard, c.heard);
    }
}

TEST(RateGuard, IsMutedForOneSecondAndHeardAgainWithWhatItDropped) {
    RateGuard guard;
    const auto start = GuardClock::time_point{} + 1h;
    Fed fed = feed(guard, start, kMaxPerSecond + 100, 100ms);
    ASSERT_EQ(fed.muted, 1u);
    EXPECT_EQ(fed.drop, 99u);
    const auto muted_at = fed.first_muted;
    EXPECT_EQ(guard.admit(muted_at + 999ms), Step::Drop);
    EXPECT_EQ(guard.admit(muted_at + 1s), Step::Heard);
    EXPECT_EQ(guard.dropped(), 101u);  // the one that muted, 99 more, and the one just now
    EXPECT_EQ(guard.admit(muted_at + 1s + 1ms), Step::Pass);
    guard.reset();
    fed = feed(guard, muted_at + 2s, kMaxPerSecond, 10ms);
    EXPECT_EQ(fed.pass, kMaxPerSecond);
}

const std::string kMutedLine =
    "Warning: Input 'in A' sent more than 20000 messages in one second; it is muted for one "
    "second.";

std::size_t count_kind(const std::vector<MidiMessage>& sent, MidiKind kind) {
    return static_cast<std::size_t>(std::count_if(
        sent.begin(), sent.end(), [&](const MidiMessage& m) { return m.kind == kind; }));
}

// Two inputs in Transparent mode; "in A" floods with Control Changes at
// 50,000 a second from a thread of the test, "in B" plays notes.
class FloodedEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<TestBackend>(std::vector<std::string>{"in A", "in B"},
                                                std::vector<std::string>{"out"});
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
        engine->set_flags(true, true);
        ASSERT_TRUE(engine->start({"in A", "in B"}, {"out"}));
        ASSERT_TRUE(backend->wait_for_readers("in A", 1, kWait));
        ASSERT_TRUE(backend->wait_for_readers("in B", 1, kWait));
    }

    void TearDown() override {
        stop_flood();
        engine.reset();
    }

    void start_flood() {
        flooder = std::thread([this] {
            // 500 every 10 ms, on a schedule that does not drift.
            auto next = std::chrono::steady_clock::now();
            int value = 0;
            while (!flooding_done.load()) {
                for (int i = 0; i < 500; ++i) {
                    backend->push("in A", cc(0, 1, value++ & 0x7F));
                }
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        });
    }

    void stop_flood() {
        flooding_done = true;
        if (flooder.joinable()) {
            flooder.join();
        }
    }

    std::shared_ptr<TestBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
    std::thread flooder;
    std::atomic<bool> flooding_done{false};
};

TEST_F(FloodedEngine, MutesTheFloodingInputWhileTheOtherTranslates) {
    start_flood();
    ASSERT_TRUE(log.wait_for_line(kMutedLine, 5s)) << "no line about the flood";
    // While "in A" is muted (a second from the line), nothing of it goes
    // out, and the notes of "in B" do.
    const std::size_t flood_out = count_kind(backend->sent("out"), MidiKind::ControlChange);
    for (int note = 60; note < 65; ++note) {
        backend->push("in B", note_on(2, note, 100));
        std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(backend->wait_for("out", flood_out + 5, kWait));
    const auto sent = backend->sent("out");
    EXPECT_EQ(count_kind(sent, MidiKind::NoteOn), 5u);
    EXPECT_EQ(count_kind(sent, MidiKind::ControlChange), flood_out)
        << "the muted input still went out";
    EXPECT_GE(flood_out, kMaxPerSecond);
    // Once the second is over it is heard again, and the line tells so.
    std::this_thread::sleep_for(1200ms);
    stop_flood();
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Input 'in A' is heard again; ", 0) == 0 &&
               line.find(" messages were dropped while it was muted.") != std::string::npos;
    }));
    EXPECT_GT(count_kind(backend->sent("out"), MidiKind::ControlChange), flood_out);
}

// A key held on the flooding input when the mute begins is released while
// it lasts: the release goes out, so no note is left sounding; a new key
// pressed during the mute stays unheard.
TEST_F(FloodedEngine, AMutedInputStillEndsTheNotesItHolds) {
    backend->push("in A", note_on(3, 40, 100));
    ASSERT_TRUE(backend->wait_for("out", 1, kWait));
    start_flood();
    ASSERT_TRUE(log.wait_for_line(kMutedLine, 5s)) << "no line about the flood";
    const std::size_t before = backend->sent("out").size();
    backend->push("in A", note_on(3, 41, 100));  // pressed while muted: dropped
    backend->push("in A", note_off(3, 41, 0));   // its release: nothing to end
    backend->push("in A", note_on(3, 40, 0));    // the held key's release
    ASSERT_TRUE(backend->wait_for("out", before + 1, kWait));
    std::this_thread::sleep_for(50ms);
    stop_flood();
    const auto sent = backend->sent("out");
    std::vector<MidiMessage> notes;
    for (const MidiMessage& m : sent) {
        if (m.is_note()) {
            notes.push_back(m);
        }
    }
    EXPECT_EQ(notes, (std::vector<MidiMessage>{note_on(3, 40, 100), note_on(3, 40, 0)}));
}

TEST_F(FloodedEngine, StopReturnsQuicklyDuringAFlood) {
    start_flood();
    ASSERT_TRUE(log.wait_for_line(kMutedLine, 5s)) << "no line about the flood";
    const auto before = std::chrono::steady_clock::now();
    engine->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 250ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms";
    EXPECT_FALSE(engine->is_running());
}

}  // namespace
}  // namespace ondrel::test
