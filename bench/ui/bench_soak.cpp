// SPDX-License-Identifier: GPL-3.0-or-later
// Soak: one test controller floods three paths to one test synth at the same
// time, over the JACK server (the dummy driver, or whatever server runs):
//
//   window     through Ondrel's main window: MidiTranslatorApp on a shown
//              QMainWindow over the native JACK back-end, started with its
//              GO! button, in Mix Mode with two clone rules, so the activity
//              log keeps receiving the engine's lines while the Qt event loop
//              runs;
//   forwarder  a bare JACK client that copies every event of its input to its
//              output at the same frame: the least any JACK hop can cost;
//   direct     the controller's port connected straight to the synth.
//
// The controller writes its messages inside its own process callback, evenly
// spread over the frames at the chosen rate, so every path gets the very same
// events in the very same cycles. The synth is one client with one input per
// path, so all three arrival records come from the same cycle clock.
//
// The stream is groups of four: Note On, Control Change, Note Off of the same
// key, Control Change. Every message carries its group number in its bytes
// (modulo a lap of 256 to 16,256 groups), so each arrival is placed in the
// sequence again: what never arrived is lost, what arrived twice is a
// duplicate, what arrived after a later message is reordered, and a Note On
// that arrived without its Note Off is a note a synth would leave sounding.
// The first Control Change of each group is taken by a clone rule (to itself
// and to channel 16), so a quarter of the stream makes a log line.
//
// Per path it prints sent, arrived, lost (count and share), duplicates,
// reordered, notes left held, and the server's xruns during the run; then the
// ratio of the window's loss to the forwarder's and to the direct wire's.
//
// Usage: bench_soak [--seconds 60] [--rate 2000] [--verbose]
// (other arguments, such as benchmark flags from scripts/bench.sh, are ignored)
#include "../jack_api.h"
#include "bench_window.h"
#include "midi/jack/jack_backend.h"
#include "settings/store.h"
#include "ui/activity_log.h"
#include "ui/midi_translator_app.h"
#include "ui/window_probe.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ondrel::Json;

using ondrel::bench::JackApi;

// ---- The stream ---------------------------------------------------------------
//
// Message i is slot i % 4 of group g = i / 4:
//   0  Note On   channel 1, key g % 128, velocity 1 + (g / 128) % 127
//   1  CC        channel 2, number 1 + (g / 128) % 2, value g % 128   (cloned)
//   2  Note Off  channel 1, key and velocity as its Note On
//   3  CC        channel 3, number (g / 128) % 64, value g % 128
// (channels counted from 1 here, from 0 in the code). The group is known
// modulo the slot's lap; the cloned CC's short lap is resolved against the
// notes and plain CCs that arrived next to it.
constexpr int kSlots = 4;
constexpr int kNoteChannel = 0;
constexpr int kClonedChannel = 1;
constexpr int kPlainChannel = 2;
constexpr int kPrimeChannel = 13;  // the markers that show every path is live
constexpr int kCopyChannel = 15;   // the clone rules' second target
constexpr long kNoteLap = 128 * 127;
constexpr long kClonedLap = 128 * 2;
constexpr long kPlainLap = 128 * 64;

std::array<std::uint8_t, 3> stream_message(std::uint64_t index) {
    const std::uint64_t g = index / kSlots;
    const auto low = static_cast<std::uint8_t>(g % 128);
    const std::uint64_t high = g / 128;
    switch (index % kSlots) {
        case 0:
            return {0x90 | kNoteChannel, low, static_cast<std::uint8_t>(1 + high % 127)};
        case 1:
            return {0xB0 | kClonedChannel, static_cast<std::uint8_t>(1 + high % 2), low};
        case 2:
            return {0x80 | kNoteChannel, low, static_cast<std::uint8_t>(1 + high % 127)};
        default:
            return {0xB0 | kPlainChannel, static_cast<std::uint8_t>(high % 64), low};
    }
}

// What a received message says of its place: the slot, and the group modulo
// the slot's lap. slot < 0 for anything not in the stream.
struct Placed {
    int slot = -1;
    long residue = 0;
    long lap = 1;
};

