// SPDX-License-Identifier: GPL-3.0-or-later
// An output of Ondrel's connected straight back to one of its inputs on the
// native JACK back-end: said once in the log, and what Ondrel sent itself
// does not come in again, while what others send on that input still does.
#include "engine_test_util.h"
#include "midi/jack/jack_backend.h"
#include "support/alloc_counter.h"
#include "support/jack_peer.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

const std::string kLoopLine =
    "Warning: Ondrel's output 'Ondrel Virtual Out' is connected back to its input "
    "'Ondrel Virtual In'; messages that come back are dropped.";

// An exact count, or a skip when it is off and the server missed cycles
// meanwhile: around an xrun the dummy driver loses or repeats whole cycles
// between clients, and the count then says nothing about Ondrel.
#define ASSERT_UNLESS_XRUNS(condition)                                           \
    do {                                                                         \
        if (!(condition)) {                                                      \
            if (xruns_.count() > 0) {                                            \
                GTEST_SKIP() << xruns_.count() << " xruns, and not " #condition; \
            }                                                                    \
            FAIL() << #condition;                                                \
        }                                                                        \
    } while (false)

// Ondrel in Transparent mode on its own two ports, with a controller on
// Virtual In, a listener on Virtual Out, and Virtual Out connected to
// Virtual In by another program, as a patchbay would.
class JackLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACK();
        client_ = unique_name("ondrel-loop");
        backend_ = make_jack_backend(client_);
        ASSERT_NE(backend_, nullptr);
        engine_ = std::make_unique<MidiProcessor>(log_.sink(), backend_);
        engine_->set_flags(true, true);  // Transparent: everything passes
        ASSERT_TRUE(engine_->start({VIRTUAL_INPUT_NAME}, {VIRTUAL_OUTPUT_NAME}));
        jack_status_t status{};
        patchbay_ = jack_client_open(unique_name("patchbay").c_str(), JackNoStartServer, &status);
        ASSERT_NE(patchbay_, nullptr);
        controller_ = std::make_unique<JackPeer>(unique_name("loop-ctrl"), true);
        listener_ = std::make_unique<JackPeer>(unique_name("loop-listen"), false);
        ASSERT_TRUE(controller_->ok() && listener_->ok());
        ASSERT_EQ(jack_connect(patchbay_, controller_->name().c_str(), in().c_str()), 0);
        ASSERT_EQ(jack_connect(patchbay_, out().c_str(), listener_->name().c_str()), 0);
        ASSERT_TRUE(carries(controller_->name(), in()));
        ASSERT_TRUE(carries(out(), listener_->name()));
    }

    // Whether the connection from `from` to `to` is listed within 3 s, and
    // then a few cycles have run: jackd carries a connection from the
    // cycle after it lists it.
    bool carries(const std::string& from, const std::string& to) {
        const jack_port_t* port = jack_port_by_name(patchbay_, from.c_str());
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (port == nullptr || !jack_port_connected_to(port, to.c_str())) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        const std::uint64_t cycles = controller_->cycles();
        while (controller_->cycles() < cycles + 4) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    void TearDown() override {
        engine_.reset();
        if (patchbay_ != nullptr) {
            jack_client_close(patchbay_);
        }
    }

    std::string in() const { return client_ + ":Virtual In"; }
    std::string out() const { return client_ + ":Virtual Out"; }

    void connect_loop() {
        ASSERT_EQ(jack_connect(patchbay_, out().c_str(), in().c_str()), 0);
        ASSERT_TRUE(log_.wait_for_line(kLoopLine, 3s)) << "no warning about the loop";
        ASSERT_TRUE(carries(out(), in()));
    }

    // How many of these bytes the listener got.
    std::size_t heard(const std::vector<std::uint8_t>& bytes) const {
        const auto all = listener_->received_bytes();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), bytes));
    }

    XrunCounter xruns_;
    std::string client_;
    std::shared_ptr<MidiBackend> backend_;
    LogRecorder log_;
    std::unique_ptr<MidiProcessor> engine_;
    jack_client_t* patchbay_ = nullptr;
    std::unique_ptr<JackPeer> controller_;
    std::unique_ptr<JackPeer> listener_;
};

