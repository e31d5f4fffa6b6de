// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK back-end over the JACK server: listing, opening, the frame-exact
// path from an input through a CycleSink to an output, carry-over while the
// engine is busy, sends from other threads, no allocation in the cycle, and
// a destructor that returns with the server stopped.
//
// The controllers and synths here are JackPeers, plain libjack clients, so
// that they can send at and record exact frames.
#include "midi/jack/jack_backend.h"
#include "support/alloc_counter.h"
#include "support/jack_peer.h"
#include "support/jack_support.h"
#include "util/realtime.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Drives a JACK back-end end to end: a controller peer sends events at chosen frames, the back-end
// hands them to the sink on JACK's process thread, the sink records them and sends notes on one
// number higher, and a synth peer records what arrives. Tests that use this path fill the sink's
// outputs, then install it, then call settle, since a probe comes through only along the whole
// path. Settle also clears what was recorded, so counts start from there. Because an xrun can lose
// or repeat events, several timing and delivery checks look at the xrun count before they judge.
struct Seen {
    MidiKind kind;
    std::uint8_t number;
    std::size_t sysex_size;
    bool in_cycle;
};

// Records what the cycle hands over and sends a copy, note numbers one up,
// to every output it holds. Records into room reserved up front, so it does
// not allocate on the process thread itself.
class TestSink : public CycleSink {
  public:
    // Builds all the elements now, so that the process thread can write by index without growing
    // the vector.
    TestSink() : seen_(kRoom) {}

    std::vector<MidiOutputPort*> outputs;  // set before installing
    std::atomic<bool> refusing{false};
    std::atomic<int> refused{0};
    std::atomic<int> ended{0};
    std::atomic<bool> allocate_once{false};

    // Returning false tells the back-end that the engine is busy, and the events of that cycle
    // must then wait. The count lets a test see that refusals have happened while nothing is
    // recorded.
    bool try_begin_cycle() noexcept override {
        if (refusing.load()) {
            ++refused;
            return false;
        }
        return true;
    }
    void cycle_message(const MidiMessage& m, int /*input*/) noexcept override {
        // The process thread fills the slot first and then publishes it with the release store of
        // the count; seen() loads the count with acquire and copies that many entries, so a slot
        // is complete before it is counted. Past kRoom entries, messages are no longer recorded
        // but are still sent on.
        const std::size_t i = count_.load(std::memory_order_relaxed);
        if (i < kRoom) {
            seen_[i] = {m.kind, m.number, m.sysex.size(), jack_in_process_cycle()};
            count_.store(i + 1, std::memory_order_release);
        }
        if (allocate_once.exchange(false)) {
            // The allocation counter's own check, made on purpose; the
            // real-time sanitizer would stop the program at it.
            const RealtimeExempt on_purpose;
            // The volatile static pointer makes the allocation a visible effect; without it the
            // compiler may drop the new and delete as a pair, and the counter would see nothing.
            static int* volatile kept = nullptr;
            kept = new int(1);
            delete kept;
        }
        for (MidiOutputPort* out : outputs) {
            // System Exclusive goes out by reference, as copying its bytes could allocate on the
            // process thread. Other messages are copied to raise the number, masked to seven bits
            // so that 127 wraps to 0; the change shows that an event came by way of the sink.
            if (m.kind == MidiKind::SystemExclusive) {
                out->send(m);
            } else {
                MidiMessage copy = m;
                copy.number = static_cast<std::uint8_t>((copy.number + 1) & 0x7F);
                out->send(copy);
            }
        }
    }
    void end_cycle() noexcept override { ++ended; }
    void cycle_input_dropped(const MidiInputPort&, const DropReason&) noexcept override {}

