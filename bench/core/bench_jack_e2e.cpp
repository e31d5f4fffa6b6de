// SPDX-License-Identifier: GPL-3.0-or-later
// End to end over the JACK server (run it against the dummy driver, period
// 256 frames at 48 kHz, or PipeWire's JACK through pw-jack): four test
// controller ports flood four engine input ports through a mix of clone
// rules, conditional rules and pass-through to a test synth port. In the same
// run every controller port is also connected straight to a second port of
// the same synth, so the direct JACK path is measured side by side with the
// path through Ondrel.
//
// The engine runs over the native libjack back-end (translation inside the
// JACK process cycle) or over RtMidi's JACK ports; --backend native,rtmidi
// runs both, one after the other for each rate, in the same process and
// prints them side by side at the end.
//
// For each rate and back-end it reports, per input and for both paths, what
// was sent, what arrived, and what was lost, repeated and reordered; the
// latency Ondrel adds over the direct connection in JACK frames (the
// difference of the two arrival frames of the same message, read from the
// frame clock in the synth's process callback: both ports belong to one
// client, so both times come from the same cycle and no thread wake-up
// jitter enters them); the share of messages that left Ondrel at the very
// frame their direct twin arrived at; the server's xruns; and the engine's
// own counts (events carried over to a later cycle, output and input drops).
// Targets: added latency 0 frames at p50 and p99; at 4,000 msg/s nothing
// lost and nothing reordered on any input; at 10,000 msg/s no more lost than
// the direct path and nothing reordered; never more duplicates than the
// direct path.
//
// Usage: bench_jack_e2e [--backend native|rtmidi|native,rtmidi] [--seconds N]
//        [--rates 4000,10000]
//        [--verbose: list every message that arrived out of order]
#include "../jack_api.h"
#include "engine/midi_processor.h"
#include "midi/jack/jack_backend.h"
#include "settings/document.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ondrel::Json;

constexpr int kControllers = 4;
constexpr int kSequence = 64 * 128;  // identities per controller before they repeat
bool verbose = false;

using ondrel::bench::JackApi;

// Controller k sends on channel k; message i carries number i % 64 and value
// (i / 64) % 128. Numbers 0-31 are cloned to 64-95, 32-47 are rewritten by a
// conditional rule (modifier note 0 held) to 96-111, 48-63 pass unchanged.
Json make_rules() {
    Json rules = Json::array();
    for (int k = 0; k < kControllers; ++k) {
        for (int n = 32; n < 48; ++n) {
            rules.push_back(Json{{"type", "conditional"},
                                 {"data",
                                  {{"modifier", {{"type", "note"}, {"chan", k}, {"num", 0}}},
                                   {"input", {{"type", "cc"}, {"chan", k}, {"num", n}}},
                                   {"output", {{"type", "cc"}, {"chan", k}, {"num", 96 + n - 32}}},
                                   {"chan_source", "modifier"},
                                   {"mode", "pass"}}}});
        }
    }
    for (int k = 0; k < kControllers; ++k) {
        for (int n = 0; n < 32; ++n) {
            rules.push_back(Json{{"type", "clone"},
                                 {"data",
                                  {{"input", {{"type", "cc"}, {"chan", k}, {"num", n}}},
                                   {"outputs", Json::array({{{"chan", k}, {"num", 64 + n}}})},
                                   {"mode", "pass"}}}});
        }
    }
    return rules;
}

// The sent number behind a received one, or -1 for anything not in the stream.
int source_number(int received, bool through_engine) {
    if (!through_engine) {
        return received < 64 ? received : -1;
    }
    if (received >= 48 && received < 64) {
        return received;
    }
    if (received >= 64 && received < 96) {
        return received - 64;
    }
    if (received >= 96 && received < 112) {
        return received - 96 + 32;
    }
    return -1;
}

struct Receipt {
    int controller;
    int identity;          // i mod kSequence
    jack_nframes_t cycle;  // the frame the cycle it arrived in began at
    jack_nframes_t frame;  // cycle + its offset in the cycle
};

