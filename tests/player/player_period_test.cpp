// SPDX-License-Identifier: GPL-3.0-or-later
// The period Ondrel asks a stock PipeWire graph for, measured: a JACK client
// sends one message at a time to the player's "Virtual In", the player
// passes it on in Transparent mode to "Virtual Out", and the same client
// hears it back. Its out and in ports belong to one client, so the message
// comes back one graph period after it left: the loop in frames is the
// period the graph runs at. On Debian's clock settings nobody asks for less
// than 1,024 frames; with "period" (128 unless set) the player asks PipeWire
// for it. A file with "period": 1024 is the control.
//
// Needs PipeWire's JACK on a graph with the stock clock settings:
//   bash scripts/pipewire.sh start --stock
//   bash scripts/pipewire.sh run ctest --preset dev -L pipewire_stock
// and skips elsewhere (jackd keeps the buffer size its user set).
#include "player/player_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Frames the stock graph runs at when no client asks for less.
constexpr jack_nframes_t kStockQuantum = 1024;

// One MIDI output and one MIDI input on one client: each probe() sends a
// Control Change at frame 0 of the next cycle and notes the absolute frame;
// what comes back is noted with its absolute frame too.
class LoopPeer {
  public:
    explicit LoopPeer(const std::string& name) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr) {
            return;
        }
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &LoopPeer::process, this);
        jack_activate(client_);
    }
    ~LoopPeer() {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    LoopPeer(const LoopPeer&) = delete;
    LoopPeer& operator=(const LoopPeer&) = delete;

    bool ok() const { return client_ != nullptr && out_ != nullptr && in_ != nullptr; }
    jack_client_t* client() const { return client_; }
    jack_nframes_t period() const { return jack_get_buffer_size(client_); }
    std::string out_name() const { return jack_port_name(out_); }
    std::string in_name() const { return jack_port_name(in_); }

    // Sends one probe; the frames from its leaving to its return, or
    // nullopt when it did not come back within `timeout`.
    std::optional<long> probe(std::chrono::milliseconds timeout = 2s) {
        {
            std::lock_guard lock(mutex_);
            sent_.reset();
            back_.reset();
            send_ = true;
        }
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mutex_);
                if (sent_ && back_) {
                    return static_cast<long>(*back_ - *sent_);
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<LoopPeer*>(arg);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        void* in = jack_port_get_buffer(self->in_, frames);
        // A test client: the real-time rules are the engine's.
        std::lock_guard lock(self->mutex_);
        const jack_nframes_t count = jack_midi_get_event_count(in);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) == 0 && event.size == 3 &&
                event.buffer[0] == 0xB0 && event.buffer[1] == 20 && self->sent_ && !self->back_) {
                self->back_ = start + event.time;
            }
        }
        if (self->send_) {
            const std::uint8_t bytes[3] = {0xB0, 20, 64};
            if (jack_midi_event_write(out, 0, bytes, sizeof bytes) == 0) {
                self->sent_ = start;
                self->send_ = false;
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::mutex mutex_;
    bool send_ = false;
    std::optional<jack_nframes_t> sent_;
    std::optional<jack_nframes_t> back_;
};

// The period of the graph as a client that opens now sees it.
jack_nframes_t graph_period() {
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(unique_name("look").c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return 0;
    }
    const jack_nframes_t frames = jack_get_buffer_size(client);
    jack_client_close(client);
    return frames;
}

struct PeriodCase {
    const char* name;
    std::optional<int> period;  // the file's "period"; none: absent
    jack_nframes_t loop;        // the frames the loop must take
};

class PlayerPeriodTest : public ::testing::TestWithParam<PeriodCase> {
  protected:
    TempDir dir;
};

TEST_P(PlayerPeriodTest, TheLoopTakesThePeriodTheGraphWasAskedFor) {
    ONDREL_REQUIRE_JACK();
    const PeriodCase& c = GetParam();
    const char* version = jack_get_version_string();
    if (version == nullptr || std::strstr(version, "PipeWire") == nullptr) {
        GTEST_SKIP() << "not on PipeWire's JACK (" << (version ? version : "?") << ")";
    }
    // The graph goes back to its own quantum once an earlier player is gone.
    jack_nframes_t idle = 0;
    for (int i = 0; i < 100 && idle != kStockQuantum; ++i) {
        idle = graph_period();
        std::this_thread::sleep_for(20ms);
    }
    if (idle != kStockQuantum) {
        GTEST_SKIP() << "the graph runs at " << idle
                     << " frames, not the stock 1024 (scripts/pipewire.sh start --stock)";
    }

    Json document =
        settings({VIRTUAL_INPUT_NAME}, {VIRTUAL_OUTPUT_NAME}, Json::array(), "Transparent");
    if (c.period) {
        document["period"] = *c.period;
    }
    TempDir::write_file(dir / "cfg.json", document.dump(4));
    const std::string client = unique_name("player");
    ChildProcess player(kPlayer, {"--config", "cfg.json", "--client-name", client}, dir.path());
    ASSERT_TRUE(wait_for_log(player, "Started in 'Transparent' mode."))
        << ::testing::PrintToString(player.out_lines());
    const std::string line = "JACK: " + std::to_string(c.loop) + " frames at 48000 Hz (" +
                             latency_ms_text(c.loop, 48000) + " ms), 0 xruns";
    // Logged once the server's clock is known, a little after the start's lines.
    EXPECT_TRUE(wait_for_log(player, line, 3s)) << ::testing::PrintToString(player.out_lines());

    // Opened after the player: a JACK client on PipeWire locks the graph's
    // quantum while it runs (node.lock-quantum), so one that ran before
    // would keep the graph at 1024 whatever Ondrel asks.
    LoopPeer peer(unique_name("loop"));
    ASSERT_TRUE(peer.ok());

    ASSERT_EQ(
        jack_connect(peer.client(), peer.out_name().c_str(), (client + ":Virtual In").c_str()), 0);
    ASSERT_EQ(
        jack_connect(peer.client(), (client + ":Virtual Out").c_str(), peer.in_name().c_str()), 0);
    // Connections go live a cycle or more after they are made.
    bool through = false;
    for (int i = 0; i < 20 && !through; ++i) {
        through = peer.probe(200ms).has_value();
    }
    ASSERT_TRUE(through) << "nothing came back through the player";

    std::vector<long> loops;
    for (int i = 0; i < 15; ++i) {
        if (const std::optional<long> frames = peer.probe()) {
            loops.push_back(*frames);
        }
    }
    ASSERT_GE(loops.size(), 10u);
    std::sort(loops.begin(), loops.end());
    const long median = loops[loops.size() / 2];
    std::printf("%s: loop through Ondrel %ld frames (median of %zu; %ld to %ld), graph at %u\n",
                c.name, median, loops.size(), loops.front(), loops.back(), peer.period());
    EXPECT_EQ(peer.period(), c.loop);
    EXPECT_EQ(median, static_cast<long>(c.loop));
}

INSTANTIATE_TEST_SUITE_P(StockGraph, PlayerPeriodTest,
                         ::testing::Values(PeriodCase{"the default, 128", std::nullopt, 128},
                                           PeriodCase{"period 64", 64, 64},
                                           PeriodCase{"control: period 1024, nothing asked", 1024,
                                                      1024}),
                         [](const ::testing::TestParamInfo<PeriodCase>& info) {
                             return std::string(info.index == 0   ? "Default"
                                                : info.index == 1 ? "Period64"
                                                                  : "Control1024");
                         });

}  // namespace
}  // namespace ondrel::test
