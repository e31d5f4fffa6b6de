// SPDX-License-Identifier: GPL-3.0-or-later
// A soak of the engine's reconnecting: pass-through traffic (Transparent
// mode, no rules, so no log lines but the ports' own) at a steady rate on
// two inputs, while one input vanishes and returns every few seconds.
// Resident memory is sampled at every return; the figures to compare are
// the one at 1 minute and the last one (target: within 5 MB).
//
// Over in-memory ports by default; with --jack over the native JACK back-end
// on the running server, the vanishing input being a libjack client of this
// program that is closed and opened again (one client feeds both inputs).
//
// Not part of scripts/bench.sh (it runs for 10 minutes by default):
//   build/dev/bench/soak_reconnect [--jack] [--seconds 600] [--rate 3000] [--period 10]
#include "engine/midi_processor.h"
#include "midi/jack/jack_backend.h"
#include "midi/memory/memory_ports.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0;
    long pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// A libjack client with one MIDI port: a source writing `per_second`
// Control Changes a second spread over its cycles, or a sink counting them.
class Client {
  public:
    Client(const std::string& name, bool source, int per_second)
        : source_(source), per_second_(per_second) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr) {
            return;
        }
        port_ = jack_port_register(client_, source ? "out" : "in", JACK_DEFAULT_MIDI_TYPE,
                                   source ? JackPortIsOutput : JackPortIsInput, 0);
        port_name_ = jack_port_name(port_);
        rate_ = jack_get_sample_rate(client_);
        jack_set_process_callback(client_, &Client::process, this);
        jack_activate(client_);
    }
    ~Client() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return client_ != nullptr; }
    const std::string& port_name() const { return port_name_; }
    std::uint64_t count() const { return count_.load(); }

  private:
    static int process(jack_nframes_t nframes, void* arg) {
        auto* self = static_cast<Client*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, nframes);
        if (!self->source_) {
            self->count_.fetch_add(jack_midi_get_event_count(buffer));
            return 0;
        }
        jack_midi_clear_buffer(buffer);
        self->frames_ += nframes;
        const auto due = self->frames_ * static_cast<std::uint64_t>(self->per_second_) / self->rate_;
        for (std::uint64_t n = self->count_.load(); n < due; ++n) {
            const jack_midi_data_t bytes[3] = {static_cast<jack_midi_data_t>(0xB0 | (n % 16)),
                                               static_cast<jack_midi_data_t>(n % 120),
                                               static_cast<jack_midi_data_t>(n % 128)};
            jack_midi_event_write(buffer, 0, bytes, 3);
            self->count_.fetch_add(1);
        }
        return 0;
    }

    bool source_;
    int per_second_;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::string port_name_;
    std::uint64_t rate_ = 48000;
    std::uint64_t frames_ = 0;
    std::atomic<std::uint64_t> count_{0};
};

struct Options {
    bool jack = false;
    int seconds = 600;
    int rate = 3000;  // messages per second, both inputs together
    int period = 10;  // seconds between two vanishes of "in A"
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jack") == 0) {
            options.jack = true;
        } else if (i + 1 >= argc) {
            break;
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            options.seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rate") == 0) {
            options.rate = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--period") == 0) {
            options.period = std::atoi(argv[++i]);
        }
    }
    return options;
}

}  // namespace

