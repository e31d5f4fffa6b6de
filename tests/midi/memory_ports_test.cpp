// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory ports as the library offers them, without the tests' layer of
// failures on demand.
#include "midi/memory/memory_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ondrel {

// Failure messages show the one-line text instead of raw object bytes.
void PrintTo(const MidiMessage& m, std::ostream* os) {
    *os << m.text();
}

namespace {

using namespace std::chrono_literals;

// Names passed to the constructor come first in the lists, and added ones follow in the order they
// were added. A lookup takes the whole name and looks in one direction only: "in" begins both
// input names yet opens neither, and "in A" is refused as an output because it is an input.
TEST(MemoryBackend, ListsAndOpensByExactName) {
    MemoryBackend backend({"in A"}, {"out 1"});
    backend.add_input("in B");
    backend.add_output("out 2");
    EXPECT_EQ(backend.input_names(), (std::vector<std::string>{"in A", "in B"}));
    EXPECT_EQ(backend.output_names(), (std::vector<std::string>{"out 1", "out 2"}));
    try {
        backend.open_input("in");
        FAIL() << "no throw";
    } catch (const MidiError& e) {
        EXPECT_STREQ(e.what(), "no input port named 'in'");
    }
    EXPECT_THROW(backend.open_output("out"), MidiError);
    EXPECT_THROW(backend.open_output("in A"), MidiError);
    auto in = backend.open_input("in B");
    auto out = backend.open_output("out 2");
    EXPECT_EQ(in->name(), "in B");
    EXPECT_EQ(out->name(), "out 2");
    EXPECT_EQ(backend.open_inputs("in B"), 1u);
    EXPECT_EQ(backend.open_outputs("out 2"), 1u);
    EXPECT_EQ(backend.open_input_count(), 1u);
    EXPECT_EQ(backend.open_output_count(), 1u);
}

// Removing a name takes it out of the lists and stops new opens, but a port that is already open
// keeps its connection. The push under the removed name still reports one port reached, and the
// send is still counted under "out".
TEST(MemoryBackend, RemovingANameLeavesItsOpenPortsOpen) {
    MemoryBackend backend({"in"}, {"out"});
    auto in = backend.open_input("in");
    auto out = backend.open_output("out");
    backend.remove_input("in");
    backend.remove_output("out");
    EXPECT_TRUE(backend.input_names().empty());
    EXPECT_TRUE(backend.output_names().empty());
    EXPECT_THROW(backend.open_input("in"), MidiError);
    EXPECT_THROW(backend.open_output("out"), MidiError);
    EXPECT_EQ(backend.push("in", MidiMessage::note_on(0, 60, 1)), 1u);
    EXPECT_EQ(in->receive().message, MidiMessage::note_on(0, 60, 1));
    out->send(MidiMessage::note_on(0, 60, 1));
    EXPECT_EQ(backend.sent_count("out"), 1u);
}

TEST(MemoryBackend, CloseWakesAWaitingReceive) {
    MemoryBackend backend({"in"}, {});
    std::shared_ptr<MidiInputPort> in = backend.open_input("in");
    // It starts out holding a message, so the closed receipt checked at the end has to come from
    // the reader's assignment.
    Receipt got{MidiMessage{}, std::nullopt};
    std::thread reader([&] { got = in->receive(); });
    // Close only once the reader is inside receive(). Without this wait the close could come
    // first, and the test would show a receive on a closed port instead of the waking of a waiting
    // one.
    ASSERT_TRUE(backend.wait_for_readers("in", 1, 5s));
    in->close();
    reader.join();
    EXPECT_TRUE(got.closed());
}

// The reader starts before the pushes, so a receive may find the queue empty or already filled.
// The order has to hold either way, and the values 0 to 99 fit in a 7-bit data byte, so each one
// comes back unmasked.
TEST(MemoryBackend, PushReachesAWaitingReceiveInOrder) {
    MemoryBackend backend({"in"}, {});
    auto in = backend.open_input("in");
    std::vector<MidiMessage> got;
    std::thread reader([&] {
        for (int i = 0; i < 100; ++i) {
            // Dereferencing the message relies on the port staying open and on whole messages
            // being pushed; a closed or dropped receipt carries none. The vector needs no lock
            // because the main thread reads it after join().
            got.push_back(*in->receive().message);
        }
    });
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(backend.push("in", MidiMessage::control_change(0, 1, i)), 1u);
    }
    reader.join();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i].value, i);
    }
    // The return value is the number of ports reached, so a name that nobody has open gives 0 and
    // no exception.
    EXPECT_EQ(backend.push("nobody", MidiMessage{}), 0u);
}