    std::vector<Seen> seen() const {
        const std::size_t n = count_.load(std::memory_order_acquire);
        return {seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    // Resets the count alone and leaves the slots to be overwritten. Call it while no events are
    // under way: a cycle that has already read the old count would store it back, one higher.
    void clear() { count_.store(0); }

  private:
    static constexpr std::size_t kRoom = 20000;
    std::vector<Seen> seen_;
    std::atomic<std::size_t> count_{0};
};

std::vector<std::uint8_t> note(std::uint8_t number) {
    return {0x90, number, 100};
}

class JackBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACK();
        // Tests build expected port names such as client_name_ + ":in 1" from this, so it has to
        // be the name the back-end goes by.
        client_name_ = unique_name("ondrel-jb");
        backend_ = make_jack_backend(client_name_);
        ASSERT_NE(backend_, nullptr);
    }
    // sink_ is declared after backend_ and so destroyed before it; the sink is taken out here so
    // that later cycles do not call into a dead object. The pointer is already null after the test
    // that destroys the back-end.
    void TearDown() override {
        if (backend_) {
            backend_->set_cycle_sink(nullptr);
        }
    }

    // JACK makes a connection live a cycle or more after it is made: sends a
    // probe from each source until the synth has one from each, then forgets
    // them.
    void settle(JackPeer& controller, std::size_t ports, JackPeer& synth) {
        // Needs the sink installed with an output to the synth. Each port gets up to 40 tries of
        // 100 ms, about four seconds, with one Active Sensing byte (0xFE) at frame 0. A failed
        // assertion leaves this helper but not the calling test.
        for (std::size_t p = 0; p < ports; ++p) {
            bool through = false;
            for (int attempt = 0; attempt < 40 && !through; ++attempt) {
                synth.clear();
                ASSERT_TRUE(controller.send_cycle({{p, 0, {0xFE}}}));
                through = synth.wait_for(1, 100ms);
            }
            ASSERT_TRUE(through) << "no probe from port " << p << " came through";
        }
        // Lets stragglers from repeated probes arrive before the clearing, so they are not counted
        // as the test's own events.
        std::this_thread::sleep_for(30ms);
        synth.clear();
        sink_.clear();
        backend_->take_cycle_stats();
    }

    // A fresh output's connection goes live a cycle or more after it is
    // made: sends a probe until the synth has one, then forgets it.
    static bool make_live(MidiOutputPort& out, JackPeer& synth) {
        // Goes straight through the output's own send, so no sink is needed. Returns false after
        // 40 failed tries and leaves the verdict to the caller.
        bool through = false;
        for (int attempt = 0; attempt < 40 && !through; ++attempt) {
            out.send(MidiMessage::note_on(0, 1, 1));
            through = synth.wait_for(1, 100ms);
        }
        std::this_thread::sleep_for(30ms);
        synth.clear();
        return through;
    }

    std::string client_name_;
    std::shared_ptr<MidiBackend> backend_;
    TestSink sink_;
};

TEST_F(JackBackendTest, ListsOtherClientsPortsButNeverItsOwn) {
    JackPeer controller(unique_name("ctrl"), true);
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(controller.ok() && synth.ok());
    // Both ports are held open while listing, so the back-end has ports of its own that the lists
    // have to leave out.
    auto in = backend_->open_input(controller.name());
    auto out = backend_->open_output(synth.name());

    const auto inputs = backend_->input_names();
    const auto outputs = backend_->output_names();
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), controller.name()), inputs.end());
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), synth.name()), outputs.end());
    EXPECT_EQ(std::find(inputs.begin(), inputs.end(), synth.name()), inputs.end());
    EXPECT_EQ(std::find(outputs.begin(), outputs.end(), controller.name()), outputs.end());
    for (const auto& name : inputs) {
        EXPECT_NE(name.rfind(client_name_ + ":", 0), 0u) << name;
    }
    for (const auto& name : outputs) {
        EXPECT_NE(name.rfind(client_name_ + ":", 0), 0u) << name;
    }
    EXPECT_TRUE(backend_->drives_cycles());
}

