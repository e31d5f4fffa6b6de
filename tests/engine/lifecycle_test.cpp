// SPDX-License-Identifier: GPL-3.0-or-later
// Starting, stopping and reading ports, with real reader threads over
// in-memory ports.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Fixture that gives each test a fresh MidiProcessor, not yet started, over a TestBackend with two
// inputs and two outputs. Tests push messages or plant failures in the backend, then compare what
// was sent, which port events occurred and which lines were logged. Reader threads run alongside
// the test, so it waits for a message, a reader or a line before it compares.
class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override { make_engine(); }

    // Also called within a test to start over. The old engine goes first, so that its readers have
    // ended before the backend is swapped and the log cleared; otherwise a late line could land in
    // the new run's log.
    void make_engine() {
        engine.reset();
        backend = std::make_shared<TestBackend>(std::vector<std::string>{"in A", "in B"},
                                                std::vector<std::string>{"out 1", "out 2"});
        log.clear();
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
    }

    bool has_line(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Waits until the line has been logged.
    bool wait_for_line(const std::string& line) const {
        // Up to 500 looks 10 ms apart, about five seconds, then false, so a line that does not
        // come fails the test instead of hanging it.
        for (int i = 0; i < 500; ++i) {
            if (has_line(line)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Failed attempts are included with ok false, so a count here tells how often something was
    // tried, not how often it worked.
    std::vector<PortEvent> events_of(PortEventKind kind) const {
        std::vector<PortEvent> out;
        for (const auto& e : backend->events()) {
            if (e.kind == kind) {
                out.push_back(e);
            }
        }
        return out;
    }

    std::shared_ptr<TestBackend> backend;
    LogRecorder log;
    // Declared last and therefore destroyed first: the reader threads still use the log and the
    // backend until the engine's destructor has joined them.
    std::unique_ptr<MidiProcessor> engine;
};

// --- start --------------------------------------------------------------------------

TEST_F(LifecycleTest, StartOpensWhatItCanAndReportsTheRest) {
    // One start call with its full outcome. The lines must match the whole log in order;
    // outputs_tried false demands that no output was even attempted.
    struct Case {
        std::string name;
        std::function<void(TestBackend&)> prepare;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        bool started;
        std::vector<std::string> lines;
        bool outputs_tried;
    };
    const auto none = [](TestBackend&) {};
    // Two kinds of failure are told apart. A missing or busy port costs a warning, and the start
    // fails only when one side ends up with no port. A failure planted as OtherError ends the
    // start at once with "Error connecting". Inputs come first, so a start that fails on them
    // leaves the outputs untouched.
    const Case cases[] = {
        {"one input gone",
         none,
         {"in A", "gone"},
         {"out 1"},
         true,
         {"Warning: Could not open input 'gone': no input port named 'gone'",
          "Connected: 1 inputs -> 1 outputs", "Flags: Pass=False, Full=False"},
         true},
        {"two of each",
         none,
         {"in A", "in B"},
         {"out 1", "out 2"},
         true,
         {"Connected: 2 inputs -> 2 outputs", "Flags: Pass=False, Full=False"},
         true},
        {"no input names",
         none,
         {},
         {"out 1"},
         false,
         {"Error: No input ports could be opened."},
         false},
        {"every input fails",
         [](TestBackend& b) { b.fail_open_input("in A", "busy"); },
         {"in A"},
         {"out 1"},
         false,
         {"Warning: Could not open input 'in A': busy", "Error: No input ports could be opened."},
         false},
        {"every output fails",
         [](TestBackend& b) { b.fail_open_output("out 1", "busy"); },
         {"in A", "in B"},
         {"gone", "out 1"},
         false,
         {"Warning: Could not open output 'gone': no output port named 'gone'",
          "Warning: Could not open output 'out 1': busy",
          "Error: No output ports could be opened."},
         true},
        {"no output names",
         none,
         {"in A"},
         {},
         false,
         {"Error: No output ports could be opened."},
         false},
        {"an unexpected failure opening an output",
         [](TestBackend& b) { b.fail_open_output("out 2", "boom", FailWith::OtherError); },
         {"in A", "in B"},
         {"out 1", "out 2"},
         false,
         {"Error connecting: boom"},
         true},
        {"an unexpected failure opening an input",
         [](TestBackend& b) { b.fail_open_input("in B", "boom", FailWith::OtherError); },
         {"in A", "in B"},
         {"out 1"},
         false,
         {"Error connecting: boom"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Failures planted in the backend and an engine left running would carry over into the
        // next case without this.
        make_engine();
        c.prepare(*backend);
        EXPECT_EQ(engine->start(c.inputs, c.outputs), c.started);
        EXPECT_EQ(engine->running.load(), c.started);
        EXPECT_EQ(engine->is_running(), c.started);
        EXPECT_EQ(log.lines(), c.lines);
        if (!c.outputs_tried) {
            EXPECT_TRUE(events_of(PortEventKind::OpenOutput).empty());
        }
        // A failed start must undo its own partial work. In the case where out 2 throws, in A, in
        // B and out 1 were open by then, and all three have to be closed again.
        if (!c.started) {
            // Nothing stays open and no reader waits.
            EXPECT_EQ(backend->open_input_count(), 0u);
            EXPECT_EQ(backend->open_output_count(), 0u);
            EXPECT_EQ(engine->open_input_count(), 0u);
            EXPECT_EQ(engine->open_output_count(), 0u);
            EXPECT_EQ(backend->waiting_readers("in A"), 0u);
        } else {
            EXPECT_EQ(engine->open_input_count(), backend->open_input_count());
            EXPECT_EQ(engine->open_output_count(), backend->open_output_count());
        }
    }
}

TEST_F(LifecycleTest, FlagsLineShowsTheFlagsAsWords) {
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    EXPECT_EQ(log.lines().back(), "Flags: Pass=True, Full=False");
    engine->stop();
    engine->set_flags(false, true);
    log.clear();
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    EXPECT_EQ(log.lines().back(), "Flags: Pass=False, Full=True");
}

TEST_F(LifecycleTest, StartWhileRunningChangesNothing) {
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    log.clear();
    // Returns true because the engine runs, not because these ports were opened: in B stays closed
    // and in A keeps its one open port.
    EXPECT_TRUE(engine->start({"in B"}, {"out 2"}));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(backend->open_inputs("in B"), 0u);
    EXPECT_EQ(backend->open_inputs("in A"), 1u);
}

TEST_F(LifecycleTest, TranslatesFromEveryInputToEveryOutput) {
    engine->set_flags(true, false);
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 1), Json::array({target(5, 2)}))}));
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1", "out 2"}));
    EXPECT_EQ(backend->push("in A", cc(0, 1, 10)), 1u);
    // Each input has its own reader, so the second push waits for the first message to come out;
    // without that the order of the two could vary. Waiting on out 2, the later output, means out
    // 1 has its copy too.
    ASSERT_TRUE(backend->wait_for("out 2", 1, kWait));
    EXPECT_EQ(backend->push("in B", cc(0, 3, 11)), 1u);
    ASSERT_TRUE(backend->wait_for("out 2", 2, kWait));
    for (const char* out : {"out 1", "out 2"}) {
        EXPECT_EQ(backend->sent(out), (std::vector<MidiMessage>{cc(5, 2, 10), cc(0, 3, 11)}));
    }
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ(log.lines()[2], cloned(cc(0, 1, 10), 1));
}

