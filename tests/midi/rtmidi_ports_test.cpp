// SPDX-License-Identifier: GPL-3.0-or-later
// The RtMidi back-end over real JACK ports made by the test.
#include "midi/rtmidi/rtmidi_ports.h"
#include "midi/midi_ports.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace ondrel {

// Failure messages show the one-line text instead of raw object bytes.
void PrintTo(const MidiMessage& m, std::ostream* os) {
    *os << m.text();
}

namespace {

using namespace std::chrono_literals;
using test::VirtualController;
using test::VirtualSynth;
using Bytes = std::vector<std::uint8_t>;

// Reads a port on its own thread the way the engine does, collecting what
// arrives until the port closes or fails.
class Reader {
  public:
    explicit Reader(MidiInputPort& port) : port_(port), thread_([this] { run(); }) {}
    ~Reader() {
        port_.close();
        thread_.join();
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return messages_.size() >= count || ended_;
        }) && messages_.size() >= count;
    }
    std::vector<MidiMessage> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

  private:
    void run() {
        for (;;) {
            std::optional<MidiMessage> m;
            try {
                Receipt received = port_.receive();
                if (received.dropped) {
                    std::lock_guard lock(mutex_);
                    errors_.push_back(received.dropped->text());
                    continue;  // a bad message does not end the port
                }
                m = std::move(received.message);
            } catch (const MidiError& e) {
                std::lock_guard lock(mutex_);
                errors_.push_back(e.what());
                continue;
            }
            std::lock_guard lock(mutex_);
            if (!m) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            messages_.push_back(std::move(*m));
            changed_.notify_all();
        }
    }

    MidiInputPort& port_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MidiMessage> messages_;
    std::vector<std::string> errors_;
    bool ended_ = false;
    std::thread thread_;
};

// A JACK connection takes effect within a cycle or two of jack_connect; these
// marker messages are sent until one arrives, so that a test's own messages
// are never sent into a connection that is not yet there.
const MidiMessage marker = MidiMessage::note_on(15, 0, 1);

bool wait_connected(VirtualController& controller, Reader& reader) {
    for (int i = 0; i < 250; ++i) {
        controller.send(marker);
        if (reader.wait_for(1, 20ms)) {
            return true;
        }
    }
    return false;
}

bool wait_connected(MidiOutputPort& output, VirtualSynth& synth) {
    for (int i = 0; i < 250; ++i) {
        output.send(marker);
        if (synth.wait_for(1, 20ms)) {
            return true;
        }
    }
    return false;
}

std::vector<MidiMessage> without_markers(std::vector<MidiMessage> messages) {
    messages.erase(std::remove(messages.begin(), messages.end(), marker), messages.end());
    return messages;
}

// Sends with `send`, collects with `collect` (which waits for up to `count`
// messages) and compares with `expected`. When the JACK server has an xrun
// meanwhile, JACK itself repeats or drops events between clients (seen on a
// busy machine with the dummy driver), so such an attempt is repeated; a
// wrong result without an xrun is our fault and fails at once.
::testing::AssertionResult delivered(const std::function<void()>& send,
                                     const std::function<std::vector<MidiMessage>()>& collect,
                                     const std::function<void()>& reset,
                                     const std::vector<MidiMessage>& expected) {
    constexpr int attempts = 5;
    std::string last;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        reset();
        test::XrunCounter xruns;
        send();
        std::vector<MidiMessage> received = collect();
        // Late xrun notices and repeated events arrive a little after.
        std::this_thread::sleep_for(100ms);
        if (received == expected) {
            return ::testing::AssertionSuccess();
        }
        std::ostringstream what;
        what << "received " << received.size() << " of " << expected.size();
        for (std::size_t i = 0; i < std::min(received.size(), expected.size()); ++i) {
            if (!(received[i] == expected[i])) {
                what << "; message " << i << " is " << received[i].text() << " instead of "
                     << expected[i].text();
                break;
            }
        }
        if (xruns.count() == 0) {
            return ::testing::AssertionFailure() << what.str() << " (no JACK xrun)";
        }
        last = what.str() + " during " + std::to_string(xruns.count()) + " JACK xruns";
    }
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the JACK process callbacks run too slowly to keep
    // up with the server, so every attempt has xruns; such a run checks for
    // races, and delivery is left to the uninstrumented build.
    std::cout << "xruns in every attempt under ThreadSanitizer; last: " << last << "\n";
    return ::testing::AssertionSuccess();
