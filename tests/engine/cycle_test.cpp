// SPDX-License-Identifier: GPL-3.0-or-later
// The engine driven from a back-end's own cycle, as JACK drives it: the
// in-memory ports with a cycle run by the test instead of reader threads.
#include "engine/engine_test_util.h"
#include "engine/midi_processor.h"
#include "midi/memory/memory_ports.h"
#include "util/realtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ondrel::test {
namespace {

// An in-memory output sent to from the test's cycle. It records what it is
// sent in growing lists behind a mutex, which a real back-end's cycle never
// does (JACK writes into the cycle's buffer); the real-time sanitizer passes
// over that stand-in alone, and checks everything of the engine around it.
class CycleOutput final : public MidiOutputPort {
  public:
    explicit CycleOutput(std::unique_ptr<MidiOutputPort> port) : port_(std::move(port)) {}

    std::string name() const override { return port_->name(); }
    void send(const MidiMessage& message) override {
        const RealtimeExempt stand_in;
        port_->send(message);
    }
    std::size_t max_message_size() const noexcept override { return port_->max_message_size(); }
    void close() override { port_->close(); }
    bool lost() const override { return port_->lost(); }

  private:
    std::unique_ptr<MidiOutputPort> port_;
};

class CycleBackend : public MemoryBackend {
  public:
    using MemoryBackend::MemoryBackend;

    bool drives_cycles() const override { return true; }
    std::unique_ptr<MidiOutputPort> open_output(const std::string& name) override {
        return std::make_unique<CycleOutput>(MemoryBackend::open_output(name));
    }
    void set_cycle_sink(CycleSink* sink) override { sink_.store(sink); }

    // One cycle with these events; false when no sink is installed or the
    // engine was busy (the events would be carried over by a real back-end).
    bool cycle(const std::vector<MidiMessage>& events) {
        CycleSink* sink = sink_.load();
        if (sink == nullptr || !sink->try_begin_cycle()) {
            return false;
        }
        for (const MidiMessage& m : events) {
            sink->cycle_message(m, -1);
        }
        sink->end_cycle();
        return true;
    }

    bool has_sink() const { return sink_.load() != nullptr; }

  private:
    std::atomic<CycleSink*> sink_{nullptr};
};

Json shift_rule() {
    return Json::array(
        {conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
         clone(endpoint("cc", 0, 7), Json::array({target(1, 7), target(2, 8)}))});
}

class CycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<CycleBackend>(std::vector<std::string>{"in"},
                                                 std::vector<std::string>{"out"});
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
        engine->set_flags(true, false);
        engine->set_rules(shift_rule());
    }

    std::shared_ptr<CycleBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
};

TEST_F(CycleTest, TranslatesInsideTheCycleAndLogsInOrder) {
    ASSERT_TRUE(engine->start({"in"}, {"out"}));
    EXPECT_TRUE(backend->has_sink());
    EXPECT_EQ(backend->waiting_readers("in"), 0u) << "no reader thread in cycle mode";
    const MidiMessage mod = note_on(0, 36, 100);
    ASSERT_TRUE(backend->cycle({mod, cc(0, 20, 65), cc(0, 7, 9), cc(0, 99, 1)}));
    // Sent inside the cycle, before it ended.
    EXPECT_EQ(backend->sent("out"),
              (std::vector<MidiMessage>{cc(0, 21, 65), cc(1, 7, 9), cc(2, 8, 9), cc(0, 99, 1)}));
    engine->stop();
    EXPECT_FALSE(backend->has_sink());
    EXPECT_FALSE(backend->cycle({cc(0, 7, 1)}));
    // The delivery thread's lines come before the stop's own.
    ASSERT_TRUE(log.wait_for(6));
    const std::vector<std::string> expected = {
        "Connected: 1 inputs -> 1 outputs",        "Flags: Pass=True, Full=False",
        translated(cc(0, 20, 65), cc(0, 21, 65)),  cloned(cc(0, 7, 9), 2),
        "PANIC: MIDI Reset sent to all channels.", "Translation stopped."};
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(CycleTest, CaptureReachesTheCallbackFromTheDeliveryThread) {
    ASSERT_TRUE(engine->start({"in"}, {"out"}));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MidiEndpoint> got;
    std::thread::id caller;
    engine->set_learn_mode(true, [&](const std::vector<MidiEndpoint>& buffer) {
        std::lock_guard lock(mutex);
        got = buffer;
        caller = std::this_thread::get_id();
        changed.notify_all();
    });
    ASSERT_TRUE(backend->cycle({cc(3, 44, 1), cc(3, 45, 1)}));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<MidiEndpoint>{{"cc", 3, 44}}));
    EXPECT_NE(caller, std::this_thread::get_id());
    // The second message was translated normally (passed on in Mix Mode).
    EXPECT_EQ(backend->sent("out"), std::vector<MidiMessage>{cc(3, 45, 1)});
}

TEST_F(CycleTest, RulesReplacedWhileLinesWaitStillNameTheirMode) {
    ASSERT_TRUE(engine->start({"in"}, {"out"}));
    engine->set_rules(Json::array({conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20),
                                               endpoint("cc", 0, 21), "modifier",
                                               "a long mode "
                                               "text that no small string buffer holds")}));
    ASSERT_TRUE(backend->cycle({note_on(0, 36, 100), cc(0, 20, 65)}));
    // Replace and free the rules at once; the queued line points into them.
    engine->set_rules(Json::array());
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ(log.lines().back(), translated(cc(0, 20, 65), cc(0, 21, 65),
                                             "a long mode text that no small string buffer holds"));
}

TEST_F(CycleTest, ACycleNeverWaitsForTheEngineLock) {
    ASSERT_TRUE(engine->start({"in"}, {"out"}));
    // Resets are sent with the engine lock held: a send hook that stalls on
    // them keeps the lock taken for as long as the test wants.
    std::atomic<bool> hold{true};
    std::atomic<bool> holding{false};
    backend->set_send_hook([&](const std::string&, const MidiMessage& m) {
        if (m.kind == MidiKind::ControlChange && m.number == 123) {
            holding = true;
            while (hold.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::thread window([&] { engine->panic(); });
    while (!holding.load()) {
        std::this_thread::yield();
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(backend->cycle({cc(0, 99, 1)}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    hold = false;
    window.join();
    backend->set_send_hook({});
    backend->clear_sent();
    EXPECT_TRUE(backend->cycle({cc(0, 99, 2)}));
    EXPECT_EQ(backend->sent("out"), std::vector<MidiMessage>{cc(0, 99, 2)});
}

}  // namespace
}  // namespace ondrel::test
