// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK back-end's clock: which server it runs on, the request it makes
// of PipeWire's graph, the period and rate it reports, and the xruns it
// counts. The server tests run over jackd and over PipeWire's JACK.
#include "midi/jack/jack_clock.h"
#include "midi/jack/jack_backend.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

TEST(JackClock, PipewireIsToldByItsVersionText) {
    struct Case {
        const char* version;
        bool pipewire;
    };
    const Case cases[] = {
        {"3.0.0.0 (using PipeWire 0.3.65)", true},
        {"3.0.0.0 (using PipeWire 1.4.2)", true},
        {"1.9.21", false},
        {"0.125.0", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(jack_detail::names_pipewire(c.version), c.pipewire);
    }
}

TEST(JackClock, ThePeriodIsAskedForOnlyWhenShorterThanTheGraphRuns) {
    struct Case {
        std::uint32_t period, frames, rate;
        const char* request;
    };
    const Case cases[] = {
        {128, 1024, 48000, "128/48000"},
        {64, 256, 44100, "64/44100"},
        {32, 33, 96000, "32/96000"},
        {128, 128, 48000, ""},  // runs so already
        {256, 64, 48000, ""},   // a request must never lengthen the graph's period
        {0, 1024, 48000, ""},   // nothing to ask
        {128, 1024, 0, ""},     // no rate known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " of " + std::to_string(c.frames));
        EXPECT_EQ(jack_detail::latency_request(c.period, c.frames, c.rate), c.request);
    }
}

// A plain client whose process callback, once asked, sleeps well past its
// deadline: the server counts an xrun for the graph.
class LateClient {
  public:
    LateClient() {
        jack_status_t status{};
        client_ = jack_client_open(unique_name("late").c_str(), JackNoStartServer, &status);
        if (client_ != nullptr) {
            jack_set_process_callback(client_, &LateClient::process, this);
            jack_activate(client_);
        }
    }
    ~LateClient() {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    LateClient(const LateClient&) = delete;
    LateClient& operator=(const LateClient&) = delete;
    jack_client_t* client() const { return client_; }
    void be_late() { late_.store(true); }

  private:
    static int process(jack_nframes_t, void* arg) {
        auto* self = static_cast<LateClient*>(arg);
        if (self->late_.exchange(false)) {
            std::this_thread::sleep_for(200ms);  // a test client may block
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::atomic<bool> late_{false};
};

TEST(JackClock, TheBackEndReportsTheServersPeriodAndRateAndLeavesJackdAlone) {
    ONDREL_REQUIRE_JACK();
    LateClient other;
    ASSERT_NE(other.client(), nullptr);
    const jack_nframes_t before = jack_get_buffer_size(other.client());
    // Asks for less than the test servers run (256 frames, fixed on both).
    std::shared_ptr<MidiBackend> backend = make_jack_backend(unique_name("ondrel-clock"), 32);
    ASSERT_NE(backend, nullptr);
    const std::optional<ClockInfo> clock = backend->clock();
    ASSERT_TRUE(clock.has_value());
    EXPECT_EQ(clock->pipewire, jack_detail::library_is_pipewire());
    EXPECT_EQ(clock->rate, jack_get_sample_rate(other.client()));
    EXPECT_EQ(clock->frames, jack_get_buffer_size(other.client()));
    // jackd keeps the buffer size its user set; the fixed PipeWire graph
    // of the tests does too.
    EXPECT_EQ(jack_get_buffer_size(other.client()), before);
    EXPECT_EQ(clock->frames, before);
}

TEST(JackClock, XrunsOfTheServerAreCounted) {
    ONDREL_REQUIRE_JACK();
    std::shared_ptr<MidiBackend> backend = make_jack_backend(unique_name("ondrel-xruns"));
    ASSERT_NE(backend, nullptr);
    LateClient late;
    ASSERT_NE(late.client(), nullptr);
    std::this_thread::sleep_for(100ms);
    (void)backend->take_cycle_stats();  // what came before the test
    std::uint64_t xruns = 0;
    for (int i = 0; i < 10 && xruns == 0; ++i) {
        late.be_late();
        std::this_thread::sleep_for(300ms);
        xruns += backend->take_cycle_stats().xruns;
    }
    if (xruns == 0 && jack_detail::library_is_pipewire()) {
        GTEST_SKIP() << "PipeWire's graph counted no xrun for a late client";
    }
    EXPECT_GT(xruns, 0u);
}

}  // namespace
}  // namespace ondrel::test
