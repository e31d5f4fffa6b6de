// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers shared by the engine's own files.
#pragma once

#include <semaphore.h>

#include <chrono>
#include <ctime>

namespace ondrel::engine {

// Closing is best effort where nobody is left to tell: a port that fails to
// close is no longer used all the same. A null port is no port.
template <typename Port>
void close_quietly(Port& port) {
    if (!port) {
        return;
    }
    try {
        port->close();
    } catch (...) {
    }
}

// Waits on the semaphore until it is posted or the steady clock reaches
// `until` (steady_clock is CLOCK_MONOTONIC on Linux).
inline void wait_until(sem_t& semaphore, std::chrono::steady_clock::time_point until) {
    const auto since_epoch = until.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    (void)sem_clockwait(&semaphore, CLOCK_MONOTONIC, &at);
}

}  // namespace ondrel::engine
