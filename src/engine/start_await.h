// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for ports before a start: when a start found no input or no output
// to open, the engine looks once a second at which of the selected ports the
// back-end lists, and starts again when that changed and both directions
// have one. Tried again only when what is listed changed, so a port that is
// listed but refuses to open is not tried every second.
//
// Once started, the engine's own watcher awaits a port that goes (see
// watcher.cpp); this waits only for the first start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::engine {

// The selected ports the back-end lists, in selection order; both empty when
// it cannot list.
struct Listed {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;

    bool operator==(const Listed&) const = default;
    bool both_sides() const { return !inputs.empty() && !outputs.empty(); }
};

// Which of `selected` are among `listed`, in the order selected.
std::vector<std::string> keep_listed(const std::vector<std::string>& selected,
                                     const std::vector<std::string>& listed);

class StartAwait {
  public:
    // What the back-end lists now: (inputs, outputs); throws when it cannot.
    using Lister = std::function<std::pair<std::vector<std::string>, std::vector<std::string>>()>;
    // Starts on the ports it was given; true once translation runs.
    using TryStart = std::function<bool()>;

    StartAwait(Lister lister, std::chrono::milliseconds period = std::chrono::seconds(1));
    ~StartAwait();  // ends the wait
    StartAwait(const StartAwait&) = delete;
    StartAwait& operator=(const StartAwait&) = delete;

    // Calls `try_start` now, on this thread, and returns what it returned;
    // on false, waits on a thread of its own as said above. Ends a wait that
    // was already going on.
    bool start_or_await(const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, TryStart try_start);
    // While waiting: awaits these ports with this start from now on; what
    // was listed at the last try stays, so a port listed since is tried at
    // the next look. Nothing happens when no wait is going on.
    void update(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                TryStart try_start);
    bool waiting() const;
    // Ends the wait; returns once a try that is under way has ended. Never
    // called from inside a try (the try runs under this object's lock).
    void cancel();

  private:
    Listed _listed(const std::vector<std::string>& inputs,
                   const std::vector<std::string>& outputs) const;
    void _run();

    const Lister lister_;
    const std::chrono::milliseconds period_;
    mutable std::mutex mutex_;  // guards the members below; held during a try
    std::condition_variable wake_;
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
    TryStart try_start_;
    Listed tried_;
    bool waiting_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ondrel::engine