// --- stop ---------------------------------------------------------------------------

TEST_F(LifecycleTest, StopClosesInputsThenResetsEveryOutputBeforeClosingAny) {
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1", "out 2"}));
    ASSERT_TRUE(backend->wait_for_readers("in A", 1, kWait));
    ASSERT_TRUE(backend->wait_for_readers("in B", 1, kWait));
    backend->clear_events();
    log.clear();
    engine->stop();

    const auto events = backend->events();
    // The wanted order is: inputs closed first, so no new message can follow the reset; then the
    // full reset on out 1 and on out 2; only then the output closes. Closing out 1 before out 2
    // was reset would fail the comparison.
    std::vector<std::string> expected;
    expected.push_back("close input in A");
    expected.push_back("close input in B");
    for (const char* out : {"out 1", "out 2"}) {
        for (const auto& m : reset_messages()) {
            expected.push_back(std::string("send ") + out + " " + m.text());
        }
    }
    expected.push_back("close output out 1");
    expected.push_back("close output out 2");
    std::vector<std::string> got;
    for (const auto& e : events) {
        std::string text = std::string(port_event_name(e.kind)) + " " + e.port;
        if (e.kind == PortEventKind::Send) {
            text += " " + e.message.text();
        }
        EXPECT_TRUE(e.ok) << text;
        got.push_back(text);
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(engine->is_running());
    EXPECT_EQ(engine->open_input_count() + engine->open_output_count(), 0u);

    // The readers, waiting when stop ran, end without a line.
    engine.reset();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PANIC: MIDI Reset sent to all channels.",
                                                     "Translation stopped."}));
}

