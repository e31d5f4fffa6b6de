// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/start_await.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace ondrel::engine {

std::vector<std::string> keep_listed(const std::vector<std::string>& selected,
                                     const std::vector<std::string>& listed) {
    std::vector<std::string> found;
    for (const std::string& name : selected) {
        if (std::find(listed.begin(), listed.end(), name) != listed.end()) {
            found.push_back(name);
        }
    }
    return found;
}

StartAwait::StartAwait(Lister lister, std::chrono::milliseconds period)
    : lister_(std::move(lister)), period_(period) {}

StartAwait::~StartAwait() {
    cancel();
}

Listed StartAwait::_listed(const std::vector<std::string>& inputs,
                           const std::vector<std::string>& outputs) const {
    try {
        auto [listed_inputs, listed_outputs] = lister_();
        return {keep_listed(inputs, listed_inputs), keep_listed(outputs, listed_outputs)};
    } catch (const std::exception&) {
        return {};
    }
}

bool StartAwait::start_or_await(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs, TryStart try_start) {
    cancel();
    // Listed before the try: a port that comes while it runs is a change
    // that the first look sees.
    Listed tried = _listed(inputs, outputs);
    if (try_start()) {
        return true;
    }
    std::lock_guard lock(mutex_);
    inputs_ = inputs;
    outputs_ = outputs;
    try_start_ = std::move(try_start);
    tried_ = std::move(tried);
    waiting_ = true;
    stop_ = false;
    thread_ = std::thread([this] { _run(); });
    return false;
}

void StartAwait::update(const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, TryStart try_start) {
    std::lock_guard lock(mutex_);
    if (!waiting_) {
        return;
    }
    inputs_ = inputs;
    outputs_ = outputs;
    try_start_ = std::move(try_start);
}

bool StartAwait::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void StartAwait::cancel() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        waiting_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void StartAwait::_run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (wake_.wait_for(lock, period_, [this] { return stop_; })) {
            break;
        }
        // The lister may take the back-end's own locks: not under ours.
        const std::vector<std::string> inputs = inputs_;
        const std::vector<std::string> outputs = outputs_;
        lock.unlock();
        Listed found = _listed(inputs, outputs);
        lock.lock();
        if (stop_ || found == tried_ || !found.both_sides()) {
            continue;
        }
        tried_ = std::move(found);
        // Held during the try: update() and cancel() wait for its end, so a
        // reload's rules are never overwritten by a start that read the old.
        if (try_start_()) {
            waiting_ = false;
            break;
        }
    }
}

}  // namespace ondrel::engine