TEST_F(JackBackendTest, OpensByExactNameAndConnectsOneOwnPortEach) {
    JackPeer controller(unique_name("ctrl"), true);
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(controller.ok() && synth.ok());
    auto in = backend_->open_input(controller.name());
    auto out = backend_->open_output(synth.name());
    EXPECT_EQ(in->name(), controller.name());
    EXPECT_EQ(out->name(), synth.name());
    EXPECT_EQ(jack_connections(controller.name()),
              std::vector<std::string>{client_name_ + ":in 1"});
    EXPECT_EQ(jack_connections(synth.name()), std::vector<std::string>{client_name_ + ":out 1"});

    // Opening the same source twice makes a second own port and leaves the first connected;
    // closing the first must in turn leave "in 2" alone.
    auto in2 = backend_->open_input(controller.name());
    auto conns = jack_connections(controller.name());
    std::sort(conns.begin(), conns.end());
    EXPECT_EQ(conns, (std::vector<std::string>{client_name_ + ":in 1", client_name_ + ":in 2"}));

    in->close();
    in->close();  // idempotent
    EXPECT_EQ(jack_connections(controller.name()),
              std::vector<std::string>{client_name_ + ":in 2"});
    out->close();
    EXPECT_TRUE(jack_connections(synth.name()).empty());
}

TEST_F(JackBackendTest, MissingOrWrongDirectionPortsThrow) {
    JackPeer controller(unique_name("ctrl"), true);
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(controller.ok() && synth.ok());
    EXPECT_THROW(backend_->open_input("nobody:nothing"), MidiError);
    EXPECT_THROW(backend_->open_output("nobody:nothing"), MidiError);
    EXPECT_THROW(backend_->open_input(synth.name()), MidiError);
    EXPECT_THROW(backend_->open_output(controller.name()), MidiError);
    // Only the exact name opens, not a part of it.
    EXPECT_THROW(backend_->open_input(controller.name().substr(1)), MidiError);
    try {
        backend_->open_input("nobody:nothing");
    } catch (const MidiError& e) {
        EXPECT_STREQ(e.what(), "no such input port");
    }
}

TEST_F(JackBackendTest, InputReceiveWaitsUntilClose) {
    JackPeer controller(unique_name("ctrl"), true);
    ASSERT_TRUE(controller.ok());
    auto in = backend_->open_input(controller.name());
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        EXPECT_TRUE(in->receive().closed());
        returned = true;
    });
    // No sink and no traffic here, so the close is the one thing that can end receive. Were it not
    // woken by that, the join below would hang.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    in->close();
    reader.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(JackBackendTest, EventLeavesAtTheFrameItCameInAt) {
    JackPeer controller(unique_name("ctrl"), true);
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(controller.ok() && synth.ok());
    auto in = backend_->open_input(controller.name());
    auto out = backend_->open_output(synth.name());
    sink_.outputs = {out.get()};
    backend_->set_cycle_sink(&sink_);
    settle(controller, 1, synth);

    const jack_nframes_t period = controller.period();
    // The first frame, an odd place, the middle and the last frame of the period, where being one
    // too late would push the event into the next cycle.
    for (jack_nframes_t offset : {jack_nframes_t{0}, jack_nframes_t{37}, period / 2, period - 1}) {
        SCOPED_TRACE(offset);
        bool ok = false;
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            synth.clear();
            const auto sent = controller.send_cycle({{0, offset, note(40)}});
            ASSERT_TRUE(sent);
            ASSERT_TRUE(synth.wait_for(1));
            const Received r = synth.received().front();
            EXPECT_EQ(r.bytes, note(41));
            ok = r.cycle_start == *sent && r.offset == offset;
            // A mismatch is tried again if the back-end counted an xrun since the statistics were
            // last taken; without one it is a failure at once.
            if (!ok && backend_->take_cycle_stats().xruns == 0) {
                ADD_FAILURE() << "sent in cycle " << *sent << " at " << offset
                              << ", arrived in cycle " << r.cycle_start << " at " << r.offset;
                break;
            }
        }
        EXPECT_TRUE(ok);
    }
    for (const Seen& s : sink_.seen()) {
        EXPECT_TRUE(s.in_cycle);
    }
}