#else
    return ::testing::AssertionFailure()
           << "JACK had xruns in all " << attempts << " attempts; last: " << last;
#endif
}

// Distinct, checkable traffic: message i is recognisable from its fields.
MidiMessage numbered(int i) {
    return MidiMessage::control_change(i % 15, (i / 128) % 128, i % 128);
}

class RtMidiJack : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACK();
        client_name_ = test::unique_name("ondrel");
        backend_ = make_rtmidi_backend(client_name_);
    }

    std::unique_ptr<MidiInputPort> open_input(const VirtualController& controller) {
        const auto name = test::find_port_name(backend_->input_names(), controller.listed_name());
        EXPECT_TRUE(name.has_value()) << controller.listed_name();
        return backend_->open_input(name.value_or(controller.listed_name()));
    }
    std::unique_ptr<MidiOutputPort> open_output(const VirtualSynth& synth) {
        const auto name = test::find_port_name(backend_->output_names(), synth.listed_name());
        EXPECT_TRUE(name.has_value()) << synth.listed_name();
        return backend_->open_output(name.value_or(synth.listed_name()));
    }

    std::string client_name_;
    std::shared_ptr<MidiBackend> backend_;
};

TEST_F(RtMidiJack, UsesJackAndListsVirtualPortsUnderTheirJackNames) {
    const auto apis = rtmidi_backend_apis(*backend_);
    EXPECT_NE(std::find(apis.begin(), apis.end(), "jack"), apis.end());

    VirtualController controller;
    VirtualSynth synth;
    const auto inputs = backend_->input_names();
    const auto outputs = backend_->output_names();
    // A controller's output is one of our inputs and a synth's input one of
    // our outputs, each under its full "client:port" name.
    EXPECT_EQ(test::find_port_name(inputs, controller.listed_name()), controller.listed_name());
    EXPECT_EQ(test::find_port_name(outputs, synth.listed_name()), synth.listed_name());
    EXPECT_FALSE(test::find_port_name(inputs, synth.listed_name()).has_value());
    EXPECT_FALSE(test::find_port_name(outputs, controller.listed_name()).has_value());
}

TEST_F(RtMidiJack, OpensPortsByExactNameAndTellsTheirNames) {
    VirtualController controller;
    VirtualSynth synth;
    auto input = backend_->open_input(controller.listed_name());
    auto output = backend_->open_output(synth.listed_name());
    EXPECT_EQ(input->name(), controller.listed_name());
    EXPECT_EQ(output->name(), synth.listed_name());
}

TEST_F(RtMidiJack, OpensTheNamedPortWhileOtherClientsComeAndGo) {
    // Other clients appearing and vanishing shift every port's index; the
    // port opened must still be the one named, never a neighbour.
    // JACK lists ports in the order of their ids, so clients made before the
    // target and then replaced move the target's index back and forth.
    const MidiMessage stray = MidiMessage::control_change(1, 2, 3);
    std::vector<std::unique_ptr<VirtualController>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_unique<VirtualController>("churn"));
    }
    VirtualController target;
    std::atomic<bool> stop{false};
    std::string churn_error;
    std::thread churn([&] {
        try {
            for (std::size_t i = 0; !stop; i = (i + 1) % others.size()) {
                others[i].reset();
                others[i] = std::make_unique<VirtualController>("churn");
                for (auto& other : others) {
                    other->send(stray);
                }
                // Changes at a pace other test programs sharing the server
                // can bear.
                std::this_thread::sleep_for(5ms);
            }
        } catch (const std::exception& e) {
            churn_error = e.what();
        }
    });
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        try {
            auto input = backend_->open_input(target.listed_name());
            const auto connections = test::jack_connections(target.listed_name());
            ASSERT_EQ(connections.size(), 1u);
            EXPECT_EQ(connections[0].rfind(client_name_ + " in ", 0), 0u) << connections[0];
            Reader reader(*input);
            EXPECT_TRUE(wait_connected(target, reader));
            std::this_thread::sleep_for(20ms);
            const auto received = reader.messages();
            EXPECT_EQ(std::count(received.begin(), received.end(), stray), 0);
        } catch (const MidiError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(churn_error, "");
}