// Bytes of an event that form no message come back from receive() as the
// reason they were dropped, never as an exception, and the port reads on.
TEST(MemoryBackend, ReceiveHandsBackWhyBytesFormedNoMessage) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{0xF4}, "undefined status byte 0xF4"},
        {{0x3C}, "data byte 0x3C without a status byte"},
        {{0xF7}, "end of SysEx (0xF7) without its start"},
        {{0x90, 0x3C, 0xB0, 0x07, 0x64}, "incomplete note_on (0x90): 1 of 2 data bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        MemoryBackend backend({"in"}, {});
        auto in = backend.open_input("in");
        // push_event takes raw bytes that may be broken or hold more than one message, unlike
        // push_bytes, which throws on bytes that are not one whole message.
        backend.push_event("in", c.bytes);
        // A good message is queued behind the bad bytes to show that a drop does not end the
        // stream.
        backend.push("in", MidiMessage::note_on(0, 1, 1));
        Receipt first = in->receive();
        ASSERT_TRUE(first.dropped.has_value());
        EXPECT_FALSE(first.message.has_value());
        EXPECT_FALSE(first.closed());
        EXPECT_EQ(first.dropped->text(), c.reason);
        // Only the five-byte case gets here. 0x90 0x3C is cut short by the status byte 0xB0 and
        // dropped, then B0 07 64 is read as control 7 with value 100.
        if (c.bytes.size() > 3) {
            // The message after the cut one, from the same event.
            EXPECT_EQ(in->receive().message, MidiMessage::control_change(0, 7, 100));
        }
        Receipt next = in->receive();
        EXPECT_EQ(next.message, MidiMessage::note_on(0, 1, 1));
        EXPECT_FALSE(next.dropped.has_value());
    }
}

TEST(MemoryBackend, PushReachesEveryOpenPortOfTheName) {
    MemoryBackend backend({"in"}, {});
    auto first = backend.open_input("in");
    auto second = backend.open_input("in");
    // Each open port gets its own copy, so the receive on the first does not use up the message of
    // the second. 0x91 is a Note On on channel 1, counting channels from 0.
    EXPECT_EQ(backend.push_bytes("in", {0x91, 64, 100}), 2u);
    EXPECT_EQ(first->receive().message, MidiMessage::note_on(1, 64, 100));
    EXPECT_EQ(second->receive().message, MidiMessage::note_on(1, 64, 100));
    EXPECT_THROW(backend.push_bytes("in", {0x91, 64}), std::invalid_argument);
    first->close();
    // The closed port no longer counts, which leaves one of the two.
    EXPECT_EQ(backend.push("in", MidiMessage::note_off(1, 64, 0)), 1u);
}

// The push runs on the main thread and the receive on another, so the recorded thread id tells
// which of the two calls runs the hook. The captured variables are written on the reader and read
// only after join(), so they need no lock.
TEST(MemoryBackend, ReceiveHookSeesEachMessageOnTheReceivingThread) {
    MemoryBackend backend({"in"}, {});
    auto in = backend.open_input("in");
    std::vector<std::string> seen;
    std::thread::id hook_thread;
    backend.set_receive_hook([&](const std::string& port, const MidiMessage& message) {
        seen.push_back(port + " " + message.text());
        hook_thread = std::this_thread::get_id();
    });
    backend.push("in", MidiMessage::control_change(2, 7, 99));
    std::thread reader(
        [&] { EXPECT_EQ(in->receive().message, MidiMessage::control_change(2, 7, 99)); });
    // The id has to be read before join(), since a joined std::thread reports the id of no thread.
    const std::thread::id reader_id = reader.get_id();
    reader.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "in " + MidiMessage::control_change(2, 7, 99).text());
    EXPECT_EQ(hook_thread, reader_id);
}

TEST(MemoryBackend, SentIsKeptPerNameAcrossOpensUntilCleared) {
    MemoryBackend backend({}, {"out", "other"});
    auto first = backend.open_output("out");
    first->send(MidiMessage::control_change(0, 1, 1));
    first->close();
    // A send on a closed port throws and leaves no trace: value 2 is missing from the list checked
    // below.
    EXPECT_THROW(first->send(MidiMessage::control_change(0, 1, 2)), MidiError);
    auto second = backend.open_output("out");
    second->send(MidiMessage::control_change(0, 1, 3));
    EXPECT_EQ(backend.sent("out"),
              (std::vector<MidiMessage>{MidiMessage::control_change(0, 1, 1),
                                        MidiMessage::control_change(0, 1, 3)}));
    EXPECT_EQ(backend.sent_count("out"), 2u);
    EXPECT_EQ(backend.sent_times("out").size(), 2u);
    EXPECT_LE(backend.sent_times("out")[0], backend.sent_times("out")[1]);
    EXPECT_TRUE(backend.sent("other").empty());
    // Two sends are already there, so a wait of zero length succeeds. Asking for a third runs into
    // the timeout and returns false.
    EXPECT_TRUE(backend.wait_for("out", 2, 0ms));
    EXPECT_FALSE(backend.wait_for("out", 3, 10ms));
    backend.clear_sent();
    EXPECT_TRUE(backend.sent("out").empty());
    EXPECT_EQ(backend.sent_count("out"), 0u);
}