TEST_F(JackLoop, IsReportedOnceAndAMessageGoesOutOnce) {
    connect_loop();
    // A message the server lost on the way (a missed cycle) is followed by
    // another, of another value, until one arrives.
    std::uint8_t value = 0;
    do {
        controller_->send({0xB0, 7, ++value});
    } while (!listener_->wait_for(1, 300ms) && value < 10);
    const std::size_t arrived = listener_->received_count();
    ASSERT_GE(arrived, 1u) << "nothing came through";
    // Whatever would come back and go out again has had a second to do so.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(log_.count(kLoopLine), 1u);
    ASSERT_UNLESS_XRUNS(listener_->received_count() == arrived);
    for (std::uint8_t sent = 1; sent <= value; ++sent) {
        ASSERT_UNLESS_XRUNS(heard({0xB0, 7, sent}) <= 1u);
    }
}

// What Ondrel sends outside its cycle (the resets of PANIC) is written at
// the start of a cycle and comes back in that same cycle on jackd: dropped
// there, it goes out once, not twice.
TEST_F(JackLoop, WhatOndrelSentItselfIsDroppedOnTheInput) {
    connect_loop();
    engine_->panic();
    ASSERT_UNLESS_XRUNS(listener_->wait_for(32, 3s));
    std::this_thread::sleep_for(500ms);
    ASSERT_UNLESS_XRUNS(listener_->received_count() == 32u);
    ASSERT_UNLESS_XRUNS(heard({0xB0, 123, 0}) == 1u);
}

TEST_F(JackLoop, OthersStillComeInOnTheLoopedInput) {
    connect_loop();
    engine_->panic();  // records what Ondrel sent, for the next cycles
    // The same bytes from the controller, sent long after: not Ondrel's.
    ASSERT_UNLESS_XRUNS(listener_->wait_for(32, 3s));
    std::this_thread::sleep_for(100ms);
    listener_->clear();
    controller_->send({0xB0, 123, 0});
    controller_->send({0x90, 60, 100});
    ASSERT_UNLESS_XRUNS(listener_->wait_for(2, 3s));
    std::this_thread::sleep_for(300ms);
    ASSERT_UNLESS_XRUNS(heard({0xB0, 123, 0}) == 1u);
    ASSERT_UNLESS_XRUNS(heard({0x90, 60, 100}) == 1u);
}

TEST_F(JackLoop, EndsWhenTheConnectionGoes) {
    connect_loop();
    ASSERT_EQ(jack_disconnect(patchbay_, out().c_str(), in().c_str()), 0);
    std::this_thread::sleep_for(200ms);
    // Without the loop nothing comes back and nothing is dropped: the resets
    // go out once, and the controller's copy of the first of them, sent
    // within the same few cycles, passes too.
    engine_->panic();
    controller_->send({0xB0, 123, 0});
    ASSERT_UNLESS_XRUNS(listener_->wait_for(33, 3s));
    std::this_thread::sleep_for(300ms);
    ASSERT_UNLESS_XRUNS(listener_->received_count() == 33u);
    ASSERT_UNLESS_XRUNS(heard({0xB0, 123, 0}) == 2u);
    // Connected again, it is reported again.
    ASSERT_EQ(jack_connect(patchbay_, out().c_str(), in().c_str()), 0);
    EXPECT_TRUE(log_.wait_for_line(kLoopLine, 3s, 2));
    EXPECT_EQ(log_.count(kLoopLine), 2u);
}