Placed place_of(const std::array<std::uint8_t, 3>& b) {
    const int status = b[0] & 0xF0;
    const int channel = b[0] & 0x0F;
    if (channel == kNoteChannel && (status == 0x90 || status == 0x80) && b[2] >= 1) {
        return {status == 0x90 ? 0 : 2, b[1] + 128L * (b[2] - 1), kNoteLap};
    }
    if (status == 0xB0 && channel == kClonedChannel && (b[1] == 1 || b[1] == 2)) {
        return {1, b[2] + 128L * (b[1] - 1), kClonedLap};
    }
    if (status == 0xB0 && channel == kPlainChannel && b[1] < 64) {
        return {3, b[2] + 128L * b[1], kPlainLap};
    }
    return {};
}

// The group congruent to `residue` modulo `lap` nearest to `near`.
long unwrap(long residue, long lap, long near) {
    long d = ((residue - near) % lap + lap) % lap;
    if (d > lap / 2) {
        d -= lap;
    }
    long g = near + d;
    if (g < 0) {
        g += lap;
    }
    return g;
}

// The clone rules: the first CC of each group goes out as itself and as a
// copy on channel 16, and makes a "Cloned:" line.
Json clone_rules() {
    Json rules = Json::array();
    for (int number = 1; number <= 2; ++number) {
        rules.push_back(
            Json{{"type", "clone"},
                 {"data",
                  {{"input", {{"type", "cc"}, {"chan", kClonedChannel}, {"num", number}}},
                   {"outputs", Json::array({{{"chan", kClonedChannel}, {"num", number}},
                                            {{"chan", kCopyChannel}, {"num", number}}})},
                   {"mode", "pass"}}}});
    }
    return rules;
}

// ---- The JACK clients -----------------------------------------------------------

// Set when the server closes one of this program's clients (it stopped, or
// someone restarted it): the run's figures would mean nothing after that.
std::atomic<bool> server_gone{false};

void on_shutdown(void*) {
    server_gone.store(true);
}

// Opens a client that marks the run as spoilt when the server leaves it.
jack_client_t* open_client(const std::string& name) {
    const JackApi& api = JackApi::get();
    jack_status_t status{};
    jack_client_t* client = api.client_open(name.c_str(), JackNoStartServer, &status);
    if (client != nullptr) {
        api.on_shutdown(client, &on_shutdown, nullptr);
    }
    return client;
}

// The test controller: one output port. Primes (one marker a cycle) until
// told to flood, then writes `total` stream messages at `rate` per second of
// processed frames, each at its own frame.
class Controller {
  public:
    Controller(const std::string& name, std::uint64_t total, int rate) : api_(JackApi::get()) {
        total_ = total;
        rate_ = static_cast<std::uint64_t>(rate);
        client_ = open_client(name);
        if (client_ == nullptr) {
            return;
        }
        sample_rate_ = api_.sample_rate(client_);
        port_ = api_.port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        api_.set_process_callback(client_, &Controller::process, this);
        api_.activate(client_);
    }
    ~Controller() { close(); }
    void close() {
        if (client_ != nullptr && !server_gone.load()) {
            api_.deactivate(client_);
            api_.client_close(client_);
        }
        client_ = nullptr;  // a client the server left is abandoned: libjack crashes on it
    }
    bool ok() const { return client_ != nullptr && port_ != nullptr; }
    std::string port() const { return api_.port_name(port_); }

