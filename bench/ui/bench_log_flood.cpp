// SPDX-License-Identifier: GPL-3.0-or-later
// Log flood: reader threads post lines into the activity log of a running
// main window at a fixed total rate while a UI timer measures how long the
// event loop goes without running. Afterwards every line is checked, in order
// per thread, and the store's cost per line is reported.
//
//   bench_log_flood [lines_per_second=10000] [seconds=10] [threads=4]
#include "midi/memory/memory_ports.h"
#include "bench_window.h"
#include "ui/activity_log.h"
#include "ui/midi_translator_app.h"
#include "ui/window_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// With no ports listed: the window alone, no RtMidi client, no JACK.
using ondrel::MemoryBackend;

long resident_kib() {
    return ondrel::bench::status_kib("VmRSS:");
}

}  // namespace

int main(int argc, char** argv) {
    const int rate = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    ondrel::bench::enter_bench_folder("ondrel-bench-log-flood");

    QApplication application(argc, argv);
    QMainWindow root;
    ondrel::AppServices services;
    services.settings_file = QString::fromLatin1(ondrel::bench::WINDOW_SETTINGS);
    services.backend = std::make_shared<MemoryBackend>();
    ondrel::MidiTranslatorApp window(&root, services);
    const ondrel::MidiTranslatorAppProbe reach(window);
    root.show();

    // The stall probe: a 5 ms timer; any longer gap between two ticks is
    // time the event loop spent elsewhere.
    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = 0;
    qint64 worst_gap = 0;
    qint64 worst_at = 0;
    int gaps_over_20ms = 0;
    int gaps_over_50ms = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last_tick != 0) {
            const qint64 gap = now - last_tick;
            if (gap > worst_gap) {
                worst_gap = gap;
                worst_at = now;
            }
            gaps_over_20ms += gap > 20'000'000 ? 1 : 0;
            gaps_over_50ms += gap > 50'000'000 ? 1 : 0;
        }
        last_tick = now;
    });
    probe.start(5);

    const long rss_before = resident_kib();
    const int per_thread = rate / threads * seconds;
    std::atomic<int> finished{0};
    std::vector<std::thread> readers;
    const auto begin = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
        readers.emplace_back([&, t] {
            // Paced in 1 ms steps so the rate is even, as MIDI traffic is.
            const double per_ms = static_cast<double>(rate) / threads / 1000.0;
            double due = 0;
            int sent = 0;
            auto next = begin;
            while (sent < per_thread) {
                next += std::chrono::milliseconds(1);
                due += per_ms;
                while (sent < static_cast<int>(due) && sent < per_thread) {
                    window.log_event("Translated: Control Change ch=" + std::to_string(t) +
                                     " num=20 val=65 -> ch=0 num=21 val=65 #" +
                                     std::to_string(sent));
                    ++sent;
                }
                std::this_thread::sleep_until(next);
            }
            ++finished;
        });
    }
    const std::size_t expected = static_cast<std::size_t>(per_thread) * threads;
    while (finished < threads || reach.log_text->line_count() < expected) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Stop waiting if lines are lost: a full second after the readers
        // finished, the count must be complete.
        if (finished == threads &&
            std::chrono::steady_clock::now() - begin > std::chrono::seconds(seconds + 5)) {
            break;
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (std::thread& reader : readers) {
        reader.join();
    }
    probe.stop();

    // Every line, in order per thread.
    std::vector<int> next(threads, 0);
    std::size_t out_of_order = 0;
    std::size_t payload = 0;
    const ondrel::ActivityLog* log = reach.log_text;
    for (std::size_t i = 0; i < log->line_count(); ++i) {
        const std::string line = log->line(i);
        payload += line.size();
        int t = -1, n = -1;
        if (std::sscanf(line.c_str(),
                        "[%*d:%*d:%*d] Translated: Control Change ch=%d num=20 "
                        "val=65 -> ch=0 num=21 val=65 #%d",
                        &t, &n) != 2 ||
            t < 0 || t >= threads || n != next[t]) {
            ++out_of_order;
            continue;
        }
        ++next[t];
    }
    const long rss_after = resident_kib();
    const std::size_t count = log->line_count();
    std::printf("lines posted        %zu (%d threads, %d lines/s for %d s)\n", expected, threads,
                rate, seconds);
    std::printf("lines shown         %zu, out of order or garbled %zu\n", count, out_of_order);
    std::printf("wall time           %.2f s\n", elapsed);
    std::printf(
        "max event-loop gap  %.1f ms at %.2f s (probe timer 5 ms); gaps > 20 ms: %d, > 50 "
        "ms: %d\n",
        worst_gap / 1e6, worst_at / 1e9, gaps_over_20ms, gaps_over_50ms);
    std::printf("store bytes/line    %.1f (mean line length %.1f bytes)\n",
                static_cast<double>(log->stored_bytes()) / std::max<std::size_t>(count, 1),
                static_cast<double>(payload) / std::max<std::size_t>(count, 1));
    std::printf("RSS growth/line     %.1f bytes\n",
                (rss_after - rss_before) * 1024.0 / std::max<std::size_t>(count, 1));
    const bool ok = count == expected && out_of_order == 0;
    std::printf("%s\n", ok ? "OK" : "LINES LOST OR OUT OF ORDER");
    return ok ? 0 : 1;
}
