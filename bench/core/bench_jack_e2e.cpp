// End to end over the JACK server (run it against the dummy driver, period
// 256 frames at 48 kHz): four test controller ports flood four engine input
// ports through a mix of clone rules, conditional rules and pass-through to
// one test synth port. In the same run every controller port is also
// connected straight to a second test synth port, so the direct JACK path is
// measured side by side with the path through Ondrel.
//
// For each rate it reports what was sent, what arrived on each path, lost
// and reordered messages, and the latency Ondrel adds over the direct
// connection (p50/p99/max, steady clock at the receiving port's callback).
// Targets: at 4,000 msg/s every message arrives in order; at 10,000 msg/s
// Ondrel loses no more than the direct path and never reorders; p99 added
// latency at most one JACK period plus 1 ms.
//
// Usage: bench_jack_e2e [--seconds N] [--rates 4000,10000] [--period-ms 5.333]
//        [--verbose: list every message that arrived out of order]
#include "config_manager.h"
#include "midi/midi_message.h"
#include "midi_processor.h"

#include <dlfcn.h>
#include <jack/jack.h>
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
using ondrel::MidiMessage;

constexpr int kControllers = 4;
constexpr int kSequence = 64 * 128;  // identities per controller before they repeat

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
    Clock::time_point at;
};

// One virtual input port that time-stamps every Control Change it gets.
class Recorder {
  public:
    Recorder(const std::string& client, bool through_engine, std::size_t capacity)
        : through_engine_(through_engine), in_(RtMidi::UNIX_JACK, client) {
        receipts_.reserve(capacity);
        in_.setCallback(&Recorder::on_message, this);
        in_.openVirtualPort("in");
        name_ = client + ":in";
    }
    ~Recorder() { in_.closePort(); }

    const std::string& name() const { return name_; }
    std::vector<Receipt> take() {
        std::lock_guard lock(mutex_);
        return std::move(receipts_);
    }

  private:
    static void on_message(double, std::vector<unsigned char>* bytes, void* user) {
        const auto at = Clock::now();
        auto* self = static_cast<Recorder*>(user);
        if (bytes->size() != 3 || ((*bytes)[0] & 0xF0) != 0xB0) {
            return;
        }
        const int channel = (*bytes)[0] & 0x0F;
        const int n = source_number((*bytes)[1], self->through_engine_);
        if (channel >= kControllers || n < 0) {
            return;
        }
        std::lock_guard lock(self->mutex_);
        self->receipts_.push_back({channel, (*bytes)[2] * 64 + n, at});
    }

    bool through_engine_;
    std::string name_;
    std::mutex mutex_;
    std::vector<Receipt> receipts_;
    RtMidiIn in_;  // last: its client closes before the receipts go
};

bool verbose = false;

// Counts the server's xruns during a run: losses on both paths at once
// usually come with them. libjack is loaded with RtMidi already; looking its
// functions up at run time spares this program link flags of its own.
class XrunWatch {
  public:
    XrunWatch() {
        void* lib = dlopen("libjack.so.0", RTLD_NOW);
        if (lib == nullptr) {
            return;
        }
        auto open = reinterpret_cast<decltype(&jack_client_open)>(dlsym(lib, "jack_client_open"));
        auto on_xrun = reinterpret_cast<decltype(&jack_set_xrun_callback)>(
            dlsym(lib, "jack_set_xrun_callback"));
        auto activate = reinterpret_cast<decltype(&jack_activate)>(dlsym(lib, "jack_activate"));
        close_ = reinterpret_cast<decltype(&jack_client_close)>(dlsym(lib, "jack_client_close"));
        if (!open || !on_xrun || !activate || !close_) {
            return;
        }
        jack_status_t status{};
        const std::string name = "e2e-xruns-" + std::to_string(::getpid());
        client_ = open(name.c_str(), JackNoStartServer, &status);
        if (client_ != nullptr) {
            on_xrun(client_, &XrunWatch::count, &xruns_);
            activate(client_);
        }
    }
    ~XrunWatch() {
        if (client_ != nullptr) {
            close_(client_);
        }
    }
    int xruns() const { return xruns_.load(); }

