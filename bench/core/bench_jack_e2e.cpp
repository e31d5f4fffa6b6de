// End to end over the JACK server (run it against the dummy driver, period
// 256 frames at 48 kHz): four test controller ports flood four engine input
// ports through a mix of clone rules, conditional rules and pass-through to
// a test synth port. In the same run every controller port is also connected
// straight to a second port of the same synth, so the direct JACK path is
// measured side by side with the path through Ondrel.
//
// For each rate it reports what was sent, what arrived on each path, lost,
// repeated and reordered messages, and the latency Ondrel adds over the
// direct connection: the difference of the two arrival times of the same
// message, read from the JACK frame clock in the synth's process callback
// (both ports belong to one client, so both times come from the same cycle
// clock and no thread wake-up jitter enters them).
// Targets: at 4,000 msg/s every message arrives in order; at 10,000 msg/s
// Ondrel loses no more than the direct path and never reorders; p99 added
// latency at most one JACK period plus 1 ms.
//
// Usage: bench_jack_e2e [--seconds N] [--rates 4000,10000]
//        [--verbose: list every message that arrived out of order]
#include "settings/document.h"
#include "engine/midi_processor.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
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

// libjack is loaded with RtMidi already; looking its functions up at run time
// spares this program link flags of its own.
struct JackApi {
    decltype(&jack_client_open) client_open = nullptr;
    decltype(&jack_client_close) client_close = nullptr;
    decltype(&jack_port_register) port_register = nullptr;
    decltype(&jack_port_name) port_name = nullptr;
    decltype(&jack_port_get_buffer) port_get_buffer = nullptr;
    decltype(&jack_set_process_callback) set_process_callback = nullptr;
    decltype(&jack_set_xrun_callback) set_xrun_callback = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_deactivate) deactivate = nullptr;
    decltype(&jack_connect) connect = nullptr;
    decltype(&jack_last_frame_time) last_frame_time = nullptr;
    decltype(&jack_get_sample_rate) sample_rate = nullptr;
    decltype(&jack_get_buffer_size) buffer_size = nullptr;
    decltype(&jack_midi_get_event_count) event_count = nullptr;
    decltype(&jack_midi_event_get) event_get = nullptr;
    bool ok = false;

    static const JackApi& get() {
        static const JackApi api = [] {
            JackApi a;
            void* lib = dlopen("libjack.so.0", RTLD_NOW);
            if (lib == nullptr) {
                return a;
            }
            auto load = [lib](auto& fn, const char* name) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
                return fn != nullptr;
            };
            a.ok = load(a.client_open, "jack_client_open") &&
                   load(a.client_close, "jack_client_close") &&
                   load(a.port_register, "jack_port_register") &&
                   load(a.port_name, "jack_port_name") &&
                   load(a.port_get_buffer, "jack_port_get_buffer") &&
                   load(a.set_process_callback, "jack_set_process_callback") &&
                   load(a.set_xrun_callback, "jack_set_xrun_callback") &&
                   load(a.activate, "jack_activate") && load(a.deactivate, "jack_deactivate") &&
                   load(a.connect, "jack_connect") &&
                   load(a.last_frame_time, "jack_last_frame_time") &&
                   load(a.sample_rate, "jack_get_sample_rate") &&
                   load(a.buffer_size, "jack_get_buffer_size") &&
                   load(a.event_count, "jack_midi_get_event_count") &&
                   load(a.event_get, "jack_midi_event_get");
            return a;
        }();
        return api;
    }
};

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
    int identity;  // i mod kSequence
    jack_nframes_t frame;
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
                self->receipts_[path][at] = {channel, event.buffer[2] * 64 + n, cycle + event.time};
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

struct PathResult {
    std::size_t received = 0;
    std::size_t lost = 0;
    std::size_t reordered = 0;
    std::size_t duplicated = 0;
    // Arrival frame per controller and sequence number (unset when lost).
    std::array<std::vector<std::optional<jack_nframes_t>>, kControllers> arrival;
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
        ++r.received;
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
            ++r.duplicated;
            if (verbose) {
                std::printf("  %s, controller %d: %ld again after %ld\n", path, receipt.controller,
                            index, previous);
            }
            continue;
        }
        slot = receipt.frame;
        if (index < previous) {
            ++r.reordered;
            if (verbose) {
                std::printf("  %s, controller %d: %ld late, after %ld\n", path, receipt.controller,
                            index, previous);
            }
            continue;
        }
        last[receipt.controller] = index;
    }
    for (const auto& a : r.arrival) {
        r.lost += static_cast<std::size_t>(std::count(a.begin(), a.end(), std::nullopt));
    }
    return r;
}

