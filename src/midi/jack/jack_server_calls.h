// SPDX-License-Identifier: GPL-3.0-or-later
// The libjack calls that wait for the server's answer (registering,
// connecting and unregistering ports, deactivating and closing the client)
// run on a helper thread of their own. A stopped server never answers and a
// call into libjack has no timeout of its own: the caller waits only so long,
// and the window thread never hangs behind a server that does not run.
// Internal to the JACK back-end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ondrel::jack_detail {

class ServerCalls {
  public:
    // Starts the helper thread. It ends after finish(), once every queued
    // call has returned, or never while libjack keeps one of them waiting.
    static std::shared_ptr<ServerCalls> start();

    // Runs `call` on the helper thread and waits at most `bound` for it. False
    // when it did not return in time; it still runs (or goes on running) and
    // must own what it touches. While an earlier call is known to hang there
    // is no wait at all: the server is not answering.
    bool run(std::function<void()> call, std::chrono::milliseconds bound);
    // Queues `call` without waiting for it.
    void post(std::function<void()> call);
    // True while a call that outlived its wait has not returned yet.
    bool hanging() const;
    // How long the call running now has been running; zero when none runs.
    std::chrono::steady_clock::duration running_for() const;
    // No more calls; the thread ends once the queue is empty.
    void finish();

    struct State;

  private:
    explicit ServerCalls(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace ondrel::jack_detail