TEST_F(JackBackendTest, TwoInputsMergeInFrameOrderTiesByPortOrder) {
    JackPeer controller(unique_name("ctrl"), true, {.ports = 2});
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(controller.ok() && synth.ok());
    auto a = backend_->open_input(controller.name(0));
    auto b = backend_->open_input(controller.name(1));
    auto out = backend_->open_output(synth.name());
    sink_.outputs = {out.get()};
    backend_->set_cycle_sink(&sink_);
    settle(controller, 2, synth);

    // The entries are port, frame and bytes. At frame 50 port 0 has two events and port 1 has one,
    // so the merge must give 2 and 3 in their own order and then 12.
    ASSERT_TRUE(controller.send_cycle({{0, 10, note(1)},
                                       {0, 50, note(2)},
                                       {0, 50, note(3)},
                                       {1, 5, note(11)},
                                       {1, 50, note(12)},
                                       {1, 60, note(13)}}));
    ASSERT_TRUE(synth.wait_for(6));
    std::vector<std::uint8_t> order;
    for (const Seen& s : sink_.seen()) {
        order.push_back(s.number);
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{11, 1, 2, 3, 12, 13}));
    std::vector<jack_nframes_t> frames;
    for (const Received& r : synth.received()) {
        frames.push_back(r.offset);
    }
    EXPECT_EQ(frames, (std::vector<jack_nframes_t>{5, 10, 50, 50, 50, 60}));
}

TEST_F(JackBackendTest, BusyEngineGetsCarriedEventsFirstLater) {
    JackPeer controller(unique_name("ctrl"), true);
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(controller.ok() && synth.ok());
    auto in = backend_->open_input(controller.name());
    auto out = backend_->open_output(synth.name());
    sink_.outputs = {out.get()};
    backend_->set_cycle_sink(&sink_);
    settle(controller, 1, synth);

    sink_.refusing = true;
    ASSERT_TRUE(controller.send_cycle({{0, 10, note(1)}, {0, 20, note(2)}, {0, 30, note(3)}}));
    const int refused = sink_.refused.load();
    // Waits up to about two seconds for two more refusals, so that the first three events have
    // been held back for more than one cycle before others join them.
    for (int waited = 0; sink_.refused.load() < refused + 2 && waited < 2000; ++waited) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(sink_.refused.load(), refused + 2);
    ASSERT_TRUE(controller.send_cycle({{0, 40, note(4)}, {0, 50, note(5)}}));
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(sink_.seen().empty());
    EXPECT_EQ(synth.received().size(), 0u);
    const int ended = sink_.ended.load();
    sink_.refusing = false;
    ASSERT_TRUE(controller.send_cycle({{0, 7, note(6)}}));
    ASSERT_TRUE(synth.wait_for(6));
    EXPECT_GT(sink_.ended.load(), ended);

    std::vector<std::uint8_t> order;
    for (const Seen& s : sink_.seen()) {
        order.push_back(s.number);
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    const auto got = synth.received();
    // Notes 1 to 5 arrived in two earlier cycles; all leave together in the first one the sink
    // accepts, ahead of note 6.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].offset, 0u) << "carried events go out at frame 0";
        EXPECT_EQ(got[i].cycle_start, got[0].cycle_start);
    }
    const CycleStats stats = backend_->take_cycle_stats();
    // Five, not more: an event is counted once however many cycles it had to wait.
    EXPECT_EQ(stats.carried_over, 5u);
    EXPECT_EQ(stats.input_dropped, 0u);
    EXPECT_EQ(backend_->take_cycle_stats().carried_over, 0u) << "taking the stats zeroes them";
}