    enum State : int { Idle, Priming, Flooding, Done };
    void set_state(State state) { state_.store(state); }
    bool done() const { return state_.load() == Done; }
    std::uint64_t sent() const { return sent_.load(); }
    std::uint64_t late() const { return late_.load(); }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Controller*>(arg);
        const JackApi& api = self->api_;
        void* buffer = api.port_get_buffer(self->port_, frames);
        api.clear_buffer(buffer);
        const int state = self->state_.load();
        if (state == Priming) {
            const jack_midi_data_t marker[3] = {0xB0 | kPrimeChannel, 0, 0};
            api.event_write(buffer, 0, marker, 3);
        } else if (state == Flooding) {
            const std::uint64_t end = self->frames_ + frames;
            std::uint64_t next = self->next_;
            while (next < self->total_) {
                const std::uint64_t due = next * self->sample_rate_ / self->rate_;
                if (due >= end) {
                    break;
                }
                const std::uint64_t offset = due > self->frames_ ? due - self->frames_ : 0;
                const std::array<std::uint8_t, 3> m = stream_message(next);
                if (api.event_write(buffer, static_cast<jack_nframes_t>(offset), m.data(), 3) !=
                    0) {
                    // The port's buffer is full: the rest goes out next cycle.
                    self->late_.fetch_add(1);
                    break;
                }
                ++next;
            }
            self->next_ = next;
            self->frames_ = end;
            self->sent_.store(next, std::memory_order_release);
            if (next == self->total_) {
                self->state_.store(Done);
            }
        }
        return 0;
    }

    const JackApi& api_;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::uint64_t sample_rate_ = 48000;
    std::uint64_t rate_ = 1;
    std::uint64_t total_ = 0;
    std::uint64_t next_ = 0;    // process thread only
    std::uint64_t frames_ = 0;  // frames processed while flooding
    std::atomic<int> state_{Idle};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> late_{0};
};

// The in-cycle forwarder: every event of its input goes to its output at the
// same frame of the same cycle.
class Forwarder {
  public:
    explicit Forwarder(const std::string& name) : api_(JackApi::get()) {
        client_ = open_client(name);
        if (client_ == nullptr) {
            return;
        }
        in_ = api_.port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_ = api_.port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        api_.set_process_callback(client_, &Forwarder::process, this);
        api_.activate(client_);
    }
    ~Forwarder() { close(); }
    void close() {
        if (client_ != nullptr && !server_gone.load()) {
            api_.deactivate(client_);
            api_.client_close(client_);
        }
        client_ = nullptr;  // a client the server left is abandoned: libjack crashes on it
    }
    bool ok() const { return client_ != nullptr && in_ != nullptr && out_ != nullptr; }
    std::string in_port() const { return api_.port_name(in_); }
    std::string out_port() const { return api_.port_name(out_); }
    std::uint64_t failed() const { return failed_.load(); }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Forwarder*>(arg);
        const JackApi& api = self->api_;
        void* in = api.port_get_buffer(self->in_, frames);
        void* out = api.port_get_buffer(self->out_, frames);
        api.clear_buffer(out);
        const std::uint32_t count = api.event_count(in);
        for (std::uint32_t j = 0; j < count; ++j) {
            jack_midi_event_t event;
            if (api.event_get(&event, in, j) == 0 &&
                api.event_write(out, event.time, event.buffer, event.size) != 0) {
                self->failed_.fetch_add(1);
            }
        }
        return 0;
    }

    const JackApi& api_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::atomic<std::uint64_t> failed_{0};
};

enum Path { kWindow, kForwarder, kDirect, kPaths };
const char* const kPathNames[kPaths] = {"window", "forwarder", "direct"};
const char* const kPathLabels[kPaths] = {"Ondrel window", "forwarder", "direct wire"};

struct Receipt {
    std::array<std::uint8_t, 3> bytes;
    jack_nframes_t frame;
};

// The test synth: one input per path, recording every three-byte message
// with its frame while recording is on. Counts the server's xruns.
class Synth {
  public:
    Synth(const std::string& name, std::size_t capacity) : api_(JackApi::get()) {
        for (auto& r : receipts_) {
            r.resize(capacity);
        }
        client_ = open_client(name);
        if (client_ == nullptr) {
            return;
        }
        for (int p = 0; p < kPaths; ++p) {
            ports_[p] = api_.port_register(client_, kPathNames[p], JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsInput, 0);
        }
        api_.set_process_callback(client_, &Synth::process, this);
        api_.set_xrun_callback(client_, &Synth::xrun, this);
        api_.activate(client_);
    }
    ~Synth() { close(); }
    void close() {
        if (client_ != nullptr && !server_gone.load()) {
            api_.deactivate(client_);
            api_.client_close(client_);
        }
        client_ = nullptr;  // a client the server left is abandoned: libjack crashes on it
    }
    bool ok() const {
        return client_ != nullptr &&
               std::all_of(ports_.begin(), ports_.end(), [](jack_port_t* p) { return p; });
    }
    std::string port(int path) const { return api_.port_name(ports_[path]); }
    jack_client_t* client() const { return client_; }
    jack_nframes_t sample_rate() const { return api_.sample_rate(client_); }
    jack_nframes_t period() const { return api_.buffer_size(client_); }
    int xruns() const { return xruns_.load(); }
    std::uint64_t primes(int path) const { return primes_[path].load(); }
    std::uint64_t copies(int path) const { return copies_[path].load(); }
    std::uint64_t others(int path) const { return others_[path].load(); }
    std::uint64_t overflow() const { return overflow_.load(); }

