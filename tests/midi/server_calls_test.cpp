// SPDX-License-Identifier: GPL-3.0-or-later
// The thread that makes the JACK library's calls that wait for the server:
// a call that never returns is seen as such (the back-end counts as stuck
// once one runs for 5 s), and the thread goes on once it returns.
#include "midi/jack/jack_server_calls.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using jack_detail::ServerCalls;

TEST(ServerCalls, ACallThatDoesNotReturnIsTimedUntilItDoes) {
    auto calls = ServerCalls::start();
    EXPECT_EQ(calls->running_for(), std::chrono::steady_clock::duration::zero());
    EXPECT_TRUE(calls->run([] {}, 200ms));

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    EXPECT_FALSE(calls->run([released] { released.wait(); }, 50ms));
    EXPECT_TRUE(calls->hanging());
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(calls->running_for(), 300ms);
    // While it hangs, a new call gets no wait at all.
    bool later_ran = false;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(calls->run([&later_ran] { later_ran = true; }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms);

    release.set_value();
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (calls->hanging() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(calls->hanging());
    EXPECT_TRUE(calls->run([] {}, 200ms));  // the queued call ran before this one
    EXPECT_TRUE(later_ran);
    EXPECT_EQ(calls->running_for(), std::chrono::steady_clock::duration::zero());
    calls->finish();
}

}  // namespace
}  // namespace ondrel::test