TEST_F(JackBackendTest, SendFromAnotherThreadGoesOutNextCycle) {
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(synth.ok());
    auto out = backend_->open_output(synth.name());
    ASSERT_TRUE(make_live(*out, synth));

    const std::uint64_t before = synth.cycles();
    out->send(MidiMessage::control_change(2, 7, 99));
    ASSERT_TRUE(synth.wait_for(1));
    const Received r = synth.received().front();
    EXPECT_EQ(r.bytes, (std::vector<std::uint8_t>{0xB2, 7, 99}));
    EXPECT_EQ(r.offset, 0u);
    // The cycle running at the send may be past our client already; the one
    // after it writes the queue out. Without xruns that is at most two on.
    if (backend_->take_cycle_stats().xruns == 0) {
        EXPECT_LE(r.cycle - before, 2u);
    }
}

// Closing right after a send: the last cycle's buffer is emptied before the
// port goes, so nothing is read twice. Run many times, since a repeat
// depends on where the close falls in the cycle.
TEST_F(JackBackendTest, ClosingAnOutputDeliversEverythingQueuedExactlyOnce) {
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(synth.ok());
    int checked = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto out = backend_->open_output(synth.name());
        ASSERT_TRUE(make_live(*out, synth));
        (void)backend_->take_cycle_stats();  // the xruns from here on

        for (int i = 0; i < 32; ++i) {
            // The note number runs from 0 to 31, so a lost, doubled or swapped message shows up as
            // a wrong byte at its place.
            out->send(MidiMessage::note_on(1, i, 64));
        }
        out->close();
        EXPECT_THROW(out->send(MidiMessage::note_on(1, 1, 1)), MidiError);
        const bool all_arrived = synth.wait_for(32, 1s);
        // The wait above is over once 32 have arrived; this pause gives a repeated message time to
        // show up as a 33rd.
        std::this_thread::sleep_for(50ms);
        if (backend_->take_cycle_stats().xruns > 0) {
            // The dummy driver on a loaded (or instrumented) machine: at an
            // xrun JACK itself drops or repeats a cycle's events between clients.
            continue;
        }
        ASSERT_TRUE(all_arrived);
        const auto got = synth.received();
        ASSERT_EQ(got.size(), 32u);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes,
                      (std::vector<std::uint8_t>{0x91, static_cast<std::uint8_t>(i), 64}))
                << "message " << i;
        }
        ++checked;
    }
    // Without this, a run in which every round was passed over would count as a pass with nothing
    // checked.
    if (checked == 0) {
        GTEST_SKIP() << "every round had xruns";
    }
}

TEST_F(JackBackendTest, OversizedQueuedMessageThrows) {
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(synth.ok());
    auto out = backend_->open_output(synth.name());
    MidiMessage huge;
    huge.kind = MidiKind::SystemExclusive;
    // Framed by 0xF0 and 0xF7, so the message is well formed and it is its length of 200000 bytes
    // that makes send throw.
    huge.sysex.assign(200000, 0x01);
    huge.sysex.front() = 0xF0;
    huge.sysex.back() = 0xF7;
    EXPECT_THROW(out->send(huge), MidiError);
}

