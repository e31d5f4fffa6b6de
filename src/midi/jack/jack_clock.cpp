// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack/jack_clock.h"

#include "midi/jack/jack_cycle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace ondrel::jack_detail {

namespace {

// PipeWire's libjack reads it in jack_client_open.
constexpr const char* kLatencyVariable = "PIPEWIRE_LATENCY";

// Makes `request` the one PipeWire reads at the next jack_client_open;
// false when nothing changed: the same request stands already, or the user
// asked for a period before Ondrel did (PIPEWIRE_LATENCY, or
// PIPEWIRE_QUANTUM as `pw-jack -p` sets it), and the user's own request wins.
//
// The variable is set on the first request and only replaced afterwards,
// never removed: replacing a variable that is there swaps one pointer in
// the environment, which a getenv on another thread can read at any time,
// where adding one more may move the whole array under such a reader.
bool ask_latency(const std::string& request) {
    static std::mutex mutex;
    static bool ours = false;
    static std::string asked;
    std::lock_guard lock(mutex);
    if (!ours &&
        (std::getenv(kLatencyVariable) != nullptr || std::getenv("PIPEWIRE_QUANTUM") != nullptr)) {
        return false;
    }
    if (ours && asked == request) {
        return false;
    }
    ::setenv(kLatencyVariable, request.c_str(), 1);
    ours = true;
    asked = request;
    return true;
}

}  // namespace

bool names_pipewire(std::string_view version) {
    return version.find("PipeWire") != std::string_view::npos;
}

bool library_is_pipewire() {
    const char* version = jack_get_version_string();
    return version != nullptr && names_pipewire(version);
}

std::string latency_request(std::uint32_t period, std::uint32_t frames, std::uint32_t rate) {
    if (period == 0 || rate == 0 || period >= frames) {
        return {};
    }
    return std::to_string(period) + "/" + std::to_string(rate);
}

jack_client_t* open_client(const std::string& name, std::uint32_t period) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr || period == 0 || !library_is_pipewire()) {
        return client;
    }
    const std::string request =
        latency_request(period, jack_get_buffer_size(client), jack_get_sample_rate(client));
    if (request.empty() || !ask_latency(request)) {
        return client;
    }
    jack_client_close(client);
    return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

void await_first_cycle(const Core& core) {
    const auto most = std::min<std::chrono::microseconds>(
        std::chrono::milliseconds(100),
        std::max<std::chrono::microseconds>(kStallWait, 4 * core.period));
    const auto until = std::chrono::steady_clock::now() + most;
    while (core.seq.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int Core::buffer_size_callback(jack_nframes_t frames, void* arg) noexcept {
    static_cast<Core*>(arg)->frames.store(frames, std::memory_order_relaxed);
    return 0;
}

int Core::sample_rate_callback(jack_nframes_t rate, void* arg) noexcept {
    static_cast<Core*>(arg)->rate.store(rate, std::memory_order_relaxed);
    return 0;
}

}  // namespace ondrel::jack_detail
