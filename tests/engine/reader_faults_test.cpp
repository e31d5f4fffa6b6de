// SPDX-License-Identifier: GPL-3.0-or-later
// What an input's reader does when something goes wrong on the way, over
// in-memory ports: bytes that form no message, a send that fails, a
// message an output cannot carry, a port that fails. Only the last ends the
// reader; the others are reported in warning lines and the reader reads on.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ondrel::test {
namespace {

class ReaderFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<TestBackend>(std::vector<std::string>{"in A", "in B"},
                                                std::vector<std::string>{"out 1", "out 2"});
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
    }

    void start(const std::vector<std::string>& outputs) {
        ASSERT_TRUE(engine->start({"in A", "in B"}, outputs));
        log.clear();
    }

    std::size_t count_starting(const std::string& prefix) const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0;
        }));
    }

    std::shared_ptr<TestBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
};

// A live input must not go dead because one message could not be sent: the
// failed send is reported, naming the output, and the reader goes on.
TEST_F(ReaderFaultsTest, FailedSendDoesNotEndTheReader) {
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 1), Json::array({target(3, 9)}))}));
    start({"out 1"});
    backend->fail_send("out 1", "device gone");
    backend->push("in A", cc(0, 1, 1));
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Warning: Could not send to output 'out 1': device gone",
                               cloned(cc(0, 1, 1), 1)}));
    backend->fail_send("out 1", "");

    backend->push("in A", cc(0, 1, 2));  // A is still read, and translated
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    EXPECT_EQ(backend->sent("out 1"), std::vector<MidiMessage>{cc(3, 9, 2)});
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ(log.lines()[2], cloned(cc(0, 1, 2), 1));
    EXPECT_TRUE(backend->wait_for_readers("in A", 1, kWait));
    EXPECT_EQ(count_starting("Input Error"), 0u);
}

// A port that really fails still ends its reader with "Input Error on ";
// the port stays open and keeps nothing of what arrives from then on.
TEST_F(ReaderFaultsTest, InputWhoseReaderEndedQueuesNothing) {
    engine->set_flags(true, false);
    start({"out 1"});
    backend->fail_receive("in A", "unplugged");
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Input Error on in A: unplugged"});
    for (int i = 0; i < 300'000; ++i) {
        backend->push("in A", cc(0, 1, i % 128));
    }
    backend->push_event("in A", {0xB0, 0x01, 0x02});
    EXPECT_EQ(backend->queued("in A"), 0u);
    EXPECT_EQ(backend->open_inputs("in A"), 1u);
    backend->push("in B", cc(0, 2, 3));
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    EXPECT_EQ(backend->sent("out 1"), std::vector<MidiMessage>{cc(0, 2, 3)});
}

// Bytes that form no message are dropped with a warning line naming the
// input; the reader reads on, and a valid message right after is translated.
// Within a second further drops wait, then get one line with their count.
TEST_F(ReaderFaultsTest, InvalidInputIsReportedOncePerSecondAndTheReaderGoesOn) {
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(2, 8)}))}));
    start({"out 1"});
    backend->push_event("in A", {0xF4});
    backend->push_event("in A", {0x90, 0x3C});
    backend->push_event("in A", {0xF7});
    backend->push_event("in A", {0xB0, 0x07, 0x64});
    ASSERT_TRUE(backend->wait_for("out 1", 1, kWait));
    EXPECT_EQ(backend->sent("out 1"), std::vector<MidiMessage>{cc(2, 8, 100)});
    ASSERT_TRUE(log.wait_for(3, std::chrono::seconds(3)));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Warning: Ignored invalid MIDI data on 'in A': undefined status byte 0xF4",
                  cloned(cc(0, 7, 100), 1),
                  "Warning: Ignored invalid MIDI data on 'in A': end of SysEx (0xF7) without its "
                  "start (and 1 more since the last report)"}));
}

// A message that an output cannot carry is dropped for that output alone,
// with a warning line naming it.
TEST_F(ReaderFaultsTest, MessageAnOutputCannotCarryIsDroppedForThatOutputOnly) {
    engine->set_flags(true, false);
    start({"out 1", "out 2"});
    backend->set_output_limit("out 2", 8);
    const MidiMessage small = bytes({0xF0, 0x01, 0x02, 0xF7});
    const MidiMessage big = bytes({0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7});
    for (const MidiMessage& m : {big, small, cc(0, 7, 1)}) {
        engine->process(m);
    }
    EXPECT_EQ(backend->sent("out 1"), (std::vector<MidiMessage>{big, small, cc(0, 7, 1)}));
    EXPECT_EQ(backend->sent("out 2"), (std::vector<MidiMessage>{small, cc(0, 7, 1)}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Warning: Could not send to output 'out 2': the message of 9 "
                               "bytes is larger than the output can carry (8 bytes)"});
}

}  // namespace
}  // namespace ondrel::test