TEST_F(LifecycleTest, StopGoesOnPastFailingPorts) {
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1", "out 2"}));
    backend->fail_close_input("in A", "input stuck");
    backend->fail_send("out 1", "gone");
    backend->fail_close_output("out 2", "output stuck");
    backend->clear_events();
    log.clear();
    engine->stop();

    EXPECT_EQ(backend->sent("out 2"), reset_messages());
    const auto sends = events_of(PortEventKind::Send);
    // 32 failed sends to out 1 are on record, yet the log below has one warning for that port: the
    // reset keeps trying after a failure and reports it once.
    EXPECT_EQ(std::count_if(sends.begin(), sends.end(),
                            [](const PortEvent& e) { return e.port == "out 1" && !e.ok; }),
              32);
    EXPECT_EQ(backend->open_input_count(), 0u);
    EXPECT_EQ(backend->open_output_count(), 0u);
    EXPECT_EQ(events_of(PortEventKind::CloseInput).size(), 2u);
    EXPECT_EQ(events_of(PortEventKind::CloseOutput).size(), 2u);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Warning: Could not reset output 'out 1': gone",
                                        "PANIC: MIDI Reset sent to all channels.",
                                        "Warning: Could not close output 'out 2': output stuck",
                                        "Translation stopped."}));
    EXPECT_FALSE(engine->is_running());
}

TEST_F(LifecycleTest, MessageArrivingDuringStopIsNotHandled) {
    engine->set_flags(true, false);
    // A rule that logs, so that handling would show even with no port left.
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 1), Json::array({target(1, 1)}))}));
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    // The reader has taken the message off its port when stop runs.
    std::atomic<bool> stopped{false};
    // The hook runs on the reader's thread, so stop is called by the very thread it has to end. It
    // therefore cannot wait for that reader here; the join is left to the destructor. The exchange
    // lets only the first call stop the engine.
    backend->set_receive_hook([&](const std::string&, const MidiMessage&) {
        if (!stopped.exchange(true)) {
            engine->stop();
        }
    });
    backend->push("in A", cc(0, 1, 1));
    ASSERT_TRUE(wait_for_line("Translation stopped."));
    engine.reset();  // joins the reader
    EXPECT_EQ(backend->sent("out 1"), reset_messages());
    // Two lines from start and two from stop. A fifth would be the clone rule's line and mean that
    // the message was handled.
    EXPECT_EQ(log.lines().size(), 4u);
}

TEST_F(LifecycleTest, ReaderOfAReplacedPortHandlesNothing) {
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    std::atomic<bool> restarted{false};
    // The whole restart happens inside the old reader's receive. Only CC 1 triggers it, so CC 2,
    // read later by the new reader, goes straight through.
    backend->set_receive_hook([&](const std::string&, const MidiMessage& m) {
        if (m.number == 1 && !restarted.exchange(true)) {
            engine->stop();
            backend->clear_sent();
            engine->start({"in A"}, {"out 1"});
        }
    });
    backend->push("in A", cc(0, 1, 1));
    ASSERT_TRUE(wait_for_line("Translation stopped."));
    // Six lines in all: two from the first start, two from stop and two from the second start.
    // Only then is the new port surely open for the next push.
    ASSERT_TRUE(log.wait_for(6));  // start's two lines after the restart
    // The old reader saw a running engine, but its port is not one of the
    // engine's any more.
    backend->push("in A", cc(0, 2, 2));
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    EXPECT_EQ(backend->sent("out 1"), std::vector<MidiMessage>{cc(0, 2, 2)});
}