TEST_F(JackLoop, StopReturnsQuicklyWhileLooped) {
    connect_loop();
    controller_->flood(true);  // two messages a cycle into the loop
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    engine_->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    controller_->flood(false);
    EXPECT_LT(took, 250ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms";
    EXPECT_FALSE(engine_->is_running());
}

// Finding what comes back, and muting an input that floods, run on the
// process thread: neither may allocate there.
TEST_F(JackLoop, NeitherTheLoopNorTheFloodAllocatesInTheCycle) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the flood stalls the instrumented test clients";
#endif
    connect_loop();
    JackPeer::Options options;
    options.per_cycle = 400;  // well over 20,000 a second at any usual period
    JackPeer flood(unique_name("loop-flood"), true, options);
    ASSERT_TRUE(flood.ok());
    ASSERT_EQ(jack_connect(patchbay_, flood.name().c_str(), in().c_str()), 0);
    set_alloc_probe(&jack_in_process_cycle);
    reset_counted_allocations();
    for (int i = 0; i < 20; ++i) {
        engine_->panic();  // what comes back is looked for
        std::this_thread::sleep_for(10ms);
    }
    flood.flood(true);
    const bool muted = log_.wait_for_line(
        "Warning: Input 'Ondrel Virtual In' sent more than 20000 messages in one second; it is "
        "muted for one second.",
        5s);
    flood.flood(false);
    const std::uint64_t counted = counted_allocations();
    set_alloc_probe(nullptr);
    EXPECT_TRUE(muted);
    EXPECT_EQ(counted, 0u);
}

// A loop through another program looks to Ondrel like an input that floods:
// here a peer sends about 50,000 messages a second into one input.
TEST(JackFlood, TheFloodingInputIsMutedWhileAnotherTranslates) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the flood stalls the instrumented test clients";
#endif
    ONDREL_REQUIRE_JACK();
    std::shared_ptr<MidiBackend> backend = make_jack_backend(unique_name("ondrel-flood"));
    ASSERT_NE(backend, nullptr);
    jack_status_t status{};
    jack_client_t* raw =
        jack_client_open(unique_name("flood-rate").c_str(), JackNoStartServer, &status);
    ASSERT_NE(raw, nullptr);
    const double cycles_per_second = static_cast<double>(jack_get_sample_rate(raw)) /
                                     static_cast<double>(jack_get_buffer_size(raw));
    jack_client_close(raw);
    JackPeer::Options flood_options;
    flood_options.per_cycle = static_cast<int>(50000.0 / cycles_per_second) + 1;
    XrunCounter xruns;
    JackPeer flood(unique_name("flood-src"), true, flood_options);
    JackPeer keys(unique_name("flood-keys"), true);
    JackPeer sink(unique_name("flood-sink"), false);
    ASSERT_TRUE(flood.ok() && keys.ok() && sink.ok());

    LogRecorder log;
    MidiProcessor engine(log.sink(), backend);
    engine.set_flags(true, true);
    ASSERT_TRUE(engine.start({flood.name(), keys.name()}, {sink.name()}));
    const std::string muted = "Warning: Input '" + flood.name() +
                              "' sent more than 20000 messages in one second; it is muted for "
                              "one second.";
    flood.flood(true);
    ASSERT_TRUE(log.wait_for_line(muted, 5s)) << "no line about the flood";
    // What passed before the mute has had a few cycles to arrive.
    std::this_thread::sleep_for(50ms);
    const auto is_note = [](const std::vector<std::uint8_t>& bytes) {
        return !bytes.empty() && (bytes[0] & 0xF0) == 0x90;
    };
    const auto notes = [&] {
        const auto all = sink.received_bytes();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), is_note));
    };
    const std::size_t flood_out = sink.received_count() - notes();
    for (std::uint8_t note = 60; note < 65; ++note) {
        keys.send({0x90, note, 100});
        std::this_thread::sleep_for(30ms);
    }
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (notes() < 5 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    const std::size_t flood_during = sink.received_count() - notes();
    flood.flood(false);
    // Around an xrun the dummy driver may hand a cycle's events over twice.
    EXPECT_TRUE(notes() == 5u || (notes() > 5u && xruns.count() > 0)) << notes();
    EXPECT_EQ(flood_during, flood_out) << "the muted input still went out";
    // JACK itself may lose some of a flood on a busy machine.
    EXPECT_GT(flood_out, 0u);
}

}  // namespace
}  // namespace ondrel::test
