// SPDX-License-Identifier: GPL-3.0-or-later
// Selected ports kept by name for the whole run, over in-memory ports whose
// lists the tests change: a port that vanishes is logged and closed, the
// notes its input held are released, and it is reopened when it (or the same
// device under an instance name) is listed again.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The watcher looks every 500 ms; one look may just have passed.
constexpr auto kLook = 1500ms;

std::string gone(const std::string& kind, const std::string& name) {
    return "Warning: MIDI " + kind + " '" + name +
           "' is gone; it will be reconnected when it returns.";
}
std::string back(const std::string& kind, const std::string& name) {
    return "MIDI " + kind + " '" + name + "' is back.";
}
std::string back_as(const std::string& kind, const std::string& name, const std::string& as) {
    return "MIDI " + kind + " '" + name + "' is back as '" + as + "'.";
}

class ReconnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<TestBackend>(std::vector<std::string>{"in A", "in B"},
                                                std::vector<std::string>{"out 1", "out 2"});
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
        engine->set_flags(true, false);  // Mix Mode: what no rule takes passes
    }

    bool has_line(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // How long it took until the line was logged; nullopt after `timeout`.
    std::optional<Clock::duration> wait_for_line(const std::string& line,
                                                 Clock::duration timeout = kLook) const {
        const auto start = Clock::now();
        while (Clock::now() - start < timeout) {
            if (has_line(line)) {
                return Clock::now() - start;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // True once `done` holds; false when it still does not after `timeout`.
    static bool wait_until(const std::function<bool()>& done, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Pushes a probe into the input; true once the output has it.
    bool comes_through(const std::string& input, const std::string& output, int number) {
        const MidiMessage probe = cc(0, number, 1);
        backend->push(input, probe);
        const auto deadline = Clock::now() + 2s;
        while (Clock::now() < deadline) {
            const auto sent = backend->sent(output);
            if (std::find(sent.begin(), sent.end(), probe) != sent.end()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::shared_ptr<TestBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
};

TEST_F(ReconnectTest, AVanishedPortIsReopenedWhenItsNameReturns) {
    struct Case {
        const char* what;
        bool input;  // the input "in A" vanishes, else the output "out 1"
    };
    for (const Case c : {Case{"input", true}, Case{"output", false}}) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1", "out 2"}));
        EXPECT_TRUE(engine->missing_inputs().empty());
        if (c.input) {
            backend->remove_input("in A");
        } else {
            backend->remove_output("out 1");
        }
        const std::string kind = c.input ? "input" : "output";
        const std::string name = c.input ? "in A" : "out 1";
        ASSERT_TRUE(wait_for_line(gone(kind, name)));
        EXPECT_EQ(c.input ? engine->missing_inputs() : engine->missing_outputs(),
                  std::vector<std::string>{name});
        // The watcher logs the line first and closes the port after it,
        // outside its lock: the port is closed soon after the line, not with it.
        EXPECT_TRUE(wait_until(
            [&] {
                return (c.input ? backend->open_inputs("in A") : backend->open_outputs("out 1")) ==
                       0u;
            },
            kLook))
            << "the vanished port was not closed";
        // Translation goes on with the rest.
        EXPECT_TRUE(comes_through("in B", "out 2", 10));
        if (!c.input) {
            EXPECT_EQ(backend->sent_count("out 1"), 0u);
        }

        if (c.input) {
            backend->add_input("in A");
        } else {
            backend->add_output("out 1");
        }
        const auto took = wait_for_line(back(kind, name));
        ASSERT_TRUE(took);
        EXPECT_LE(*took, 800ms);
        EXPECT_TRUE(engine->missing_inputs().empty());
        EXPECT_TRUE(engine->missing_outputs().empty());
        EXPECT_TRUE(comes_through("in A", "out 1", 11));
        // Outputs keep the order they were selected in.
        ASSERT_TRUE(comes_through("in B", "out 2", 13));
        backend->clear_sent();
        backend->push("in A", cc(0, 12, 1));
        ASSERT_TRUE(backend->wait_for("out 2", 1, 2s));
        EXPECT_EQ(backend->sent("out 1"), std::vector<MidiMessage>{cc(0, 12, 1)});
        EXPECT_EQ(engine->open_input_count(), 2u);
        EXPECT_EQ(engine->open_output_count(), 2u);
        const auto lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), gone(kind, name)), 1);
        engine->stop();
        EXPECT_TRUE(engine->missing_inputs().empty());
    }
}

// The same device back under another name: taken when it is the only one
// that differs by an instance suffix; two such names are never guessed between.
TEST_F(ReconnectTest, AnInstanceSuffixIsTakenOnlyWithoutARival) {
    ASSERT_TRUE(engine->start({"in A"}, {"out 1"}));
    backend->remove_input("in A");
    ASSERT_TRUE(wait_for_line(gone("input", "in A")));
    backend->add_input("in A-01");
    backend->add_input("in A-02");
    std::this_thread::sleep_for(kLook);
    EXPECT_EQ(engine->missing_inputs(), std::vector<std::string>{"in A"});
    EXPECT_EQ(backend->open_inputs("in A-01") + backend->open_inputs("in A-02"), 0u);
    EXPECT_FALSE(comes_through("in A-01", "out 1", 20));

    backend->remove_input("in A-02");
    ASSERT_TRUE(wait_for_line(back_as("input", "in A", "in A-01")));
    EXPECT_TRUE(engine->missing_inputs().empty());
    EXPECT_TRUE(comes_through("in A-01", "out 1", 21));
    // The original name coming back later changes nothing while the
    // suffixed one is there.
    backend->add_input("in A");
    std::this_thread::sleep_for(kLook);
    EXPECT_EQ(backend->open_inputs("in A"), 0u);
    EXPECT_EQ(backend->open_inputs("in A-01"), 1u);
}

TEST_F(ReconnectTest, APortAbsentAtStartIsAwaited) {
    ASSERT_TRUE(engine->start({"in A", "in C"}, {"out 1", "out 9"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Warning: Could not open input 'in C': no input port named 'in C'",
                                        "Warning: Could not open output 'out 9': no output port named 'out 9'",
                                        "Connected: 1 inputs -> 1 outputs",
                                        "Flags: Pass=True, Full=False"}));
    EXPECT_EQ(engine->missing_inputs(), std::vector<std::string>{"in C"});
    EXPECT_EQ(engine->missing_outputs(), std::vector<std::string>{"out 9"});
    backend->add_input("in C");
    backend->add_output("out 9");
    ASSERT_TRUE(wait_for_line(back("input", "in C")));
    ASSERT_TRUE(wait_for_line(back("output", "out 9")));
    EXPECT_TRUE(engine->missing_inputs().empty());
    EXPECT_TRUE(engine->missing_outputs().empty());
    EXPECT_TRUE(comes_through("in C", "out 9", 30));
}

// A port that is listed but refused to open at start is not tried again and
// again; once it has gone and come back it is.
TEST_F(ReconnectTest, AListedPortThatRefusedIsTriedAgainOnlyAfterItReturns) {
    backend->fail_open_input("in B", "busy");
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1"}));
    EXPECT_EQ(engine->missing_inputs(), std::vector<std::string>{"in B"});
    backend->clear_events();
    std::this_thread::sleep_for(kLook);
    EXPECT_TRUE(backend->events().empty()) << "the refused port was opened again";
    backend->fail_open_input("in B", "");
    backend->remove_input("in B");
    std::this_thread::sleep_for(kLook);
    backend->add_input("in B");
    ASSERT_TRUE(wait_for_line(back("input", "in B")));
    EXPECT_TRUE(comes_through("in B", "out 1", 40));
}

// The notes a vanished input held are released on the outputs: the notes
// passed on, and through the rules the notes they were cloned to.
TEST_F(ReconnectTest, NotesHeldByAVanishedInputAreReleased) {
    engine->set_rules(Json::array({clone(endpoint("note", 0, 60), Json::array({target(1, 61)}))}));
    ASSERT_TRUE(engine->start({"in A", "in B"}, {"out 1"}));
    backend->push("in A", note_on(0, 60, 100));  // cloned to channel 1, note 61
    backend->push("in A", note_on(2, 64, 90));   // passed on
    backend->push("in A", note_on(2, 65, 90));   // passed on, then released
    backend->push("in A", note_off(2, 65, 0));
    backend->push("in B", note_on(3, 70, 80));  // another input's note stays
    ASSERT_TRUE(backend->wait_for("out 1", 5, 2s));
    backend->clear_sent();
    backend->remove_input("in A");
    ASSERT_TRUE(wait_for_line(gone("input", "in A")));
    ASSERT_TRUE(backend->wait_for("out 1", 2, 2s));
    std::this_thread::sleep_for(100ms);
    auto sent = backend->sent("out 1");
    std::sort(sent.begin(), sent.end(), [](const MidiMessage& a, const MidiMessage& b) {
        return std::pair(a.channel, a.number) < std::pair(b.channel, b.number);
    });
    EXPECT_EQ(sent, (std::vector<MidiMessage>{note_off(1, 61, 0), note_off(2, 64, 0)}));
    // Once released, a return and a second vanish release nothing again.
    backend->add_input("in A");
    ASSERT_TRUE(wait_for_line(back("input", "in A")));
    backend->clear_sent();
    backend->remove_input("in A");
    std::this_thread::sleep_for(kLook);
    EXPECT_EQ(backend->sent_count("out 1"), 0u);
}

TEST_F(ReconnectTest, NothingIsReopenedAfterStop) {
    ASSERT_TRUE(engine->start({"in A", "in C"}, {"out 1"}));
    engine->stop();
    EXPECT_TRUE(engine->missing_inputs().empty());
    backend->add_input("in C");
    std::this_thread::sleep_for(kLook);
    EXPECT_EQ(backend->open_input_count(), 0u);
    EXPECT_EQ(backend->open_output_count(), 0u);
    EXPECT_FALSE(has_line(back("input", "in C")));
}

}  // namespace
}  // namespace ondrel::test

namespace ondrel::test {
namespace {

// The window learns of every change of the missing lists from a call of its
// own, in order with the lines, not from the lines themselves.
TEST_F(ReconnectTest, EveryChangeOfTheMissingPortsIsAnnounced) {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> seen;
    std::size_t lines_before_last = 0;
    engine->set_ports_callback([&] {
        std::lock_guard lock(mutex);
        seen.emplace_back(engine->missing_inputs(), engine->missing_outputs());
        lines_before_last = log.lines().size();
    });
    const auto announced = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    using Lists = std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>;
    const std::vector<std::string> none;

    // Both outputs selected: "out 2" is taken, so "out 1" can come back
    // only under its own name.
    ASSERT_TRUE(engine->start({"in A", "in X"}, {"out 1", "out 2"}));
    // Started with "in X" absent: one call, after the start's lines began.
    EXPECT_EQ(announced(), (Lists{{{"in X"}, none}}));

    backend->remove_output("out 1");
    ASSERT_TRUE(wait_for_line(gone("output", "out 1")));
    ASSERT_TRUE(wait_until([&] { return announced().size() == 2; }, kLook));
    EXPECT_EQ(announced().back(), (std::pair{std::vector<std::string>{"in X"},
                                             std::vector<std::string>{"out 1"}}));

    backend->add_output("out 1");
    ASSERT_TRUE(wait_for_line(back("output", "out 1")));
    ASSERT_TRUE(wait_until([&] { return announced().size() == 3; }, kLook));
    EXPECT_EQ(announced().back(), (std::pair{std::vector<std::string>{"in X"}, none}));
    {
        // Called before the line that tells of the change was handed out.
        std::lock_guard lock(mutex);
        EXPECT_LT(lines_before_last, log.lines().size());
    }

    // A look that changes nothing announces nothing; a stop empties both.
    std::this_thread::sleep_for(kLook);
    EXPECT_EQ(announced().size(), 3u);
    engine->stop();
    EXPECT_EQ(announced().size(), 4u);
    EXPECT_EQ(announced().back(), (std::pair{none, none}));
}

}  // namespace
}  // namespace ondrel::test
