// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' back-end: failures on demand and the record of operations that
// the engine and window tests lean on.
#include "support/test_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

TEST(TestBackend, ListsOpensByExactNameAndRecordsEvents) {
    TestBackend backend({"in A"}, {"out 1"});
    backend.add_input("in B");
    EXPECT_EQ(backend.input_names(), (std::vector<std::string>{"in A", "in B"}));
    // "in" begins both listed names but equals neither, so the open must fail. The attempt is
    // still recorded, as the first event.
    EXPECT_THROW(backend.open_input("in"), MidiError);
    auto in = backend.open_input("in B");
    auto out = backend.open_output("out 1");
    EXPECT_EQ(in->name(), "in B");
    out->send(MidiMessage::control_change(1, 2, 3));
    out->close();
    out->close();  // idempotent: one event
    in->close();
    const auto events = backend.events();
    // Six events: the failed open, two opens, one send and two closes. Listing the names adds
    // none, and the check is fatal because the lines below index into the list.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_FALSE(events[0].ok);
    EXPECT_EQ(events[1].kind, PortEventKind::OpenInput);
    EXPECT_EQ(events[2].kind, PortEventKind::OpenOutput);
    EXPECT_EQ(events[3].kind, PortEventKind::Send);
    EXPECT_EQ(events[3].message, MidiMessage::control_change(1, 2, 3));
    EXPECT_EQ(events[4].kind, PortEventKind::CloseOutput);
    EXPECT_EQ(events[5].kind, PortEventKind::CloseInput);
    // What was sent stays readable under the port's name after the port is closed.
    EXPECT_EQ(backend.sent("out 1"),
              (std::vector<MidiMessage>{MidiMessage::control_change(1, 2, 3)}));
    EXPECT_THROW(out->send(MidiMessage::control_change(1, 2, 3)), MidiError);
}

TEST(TestBackend, FailuresOnDemand) {
    TestBackend backend({"in"}, {"out"});
    backend.fail_open_input("in", "busy");
    try {
        backend.open_input("in");
        FAIL() << "no throw";
    } catch (const MidiError& e) {
        EXPECT_STREQ(e.what(), "busy");
    }
    backend.fail_open_input("in", "odd", FailWith::OtherError);
    // The inner catch tells the two kinds apart: a MidiError is reported there, so only another
    // runtime_error reaches the outer check.
    EXPECT_THROW(
        {
            try {
                backend.open_input("in");
            } catch (const MidiError&) {
                FAIL() << "should not be a MidiError";
            }
        },
        std::runtime_error);
    backend.fail_open_input("in", "");
    auto in = backend.open_input("in");
    // The failure is set after the port was opened and must still reach it.
    backend.fail_receive("in", "unplugged");
    EXPECT_THROW(in->receive(), MidiError);

    auto out = backend.open_output("out");
    backend.fail_send("out", "full");
    EXPECT_THROW(out->send(MidiMessage{}), MidiError);
    // A send that throws does not count as sent, so the wait below sees only the one that follows.
    EXPECT_EQ(backend.sent_count("out"), 0u);
    backend.fail_send("out", "");
    // The same port sends again once the failure is lifted, without being opened anew.
    out->send(MidiMessage{});
    EXPECT_TRUE(backend.wait_for("out", 1, 1s));
    backend.fail_close_output("out", "stuck");
    EXPECT_THROW(out->close(), MidiError);
    // A close that throws still closes the port; otherwise it would count as open for good.
    EXPECT_EQ(backend.open_output_count(), 0u);
}

TEST(TestBackend, FailedReceiveWakesAWaitingReaderAndSparesLaterPorts) {
    TestBackend backend({"in"}, {});
    auto in = backend.open_input("in");
    std::string error;
    std::thread reader([&] {
        try {
            in->receive();
        } catch (const MidiError& e) {
            error = e.what();
        }
    });
    // The failure may be set only once the reader is blocked in receive(). Set earlier, it would
    // make receive() throw at once and the wake-up would go untested.
    ASSERT_TRUE(backend.wait_for_readers("in", 1, 5s));
    backend.fail_receive("in", "unplugged");
    reader.join();
    // The text is read after the join, so the two threads never touch the string at the same time.
    EXPECT_EQ(error, "unplugged");
    EXPECT_THROW(in->receive(), MidiError);  // and every later one
    auto later = backend.open_input("in");
    // Both open ports are counted, the failed one too, but only the later one can read the
    // message.
    EXPECT_EQ(backend.push("in", MidiMessage::note_on(0, 1, 1)), 2u);
    EXPECT_EQ(later->receive().message, MidiMessage::note_on(0, 1, 1));
    in->close();
    EXPECT_TRUE(in->receive().closed());  // closed wins over failed
}