    void record(bool on) { recording_.store(on); }
    std::vector<Receipt> take(int path) const {
        const std::size_t n = counts_[path].load(std::memory_order_acquire);
        return {receipts_[path].begin(), receipts_[path].begin() + static_cast<long>(n)};
    }
    // JACK ports on the server that belong neither to the driver nor to this
    // program: a sign that someone else uses the server.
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
        const bool recording = self->recording_.load();
        for (int path = 0; path < kPaths; ++path) {
            void* buffer = api.port_get_buffer(self->ports_[path], frames);
            const std::uint32_t count = api.event_count(buffer);
            for (std::uint32_t j = 0; j < count; ++j) {
                jack_midi_event_t event;
                if (api.event_get(&event, buffer, j) != 0) {
                    continue;
                }
                if (event.size != 3) {
                    self->others_[path].fetch_add(recording ? 1 : 0);
                    continue;
                }
                const int channel = event.buffer[0] & 0x0F;
                if (channel == kPrimeChannel) {
                    self->primes_[path].fetch_add(1);
                    continue;
                }
                if (!recording) {
                    continue;
                }
                if (channel == kCopyChannel) {
                    self->copies_[path].fetch_add(1);
                    continue;
                }
                const std::size_t at = self->counts_[path].load(std::memory_order_relaxed);
                if (at >= self->receipts_[path].size()) {
                    self->overflow_.fetch_add(1);
                    continue;
                }
                self->receipts_[path][at] = {{event.buffer[0], event.buffer[1], event.buffer[2]},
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
    std::array<jack_port_t*, kPaths> ports_{};
    std::array<std::vector<Receipt>, kPaths> receipts_;
    std::array<std::atomic<std::size_t>, kPaths> counts_{};
    std::array<std::atomic<std::uint64_t>, kPaths> primes_{};
    std::array<std::atomic<std::uint64_t>, kPaths> copies_{};
    std::array<std::atomic<std::uint64_t>, kPaths> others_{};
    std::atomic<std::uint64_t> overflow_{0};
    std::atomic<bool> recording_{false};
    std::atomic<int> xruns_{0};
};

// ---- Evaluation -------------------------------------------------------------------

struct PathResult {
    std::vector<std::uint16_t> times;  // arrivals per message index
    std::size_t arrived = 0;           // distinct messages
    std::size_t lost = 0;
    std::size_t duplicates = 0;
    std::size_t reordered = 0;
    std::size_t stray = 0;         // in the stream's form but outside the run
    std::size_t held = 0;          // Note Ons that arrived without their Note Off
    std::size_t sounding_end = 0;  // keys a synth would have sounding at the end
};

PathResult evaluate(const std::vector<Receipt>& receipts, std::uint64_t total, bool verbose,
                    const char* path) {
    PathResult r;
    r.times.assign(total, 0);
    // Place every arrival: first the long laps against the group of the arrival
    // before, then the cloned CCs against their neighbours.
    std::vector<Placed> placed(receipts.size());
    std::vector<long> group(receipts.size(), -1);
    long near = 0;
    for (std::size_t a = 0; a < receipts.size(); ++a) {
        placed[a] = place_of(receipts[a].bytes);
        if (placed[a].slot >= 0 && placed[a].lap > kClonedLap) {
            group[a] = unwrap(placed[a].residue, placed[a].lap, near);
            near = group[a];
        }
    }
    long before = -1;  // the last long-lap group seen, in arrival order
    for (std::size_t a = 0; a < receipts.size(); ++a) {
        if (placed[a].slot < 0) {
            continue;
        }
        if (placed[a].lap > kClonedLap) {
            before = group[a];
            continue;
        }
        long after = -1;
        for (std::size_t b = a + 1; b < receipts.size() && b < a + 64; ++b) {
            if (placed[b].slot >= 0 && placed[b].lap > kClonedLap) {
                after = group[b];
                break;
            }
        }
        const long from_before = unwrap(placed[a].residue, placed[a].lap, std::max(before, 0L));
        const long from_after = unwrap(placed[a].residue, placed[a].lap, std::max(after, 0L));
        if (before < 0) {
            group[a] = after < 0 ? from_before : from_after;
        } else if (after < 0) {
            group[a] = from_before;
        } else {
            group[a] = std::labs(from_before - before) <= std::labs(from_after - after)
                           ? from_before
                           : from_after;
        }
    }

    long highest = -1;
    std::set<int> sounding;  // the keys of the note channel a synth has sounding
    for (std::size_t a = 0; a < receipts.size(); ++a) {
        if (placed[a].slot < 0) {
            ++r.stray;
            continue;
        }
        const long index = group[a] * kSlots + placed[a].slot;
        if (index < 0 || index >= static_cast<long>(total)) {
            ++r.stray;
            continue;
        }
        if (placed[a].slot == 0) {
            sounding.insert(receipts[a].bytes[1]);
        } else if (placed[a].slot == 2) {
            sounding.erase(receipts[a].bytes[1]);
        }
        auto& times = r.times[static_cast<std::size_t>(index)];
        times = static_cast<std::uint16_t>(std::min(times + 1, 0xFFFF));
        if (times > 1) {
            ++r.duplicates;
            if (verbose) {
                std::printf("  %s: %ld again (arrival %zu)\n", path, index, a);
            }
            continue;
        }
        if (index < highest) {
            ++r.reordered;
            if (verbose) {
                std::printf("  %s: %ld late, after %ld\n", path, index, highest);
            }
            continue;
        }
        highest = index;
    }
    for (std::uint64_t i = 0; i < total; ++i) {
        r.arrived += r.times[i] > 0;
    }
    r.lost = total - r.arrived;
    for (std::uint64_t g = 0; g * kSlots + 2 < total; ++g) {
        r.held += r.times[g * kSlots] > 0 && r.times[g * kSlots + 2] == 0;
    }
    r.sounding_end = sounding.size();
    return r;
}

std::string ratio_text(std::size_t over, std::size_t under) {
    char text[64];
    if (under == 0) {
        std::snprintf(text, sizeof text,
                      over == 0 ? "- (none lost on either)" : "- (%zu against none)", over);
    } else {
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(over) / under);
    }
    return text;
}

// Runs the Qt event loop until `done` says so or `limit` has passed; false on
// the limit.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    QEventLoop loop;
    QTimer check;
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        } else if (Clock::now() >= until) {
            loop.quit();
        }
    });
    check.start(10);
    loop.exec();
    return ok;
}

