// SPDX-License-Identifier: GPL-3.0-or-later
// The player as a performer runs it, over the JACK server (the dummy driver,
// period 256 frames at 48 kHz, or PipeWire's JACK through pw-jack):
//
// 1. Start-up: from starting the ondrel-player process to the first
//    translated message arriving at a synth, while a controller sends a
//    mapped control every millisecond. Median, minimum and maximum over
//    --runs starts.
// 2. Memory: the player's resident set (VmRSS, sampled every 250 ms, and
//    its peak VmHWM) while it translates --rate messages per second for
//    --seconds, every one of them through a clone rule that also logs a line;
//    with what was sent and what arrived. VmRSS includes the JACK server's
//    shared memory that every client maps and locks (RssShmem, the same for
//    any JACK client of the server); the player's own memory is RssAnon.
//
// Usage: bench_player [--runs N] [--seconds S] [--rate R]
#include "support/child_process.h"
#include "support/jack_support.h"
#include "support/temp_dir.h"

#include "settings/document.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

using namespace ondrel;
using namespace ondrel::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const MidiMessage kMapped = MidiMessage::control_change(0, 7, 100);

void write_settings(const TempDir& dir, const VirtualController& controller,
                    const VirtualSynth& synth) {
    Json rule = Json::object();
    rule["type"] = "clone";
    rule["data"] = Json{{"input", {{"type", "cc"}, {"chan", 0}, {"num", 7}}},
                        {"outputs", Json::array({Json{{"chan", 1}, {"num", 70}}})},
                        {"mode", "pass"}};
    Json document = Json::object();
    document["version"] = "1.7.0";
    document["input_ports"] = Json::array({controller.listed_name()});
    document["output_ports"] = Json::array({synth.listed_name()});
    document["rules"] = Json::array({rule});
    // Rules Only: only translated messages reach the synth.
    document["translation_mode"] = "Rules Only";
    TempDir::write_file(dir / "config.json", document.dump(4));
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// kB from a "Name:   123 kB" line of /proc/<pid>/status; 0 when absent.
long status_kb(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool stop(ChildProcess& player) {
    player.send_signal(SIGTERM);
    return player.wait(5s) == 0;
}

int startup(int runs) {
    std::vector<double> first_message;
    for (int run = 0; run < runs; ++run) {
        VirtualController controller;
        VirtualSynth synth;
        TempDir dir;
        write_settings(dir, controller, synth);
        std::atomic<bool> sending{true};
        std::thread sender([&] {
            while (sending) {
                controller.send(kMapped);
                std::this_thread::sleep_for(1ms);
            }
        });
        const auto started = Clock::now();
        ChildProcess player(ONDREL_PLAYER_PATH, {}, dir.path());
        const bool arrived = synth.wait_for(1, 10s);
        const auto first = Clock::now();
        sending = false;
        sender.join();
        const bool logged = player
                                .wait_for_line(
                                    [](const std::string& line) {
                                        return line.find("] Started in '") != std::string::npos;
                                    },
                                    10s)
                                .has_value();
        if (!arrived || !logged || synth.messages().front() !=
                                       MidiMessage::control_change(1, 70, 100)) {
            std::fprintf(stderr, "run %d: no translated message or no start line\n", run + 1);
            stop(player);
            return 1;
        }
        first_message.push_back(ms(first - started));
        if (!stop(player)) {
            std::fprintf(stderr, "run %d: the player did not exit 0\n", run + 1);
            return 1;
        }
    }
    auto [lo, hi] = std::minmax_element(first_message.begin(), first_message.end());
    std::printf("start-up to the first translated message: median %.1f ms (min %.1f, max %.1f) "
                "over %d runs\n",
                median(first_message), *lo, *hi, runs);
    return 0;
}

int memory(int seconds, int rate) {
    VirtualController controller;
    VirtualSynth synth;
    TempDir dir;
    write_settings(dir, controller, synth);
    ChildProcess player(ONDREL_PLAYER_PATH, {}, dir.path());
    // Wait until the connection is live.
    bool live = false;
    for (int i = 0; i < 500 && !live; ++i) {
        controller.send(kMapped);
        std::this_thread::sleep_for(10ms);
        live = synth.count() > 0;
    }
    if (!live) {
        std::fprintf(stderr, "no translated message came through\n");
        return 1;
    }
    std::this_thread::sleep_for(200ms);
    synth.clear();
    XrunCounter xruns;
    const long idle_kb = status_kb(player.pid(), "VmRSS");
    const long idle_anon_kb = status_kb(player.pid(), "RssAnon");

    std::atomic<bool> sending{true};
    std::atomic<long> sent{0};
    std::thread sender([&] {
        // Sends in steps of 1 ms, catching up to rate * elapsed.
        const auto begin = Clock::now();
        while (sending) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
            const long due = static_cast<long>(elapsed * rate);
            while (sent < due) {
                controller.send(MidiMessage::control_change(0, 7, static_cast<int>(sent % 128)));
                ++sent;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<long> samples;
    std::vector<long> anon_samples;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        samples.push_back(status_kb(player.pid(), "VmRSS"));
        anon_samples.push_back(status_kb(player.pid(), "RssAnon"));
    }
    const long shared_kb = status_kb(player.pid(), "RssShmem");
    sending = false;
    sender.join();
    synth.wait_for(static_cast<std::size_t>(sent.load()), 3s);
    const long peak_kb = status_kb(player.pid(), "VmHWM");
    const std::size_t lines = player.out_lines().size();
    if (!stop(player)) {
        std::fprintf(stderr, "the player did not exit 0\n");
        return 1;
    }
    std::printf("resident memory at %d msg/s for %d s: before %ld kB, median %ld kB, "
                "last %ld kB, max %ld kB, peak (VmHWM) %ld kB\n",
                rate, seconds, idle_kb, median(samples), samples.back(),
                *std::max_element(samples.begin(), samples.end()), peak_kb);
    std::printf("of which the player's own (RssAnon): before %ld kB, median %ld kB, last %ld kB, "
                "max %ld kB; JACK's shared memory (RssShmem) %ld kB\n",
                idle_anon_kb, median(anon_samples), anon_samples.back(),
                *std::max_element(anon_samples.begin(), anon_samples.end()), shared_kb);
    std::printf("sent %ld, arrived %zu, log lines %zu, server xruns %u\n", sent.load(),
                synth.count(), lines, xruns.count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    int seconds = 10;
    int rate = 3000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--runs") {
            runs = value;
        } else if (name == "--seconds") {
            seconds = value;
        } else if (name == "--rate") {
            rate = value;
        }
    }
    if (!jack_available()) {
        std::fprintf(stderr, "no JACK server answers; start one (JACK_DEFAULT_SERVER)\n");
        return 1;
    }
    if (runs < 1 || seconds < 1 || rate < 1) {
        std::fprintf(stderr, "usage: bench_player [--runs N] [--seconds S] [--rate R]\n");
        return 2;
    }
    const int status = startup(runs);
    return status != 0 ? status : memory(seconds, rate);
}