double percentile(std::vector<double> values, double p) {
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

bool run(int rate, double seconds) {
    const JackApi& jack = JackApi::get();
    const std::string tag = "e2e" + std::to_string(::getpid()) + "-" + std::to_string(rate);
    const auto per_controller = static_cast<std::size_t>(rate * seconds / kControllers);

    Synth synth(tag + "-synth", per_controller * kControllers * 2 + 4096);
    if (!synth.ok()) {
        std::fprintf(stderr, "the test synth did not open\n");
        return false;
    }
    std::vector<std::unique_ptr<RtMidiOut>> controllers;
    std::vector<std::string> controller_ports;
    for (int k = 0; k < kControllers; ++k) {
        const std::string client = tag + "-ctrl" + std::to_string(k);
        controllers.push_back(std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client));
        controllers.back()->openVirtualPort("out");
        controller_ports.push_back(client + ":out");
        // The direct path: the controller port straight to the synth.
        if (jack.connect(synth.client(), controller_ports.back().c_str(), synth.port(0).c_str()) !=
            0) {
            std::fprintf(stderr, "could not connect %s\n", controller_ports.back().c_str());
            return false;
        }
    }

    std::atomic<std::size_t> lines{0};  // the sink runs on every reader thread
    std::mutex notes_mutex;
    std::vector<std::string> notes;  // anything but the per-message lines
    auto backend = ondrel::make_rtmidi_backend(tag + "-ondrel");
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
        return false;
    }
    // Hold every modifier and let the new connections go live.
    for (int k = 0; k < kControllers; ++k) {
        const unsigned char on[3] = {static_cast<unsigned char>(0x90 | k), 0, 100};
        controllers[k]->sendMessage(on, 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    synth.clear();
    const int xruns_before = synth.xruns();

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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int xruns = synth.xruns() - xruns_before;
    const PathResult d = evaluate(synth.take(0), per_controller, "direct");
    const PathResult e = evaluate(synth.take(1), per_controller, "Ondrel");
    // The engine is destroyed without stop: the program ending sends no resets.

    std::size_t lost_by_ondrel_only = 0;  // came through directly, not through Ondrel
    std::size_t lost_by_direct_only = 0;
    std::size_t lost_upstream = 0;  // on both paths: lost before the split
    std::vector<double> added;      // ms
    std::size_t beyond_one_period = 0;
    const double frame_ms = synth.frame_ms();
    const double period_ms = synth.period_ms();
    for (int k = 0; k < kControllers; ++k) {
        for (std::size_t i = 0; i < per_controller; ++i) {
            const auto& a = d.arrival[k][i];
            const auto& b = e.arrival[k][i];
            lost_by_ondrel_only += a && !b;
            lost_by_direct_only += !a && b;
            lost_upstream += !a && !b;
            if (a && b) {
                const double ms = (static_cast<double>(*b) - static_cast<double>(*a)) * frame_ms;
                added.push_back(ms);
                beyond_one_period += ms > period_ms + 0.001;
            }
        }
    }

    std::printf(
        "\n=== %d msg/s combined over %d ports, %.1f s (sent in %.2f s), JACK period %.3f ms\n",
        rate, kControllers, seconds, send_seconds, period_ms);
    std::printf("sent:            %zu (%zu per controller)\n", total, per_controller);
    std::printf("%-16s %10s %8s %10s %10s\n", "path", "received", "lost", "reordered",
                "duplicated");
    std::printf("%-16s %10zu %8zu %10zu %10zu\n", "direct JACK", d.received, d.lost, d.reordered,
                d.duplicated);
    std::printf("%-16s %10zu %8zu %10zu %10zu\n", "through Ondrel", e.received, e.lost, e.reordered,
                e.duplicated);
    std::printf("lost on both paths: %zu, only through Ondrel: %zu, only direct: %zu; xruns: %d\n",
                lost_upstream, lost_by_ondrel_only, lost_by_direct_only, xruns);
    const double p99 = percentile(added, 0.99);
    std::printf(
        "added by Ondrel (JACK frame clock, %zu pairs): p50 %.3f ms  p99 %.3f ms  max %.3f ms; "
        "later than one period: %.2f%%  (p99 limit %.3f ms)\n",
        added.size(), percentile(added, 0.5), p99,
        added.empty() ? 0.0 : *std::max_element(added.begin(), added.end()),
        added.empty() ? 0.0 : 100.0 * beyond_one_period / added.size(), period_ms + 1.0);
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

    // Duplicates are JACK's (a cycle handed over twice around an xrun, seen on
    // the direct path too); the engine itself can only keep or break order.
    const bool order_ok = e.reordered == 0;
    // Up to 4,000 msg/s nothing may be lost at all; above, Ondrel may lose
    // what the JACK transport itself loses, no more.
    const bool loss_ok = rate <= 4000 ? e.lost == 0 : e.lost <= d.lost;
    const bool latency_ok = p99 <= period_ms + 1.0;
    if (xruns > 0) {
        std::printf(
            "note: %d xruns. Around an xrun JACK itself drops cycles, hands a cycle's events over "
            "again and can show a port buffer while it is rewritten; a verdict needs a run "
            "without xruns (an idle machine, jackd with real-time scheduling).\n",
            xruns);
    }
    std::printf("verdict: order %s, loss %s, latency %s\n", order_ok ? "ok" : "FAIL",
                loss_ok ? "ok" : "FAIL", latency_ok ? "ok" : "FAIL");
    return order_ok && loss_ok && latency_ok;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    std::vector<int> rates = {4000, 10000};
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
        }
        // Anything else (such as benchmark flags from scripts/bench.sh) is ignored.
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
    bool ok = true;
    for (int rate : rates) {
        ok = run(rate, seconds) && ok;
    }
    return ok ? 0 : 1;
}