void run_for(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    run_until([&] { return Clock::now() >= until; }, span + std::chrono::seconds(1));
}

bool connect_ports(jack_client_t* client, const std::string& from, const std::string& to) {
    // A new port may become known to other clients a little after it is
    // registered, so a failed connect is tried again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (JackApi::get().connect(client, from.c_str(), to.c_str()) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "bench_soak: could not connect %s to %s\n", from.c_str(), to.c_str());
    return false;
}

// The resident set of this process in KiB (VmRSS), 0 when unknown.
long resident_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

std::string listed(const std::vector<std::string>& names, const std::string& port) {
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

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    int rate = 2000;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            rate = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        }
        // Anything else (such as benchmark flags from scripts/bench.sh) is ignored.
    }
    if (seconds <= 0 || rate <= 0) {
        std::fprintf(stderr, "bench_soak: --seconds and --rate must be positive\n");
        return 2;
    }
    const auto total = static_cast<std::uint64_t>(seconds * rate) / kSlots * kSlots;

    const JackApi& jack = JackApi::get();
    const std::string tag = "soak" + std::to_string(::getpid()) + "-";
    {
        jack_status_t status{};
        jack_client_t* probe =
            jack.ok ? jack.client_open((tag + "probe").c_str(), JackNoStartServer, &status)
                    : nullptr;
        if (probe == nullptr) {
            std::printf("bench_soak: no JACK server answers; skipped\n");
            return 0;
        }
        jack.client_close(probe);
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A folder of its own for config.json, left again and removed at the end.
    struct Folder {
        std::filesystem::path previous = std::filesystem::current_path();
        std::string name = "ondrel-bench-soak-" + std::to_string(::getpid());
        Folder() { ondrel::bench::enter_bench_folder(name.c_str()); }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::current_path(previous, ignored);
            std::filesystem::remove_all(std::filesystem::temp_directory_path() / name, ignored);
        }
    } folder;

    Synth synth(tag + "synth", total * 2 + 4096);
    Controller controller(tag + "ctrl", total, rate);
    Forwarder forwarder(tag + "fwd");
    if (!synth.ok() || !controller.ok() || !forwarder.ok()) {
        std::fprintf(stderr, "bench_soak: the test clients did not open\n");
        return 1;
    }
    if (!connect_ports(synth.client(), controller.port(), forwarder.in_port()) ||
        !connect_ports(synth.client(), forwarder.out_port(), synth.port(kForwarder)) ||
        !connect_ports(synth.client(), controller.port(), synth.port(kDirect))) {
        return 1;
    }

    QApplication application(argc, argv);
    std::shared_ptr<ondrel::MidiBackend> backend = ondrel::make_jack_backend(tag + "ondrel");
    if (backend == nullptr) {
        std::fprintf(stderr, "bench_soak: the JACK back-end did not open\n");
        return 1;
    }
    {
        Json config = Json{{"version", ONDREL_VERSION},
                           {"translation_mode", "Mix Mode"},
                           {"rules", clone_rules()}};
        config["input_ports"] = Json::array({listed(backend->input_names(), controller.port())});
        config["output_ports"] =
            Json::array({listed(backend->output_names(), synth.port(kWindow))});
        std::FILE* file = std::fopen(ondrel::CONFIG_FILE, "w");
        if (file == nullptr) {
            std::fprintf(stderr, "bench_soak: could not write %s\n", ondrel::CONFIG_FILE);
            return 1;
        }
        const std::string text = config.dump(2) + "\n";
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    auto root = std::make_unique<QMainWindow>();
    ondrel::AppServices services;
    services.backend = backend;
    services.settings_file = QString::fromLatin1(ondrel::bench::WINDOW_SETTINGS);
    auto window = std::make_unique<ondrel::MidiTranslatorApp>(root.get(), services);
    const ondrel::MidiTranslatorAppProbe reach(*window);
    root->show();
    run_for(std::chrono::milliseconds(200));  // the first paint
    reach.toggle_btn->click();
    if (!reach.processor->is_running()) {
        std::fprintf(stderr, "bench_soak: GO! did not start the engine\n");
        return 1;
    }

    // Markers until every path has carried one: new connections go live a
    // cycle or more after they are made.
    controller.set_state(Controller::Priming);
    const bool live = run_until(
        [&] {
            return server_gone.load() ||
                   (synth.primes(kWindow) > 0 && synth.primes(kForwarder) > 0 &&
                    synth.primes(kDirect) > 0);
        },
        std::chrono::seconds(10));
    controller.set_state(Controller::Idle);
    if (server_gone.load()) {
        std::fprintf(stderr, "bench_soak: the JACK server went away before the run\n");
        return 1;
    }
    if (!live) {
        std::fprintf(stderr,
                     "bench_soak: a path carried nothing within 10 s (window %llu, "
                     "forwarder %llu, direct %llu markers)\n",
                     static_cast<unsigned long long>(synth.primes(kWindow)),
                     static_cast<unsigned long long>(synth.primes(kForwarder)),
                     static_cast<unsigned long long>(synth.primes(kDirect)));
        return 1;
    }
    // The wait also spans one of the engine's once-a-second takes of the
    // back-end's counts, so what opening the clients caused stays out.
    run_for(std::chrono::milliseconds(1200));

    const std::size_t foreign_before = synth.foreign_ports(tag);
    const int xruns_before = synth.xruns();
    const ondrel::CycleStats engine_before = reach.processor->cycle_totals();
    const std::size_t lines_before = reach.log_text->line_count();
    const bool log_visible = reach.log_text->isVisible();

    // The stall probe: a 5 ms timer; a longer gap between two ticks is time
    // the event loop spent elsewhere.
    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = 0;
    qint64 worst_gap = 0;
    int gaps_over_50ms = 0;
    QTimer stall_probe;
    stall_probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stall_probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last_tick != 0) {
            worst_gap = std::max(worst_gap, now - last_tick);
            gaps_over_50ms += now - last_tick > 50'000'000 ? 1 : 0;
        }
        last_tick = now;
    });
    stall_probe.start(5);

    synth.record(true);
    const auto start = Clock::now();
    controller.set_state(Controller::Flooding);
    auto next_report = start + std::chrono::seconds(10);
    // The resident set every 10 s: the first sample, each tenth of the run,
    // the largest and the last; every record buffer is touched before the run.
    const long rss_start = resident_kib();
    long rss_max = rss_start;
    long rss_last = rss_start;
    std::vector<std::pair<double, long>> rss_tenths;
    const auto limit = std::chrono::milliseconds(static_cast<long>(seconds * 1000 * 3 + 30000));
    const bool finished = run_until(
        [&] {
            if (Clock::now() >= next_report) {
                next_report += std::chrono::seconds(10);
                const double at = std::chrono::duration<double>(Clock::now() - start).count();
                rss_last = resident_kib();
                rss_max = std::max(rss_max, rss_last);
                if (at >= seconds * static_cast<double>(rss_tenths.size() + 1) / 10) {
                    rss_tenths.emplace_back(at, rss_last);
                }
                std::fprintf(stderr, "bench_soak: %.0f s, %llu of %llu sent, RSS %ld KiB\n", at,
                             static_cast<unsigned long long>(controller.sent()),
                             static_cast<unsigned long long>(total), rss_last);
            }
            return controller.done() || server_gone.load();
        },
        limit);
    const double send_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The last messages arrive, the log takes its lines, and the engine hands
    // its counts over (once a second).
    run_for(std::chrono::milliseconds(1500));
    synth.record(false);
    stall_probe.stop();
    if (server_gone.load()) {
        // Someone stopped or restarted the server: nothing measured means anything.
        std::printf(
            "bench_soak: the JACK server went away %.1f s into the run (stopped or "
            "restarted by another program); no figures\n",
            send_seconds);
        return 1;
    }

    const int xruns = synth.xruns() - xruns_before;
    const std::size_t foreign_after = synth.foreign_ports(tag);
    ondrel::CycleStats engine = reach.processor->cycle_totals();
    engine.carried_over -= engine_before.carried_over;
    engine.output_dropped -= engine_before.output_dropped;
    engine.input_dropped -= engine_before.input_dropped;
    engine.xruns -= engine_before.xruns;
    const std::size_t lines = reach.log_text->line_count() - lines_before;
    const std::uint64_t sent = controller.sent();
    const jack_nframes_t sample_rate = synth.sample_rate();
    const jack_nframes_t period = synth.period();

    std::array<PathResult, kPaths> results;
    for (int p = 0; p < kPaths; ++p) {
        results[p] = evaluate(synth.take(p), sent, verbose, kPathNames[p]);
    }
    std::array<std::size_t, kPaths> lost_only{};
    std::size_t lost_everywhere = 0;
    for (std::uint64_t i = 0; i < sent; ++i) {
        int missing = 0;
        for (const PathResult& r : results) {
            missing += r.times[i] == 0;
        }
        lost_everywhere += missing == kPaths;
        for (int p = 0; p < kPaths && missing == 1; ++p) {
            lost_only[p] += results[p].times[i] == 0;
        }
    }

    // The window ends with the program; measured first, so the Note Offs it
    // sends for the keys still held on its input stay out of the figures.
    window.reset();
    root.reset();
    controller.close();
    forwarder.close();
    synth.close();

    std::printf(
        "\n=== soak: %d msg/s for %.0f s, %llu messages (Note On/Off pairs and CCs) sent in "
        "%.1f s; JACK %u Hz, period %u frames\n",
        rate, seconds, static_cast<unsigned long long>(sent), send_seconds, sample_rate, period);
    std::printf("%-14s %8s %8s %6s %7s %6s %5s %6s %5s %6s\n", "path", "sent", "arrived", "lost",
                "lost%", "only", "dup", "reord", "held", "xruns");
    for (int p = 0; p < kPaths; ++p) {
        const PathResult& r = results[p];
        std::printf("%-14s %8llu %8zu %6zu %6.3f%% %6zu %5zu %6zu %5zu %6d\n", kPathLabels[p],
                    static_cast<unsigned long long>(sent), r.arrived, r.lost,
                    sent > 0 ? 100.0 * r.lost / sent : 0.0, lost_only[p], r.duplicates, r.reordered,
                    r.held, xruns);
    }
    std::printf(
        "(only: lost on this path alone; held: Note Ons that arrived without their Note Off; "
        "xruns: the server's, the same run for all)\n");
    std::printf("lost on every path (before the split): %zu\n", lost_everywhere);
    std::printf("window's loss against the forwarder's: %s; against the direct wire's: %s\n",
                ratio_text(results[kWindow].lost, results[kForwarder].lost).c_str(),
                ratio_text(results[kWindow].lost, results[kDirect].lost).c_str());
    std::printf(
        "keys left sounding at the synth at the end: window %zu, forwarder %zu, direct %zu\n",
        results[kWindow].sounding_end, results[kForwarder].sounding_end,
        results[kDirect].sounding_end);
    std::printf(
        "window: activity log %s, %zu lines during the run (%.0f a second), %llu clone copies; "
        "longest event-loop gap %.1f ms, %d over 50 ms\n",
        log_visible ? "visible" : "NOT VISIBLE", lines, lines / std::max(send_seconds, 1e-9),
        static_cast<unsigned long long>(synth.copies(kWindow)), worst_gap / 1e6, gaps_over_50ms);
    std::printf("RSS: %ld KiB at the start of the flood", rss_start);
    for (const auto& [at, kib] : rss_tenths) {
        std::printf(", %ld at %.0f s", kib, at);
    }
    std::printf("; largest %ld, last %ld (the activity log grows to its 64 MB cap)\n", rss_max,
                rss_last);
    std::printf(
        "engine: carried over %llu, output dropped %llu, input dropped %llu, xruns seen %llu\n",
        static_cast<unsigned long long>(engine.carried_over),
        static_cast<unsigned long long>(engine.output_dropped),
        static_cast<unsigned long long>(engine.input_dropped),
        static_cast<unsigned long long>(engine.xruns));
    if (controller.late() > 0 || forwarder.failed() > 0 || synth.overflow() > 0) {
        std::printf(
            "note: controller found its buffer full %llu times, forwarder failed to write %llu "
            "events, synth record overflowed by %llu\n",
            static_cast<unsigned long long>(controller.late()),
            static_cast<unsigned long long>(forwarder.failed()),
            static_cast<unsigned long long>(synth.overflow()));
    }
    for (int p = 0; p < kPaths; ++p) {
        if (results[p].stray > 0 || synth.others(p) > 0) {
            std::printf(
                "note: %s received %zu messages outside the stream and %llu of another "
                "size\n",
                kPathLabels[p], results[p].stray, static_cast<unsigned long long>(synth.others(p)));
        }
    }
    if (foreign_before > 0 || foreign_after > 0) {
        std::printf(
            "note: other clients use the server (%zu ports at the start, %zu at the end); their "
            "load can disturb these figures\n",
            foreign_before, foreign_after);
    }
    if (!finished) {
        std::printf("note: the controller did not finish within the time limit\n");
    }
    return finished ? 0 : 1;
}
