// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack/jack_server_calls.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace ondrel::jack_detail {

struct ServerCalls::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::uint64_t queued = 0;    // calls ever queued
    std::uint64_t returned = 0;  // calls that have returned, in queue order
    bool finishing = false;
    bool hanging = false;  // a call outlived its caller's wait
    bool running = false;  // a call runs, since `started`
    std::chrono::steady_clock::time_point started{};

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return finishing || !queue.empty(); });
            if (queue.empty()) {
                return;  // finishing, and nothing left to do
            }
            std::function<void()> call = std::move(queue.front());
            queue.pop_front();
            running = true;
            started = std::chrono::steady_clock::now();
            lock.unlock();
            try {
                call();
            } catch (...) {
                // A call reports through what it captured; nothing to do here.
            }
            call = nullptr;  // what it held goes before the next call starts
            lock.lock();
            ++returned;
            running = false;
            // The server answered: the next caller may wait for it again.
            hanging = false;
            changed.notify_all();
        }
    }
};

std::shared_ptr<ServerCalls> ServerCalls::start() {
    auto state = std::make_shared<State>();
    // Detached: the back-end must be able to go while libjack still holds
    // this thread in a call that waits for a stopped server. The thread
    // keeps the state alive until it ends.
    std::thread([state] { state->loop(); }).detach();
    return std::shared_ptr<ServerCalls>(new ServerCalls(std::move(state)));
}

bool ServerCalls::run(std::function<void()> call, std::chrono::milliseconds bound) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.queue.push_back(std::move(call));
    const std::uint64_t ticket = ++s.queued;
    s.changed.notify_all();
    if (s.hanging) {
        return false;
    }
    if (s.changed.wait_for(lock, bound, [&] { return s.returned >= ticket; })) {
        return true;
    }
    s.hanging = true;
    return false;
}

void ServerCalls::post(std::function<void()> call) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(call));
    ++s.queued;
    s.changed.notify_all();
}

bool ServerCalls::hanging() const {
    std::lock_guard lock(state_->mutex);
    return state_->hanging;
}

std::chrono::steady_clock::duration ServerCalls::running_for() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) {
        return {};
    }
    return std::chrono::steady_clock::now() - state_->started;
}

void ServerCalls::finish() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.finishing = true;
    s.changed.notify_all();
}

}  // namespace ondrel::jack_detail