// The inputs, the output and how traffic reaches them, by back-end.
struct Rig {
    std::shared_ptr<ondrel::MidiBackend> backend;
    std::shared_ptr<ondrel::MemoryBackend> memory;  // in-memory ports
    std::unique_ptr<Client> steady;                 // JACK: the input that stays
    std::unique_ptr<Client> vanishing;              // JACK: the one that goes
    std::unique_ptr<Client> synth;
    std::string in_a = "in A";
    std::string in_b = "in B";
    std::string out = "out 1";
};

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Rig rig;
    if (options.jack) {
        rig.backend = ondrel::make_jack_backend("ondrel-soak");
        rig.steady = std::make_unique<Client>("soak-steady", true, options.rate / 2);
        rig.vanishing = std::make_unique<Client>("soak-vanishing", true, options.rate / 2);
        rig.synth = std::make_unique<Client>("soak-synth", false, 0);
        if (!rig.backend || !rig.steady->ok() || !rig.vanishing->ok() || !rig.synth->ok()) {
            std::cerr << "no JACK server answers\n";
            return 1;
        }
        rig.in_a = rig.vanishing->port_name();
        rig.in_b = rig.steady->port_name();
        rig.out = rig.synth->port_name();
    } else {
        rig.memory = std::make_shared<ondrel::MemoryBackend>(
            std::vector<std::string>{"in A", "in B"}, std::vector<std::string>{"out 1"});
        rig.memory->set_recording(false);  // sends are counted, not kept
        rig.backend = rig.memory;
    }
    std::mutex lines_mutex;
    std::size_t gone_lines = 0;
    std::size_t back_lines = 0;
    std::size_t other_lines = 0;
    ondrel::MidiProcessor engine(
        [&](const std::string& line) {
            std::lock_guard lock(lines_mutex);
            if (line.find("' is gone;") != std::string::npos) {
                ++gone_lines;
            } else if (line.find("' is back") != std::string::npos) {
                ++back_lines;
            } else {
                ++other_lines;
            }
        },
        rig.backend);
    engine.set_flags(false, true);  // Transparent
    if (!engine.start({rig.in_a, rig.in_b}, {rig.out})) {
        std::cerr << "the engine did not start\n";
        return 1;
    }

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> pushed{0};
    // In memory: a steady feed, every millisecond the messages that are due,
    // half on each input. JACK's clients feed themselves.
    std::thread feeder([&] {
        const auto start = Clock::now();
        std::uint64_t n = 0;
        while (!done.load() && rig.memory) {
            const auto due = static_cast<std::uint64_t>(
                std::chrono::duration<double>(Clock::now() - start).count() * options.rate);
            for (; n < due; ++n) {
                const ondrel::MidiMessage message = ondrel::MidiMessage::control_change(
                    static_cast<int>(n % 16), static_cast<int>(n % 120), static_cast<int>(n % 128));
                rig.memory->push(n % 2 == 0 ? "in A" : "in B", message);
                pushed.fetch_add(1, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto sent = [&]() -> std::uint64_t {
        return rig.memory ? rig.memory->sent_count("out 1") : rig.synth->count();
    };

    std::printf("%8s %10s %12s %12s\n", "seconds", "RSS MB", "fed", "sent");
    const auto start = Clock::now();
    double at_one_minute = -1;
    double last = rss_mb();
    std::uint64_t fed_before = 0;  // by JACK clients closed since
    for (int second = options.period; second <= options.seconds; second += options.period) {
        // The first input vanishes half a period before each sample and returns at it.
        std::this_thread::sleep_until(start + std::chrono::seconds(second) -
                                      std::chrono::milliseconds(options.period * 500));
        if (rig.memory) {
            rig.memory->remove_input("in A");
        } else {
            fed_before += rig.vanishing->count();
            rig.vanishing.reset();
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        if (rig.memory) {
            rig.memory->add_input("in A");
        } else {
            rig.vanishing = std::make_unique<Client>("soak-vanishing", true, options.rate / 2);
        }
        last = rss_mb();
        if (second >= 60 && at_one_minute < 0) {
            at_one_minute = last;
        }
        const std::uint64_t fed =
            rig.memory ? pushed.load() : fed_before + rig.vanishing->count() + rig.steady->count();
        std::printf("%8d %10.1f %12llu %12llu\n", second, last, static_cast<unsigned long long>(fed),
                    static_cast<unsigned long long>(sent()));
        std::fflush(stdout);
    }
    done = true;
    feeder.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    engine.stop();
    {
        std::lock_guard lock(lines_mutex);
        std::printf("log lines: %zu gone, %zu back, %zu others\n", gone_lines, back_lines,
                    other_lines);
    }
    if (at_one_minute >= 0) {
        std::printf("RSS at 1 min %.1f MB, at the end %.1f MB, growth %.1f MB\n", at_one_minute,
                    last, last - at_one_minute);
    } else {
        std::printf("RSS at the end %.1f MB (run shorter than a minute)\n", last);
    }
    return 0;
}
