// SPDX-License-Identifier: GPL-3.0-or-later
// What the window benchmarks share: a window system without a screen when
// there is no display, a folder of their own as the working directory (the
// window writes config.json there, and keeps its geometry in WINDOW_SETTINGS
// there instead of the user's settings), and the process's memory figures.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <filesystem>
#include <fstream>
#include <string>

namespace ondrel::bench {

// AppServices::settings_file of a benchmark's window.
inline constexpr const char* WINDOW_SETTINGS = "window.ini";

// Before the QApplication is made.
inline void enter_bench_folder(const char* name) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const auto folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
}

// A field of /proc/self/status in KiB (VmRSS:, VmHWM:), 0 when absent.
inline long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

}  // namespace ondrel::bench