// The test synth: one JACK client with a "direct" and an "ondrel" MIDI input,
// recording each Control Change with the frame it arrived at. Also counts
// the server's xruns.
class Synth {
  public:
    Synth(const std::string& name, std::size_t capacity) : api_(JackApi::get()) {
        for (auto& r : receipts_) {
            r.resize(capacity);
        }
        jack_status_t status{};
        client_ = api_.client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr) {
            return;
        }
        ports_[0] =
            api_.port_register(client_, "direct", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        ports_[1] =
            api_.port_register(client_, "ondrel", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        api_.set_process_callback(client_, &Synth::process, this);
        api_.set_xrun_callback(client_, &Synth::xrun, this);
        api_.activate(client_);
    }
    ~Synth() {
        if (client_ != nullptr) {
            api_.deactivate(client_);
            api_.client_close(client_);
        }
    }
    bool ok() const { return client_ != nullptr && ports_[0] != nullptr && ports_[1] != nullptr; }
    std::string port(int path) const { return api_.port_name(ports_[path]); }
    jack_client_t* client() const { return client_; }
    double period_ms() const {
        return 1000.0 * api_.buffer_size(client_) / api_.sample_rate(client_);
    }
    double frame_ms() const { return 1000.0 / api_.sample_rate(client_); }
    int xruns() const { return xruns_.load(); }

    // Starts a new recording; only call while nothing is being sent.
    void clear() {
        recording_.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        counts_[0].store(0);
        counts_[1].store(0);
        overflow_.store(0);
        recording_.store(true);
    }
    std::vector<Receipt> take(int path) {
        const std::size_t n = counts_[path].load(std::memory_order_acquire);
        return {receipts_[path].begin(), receipts_[path].begin() + static_cast<long>(n)};
    }
    std::size_t overflow() const { return overflow_.load(); }
    // JACK ports on the server that belong neither to the server's driver nor
    // to this program's clients: a sign that someone else uses the server.
    std::size_t foreign_ports(const std::string& tag) const {
        std::size_t n = 0;
        if (const char** names = api_.get_ports(client_, nullptr, nullptr, 0)) {
            for (const char** p = names; *p != nullptr; ++p) {
                const std::string port(*p);
                n += port.rfind(tag, 0) != 0 && port.rfind("system:", 0) != 0;
            }
            api_.free(names);
        }
        return n;
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Synth*>(arg);
        const JackApi& api = self->api_;
        const jack_nframes_t cycle = api.last_frame_time(self->client_);
        for (int path = 0; path < 2; ++path) {
            void* buffer = api.port_get_buffer(self->ports_[path], frames);
            const std::uint32_t count = api.event_count(buffer);
            for (std::uint32_t j = 0; j < count; ++j) {
                jack_midi_event_t event;
                if (api.event_get(&event, buffer, j) != 0 || event.size != 3 ||
                    (event.buffer[0] & 0xF0) != 0xB0 || !self->recording_.load()) {
                    continue;
                }
                const int channel = event.buffer[0] & 0x0F;
                const int n = source_number(event.buffer[1], path == 1);
                if (channel >= kControllers || n < 0) {
                    continue;
                }
                const std::size_t at = self->counts_[path].load(std::memory_order_relaxed);
                if (at >= self->receipts_[path].size()) {
                    self->overflow_.fetch_add(1);
                    continue;
                }
                self->receipts_[path][at] = {channel, event.buffer[2] * 64 + n, cycle,
                                             cycle + event.time};
                self->counts_[path].store(at + 1, std::memory_order_release);
            }
        }
        return 0;
    }
    static int xrun(void* arg) {
        ++static_cast<Synth*>(arg)->xruns_;
        return 0;
    }

    const JackApi& api_;
    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, 2> ports_{};
    std::array<std::vector<Receipt>, 2> receipts_;
    std::array<std::atomic<std::size_t>, 2> counts_{};
    std::atomic<std::size_t> overflow_{0};
    std::atomic<bool> recording_{false};
    std::atomic<int> xruns_{0};
};

struct Counts {
    std::size_t received = 0;
    std::size_t lost = 0;
    std::size_t reordered = 0;
    std::size_t duplicated = 0;