TEST(TestBackend, ListingFailsUntilCleared) {
    TestBackend backend({"in"}, {"out"});
    backend.fail_listing("no server");
    try {
        backend.output_names();
        FAIL() << "no throw";
    } catch (const MidiError& e) {
        EXPECT_STREQ(e.what(), "no server");
    }
    // The failure covers both directions and is not used up by the first call that throws.
    EXPECT_THROW(backend.input_names(), MidiError);
    backend.fail_listing("");
    EXPECT_EQ(backend.input_names(), (std::vector<std::string>{"in"}));
    EXPECT_TRUE(backend.events().empty());  // listing is no port operation
}

TEST(TestBackend, RecordsFailuresWithTheirText) {
    TestBackend backend({"in"}, {"out"});
    backend.fail_open_output("out", "busy");
    EXPECT_THROW(backend.open_output("out"), MidiError);
    // An open that failed leaves no port behind in the count.
    EXPECT_EQ(backend.open_output_count(), 0u);
    backend.fail_open_output("out", "");
    auto out = backend.open_output("out");
    backend.fail_send("out", "full");
    EXPECT_THROW(out->send(MidiMessage::note_on(0, 1, 1)), MidiError);
    auto in = backend.open_input("in");
    backend.fail_close_input("in", "stuck");
    EXPECT_THROW(in->close(), MidiError);
    EXPECT_NO_THROW(in->close());  // closed already: no second operation
    EXPECT_EQ(backend.open_input_count(), 0u);

    const auto events = backend.events();
    // Five events: the failed open, the open that worked, the failed send, the input's open and
    // its failed close. The second close adds none.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, PortEventKind::OpenOutput);
    EXPECT_FALSE(events[0].ok);
    EXPECT_EQ(events[0].error, "busy");
    EXPECT_TRUE(events[1].ok);
    EXPECT_EQ(events[2].kind, PortEventKind::Send);
    EXPECT_FALSE(events[2].ok);
    EXPECT_EQ(events[2].error, "full");
    EXPECT_EQ(events[2].message, MidiMessage::note_on(0, 1, 1));
    EXPECT_EQ(events[3].kind, PortEventKind::OpenInput);
    EXPECT_EQ(events[4].kind, PortEventKind::CloseInput);
    EXPECT_FALSE(events[4].ok);
    EXPECT_EQ(events[4].error, "stuck");
    // The failed send is in the record with its message, yet not among the messages sent.
    EXPECT_TRUE(backend.sent("out").empty());
}

TEST(TestBackend, SendsAreLeftOutOfTheRecordWhileRecordingIsOff) {
    TestBackend backend({}, {"out"});
    auto out = backend.open_output("out");
    backend.set_recording(false);
    out->send(MidiMessage::note_on(0, 1, 1));
    backend.fail_send("out", "full");
    EXPECT_THROW(out->send(MidiMessage::note_on(0, 1, 1)), MidiError);
    backend.set_recording(true);
    out->close();
    const auto events = backend.events();
    // Only the open and the close remain: with recording off, neither the send that worked nor the
    // one that failed is recorded.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, PortEventKind::OpenOutput);
    EXPECT_EQ(events[1].kind, PortEventKind::CloseOutput);
    // The count of sent messages does not depend on recording, so the one good send is still
    // there.
    EXPECT_EQ(backend.sent_count("out"), 1u);
}

TEST(TestBackend, RecordShowsASendOnceSentDoes) {
    TestBackend backend({}, {"out"});
    auto out = backend.open_output("out");
    // This drops the event of the open, so from here on the number of events can be compared with
    // the number of sends.
    backend.clear_events();
    std::thread sender([&] {
        for (int i = 0; i < 200; ++i) {
            out->send(MidiMessage::control_change(0, 1, i % 128));
        }
    });
    for (std::size_t seen = 0; seen < 200;) {
        // The count is read before the events. The sender may add events between the two reads,
        // which only raises the second number; read the other way round, the check could fail with
        // nothing wrong.
        seen = backend.sent_count("out");
        EXPECT_GE(backend.events().size(), seen);
    }
    sender.join();
    // The sender has finished, so all 200 events must be there without waiting; the next line
    // shows that a wait for one more runs out.
    EXPECT_TRUE(backend.wait_for_events(200, 0ms));
    EXPECT_FALSE(backend.wait_for_events(201, 10ms));
}

TEST(TestBackend, PortsOutlivingTheBackendStillFail) {
    auto backend =
        std::make_shared<TestBackend>(std::vector<std::string>{}, std::vector<std::string>{"out"});
    auto out = backend->open_output("out");
    backend->fail_close_output("out", "stuck");
    // The test gives up its handle while the port is still open, so the failure set above must be
    // within the port's reach without it.
    backend.reset();
    EXPECT_THROW(out->close(), MidiError);
}

}  // namespace
}  // namespace ondrel::test