TEST(MemoryBackend, WaitForWakesOnASendFromAnotherThread) {
    MemoryBackend backend({}, {"out"});
    auto out = backend.open_output("out");
    std::thread sender([&] {
        // The pause makes it likely that wait_for is already waiting when the send comes. The
        // result is the same if it is not, and the 5 s are only an upper bound.
        std::this_thread::sleep_for(20ms);
        out->send(MidiMessage::note_on(0, 1, 1));
    });
    EXPECT_TRUE(backend.wait_for("out", 1, 5s));
    sender.join();
}

TEST(MemoryBackend, WithoutRecordingSendsAreOnlyCounted) {
    MemoryBackend backend({}, {"out"});
    backend.set_recording(false);
    auto out = backend.open_output("out");
    out->send(MidiMessage::note_on(0, 1, 1));
    out->send(MidiMessage::note_on(0, 2, 1));
    EXPECT_EQ(backend.sent_count("out"), 2u);
    EXPECT_TRUE(backend.sent("out").empty());
    EXPECT_TRUE(backend.sent_times("out").empty());
    // Switching recording on does not bring back earlier sends: the count goes on to 3 while the
    // list holds just the third message.
    backend.set_recording(true);
    out->send(MidiMessage::note_on(0, 3, 1));
    EXPECT_EQ(backend.sent_count("out"), 3u);
    EXPECT_EQ(backend.sent("out"), (std::vector<MidiMessage>{MidiMessage::note_on(0, 3, 1)}));
}

TEST(MemoryBackend, SendHookRunsBeforeTheSendIsRecordedAndCanRefuseIt) {
    MemoryBackend backend({}, {"out"});
    auto out = backend.open_output("out");
    std::vector<std::size_t> counts_seen;
    backend.set_send_hook([&](const std::string& port, const MidiMessage& message) {
        EXPECT_EQ(port, "out");
        // The hook calls back into the backend, so it must run where sent_count can be called
        // without deadlock. It sees 0 before the first send, 1 before the refused one and 1 again
        // before the third, because a refused send is not counted.
        counts_seen.push_back(backend.sent_count(port));
        if (message.value == 0) {
            throw std::logic_error("zero");
        }
    });
    out->send(MidiMessage::control_change(0, 1, 5));
    EXPECT_THROW(out->send(MidiMessage::control_change(0, 1, 0)), std::logic_error);
    out->send(MidiMessage::control_change(0, 1, 6));
    EXPECT_EQ(counts_seen, (std::vector<std::size_t>{0, 1, 1}));
    EXPECT_EQ(backend.sent("out"),
              (std::vector<MidiMessage>{MidiMessage::control_change(0, 1, 5),
                                        MidiMessage::control_change(0, 1, 6)}));
}

TEST(MemoryBackend, ClosingIsIdempotentAndCounted) {
    MemoryBackend backend({"in"}, {"out"});
    auto in = backend.open_input("in");
    auto out = backend.open_output("out");
    in->close();
    // A second close must not lower the open count again.
    in->close();
    out->close();
    out->close();
    EXPECT_EQ(backend.open_input_count(), 0u);
    EXPECT_EQ(backend.open_output_count(), 0u);
    // Receiving on a closed port returns a closed receipt at once instead of waiting.
    EXPECT_TRUE(in->receive().closed());
    {
        auto dropped = backend.open_input("in");
        EXPECT_EQ(backend.open_inputs("in"), 1u);
    }
    EXPECT_EQ(backend.open_inputs("in"), 0u);  // the destructor closes
}

TEST(MemoryBackend, PortsOutliveTheBackend) {
    auto backend = std::make_unique<MemoryBackend>(std::vector<std::string>{"in"},
                                                   std::vector<std::string>{"out"});
    auto in = backend->open_input("in");
    auto out = backend->open_output("out");
    backend->push("in", MidiMessage::note_on(0, 1, 1));
    backend.reset();
    // The message queued before the backend went away is still delivered, so the port cannot
    // depend on the backend object for its queue.
    EXPECT_EQ(in->receive().message, MidiMessage::note_on(0, 1, 1));
    EXPECT_NO_THROW(out->send(MidiMessage::note_on(0, 1, 1)));
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        EXPECT_TRUE(in->receive().closed());
        woke = true;
    });
    // Gives the reader time to reach receive(). Losing the backend must not look like a close: the
    // receive keeps waiting until the port itself is closed.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke.load());
    in->close();
    reader.join();
    EXPECT_TRUE(woke.load());
    out->close();
}

}  // namespace
}  // namespace ondrel