    Counts& operator+=(const Counts& o) {
        received += o.received;
        lost += o.lost;
        reordered += o.reordered;
        duplicated += o.duplicated;
        return *this;
    }
};

struct Arrival {
    jack_nframes_t cycle;
    jack_nframes_t frame;
};

struct PathResult {
    std::array<Counts, kControllers> inputs;
    Counts total;
    // Arrival per controller and sequence number (unset when lost).
    std::array<std::vector<std::optional<Arrival>>, kControllers> arrival;
};

// Receipts carry identities modulo kSequence; unwrap them per controller to
// sequence numbers. A number that arrives again is a duplicate (JACK hands a
// cycle's events over twice around an xrun); one that arrives after a later
// one without having arrived before is reordered.
PathResult evaluate(const std::vector<Receipt>& receipts, std::size_t per_controller,
                    const char* path) {
    PathResult r;
    std::array<long, kControllers> last;
    last.fill(-1);
    for (auto& a : r.arrival) {
        a.assign(per_controller, std::nullopt);
    }
    for (const Receipt& receipt : receipts) {
        Counts& counts = r.inputs[receipt.controller];
        ++counts.received;
        const long previous = last[receipt.controller];
        const long base = previous < 0 ? 0 : previous - previous % kSequence;
        long index = base + receipt.identity;
        if (index <= previous && previous - index >= kSequence / 2) {
            index += kSequence;  // the next lap of identities
        } else if (index > previous && index - previous > kSequence / 2 && previous >= 0) {
            index -= kSequence;  // a late one from the lap before
        }
        if (index < 0 || index >= static_cast<long>(per_controller)) {
            continue;
        }
        auto& slot = r.arrival[receipt.controller][index];
        if (slot) {
            ++counts.duplicated;
            if (verbose) {
                std::printf("  %s, controller %d: %ld again after %ld\n", path, receipt.controller,
                            index, previous);
            }
            continue;
        }
        slot = Arrival{receipt.cycle, receipt.frame};
        if (index < previous) {
            ++counts.reordered;
            if (verbose) {
                std::printf("  %s, controller %d: %ld late, after %ld\n", path, receipt.controller,
                            index, previous);
            }
            continue;
        }
        last[receipt.controller] = index;
    }
    for (int k = 0; k < kControllers; ++k) {
        const auto& a = r.arrival[k];
        r.inputs[k].lost = static_cast<std::size_t>(std::count(a.begin(), a.end(), std::nullopt));
        r.total += r.inputs[k];
    }
    return r;
}

long percentile(std::vector<long> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

std::string find_name(const std::vector<std::string>& names, const std::string& port) {
    for (const auto& name : names) {
        if (name == port) {
            return name;
        }
    }
    for (const auto& name : names) {
        if (name.find(port) != std::string::npos) {
            return name;
        }
    }
    return port;
}

enum class Backend { native, rtmidi };

const char* backend_name(Backend b) {
    return b == Backend::native ? "native" : "rtmidi";
}

// One rate over one back-end, for the closing side-by-side table.
struct RunResult {
    Backend backend = Backend::native;
    int rate = 0;
    std::size_t sent = 0;
    Counts direct;
    Counts ondrel;
    std::size_t lost_by_ondrel_only = 0;
    std::size_t pairs = 0;
    long p50 = 0;
    long p99 = 0;
    long max = 0;
    double same_frame = 0;  // share of pairs that arrived at the same frame
    int xruns = 0;
    ondrel::CycleStats engine;
    std::size_t foreign = 0;  // other clients' ports on the server
    bool ran = false;
    bool ok = false;
};

RunResult run(Backend which, int rate, double seconds) {
    RunResult result;
    result.backend = which;
    result.rate = rate;
    const JackApi& jack = JackApi::get();
    const std::string tag = "e2e" + std::to_string(::getpid()) + "-";
    const std::string name = tag + backend_name(which) + "-" + std::to_string(rate);
    const auto per_controller = static_cast<std::size_t>(rate * seconds / kControllers);

    Synth synth(name + "-synth", per_controller * kControllers * 2 + 4096);
    if (!synth.ok()) {
        std::fprintf(stderr, "the test synth did not open\n");
        return result;
    }
    std::vector<std::unique_ptr<RtMidiOut>> controllers;
    std::vector<std::string> controller_ports;
    for (int k = 0; k < kControllers; ++k) {
        const std::string client = name + "-ctrl" + std::to_string(k);
        controllers.push_back(std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client));
        controllers.back()->openVirtualPort("out");
        controller_ports.push_back(client + ":out");
        // The direct path: the controller port straight to the synth. PipeWire's
        // JACK makes a new port known to other clients a little later than
        // jack_port_register returns, so a failed connect is tried again.
        bool connected = false;
        for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
            connected = jack.connect(synth.client(), controller_ports.back().c_str(),
                                     synth.port(0).c_str()) == 0;
            if (!connected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!connected) {
            std::fprintf(stderr, "could not connect %s\n", controller_ports.back().c_str());
            return result;
        }
    }

    std::atomic<std::size_t> lines{0};  // the sink runs on every reader thread
    std::mutex notes_mutex;
    std::vector<std::string> notes;  // anything but the per-message lines
    auto backend = which == Backend::native ? ondrel::make_jack_backend(name + "-ondrel")
                                            : ondrel::make_rtmidi_backend(name + "-ondrel");
    if (backend == nullptr) {
        std::fprintf(stderr, "the %s back-end did not open\n", backend_name(which));
        return result;
    }
    ondrel::MidiProcessor engine(
        [&](const std::string& line) {
            ++lines;
            if (line.rfind("Translated: ", 0) != 0 && line.rfind("Cloned: ", 0) != 0) {
                std::lock_guard lock(notes_mutex);
                notes.push_back(line);
            }
        },
        backend);
    engine.set_flags(true, false);
    engine.set_rules(make_rules());
    std::vector<std::string> inputs;
    const auto input_list = backend->input_names();
    for (const auto& port : controller_ports) {
        inputs.push_back(find_name(input_list, port));
    }
    if (!engine.start(inputs, {find_name(backend->output_names(), synth.port(1))})) {
        std::fprintf(stderr, "the engine did not start\n");
        return result;
    }
    // Hold every modifier and let the new connections go live. The wait also
    // spans one of the engine's once-a-second takes of the back-end's counts,
    // so the xruns that opening the clients caused stay out of the run's.
    for (int k = 0; k < kControllers; ++k) {
        const unsigned char on[3] = {static_cast<unsigned char>(0x90 | k), 0, 100};
        controllers[k]->sendMessage(on, 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    synth.clear();
    const std::size_t foreign_before = synth.foreign_ports(tag);
    const int xruns_before = synth.xruns();
    const ondrel::CycleStats engine_before = engine.cycle_totals();

    const auto start = Clock::now();
    const std::size_t total = per_controller * kControllers;
    std::size_t next = 0;
    while (next < total) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = std::min(total, static_cast<std::size_t>(elapsed * rate) + 1);
        for (; next < due; ++next) {
            const int k = static_cast<int>(next % kControllers);
            const std::size_t i = next / kControllers;
            const unsigned char message[3] = {static_cast<unsigned char>(0xB0 | k),
                                              static_cast<unsigned char>(i % 64),
                                              static_cast<unsigned char>((i / 64) % 128)};
            controllers[k]->sendMessage(message, 3);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    const double send_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Let the last messages arrive and the engine hand its counts over (it
    // takes the back-end's counts once a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int xruns = synth.xruns() - xruns_before;
    const std::size_t foreign_after = synth.foreign_ports(tag);
    ondrel::CycleStats counted = engine.cycle_totals();
    counted.carried_over -= engine_before.carried_over;
    counted.output_dropped -= engine_before.output_dropped;
    counted.input_dropped -= engine_before.input_dropped;
    counted.xruns -= engine_before.xruns;
    const PathResult d = evaluate(synth.take(0), per_controller, "direct");
    const PathResult e = evaluate(synth.take(1), per_controller, "Ondrel");
    // The engine is destroyed without stop: the run ending sends no resets.

    std::size_t lost_by_ondrel_only = 0;  // came through directly, not through Ondrel
    std::size_t lost_by_direct_only = 0;
    std::size_t lost_upstream = 0;  // on both paths: lost before the split
    std::vector<long> added;        // frames
    std::size_t same_frame = 0;
    std::size_t same_cycle = 0;
    for (int k = 0; k < kControllers; ++k) {
        for (std::size_t i = 0; i < per_controller; ++i) {
            const auto& a = d.arrival[k][i];
            const auto& b = e.arrival[k][i];
            lost_by_ondrel_only += a && !b;
            lost_by_direct_only += !a && b;
            lost_upstream += !a && !b;
            if (a && b) {
                added.push_back(static_cast<long>(b->frame) - static_cast<long>(a->frame));
                same_frame += b->frame == a->frame;
                same_cycle += b->cycle == a->cycle;
            }
        }
    }

    const double frame_ms = synth.frame_ms();
    const double period_ms = synth.period_ms();
    const long period_frames = std::lround(period_ms / frame_ms);
    std::printf(
        "\n=== %s back-end, %d msg/s combined over %d ports, %.1f s (sent in %.2f s), JACK period "
        "%ld frames (%.3f ms)\n",
        backend_name(which), rate, kControllers, seconds, send_seconds, period_frames, period_ms);
    std::printf("%-16s %-6s %8s %8s %7s %10s %10s\n", "path", "input", "sent", "arrived", "lost",
                "duplicated", "reordered");
    const auto rows = [&](const char* label, const PathResult& r) {
        for (int k = 0; k < kControllers; ++k) {
            const Counts& c = r.inputs[k];
            std::printf("%-16s ctrl%-2d %8zu %8zu %7zu %10zu %10zu\n", label, k, per_controller,
                        c.received, c.lost, c.duplicated, c.reordered);
        }
        std::printf("%-16s %-6s %8zu %8zu %7zu %10zu %10zu\n", label, "all", total,
                    r.total.received, r.total.lost, r.total.duplicated, r.total.reordered);
    };
    rows("direct JACK", d);
    rows("through Ondrel", e);
    std::printf("lost on both paths: %zu, only through Ondrel: %zu, only direct: %zu\n",
                lost_upstream, lost_by_ondrel_only, lost_by_direct_only);
    const long p50 = percentile(added, 0.5);
    const long p99 = percentile(added, 0.99);
    const long max = added.empty() ? 0 : *std::max_element(added.begin(), added.end());
    const double share_frame = added.empty() ? 0.0 : static_cast<double>(same_frame) / added.size();
    const double share_cycle = added.empty() ? 0.0 : static_cast<double>(same_cycle) / added.size();
    std::printf(
        "added by Ondrel over direct (JACK frames, %zu pairs): p50 %ld  p99 %ld  max %ld   "
        "[target: 0 at p50 and p99]   (= %.3f / %.3f / %.3f ms)\n",
        added.size(), p50, p99, max, p50 * frame_ms, p99 * frame_ms, max * frame_ms);
    std::printf("at the same frame as the direct twin: %.2f%%; in the same cycle: %.2f%%\n",
                100.0 * share_frame, 100.0 * share_cycle);
    std::printf("xruns during the run: %d", xruns);
    if (which == Backend::native) {
        std::printf(
            " (engine's back-end saw %llu); engine carried over %llu, output dropped %llu, "
            "input dropped %llu\n",
            static_cast<unsigned long long>(counted.xruns),
            static_cast<unsigned long long>(counted.carried_over),
            static_cast<unsigned long long>(counted.output_dropped),
            static_cast<unsigned long long>(counted.input_dropped));
    } else {
        std::printf("; the RtMidi back-end has no cycle counts\n");
    }
    std::printf("other clients' JACK ports on the server: %zu at the start, %zu at the end\n",
                foreign_before, foreign_after);
    std::printf("engine log lines: %zu\n", lines.load());
    {
        std::lock_guard lock(notes_mutex);
        for (const auto& line : notes) {
            std::printf("engine: %s\n", line.c_str());
        }
    }
    if (synth.overflow() > 0) {
        std::printf("synth buffer overflowed by %zu receipts\n", synth.overflow());
    }

    // Up to 4,000 msg/s nothing may be lost and no input reordered; above,
    // Ondrel may lose what the JACK transport itself loses, no more, and still
    // reorders nothing. Duplicates are JACK's (a cycle handed over twice
    // around an xrun, seen on the direct path too): never more than direct.
    const bool order_ok = e.total.reordered == 0;
    const bool loss_ok = rate <= 4000 ? e.total.lost == 0 : e.total.lost <= d.total.lost;
    const bool duplicates_ok = e.total.duplicated <= d.total.duplicated;
    const bool latency_ok = !added.empty() && p50 == 0 && p99 == 0;
    std::printf(
        "targets: added latency 0 frames at p50 and p99; %s; nothing reordered on any input; "
        "duplicates no more than direct (%zu)\n",
        rate <= 4000 ? "nothing lost" : "lost no more than direct", d.total.duplicated);
    if (xruns > 0) {
        std::printf(
            "note: %d xruns. Around an xrun JACK itself drops cycles, hands a cycle's events over "
            "again and can show a port buffer while it is rewritten; a verdict needs a run "
            "without xruns (an idle machine, jackd with real-time scheduling).\n",
            xruns);
    }
    if (foreign_before > 0 || foreign_after > 0) {
        std::printf("note: other clients use the server; their load can disturb these figures.\n");
    }
    std::printf("verdict: order %s, loss %s, duplicates %s, latency %s\n", order_ok ? "ok" : "FAIL",
                loss_ok ? "ok" : "FAIL", duplicates_ok ? "ok" : "FAIL", latency_ok ? "ok" : "FAIL");

    result.sent = total;
    result.direct = d.total;
    result.ondrel = e.total;
    result.lost_by_ondrel_only = lost_by_ondrel_only;
    result.pairs = added.size();
    result.p50 = p50;
    result.p99 = p99;
    result.max = max;
    result.same_frame = share_frame;
    result.xruns = xruns;
    result.engine = counted;
    result.foreign = std::max(foreign_before, foreign_after);
    result.ran = true;
    result.ok = order_ok && loss_ok && duplicates_ok && latency_ok;
    return result;
}

std::string pair(std::size_t ondrel, std::size_t direct) {
    return std::to_string(ondrel) + "|" + std::to_string(direct);
}

void print_summary(const std::vector<RunResult>& results) {
    std::printf(
        "\n=== side by side (lost, dup, reord: through Ondrel|direct; only-O: lost only through "
        "Ondrel; p50/p99/max: added latency in JACK frames; same-fr: at the direct twin's "
        "frame)\n");
    std::printf("%-7s %6s %7s %-12s %-8s %-8s %6s %4s %4s %5s %8s %5s %7s %6s %6s  %s\n", "backend",
                "msg/s", "sent", "lost", "dup", "reord", "only-O", "p50", "p99", "max", "same-fr",
                "xruns", "carried", "outdrp", "indrop", "verdict");
    for (const RunResult& r : results) {
        if (!r.ran) {
            std::printf("%-7s %6d  did not run\n", backend_name(r.backend), r.rate);
            continue;
        }
        const bool native = r.backend == Backend::native;
        const auto engine_count = [native](std::uint64_t n) {
            return native ? std::to_string(n) : std::string("-");
        };
        std::printf(
            "%-7s %6d %7zu %-12s %-8s %-8s %6zu %4ld %4ld %5ld %7.2f%% %5d %7s %6s %6s  %s\n",
            backend_name(r.backend), r.rate, r.sent, pair(r.ondrel.lost, r.direct.lost).c_str(),
            pair(r.ondrel.duplicated, r.direct.duplicated).c_str(),
            pair(r.ondrel.reordered, r.direct.reordered).c_str(), r.lost_by_ondrel_only, r.p50,
            r.p99, r.max, 100.0 * r.same_frame, r.xruns,
            engine_count(r.engine.carried_over).c_str(),
            engine_count(r.engine.output_dropped).c_str(),
            engine_count(r.engine.input_dropped).c_str(), r.ok ? "ok" : "FAIL");
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    std::vector<int> rates = {4000, 10000};
    std::vector<Backend> backends = {Backend::native};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--rates") == 0 && i + 1 < argc) {
            rates.clear();
            for (char* part = std::strtok(argv[++i], ","); part; part = std::strtok(nullptr, ",")) {
                rates.push_back(std::atoi(part));
            }
        } else if (std::strcmp(argv[i], "--backend") == 0 && i + 1 < argc) {
            backends.clear();
            for (char* part = std::strtok(argv[++i], ","); part; part = std::strtok(nullptr, ",")) {
                if (std::strcmp(part, "native") == 0) {
                    backends.push_back(Backend::native);
                } else if (std::strcmp(part, "rtmidi") == 0) {
                    backends.push_back(Backend::rtmidi);
                } else {
                    std::fprintf(stderr, "bench_jack_e2e: unknown back-end '%s' (native, rtmidi)\n",
                                 part);
                    return 2;
                }
            }
        }
        // Anything else (such as benchmark flags from scripts/bench.sh) is ignored.
    }
    if (backends.empty() || rates.empty()) {
        std::fprintf(stderr, "bench_jack_e2e: no back-end or no rate to run\n");
        return 2;
    }
    const JackApi& jack = JackApi::get();
    jack_status_t status{};
    jack_client_t* probe =
        jack.ok ? jack.client_open("e2e-probe", JackNoStartServer, &status) : nullptr;
    if (probe == nullptr) {
        std::printf("bench_jack_e2e: no JACK server answers; skipped\n");
        return 0;
    }
    jack.client_close(probe);
    std::vector<RunResult> results;
    for (int rate : rates) {
        for (Backend backend : backends) {
            results.push_back(run(backend, rate, seconds));
        }
    }
    print_summary(results);
    const bool ok =
        std::all_of(results.begin(), results.end(), [](const RunResult& r) { return r.ok; });
    return ok ? 0 : 1;
}