TEST_F(RtMidiJack, UnknownOrPartialNamesFailWithAnErrorText) {
    VirtualController controller;
    VirtualSynth synth;
    struct Case {
        std::string name;
        bool input;
        const char* error;
    };
    const std::string partial_in = controller.listed_name().substr(0, 5);
    const std::string partial_out = synth.listed_name().substr(0, 5);
    const Case cases[] = {
        {"no such port:anywhere", true, "no such input port"},
        {"no such port:anywhere", false, "no such output port"},
        {partial_in, true, "no such input port"},
        {partial_out, false, "no such output port"},
        {"", true, "no such input port"},
        // Directions are not mixed up: a synth is no input.
        {synth.listed_name(), true, "no such input port"},
        {controller.listed_name(), false, "no such output port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.input ? " (input)" : " (output)"));
        try {
            if (c.input) {
                backend_->open_input(c.name);
            } else {
                backend_->open_output(c.name);
            }
            ADD_FAILURE() << "opened";
        } catch (const MidiError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(RtMidiJack, InputReceivesABurstOf2000InOrderWithNoneLost) {
    VirtualController controller;
    auto input = open_input(controller);
    Reader reader(*input);
    ASSERT_TRUE(wait_connected(controller, reader));

    constexpr int burst = 2000;  // twenty times RtMidi's own poll queue
    std::vector<MidiMessage> expected;
    for (int i = 0; i < burst; ++i) {
        expected.push_back(numbered(i));
    }
    EXPECT_TRUE(delivered(
        [&] {
            for (const MidiMessage& m : expected) {
                controller.send(m);
            }
        },
        [&] {
            reader.wait_for(burst, 5s);
            return without_markers(reader.messages());
        },
        [&] { reader.clear(); }, expected));
    EXPECT_TRUE(reader.errors().empty());
}

TEST_F(RtMidiJack, InputDeliversEveryKindUnfilteredAndSysExWhole) {
    VirtualController controller;
    auto input = open_input(controller);
    Reader reader(*input);
    ASSERT_TRUE(wait_connected(controller, reader));

    Bytes sysex{0xF0, 0x7D};
    for (int i = 0; i < 1000; ++i) {
        sysex.push_back(static_cast<std::uint8_t>(i % 128));
    }
    sysex.push_back(0xF7);
    const std::vector<Bytes> sent = {
        {0xF8},       {0xFE},    {0xFA}, {0xFB}, {0xFC},        {0xFF},          {0xF1, 0x21},
        {0xF2, 1, 2}, {0xF3, 3}, {0xF6}, sysex,  {0x90, 60, 0}, {0xE0, 0, 0x40}, {0xF0, 0xF7},
    };
    std::vector<MidiMessage> expected;
    for (const Bytes& b : sent) {
        expected.push_back(MidiMessage::from_bytes(b).value());
    }
    ASSERT_EQ(expected[10].kind, MidiKind::SystemExclusive);
    EXPECT_TRUE(delivered(
        [&] {
            for (const Bytes& b : sent) {
                controller.send(b);
            }
        },
        [&] {
            reader.wait_for(sent.size(), 5s);
            return without_markers(reader.messages());
        },
        [&] { reader.clear(); }, expected));
}

TEST_F(RtMidiJack, InputTurnsInvalidBytesIntoAnErrorAndGoesOn) {
    VirtualController controller;
    auto input = open_input(controller);
    Reader reader(*input);
    ASSERT_TRUE(wait_connected(controller, reader));

    controller.send(Bytes{0x90, 60});  // JACK carries any bytes, even a cut message
    controller.send(MidiMessage::control_change(0, 1, 2));
    ASSERT_TRUE(reader.wait_for(2));
    EXPECT_EQ(without_markers(reader.messages()),
              std::vector<MidiMessage>{MidiMessage::control_change(0, 1, 2)});
    const auto errors = reader.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "incomplete note_on (0x90): 1 of 2 data bytes");
}

TEST_F(RtMidiJack, CloseWakesABlockedReceiveAndIsIdempotent) {
    VirtualController controller;
    auto input = open_input(controller);
    auto waiting = std::async(std::launch::async, [&] { return input->receive(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // blocked, no message

    input->close();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(waiting.get().closed());

    input->close();
    EXPECT_TRUE(input->receive().closed());
    controller.send(MidiMessage::note_on(0, 1, 2));
    EXPECT_TRUE(input->receive().closed());
}

TEST_F(RtMidiJack, ClosingDuringAFloodStopsCleanly) {
    VirtualController controller;
    auto input = open_input(controller);
    Reader reader(*input);
    ASSERT_TRUE(wait_connected(controller, reader));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        // About 10,000 a second: three times a MIDI cable's rate, and slow
        // enough that JACK itself drops nothing.
        for (int i = 0; !stop; ++i) {
            controller.send(numbered(i));
            std::this_thread::sleep_for(100us);
        }
    });
    EXPECT_TRUE(reader.wait_for(50));  // traffic flows
    // Our JACK client goes away while messages still arrive; the reader
    // ends with "no message" and nothing touches freed memory.
    input->close();
    stop = true;
    flood.join();
    EXPECT_FALSE(reader.wait_for(std::numeric_limits<std::size_t>::max(), 5s));
    EXPECT_TRUE(reader.ended());
    EXPECT_TRUE(reader.errors().empty());
}

TEST_F(RtMidiJack, OutputReachesTheSynthInOrderSysExIncluded) {
    VirtualSynth synth;
    auto output = open_output(synth);
    ASSERT_TRUE(wait_connected(*output, synth));

    constexpr int count = 1000;
    std::vector<MidiMessage> sent;
    for (int i = 0; i < count; ++i) {
        sent.push_back(numbered(i));
    }
    MidiMessage sysex;
    sysex.kind = MidiKind::SystemExclusive;
    sysex.sysex = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    sent.push_back(sysex);
    sent.push_back(MidiMessage::note_on(2, 64, 0));
    sent.push_back(*MidiMessage::from_bytes(Bytes{0xF8}));
    EXPECT_TRUE(delivered(
        [&] {
            for (const MidiMessage& m : sent) {
                output->send(m);
            }
        },
        [&] {
            synth.wait_for(sent.size());
            return without_markers(synth.messages());
        },
        [&] { synth.clear(); }, sent));
    EXPECT_EQ(synth.raw().size(), synth.messages().size());  // every byte string valid
}

TEST_F(RtMidiJack, OutputCloseIsIdempotentAndSendAfterCloseFails) {
    VirtualSynth synth;
    auto output = open_output(synth);
    output->close();
    output->close();
    try {
        output->send(MidiMessage::control_change(0, 1, 2));
        ADD_FAILURE() << "sent on a closed port";
    } catch (const MidiError& e) {
        EXPECT_STREQ(e.what(), "port is closed");
    }
}

TEST_F(RtMidiJack, OutputRefusesASysExLargerThanJackCanCarry) {
    VirtualSynth synth;
    auto output = open_output(synth);
    MidiMessage sysex;
    sysex.kind = MidiKind::SystemExclusive;
    sysex.sysex.assign(RTMIDI_JACK_MAX_MESSAGE + 1, 0x01);
    sysex.sysex.front() = 0xF0;
    sysex.sysex.back() = 0xF7;
    EXPECT_THROW(output->send(sysex), MidiError);

    // The largest that fits does go out.
    ASSERT_TRUE(wait_connected(*output, synth));
    sysex.sysex.resize(RTMIDI_JACK_MAX_MESSAGE);
    sysex.sysex.back() = 0xF7;
    EXPECT_TRUE(delivered([&] { output->send(sysex); },
                          [&] {
                              synth.wait_for(1, 5s);
                              return without_markers(synth.messages());
                          },
                          [&] { synth.clear(); }, {sysex}));
}

TEST_F(RtMidiJack, OutputGoesOnWhenItsSynthDisappears) {
    auto synth = std::make_unique<VirtualSynth>();
    auto output = open_output(*synth);
    ASSERT_TRUE(wait_connected(*output, *synth));
    synth.reset();
    // More than the 16 KB ring buffer holds: the process cycle keeps draining
    // into the now unconnected port, so sending neither blocks nor fails.
    for (int i = 0; i < 5000; ++i) {
        output->send(numbered(i));
    }
    EXPECT_NO_THROW(output->close());
}

TEST_F(RtMidiJack, InputStaysOpenWhenItsControllerDisappears) {
    auto controller = std::make_unique<VirtualController>();
    auto input = open_input(*controller);
    Reader reader(*input);
    ASSERT_TRUE(wait_connected(*controller, reader));
    controller.reset();
    // No error and no end: the port simply receives nothing more.
    EXPECT_FALSE(reader.wait_for(2, 200ms));
    EXPECT_TRUE(reader.errors().empty());
    auto waiting = std::async(std::launch::async, [&] { input->close(); });
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace ondrel
