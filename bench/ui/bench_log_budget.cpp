// SPDX-License-Identifier: GPL-3.0-or-later
// The activity log's memory bound: 2,000,000 engine-like lines into the log
// of a real main window, then the resident memory against the log's budget
// plus what the window held before the first line.
//
//   bench_log_budget [lines=2000000]
#include "midi/memory/memory_ports.h"
#include "bench_window.h"
#include "ui/activity_log.h"
#include "ui/midi_translator_app.h"
#include "ui/window_probe.h"

#include <QApplication>
#include <QMainWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using ondrel::bench::status_kib;

// Fills the log of a shown window from the UI thread, letting the event loop run at intervals, and
// turns the memory comparison into the exit code: 0 within the limit, 1 over it. The baseline has
// to be read after the window is up and before the first line, since the verdict rests on the
// difference.
int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 2000000;
    ondrel::bench::enter_bench_folder("ondrel-bench-log-budget");

    QApplication application(argc, argv);
    QMainWindow root;
    ondrel::AppServices services;
    services.settings_file = QString::fromLatin1(ondrel::bench::WINDOW_SETTINGS);
    services.backend = std::make_shared<ondrel::MemoryBackend>();
    ondrel::MidiTranslatorApp window(&root, services);
    const ondrel::MidiTranslatorAppProbe reach(window);
    root.show();
    QApplication::processEvents();
    // Read after a pass of the event loop, so memory taken while showing the window counts as
    // baseline and not as the log's.
    const long base_kib = status_kib("VmRSS:");

    const auto begin = std::chrono::steady_clock::now();
    for (long i = 0; i < lines; ++i) {
        window.log_event("Translated: Control Change ch=0 num=20 val=65 -> Control Change ch=0 "
                         "num=21 val=65 (Ch:0) [pass] #" +
                         std::to_string(i));
        // Runs at i = 0, 10000, 20000 and so on, which makes 200 passes for the default count.
        if (i % 10000 == 0) {
            QApplication::processEvents();
        }
    }
    // By default the last pass in the loop comes at i = 1990000; this one handles events left by
    // the 9,999 lines after it, before time and memory are read.
    QApplication::processEvents();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    const ondrel::ActivityLog* log = reach.log_text;
    const long rss_kib = status_kib("VmRSS:");
    const long peak_kib = status_kib("VmHWM:");
    // Whole KiB, the unit of the resident figures it is added to below.
    const long budget_kib = static_cast<long>(log->budget_bytes() / 1024);
    std::printf("lines logged        %ld in %.1f s\n", lines, seconds);
    std::printf("lines kept          %zu, dropped %zu (\"%s\")\n", log->line_count(),
                log->dropped_lines(), log->notice().c_str());
    // The max() keeps the division defined when no line was kept, as with a count of 0.
    std::printf("store               %.1f MiB of a %.1f MiB budget, %.1f bytes per kept line\n",
                log->stored_bytes() / 1048576.0, budget_kib / 1024.0,
                static_cast<double>(log->stored_bytes()) /
                    static_cast<double>(std::max<std::size_t>(log->line_count(), 1)));
    std::printf("resident before     %.1f MiB (the window, no line yet)\n", base_kib / 1024.0);
    std::printf("resident after      %.1f MiB, peak %.1f MiB\n", rss_kib / 1024.0,
                peak_kib / 1024.0);
    // With 100000 KiB before and a 10240 KiB budget, the limit is 100000 + 10240 + 1024 = 111264
    // KiB. The peak is printed but does not count here.
    const bool within = rss_kib <= base_kib + budget_kib + budget_kib / 10;
    std::printf("%s: after <= before + budget + 10%%\n", within ? "WITHIN" : "OVER");
    return within ? 0 : 1;
}
