// SPDX-License-Identifier: GPL-3.0-or-later
// The wait for the ports of a start, driven by a lister the test controls
// and a short period.
#include "engine/start_await.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ondrel::engine {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// What the back-end lists, changed by the test while the wait goes on.
class FakeListing {
  public:
    void set(Names inputs, Names outputs) {
        std::lock_guard lock(mutex_);
        inputs_ = std::move(inputs);
        outputs_ = std::move(outputs);
        fails_ = false;
    }
    void fail() {
        std::lock_guard lock(mutex_);
        fails_ = true;
    }
    StartAwait::Lister lister() {
        return [this] {
            std::lock_guard lock(mutex_);
            if (fails_) {
                throw std::runtime_error("no server");
            }
            return std::make_pair(inputs_, outputs_);
        };
    }

  private:
    std::mutex mutex_;
    Names inputs_;
    Names outputs_;
    bool fails_ = false;
};

// A start that counts its tries and starts from the try numbered `starts_at`.
struct Tries {
    std::atomic<int> count{0};
    std::atomic<int> starts_at{1000};
    StartAwait::TryStart function() {
        return [this] { return ++count >= starts_at.load(); };
    }
};

// Waits about ten periods of the wait, long enough for several looks.
void let_it_look() {
    std::this_thread::sleep_for(100ms);
}

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(StartAwait, KeepListedKeepsTheSelectionOrder) {
    EXPECT_EQ(keep_listed({"b", "x", "a"}, {"a", "b", "c"}), (Names{"b", "a"}));
    EXPECT_EQ(keep_listed({"x"}, {}), Names{});
}

TEST(StartAwait, AFirstTryThatStartsWaitsForNothing) {
    FakeListing listing;
    StartAwait wait(listing.lister(), 10ms);
    Tries tries;
    tries.starts_at = 1;
    EXPECT_TRUE(wait.start_or_await({"in"}, {"out"}, tries.function()));
    EXPECT_FALSE(wait.waiting());
    let_it_look();
    EXPECT_EQ(tries.count, 1);
}

// Tried again only when what is listed of the selection changed and both
// directions have a port: a port listed but refusing is not tried each look.
TEST(StartAwait, TriesAgainOnlyWhenTheListedPortsChangeAndBothSidesHaveOne) {
    FakeListing listing;
    listing.set({"in"}, {});
    StartAwait wait(listing.lister(), 10ms);
    Tries tries;
    EXPECT_FALSE(wait.start_or_await({"in", "in2"}, {"out"}, tries.function()));
    EXPECT_TRUE(wait.waiting());
    EXPECT_EQ(tries.count, 1);

    listing.set({"in", "other"}, {"unselected"});  // no selected output yet
    let_it_look();
    EXPECT_EQ(tries.count, 1);

    listing.set({"in"}, {"out"});  // both sides: tried once, and it refuses
    ASSERT_TRUE(eventually([&] { return tries.count == 2; }));
    let_it_look();
    EXPECT_EQ(tries.count, 2) << "the same listing was tried again";

    tries.starts_at = 3;
    listing.set({"in", "in2"}, {"out"});  // changed: tried, and it starts
    ASSERT_TRUE(eventually([&] { return !wait.waiting(); }));
    EXPECT_EQ(tries.count, 3);
    listing.set({"in2"}, {"out"});
    let_it_look();
    EXPECT_EQ(tries.count, 3) << "tried after it started";
}

// A port that came while the first try ran is a change for the first look.
TEST(StartAwait, WhatIsListedBeforeTheFirstTryIsWhatItTried) {
    FakeListing listing;
    StartAwait wait(listing.lister(), 10ms);
    Tries tries;
    const auto first = [&] {
        listing.set({"in"}, {"out"});  // appears while the try runs
        return tries.function()();
    };
    EXPECT_FALSE(wait.start_or_await({"in"}, {"out"}, first));
    tries.starts_at = 2;
    EXPECT_TRUE(eventually([&] { return !wait.waiting(); }));
    EXPECT_EQ(tries.count, 2);
}

TEST(StartAwait, AnUpdateTakesTheNewPortsAndStartAndKeepsTheLastTry) {
    FakeListing listing;
    listing.set({"c"}, {"d"});
    StartAwait wait(listing.lister(), 10ms);
    Tries old_tries;
    EXPECT_FALSE(wait.start_or_await({"a"}, {"b"}, old_tries.function()));
    Tries new_tries;
    new_tries.starts_at = 1;
    wait.update({"c"}, {"d"}, new_tries.function());
    // Nothing of the new selection was listed at the last try: "c" and "d"
    // are a change, tried at the next look.
    ASSERT_TRUE(eventually([&] { return !wait.waiting(); }));
    EXPECT_EQ(old_tries.count, 1);
    EXPECT_EQ(new_tries.count, 1);
}

TEST(StartAwait, AnUpdateWithoutAWaitDoesNothing) {
    FakeListing listing;
    listing.set({"a"}, {"b"});
    StartAwait wait(listing.lister(), 10ms);
    Tries tries;
    wait.update({"a"}, {"b"}, tries.function());
    let_it_look();
    EXPECT_FALSE(wait.waiting());
    EXPECT_EQ(tries.count, 0);
}

TEST(StartAwait, CancelAndTheEndOfTheObjectEndTheWait) {
    FakeListing listing;
    Tries tries;
    {
        StartAwait wait(listing.lister(), 10ms);
        EXPECT_FALSE(wait.start_or_await({"a"}, {"b"}, tries.function()));
        wait.cancel();
        EXPECT_FALSE(wait.waiting());
        listing.set({"a"}, {"b"});
        let_it_look();
        EXPECT_EQ(tries.count, 1);
        listing.set({}, {});
        EXPECT_FALSE(wait.start_or_await({"a"}, {"b"}, tries.function()));
        EXPECT_TRUE(wait.waiting());
    }  // ends while waiting: the thread is joined, nothing is tried after
    listing.set({"a"}, {"b"});
    let_it_look();
    EXPECT_EQ(tries.count, 2);
}

// A back-end that cannot list counts as listing nothing; once it lists
// again, the ports are tried.
TEST(StartAwait, AListerThatFailsListsNothing) {
    FakeListing listing;
    listing.fail();
    StartAwait wait(listing.lister(), 10ms);
    Tries tries;
    tries.starts_at = 2;
    EXPECT_FALSE(wait.start_or_await({"a"}, {"b"}, tries.function()));
    let_it_look();
    EXPECT_EQ(tries.count, 1);
    listing.set({"a"}, {"b"});
    EXPECT_TRUE(eventually([&] { return !wait.waiting(); }));
    EXPECT_EQ(tries.count, 2);
}

}  // namespace
}  // namespace ondrel::engine
