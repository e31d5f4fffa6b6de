// SPDX-License-Identifier: GPL-3.0-or-later
// The engine over the native JACK back-end on the JACK server: translation
// runs inside the process cycle. Virtual controllers feed it, virtual synths
// record what it sends.
#include "engine_test_util.h"
#include "midi/jack/jack_backend.h"
#include "support/alloc_counter.h"
#include "support/byte_streams.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

class NativeJackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACK();
        backend = make_jack_backend(unique_name("ondrel-native"));
        ASSERT_NE(backend, nullptr);
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
    }

    void TearDown() override {
        set_alloc_probe(nullptr);
        engine.reset();
    }

    std::string input_name(const VirtualController& c) {
        return find_port_name(backend->input_names(), c.listed_name()).value_or(c.listed_name());
    }
    std::string output_name(const VirtualSynth& s) {
        return find_port_name(backend->output_names(), s.listed_name()).value_or(s.listed_name());
    }

    // New connections go live a cycle or more after they are made: send a
    // probe that passes in Mix Mode until it arrives, then forget it.
    void settle(VirtualController& controller, VirtualSynth& synth) {
        const bool pass = engine->passthrough();
        const bool full = engine->full_passthrough();
        engine->set_flags(true, false);
        bool arrived = false;
        for (int i = 0; i < 100 && !arrived; ++i) {
            controller.send(cc(15, 127, 0));
            std::this_thread::sleep_for(20ms);
            arrived = synth.count() > 0;
        }
        ASSERT_TRUE(arrived) << "no probe came through";
        std::this_thread::sleep_for(50ms);
        synth.clear();
        engine->set_flags(pass, full);
        log.clear();
    }

    std::shared_ptr<MidiBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
};

Json shift_and_clone() {
    return Json::array(
        {conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
         clone(endpoint("cc", 0, 7), Json::array({target(1, 7), target(2, 8)}))});
}

TEST_F(NativeJackTest, TranslatesPassesSwallowsAndResetsBeforeDisconnecting) {
    VirtualController controller;
    VirtualSynth synth;
    engine->set_flags(true, false);
    engine->set_rules(shift_and_clone());
    ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(synth)}));
    settle(controller, synth);

    XrunCounter xruns;
    controller.send(note_on(0, 36, 100));  // the modifier: swallowed
    controller.send(cc(0, 20, 65));        // translated
    controller.send(cc(0, 7, 9));          // cloned twice
    controller.send(cc(0, 99, 3));         // passed on
    ASSERT_TRUE(synth.wait_for(4));
    std::this_thread::sleep_for(50ms);
    expect_messages(synth.messages(), {cc(0, 21, 65), cc(1, 7, 9), cc(2, 8, 9), cc(0, 99, 3)},
                    xruns);
    // A live rule change takes effect for the next message.
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 99), Json::array({target(5, 50)}))}));
    synth.clear();
    controller.send(cc(0, 99, 4));
    ASSERT_TRUE(synth.wait_for(1));
    std::this_thread::sleep_for(50ms);
    expect_messages(synth.messages(), {cc(5, 50, 4)}, xruns);

    synth.clear();
    engine->stop();
    // All 32 resets went out before the output port was disconnected.
    ASSERT_TRUE(synth.wait_for(32, 2s));
    std::this_thread::sleep_for(50ms);
    std::vector<MidiMessage> resets;
    for (int channel = 0; channel < 16; ++channel) {
        resets.push_back(cc(channel, 123, 0));
        resets.push_back(cc(channel, 121, 0));
    }
    // The output port goes right after the cycle that wrote them; that
    // buffer is emptied before it goes, so none arrives twice.
    expect_messages(synth.messages(), resets, xruns);
    ASSERT_TRUE(log.wait_for(5));
    const auto lines = log.lines();
    if (xruns.count() == 0) {
        ASSERT_EQ(lines.size(), 5u);
    }
    EXPECT_EQ(lines[0], translated(cc(0, 20, 65), cc(0, 21, 65)));
    EXPECT_EQ(lines[1], cloned(cc(0, 7, 9), 2));
    EXPECT_EQ(lines[2], cloned(cc(0, 99, 4), 1));
    EXPECT_EQ(lines[lines.size() - 2], "PANIC: MIDI Reset sent to all channels.");
    EXPECT_EQ(lines.back(), "Translation stopped.");
}

// Each stop's 32 resets arrive exactly once, however the stop falls in the
// cycle: the buffer that carried them is emptied before the port goes.
TEST_F(NativeJackTest, EveryStopSendsEachResetExactlyOnce) {
    VirtualController controller;
    VirtualSynth synth;
    std::vector<MidiMessage> resets;
    for (int channel = 0; channel < 16; ++channel) {
        resets.push_back(cc(channel, 123, 0));
        resets.push_back(cc(channel, 121, 0));
    }
    int checked = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round + 1));
        ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(synth)}));
        settle(controller, synth);
        XrunCounter xruns;
        engine->stop();
        ASSERT_TRUE(synth.wait_for(32, 2s));
        std::this_thread::sleep_for(40ms);
        const auto got = synth.messages();
        synth.clear();
        if (xruns.count() > 0) {
            continue;  // JACK may repeat or drop a whole cycle at an xrun
        }
        ASSERT_EQ(got, resets);
        ++checked;
    }
    if (checked == 0) {
        GTEST_SKIP() << "every stop had xruns";
    }
}