// --- reader failures ---------------------------------------------------------------------

TEST_F(LifecycleTest, FailedReceiveEndsOnlyThatReader) {
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1"}));
    backend->fail_receive("in A", "unplugged");
    ASSERT_TRUE(wait_for_line("Input Error on in A: unplugged"));
    backend->push("in B", cc(0, 2, 3));
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    EXPECT_TRUE(engine->is_running());
}

TEST_F(LifecycleTest, FailureAfterStopIsNotLogged) {
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    std::atomic<bool> once{false};
    // Stop runs while the reader is between taking a message and failing.
    backend->set_receive_hook([&](const std::string&, const MidiMessage&) {
        if (!once.exchange(true)) {
            engine->stop();
        }
    });
    backend->push("in A", cc(0, 1, 1));
    ASSERT_TRUE(wait_for_line("Translation stopped."));
    engine.reset();
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.rfind("Input Error", 0), 0u) << line;
    }
}

// --- state across runs ---------------------------------------------------------------------

TEST_F(LifecycleTest, ModifierAndFaderStateSurviveStopAndStart) {
    // Note 36 is the modifier, CC 20 the input and CC 30 the output. A fader value starts at 64
    // and is moved by the steps that arrive: 70 is a step of +6 and sends 70.
    engine->set_rules(Json::array({conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20),
                                               endpoint("cc", 0, 30), "modifier", "fader")}));
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    backend->push("in A", note_on(0, 36, 100));
    backend->push("in A", cc(0, 20, 70));
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    engine->stop();
    // Released while stopped: nobody reads it, so it still counts as held.
    EXPECT_EQ(backend->push("in A", note_off(0, 36, 0)), 0u);
    // Also removes the reset that stop sent to out 1; otherwise the wait for one message below
    // would be met at once by an old one.
    backend->clear_sent();
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    // 65 is a step of +1. The remembered 70 becomes 71; a fader that began again at 64 would send
    // 65.
    backend->push("in A", cc(0, 20, 65));
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    // Translated onto 30: the modifier still counts as held.
    EXPECT_EQ(backend->sent("out 1"), std::vector<MidiMessage>{cc(0, 30, 71)});
}

TEST_F(LifecycleTest, NewRulesReachARunningEngineAtOnce) {
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    backend->push("in A", cc(0, 7, 1));
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(1, 8)}))}));
    backend->push("in A", cc(0, 7, 2));
    ASSERT_TRUE(backend->wait_for("out 1", 2, kWait));
    EXPECT_EQ(backend->sent("out 1"), (std::vector<MidiMessage>{cc(0, 7, 1), cc(1, 8, 2)}));
}