  private:
    static int count(void* arg) {
        ++*static_cast<std::atomic<int>*>(arg);
        return 0;
    }
    decltype(&jack_client_close) close_ = nullptr;
    jack_client_t* client_ = nullptr;
    std::atomic<int> xruns_{0};
};

struct PathResult {
    std::size_t received = 0;
    std::size_t lost = 0;
    std::size_t reordered = 0;
    std::size_t duplicated = 0;
    // Arrival time per controller and sequence number (unset when lost).
    std::array<std::vector<std::optional<Clock::time_point>>, kControllers> arrival;
};

// Receipts carry identities modulo kSequence; unwrap them per controller to
// sequence numbers. A number that arrives again is a duplicate (JACK hands a
// cycle's events over twice around an xrun); one that arrives after a later
// one without having arrived before is reordered.
PathResult evaluate(const std::vector<Receipt>& receipts, std::size_t per_controller) {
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
                std::printf("  controller %d: %ld again after %ld\n", receipt.controller, index,
                            previous);
            }
            continue;
        }
        slot = receipt.at;
        if (index < previous) {
            ++r.reordered;
            if (verbose) {
                std::printf("  controller %d: %ld late, after %ld\n", receipt.controller, index,
                            previous);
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

std::string find_name(const std::vector<std::string>& names, const std::string& part) {
    for (const auto& name : names) {
        if (name.find(part) != std::string::npos) {
            return name;
        }
    }
    return part;
}

bool run(int rate, double seconds, double period_ms) {
    const std::string tag = "e2e" + std::to_string(::getpid()) + "-" + std::to_string(rate);
    const auto per_controller = static_cast<std::size_t>(rate * seconds / kControllers);

    std::vector<std::unique_ptr<RtMidiOut>> controllers;
    for (int k = 0; k < kControllers; ++k) {
        controllers.push_back(
            std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, tag + "-ctrl" + std::to_string(k)));
        controllers.back()->openVirtualPort("out");
    }
    Recorder direct(tag + "-direct", false, per_controller * kControllers + 1024);
    Recorder through(tag + "-synth", true, per_controller * kControllers + 1024);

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
    for (int k = 0; k < kControllers; ++k) {
        const std::string port = tag + "-ctrl" + std::to_string(k) + ":out";
        inputs.push_back(find_name(input_list, port));
        // The direct path: controller port straight to the direct synth port.
        const std::string command = "jack_connect '" + port + "' '" + direct.name() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "jack_connect failed: %s\n", command.c_str());
            return false;
        }
    }
    if (!engine.start(inputs, {find_name(backend->output_names(), through.name())})) {
        std::fprintf(stderr, "the engine did not start\n");
        return false;
    }
    // Hold every modifier and let the new connections go live.
    for (int k = 0; k < kControllers; ++k) {
        const unsigned char on[3] = {static_cast<unsigned char>(0x90 | k), 0, 100};
        controllers[k]->sendMessage(on, 3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    direct.take();
    through.take();

    std::array<std::vector<Clock::time_point>, kControllers> sent_at;
    for (auto& s : sent_at) {
        s.resize(per_controller);
    }
    XrunWatch xruns;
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
            sent_at[k][i] = Clock::now();
            controllers[k]->sendMessage(message, 3);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    const double send_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const PathResult d = evaluate(direct.take(), per_controller);
    const PathResult e = evaluate(through.take(), per_controller);
    // Destroyed without stop: the program ending sends no resets.

    std::size_t lost_by_ondrel_only = 0;  // came through directly, not through Ondrel
    std::size_t lost_by_direct_only = 0;
    std::size_t lost_upstream = 0;  // on both paths: lost before the split
    for (int k = 0; k < kControllers; ++k) {
        for (std::size_t i = 0; i < per_controller; ++i) {
            const bool a = d.arrival[k][i].has_value();
            const bool b = e.arrival[k][i].has_value();
            lost_by_ondrel_only += a && !b;
            lost_by_direct_only += !a && b;
            lost_upstream += !a && !b;
        }
    }
    std::vector<double> added;
    std::vector<double> direct_latency;
    std::vector<double> engine_latency;
    for (int k = 0; k < kControllers; ++k) {
        for (std::size_t i = 0; i < per_controller; ++i) {
            const auto& a = d.arrival[k][i];
            const auto& b = e.arrival[k][i];
            if (a) {
                direct_latency.push_back(
                    std::chrono::duration<double, std::milli>(*a - sent_at[k][i]).count());
            }
            if (b) {
                engine_latency.push_back(
                    std::chrono::duration<double, std::milli>(*b - sent_at[k][i]).count());
            }
            if (a && b) {
                added.push_back(std::chrono::duration<double, std::milli>(*b - *a).count());
            }
        }
    }

    std::printf("\n=== %d msg/s combined over %d ports, %.1f s (sent in %.2f s)\n", rate,
                kControllers, seconds, send_seconds);
    std::printf("sent:            %zu (%zu per controller)\n", total, per_controller);
    std::printf("%-16s %10s %8s %10s %10s\n", "path", "received", "lost", "reordered",
                "duplicated");
    std::printf("%-16s %10zu %8zu %10zu %10zu\n", "direct JACK", d.received, d.lost, d.reordered,
                d.duplicated);
    std::printf("%-16s %10zu %8zu %10zu %10zu\n", "through Ondrel", e.received, e.lost, e.reordered,
                e.duplicated);
    std::printf("lost on both paths: %zu, only through Ondrel: %zu, only direct: %zu; xruns: %d\n",
                lost_upstream, lost_by_ondrel_only, lost_by_direct_only, xruns.xruns());
    std::printf("latency from send (ms): direct p50 %.3f p99 %.3f | Ondrel p50 %.3f p99 %.3f\n",
                percentile(direct_latency, 0.5), percentile(direct_latency, 0.99),
                percentile(engine_latency, 0.5), percentile(engine_latency, 0.99));
    const double p99 = percentile(added, 0.99);
    std::printf("added by Ondrel (ms, %zu pairs): p50 %.3f  p99 %.3f  max %.3f  (limit %.3f)\n",
                added.size(), percentile(added, 0.5), p99,
                added.empty() ? 0.0 : *std::max_element(added.begin(), added.end()),
                period_ms + 1.0);
    std::printf("engine log lines: %zu\n", lines.load());
    {
        std::lock_guard lock(notes_mutex);
        for (const auto& line : notes) {
            std::printf("engine: %s\n", line.c_str());
        }
    }

    // Duplicates are JACK's (a cycle handed over twice around an xrun, seen on
    // the direct path too); the engine itself can only keep or break order.
    const bool order_ok = e.reordered == 0;
    // Up to 4,000 msg/s nothing may be lost at all; above, Ondrel may lose
    // what the JACK transport itself loses, no more.
    const bool loss_ok = rate <= 4000 ? e.lost == 0 : e.lost <= d.lost;
    const bool latency_ok = p99 <= period_ms + 1.0;
    if (xruns.xruns() > 0) {
        std::printf(
            "note: %d xruns. Around an xrun JACK itself drops cycles, hands a cycle's events over "
            "again and can show a port buffer while it is rewritten; a verdict needs a run "
            "without xruns (an idle machine, jackd with real-time scheduling).\n",
            xruns.xruns());
    }
    std::printf("verdict: order %s, loss %s, latency %s\n", order_ok ? "ok" : "FAIL",
                loss_ok ? "ok" : "FAIL", latency_ok ? "ok" : "FAIL");
    return order_ok && loss_ok && latency_ok;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    double period_ms = 256.0 / 48.0;
    std::vector<int> rates = {4000, 10000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--period-ms") == 0 && i + 1 < argc) {
            period_ms = std::atof(argv[++i]);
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
    try {
        RtMidiOut probe(RtMidi::UNIX_JACK, "e2e-probe");
        if (probe.getCurrentApi() != RtMidi::UNIX_JACK) {
            throw RtMidiError("no JACK API");
        }
        probe.openVirtualPort("probe");
    } catch (const RtMidiError& error) {
        std::printf("bench_jack_e2e: no JACK server answers (%s); skipped\n",
                    error.getMessage().c_str());
        return 0;
    }
    bool ok = true;
    for (int rate : rates) {
        ok = run(rate, seconds, period_ms) && ok;
    }
    return ok ? 0 : 1;
}
