// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack/jack_library_lines.h"

#include <jack/jack.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace ondrel::jack_detail {

namespace {

// libjack's own error and info lines. It would print them to standard error
// from any of its threads, the process thread among them, at whatever rate
// the load makes: they are counted here instead, and the latest one kept,
// without allocating or waiting, for the engine's report once a second.
struct LibraryLines {
    std::atomic<std::uint64_t> count{0};
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
    char latest[256] = {};
};

LibraryLines& library_lines() {
    static LibraryLines lines;
    return lines;
}

void on_library_line(const char* text) {
    LibraryLines& lines = library_lines();
    // A line that comes while another is being kept is counted only.
    if (!lines.writing.test_and_set(std::memory_order_acquire)) {
        std::strncpy(lines.latest, text != nullptr ? text : "", sizeof lines.latest - 1);
        lines.latest[sizeof lines.latest - 1] = '\0';
        lines.writing.clear(std::memory_order_release);
    }
    lines.count.fetch_add(1, std::memory_order_release);
}

}  // namespace

std::uint64_t take_library_lines(std::string& latest) {
    LibraryLines& lines = library_lines();
    const std::uint64_t count = lines.count.exchange(0, std::memory_order_acquire);
    if (count == 0) {
        return 0;
    }
    // A writer holds the flag only for one short copy.
    while (lines.writing.test_and_set(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    latest = lines.latest;
    lines.writing.clear(std::memory_order_release);
    return count;
}

void route_library_lines() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&on_library_line);
        jack_set_info_function(&on_library_line);
    });
}

}  // namespace ondrel::jack_detail