TEST_F(JackBackendTest, TheCycleDoesNotAllocate) {
    JackPeer controller(unique_name("ctrl"), true);
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(controller.ok() && synth.ok());
    auto in = backend_->open_input(controller.name());
    auto out = backend_->open_output(synth.name());
    sink_.outputs = {out.get()};
    backend_->set_cycle_sink(&sink_);
    settle(controller, 1, synth);
    // The probe limits counting to allocations made inside the process cycle, so the vectors built
    // below on the test's thread do not count.
    set_alloc_probe(&jack_in_process_cycle);

    // The counter must see an allocation made inside the cycle.
    reset_counted_allocations();
    sink_.allocate_once = true;
    ASSERT_TRUE(controller.send_cycle({{0, 3, note(9)}}));
    ASSERT_TRUE(synth.wait_for(1));
    // Exactly the one deliberate allocation. This shows that the counter works, without which the
    // zero further down would prove nothing.
    EXPECT_EQ(counted_allocations(), 1u);
    synth.clear();
    sink_.clear();

    reset_counted_allocations();
    std::size_t sent = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        std::vector<TimedEvent> events;
        // 200 notes at consecutive frames, spread over 16 channels. Cycles 0, 5, 10 and 15 add a
        // System Exclusive message at frame 200 with 1000, 3250, 5500 and 7750 bytes, which makes
        // 20 * 200 + 4 = 4004 events, well within the sink's room.
        for (jack_nframes_t f = 0; f < 200; ++f) {
            events.push_back({0,
                              f,
                              {static_cast<std::uint8_t>(0x90 | (f % 16)),
                               static_cast<std::uint8_t>(f % 100), 90}});
        }
        if (cycle % 5 == 0) {
            std::vector<std::uint8_t> sysex(1000 + 450 * static_cast<std::size_t>(cycle), 0x22);
            sysex.front() = 0xF0;
            sysex.back() = 0xF7;
            events.push_back({0, 200, std::move(sysex)});
        }
        sent += events.size();
        ASSERT_TRUE(controller.send_cycle(std::move(events)));
    }
    const bool all = synth.wait_for(sent, 5s);
    const CycleStats stats = backend_->take_cycle_stats();
    set_alloc_probe(nullptr);
    EXPECT_EQ(counted_allocations(), 0u);
    EXPECT_EQ(stats.output_dropped, 0u);
    EXPECT_EQ(stats.input_dropped, 0u);
    // Arrival is compared only in a run without xruns; the checks for allocations and drops above
    // apply either way.
    if (stats.xruns == 0) {
        EXPECT_TRUE(all) << synth.received().size() << " of " << sent;
        EXPECT_EQ(sink_.seen().size(), sent);
    }
    std::size_t sysex = 0;
    for (const Seen& s : sink_.seen()) {
        sysex += s.kind == MidiKind::SystemExclusive ? 1 : 0;
    }
    // At least one long message must have reached the sink, or the zero would speak for short
    // messages alone.
    EXPECT_GE(sysex, 1u);
    std::cout << "flood: " << sent << " events, " << synth.received().size() << " arrived, xruns "
              << stats.xruns << ", allocations in the cycle " << counted_allocations() << "\n";
}

// The pid of the dummy server scripts/jack.sh started, when it is alive.
std::optional<pid_t> test_server_pid() {
    const char* tmp = std::getenv("TMPDIR");
    std::ifstream file(std::string(tmp != nullptr ? tmp : "/tmp") + "/ondrel-test-jackd.pid");
    long pid = 0;
    // Signal 0 sends nothing and just tests whether the process can be signalled. Zero and
    // negative numbers are turned away first, because kill would take them as process groups.
    if (!(file >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

TEST_F(JackBackendTest, DestructorReturnsWithTheServerStopped) {
    const auto pid = test_server_pid();
    if (!pid) {
        GTEST_SKIP() << "the JACK server was not started by scripts/jack.sh; its pid is unknown";
    }
    JackPeer synth(unique_name("synth"), false);
    ASSERT_TRUE(synth.ok());
    auto out = backend_->open_output(synth.name());
    backend_->set_cycle_sink(&sink_);

    // From here until SIGCONT nothing may leave the test early, or the server would stay stopped
    // for the tests that follow. That is why the time taken is checked only once the server runs
    // again.
    ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    // Drops the fixture's pointer to run the destructor, which must not wait for an answer from
    // the stopped server; out is still open at this point.
    backend_.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(*pid, SIGCONT);
    EXPECT_LT(took, 1s);
    out->close();  // after the back-end: only unpublishes
}

TEST(JackDefaultBackend, PrefersJackWhenAServerAnswers) {
    ONDREL_REQUIRE_JACK();
    auto backend = make_default_backend(unique_name("ondrel-default"));
    ASSERT_NE(backend, nullptr);
    // The listing test expects the same answer from the JACK back-end, so true here shows that
    // JACK was picked.
    EXPECT_TRUE(backend->drives_cycles());
}

}  // namespace
}  // namespace ondrel::test