TEST_F(NativeJackTest, CaptureOverJack) {
    VirtualController controller;
    VirtualSynth synth;
    ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(synth)}));
    settle(controller, synth);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MidiEndpoint> got;
    engine->set_learn_mode(true, [&](const std::vector<MidiEndpoint>& buffer) {
        std::lock_guard lock(mutex);
        got = buffer;
        changed.notify_all();
    });
    controller.send(note_on(4, 60, 90));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<MidiEndpoint>{{"note", 4, 60}}));
}

// The pipeline with rules that log, run on the JACK process thread, must not
// allocate: every allocation made there while the flood passes is counted.
TEST_F(NativeJackTest, TranslatingWithLoggingRulesDoesNotAllocateInTheCycle) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the test's own controller client stalls in its
    // process callback during the flood and the server stops the whole
    // graph; the allocation count is the dev and ASan builds' business.
    GTEST_SKIP() << "the flood stalls the instrumented test clients";
#endif
    VirtualController controller;
    VirtualSynth synth;
    engine->set_flags(true, true);  // Transparent: every path that sends
    engine->set_rules(shift_and_clone());
    ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(synth)}));
    settle(controller, synth);
    // The delivery thread and the synth allocate; only the cycle counts.
    set_alloc_probe(&jack_in_process_cycle);
    reset_counted_allocations();
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        controller.send(note_on(0, 36, 100));
        controller.send(cc(0, 20, 65 + i % 3));
        controller.send(cc(0, 7, i % 128));
        controller.send(note_on(0, 40 + i % 8, 90));  // passed, remembered nowhere
        controller.send(note_off(0, 40 + i % 8, 0));
        controller.send(note_on(0, 36, 0));
        // Bad and split input: dropped with (rate-limited) warnings, joined
        // SysEx, running status: all decoded in the cycle too.
        controller.send(std::vector<std::uint8_t>{0x3D, 0x40, 0x3D, 0x00});
        controller.send(std::vector<std::uint8_t>{0xF4});
        controller.send(std::vector<std::uint8_t>{0x90, 0x3C});
        controller.send(std::vector<std::uint8_t>{0xF0, 0x01, 0x02});
        controller.send(std::vector<std::uint8_t>{0x03, 0xF8, 0xF7});
        if (i % 50 == 0) {
            std::this_thread::sleep_for(5ms);
        }
    }
    // Each round: 6 copies (Transparent) + 1 translated + 2 cloned, and
    // copies of the joined SysEx and the two running-status notes.
    ASSERT_TRUE(synth.wait_for(kRounds * 12, 10s)) << synth.count();
    const std::uint64_t counted = counted_allocations();
    set_alloc_probe(nullptr);
    EXPECT_EQ(counted, 0u);
    ASSERT_TRUE(log.wait_for(kRounds * 2, 5s));
}

// Everything written to standard error while it lives, this process's
// threads and libraries included.
class StderrCapture {
  public:
    StderrCapture() : path_("/tmp/ondrel-stderr-" + std::to_string(::getpid()) + ".txt") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
            std::remove(path_.c_str());
        }
    }
    std::string path_;
    int saved_ = -1;
};

// More than one cycle's output buffer holds, sent from outside the cycle: the
// cycle writes what fits and leaves the rest for the next ones, asking the
// buffer for room first, so libjack never refuses an event (and never
// prints its complaint), and every message arrives in order.
TEST_F(NativeJackTest, AFloodLargerThanACycleCarriesGoesOutOverCyclesWithoutALibraryLine) {
    VirtualController controller{"floodctrl"};
    VirtualSynth synth{"floodsynth"};
    engine->set_flags(true, true);  // Transparent: everything goes out
    ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(synth)}));
    settle(controller, synth);
    constexpr std::size_t kMessages = 24;
    std::vector<MidiMessage> sent;
    for (std::size_t i = 0; i < kMessages; ++i) {
        Bytes bytes = sysex_of(2000);
        bytes[1] = static_cast<std::uint8_t>(i);
        sent.push_back(MidiMessage::from_bytes(bytes).value());
    }
    XrunCounter xruns;
    std::string errors;
    (void)backend->take_cycle_stats();  // what libjack said before, in earlier tests
    log.clear();
    {
        StderrCapture capture;
        for (const MidiMessage& message : sent) {
            engine->process(message);
        }
        synth.wait_for(kMessages, 5s);
        std::this_thread::sleep_for(1200ms);  // the counts reach the log once a second
        errors = capture.text();
    }
    EXPECT_EQ(errors, "");
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("JACK library"), std::string::npos) << line;
    }
    expect_messages(synth.messages(), sent, xruns);
}

}  // namespace
}  // namespace ondrel::test
