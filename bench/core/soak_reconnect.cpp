// A soak of the engine's reconnecting: pass-through traffic (Transparent
// mode, no rules, so no log lines but the ports' own) at a steady rate on
// two inputs over in-memory ports, while one input vanishes and returns every
// few seconds. Resident memory is sampled at every vanish; the figures to
// compare are the one at 1 minute and the last one (target: within 5 MB).
//
// Not part of scripts/bench.sh (it runs for 10 minutes by default):
//   build/dev/bench/soak_reconnect [--seconds 600] [--rate 3000] [--period 10]
#include "engine/midi_processor.h"
#include "midi/memory_ports.h"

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

struct Options {
    int seconds = 600;
    int rate = 3000;  // messages per second, both inputs together
    int period = 10;  // seconds between two vanishes of "in A"
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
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

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    auto backend = std::make_shared<ondrel::MemoryBackend>(
        std::vector<std::string>{"in A", "in B"}, std::vector<std::string>{"out 1"});
    backend->set_recording(false);  // sends are counted, not kept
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
        backend);
    engine.set_flags(false, true);  // Transparent
    if (!engine.start({"in A", "in B"}, {"out 1"})) {
        std::cerr << "the engine did not start\n";
        return 1;
    }

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> pushed{0};
    // A steady feed: every millisecond the messages that are due, half on each input.
    std::thread feeder([&] {
        const auto start = Clock::now();
        std::uint64_t n = 0;
        while (!done.load()) {
            const auto due = static_cast<std::uint64_t>(
                std::chrono::duration<double>(Clock::now() - start).count() * options.rate);
            for (; n < due; ++n) {
                const ondrel::MidiMessage message = ondrel::MidiMessage::control_change(
                    static_cast<int>(n % 16), static_cast<int>(n % 120), static_cast<int>(n % 128));
                backend->push(n % 2 == 0 ? "in A" : "in B", message);
                pushed.fetch_add(1, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::printf("%8s %10s %12s %12s\n", "seconds", "RSS MB", "pushed", "sent");
    const auto start = Clock::now();
    double at_one_minute = -1;
    double last = rss_mb();
    for (int second = options.period; second <= options.seconds; second += options.period) {
        // "in A" vanishes half a period before each sample and returns at it.
        std::this_thread::sleep_until(start + std::chrono::seconds(second) -
                                      std::chrono::milliseconds(options.period * 500));
        backend->remove_input("in A");
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        backend->add_input("in A");
        last = rss_mb();
        if (second >= 60 && at_one_minute < 0) {
            at_one_minute = last;
        }
        std::printf("%8d %10.1f %12llu %12zu\n", second, last,
                    static_cast<unsigned long long>(pushed.load()), backend->sent_count("out 1"));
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
