// The in-memory back-end itself: the engine and window tests lean on it.
#include "support/memory_ports.h"

#include <gtest/gtest.h>

#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// The failed open of "in" must be recorded as well, so it takes event 0 with ok false, although
// "in" is a prefix of both port names. Two opens, one send and two closes bring the total to six.
TEST(MemoryBackend, ListsOpensByExactNameAndRecordsEvents) {
    MemoryBackend backend({"in A"}, {"out 1"});
    backend.add_input("in B");
    EXPECT_EQ(backend.input_names(), (std::vector<std::string>{"in A", "in B"}));
    EXPECT_THROW(backend.open_input("in"), MidiError);
    auto in = backend.open_input("in B");
    auto out = backend.open_output("out 1");
    EXPECT_EQ(in->name(), "in B");
    out->send(MidiMessage::control_change(1, 2, 3));
    out->close();
    out->close();  // idempotent: one event
    in->close();
    // The events are copied out here, before the send on the closed port at the end, so that last
    // call has no part in the count of six.
    const auto events = backend.events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_FALSE(events[0].ok);
    EXPECT_EQ(events[1].kind, PortEventKind::OpenInput);
    EXPECT_EQ(events[2].kind, PortEventKind::OpenOutput);
    EXPECT_EQ(events[3].kind, PortEventKind::Send);
    EXPECT_EQ(events[3].message, MidiMessage::control_change(1, 2, 3));
    EXPECT_EQ(events[4].kind, PortEventKind::CloseOutput);
    EXPECT_EQ(events[5].kind, PortEventKind::CloseInput);
    EXPECT_EQ(backend.sent("out 1"),
              (std::vector<MidiMessage>{MidiMessage::control_change(1, 2, 3)}));
    EXPECT_THROW(out->send(MidiMessage::control_change(1, 2, 3)), MidiError);
}

TEST(MemoryBackend, CloseWakesAWaitingReceive) {
    MemoryBackend backend({"in"}, {});
    std::shared_ptr<MidiInputPort> in = backend.open_input("in");
    // Starts with a value, so an empty result after the join proves that receive returned nothing
    // and not that the thread never wrote to it.
    std::optional<MidiMessage> got = MidiMessage{};
    std::thread reader([&] { got = in->receive(); });
    // The reader must be blocked in receive before the port closes, or the test would not exercise
    // the wake-up.
    ASSERT_TRUE(backend.wait_for_readers("in", 1, 5s));
    in->close();
    reader.join();
    EXPECT_FALSE(got.has_value());
}

TEST(MemoryBackend, PushReachesAWaitingReceiveInOrder) {
    MemoryBackend backend({"in"}, {});
    auto in = backend.open_input("in");
    std::vector<MidiMessage> got;
    std::thread reader([&] {
        for (int i = 0; i < 100; ++i) {
            got.push_back(*in->receive());
        }
    });
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(backend.push("in", MidiMessage::control_change(0, 1, i)), 1u);
    }
    // The reader thread fills the vector without a lock, so it may be read here only after the
    // join.
    reader.join();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i].value, i);
    }
    // Push returns how many open ports took the message, hence 1 for each push above and 0 for a
    // name that has none.
    EXPECT_EQ(backend.push("nobody", MidiMessage{}), 0u);
}

TEST(MemoryBackend, FailuresOnDemand) {
    MemoryBackend backend({"in"}, {"out"});
    backend.fail_open_input("in", "busy");
    try {
        backend.open_input("in");
        FAIL() << "no throw";
    } catch (const MidiError& e) {
        EXPECT_STREQ(e.what(), "busy");
    }
    backend.fail_open_input("in", "odd", FailWith::OtherError);
    EXPECT_THROW(
        {
            try {
                backend.open_input("in");
            } catch (const MidiError&) {
                FAIL() << "should not be a MidiError";
            }
        },
        std::runtime_error);
    // An empty reason lifts the failure, so the next open succeeds; fail_send works the same way
    // below.
    backend.fail_open_input("in", "");
    auto in = backend.open_input("in");
    backend.fail_receive("in", "unplugged");
    EXPECT_THROW(in->receive(), MidiError);

    auto out = backend.open_output("out");
    backend.fail_send("out", "full");
    EXPECT_THROW(out->send(MidiMessage{}), MidiError);
    EXPECT_EQ(backend.sent_count("out"), 0u);
    backend.fail_send("out", "");
    out->send(MidiMessage{});
    EXPECT_TRUE(backend.wait_for("out", 1, 1s));
    // A close that throws still counts as closed, which the open count of zero shows.
    backend.fail_close_output("out", "stuck");
    EXPECT_THROW(out->close(), MidiError);
    EXPECT_EQ(backend.open_output_count(), 0u);
}

}  // namespace
}  // namespace ondrel::test