TEST_F(LifecycleTest, CaptureIsDeliveredOnTheReaderThread) {
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    std::atomic<bool> delivered{false};
    std::thread::id delivered_on;
    engine->set_learn_mode(true, [&](const std::vector<MidiEndpoint>& got) {
        // A plain variable, written before the atomic flag is set and read only after the flag was
        // seen true, which makes it visible to the test's thread without a lock.
        delivered_on = std::this_thread::get_id();
        EXPECT_EQ(got, (std::vector<MidiEndpoint>{{"note", 3, 64}}));
        // Re-arming from the callback must not deadlock.
        engine->set_learn_mode(true);
        delivered = true;
    });
    backend->push("in A", note_on(3, 64, 1));
    for (int i = 0; i < 500 && !delivered; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(delivered);
    EXPECT_NE(delivered_on, std::this_thread::get_id());
    // The arming done inside the callback must last: an engine that disarmed after calling back
    // would report false here.
    EXPECT_TRUE(engine->learning());
}

// --- the end of the program ---------------------------------------------------------------

TEST_F(LifecycleTest, DestroyingARunningEngineSendsNoResets) {
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1", "out 2"}));
    ASSERT_TRUE(backend->wait_for_readers("in A", 1, kWait));
    // Removes the open events, so the lists below hold only what the destructor did: unlike stop,
    // it closes the ports without a reset.
    backend->clear_events();
    engine.reset();
    EXPECT_TRUE(events_of(PortEventKind::Send).empty());
    EXPECT_EQ(events_of(PortEventKind::CloseInput).size(), 2u);
    EXPECT_EQ(events_of(PortEventKind::CloseOutput).size(), 2u);
    EXPECT_EQ(backend->open_input_count() + backend->open_output_count(), 0u);
    EXPECT_FALSE(has_line("PANIC: MIDI Reset sent to all channels."));
}

TEST_F(LifecycleTest, DestroyingTheEngineDuringAFloodIsSafe) {
    engine->set_flags(true, false);
    engine->set_rules(Json::array(
        {clone(endpoint("cc", 0, 1), Json::array({target(1, 1)})),
         conditional(endpoint("note", 0, 36), endpoint("cc", 0, 2), endpoint("cc", 0, 3))}));
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1", "out 2"}));
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // Keeps pushing until told to stop, past the engine's end as well. The CC number cycles
        // through 1, 2 and 3, and the note alternates between velocity 0 and 100, so the modifier
        // is pressed and released all the time.
        for (int i = 0; flooding; ++i) {
            backend->push("in A", cc(0, 1 + i % 3, i % 128));
            backend->push("in B", note_on(0, 36, i % 2 ? 100 : 0));
        }
    });
    ASSERT_TRUE(backend->wait_for("out 1", 200, kWait));
    engine.reset();
    flooding = false;
    flood.join();
    // The flood and its rules yield only CC 1 to 3, so a CC 123 (All Notes Off) or 121 (Reset All
    // Controllers) could only come from a reset, which the destructor must not send.
    for (const auto& m : backend->sent("out 1")) {
        ASSERT_FALSE(m.kind == MidiKind::ControlChange && (m.number == 123 || m.number == 121))
            << m.text();
    }
}

TEST_F(LifecycleTest, ConcurrentInputsKeepTheirOrderWhileTheWindowChangesSettings) {
    engine->set_flags(true, false);
    // The clone turns CC 1 from in A into CC 11, while CC 2 from in B passes. The number of an
    // output message thus tells which input it came from.
    const Json rules = Json::array({clone(endpoint("cc", 0, 1), Json::array({target(0, 11)}))});
    engine->set_rules(rules);
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1"}));
    constexpr int kCount = 2000;
    std::thread a([&] {
        for (int i = 0; i < kCount; ++i) {
            backend->push("in A", cc(0, 1, i % 128));
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kCount; ++i) {
            backend->push("in B", cc(0, 2, i % 128));
        }
    });
    // The window's side at the same time: flag writes, rule lists, learning.
    for (int i = 0; !backend->wait_for("out 1", 2 * kCount, 1ms) && i < 20000; ++i) {
        // The same values are written each time and learning is only switched off, so the result
        // must not depend on when a write falls between two messages.
        engine->set_flags(true, false);
        engine->set_rules(rules);
        engine->set_learn_mode(false);
        (void)engine->passthrough();
        (void)engine->learn_buffer();
    }
    a.join();
    b.join();
    ASSERT_TRUE(backend->wait_for("out 1", 2 * kCount, kWait));
    std::vector<int> from_a;
    std::vector<int> from_b;
    for (const auto& m : backend->sent("out 1")) {
        (m.number == 11 ? from_a : from_b).push_back(m.value);
    }
    ASSERT_EQ(from_a.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(from_b.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        // Value number i must be i % 128: after 127 comes 0 again. A swapped pair within one input
        // breaks the run, while the interleaving of the two inputs is left open.
        ASSERT_EQ(from_a[i], i % 128) << i;
        ASSERT_EQ(from_b[i], i % 128) << i;
    }
    engine->stop();
}

}  // namespace
}  // namespace ondrel::test
