// SPDX-License-Identifier: GPL-3.0-or-later
// A jackd of a test's own, which it may stop, kill and start again without
// touching the server other programs share; its controllers and synths are
// JackPeers (support/jack_peer.h) under names of the test's choosing.
#pragma once

#include "support/jack_peer.h"
#include "support/jack_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ondrel::test {

// Lets go of a test client whose server was killed without closing it (see
// OwnServer::was_killed); under LeakSanitizer it is not reported as a leak.
template <typename Client>
void abandon_client(std::unique_ptr<Client>& client) {
    [[maybe_unused]] Client* kept = client.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);
#endif
}

// Polls `done` every 5 ms; false when `timeout` passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);

// A jackd with the dummy driver under a name of its own. JACK_DEFAULT_SERVER
// points every client this process opens from now on at it.
//
// JACK keeps every server in a registry shared by all servers of the user,
// with room for only a few. A killed server leaves its entry behind, and
// only a server of the same name takes it back: so the names are few and
// fixed, and a killed server is started and stopped once more at the end.
class OwnServer {
  public:
    // Tries the names in turn (a second one for a test program running at
    // the same time) until a server comes up.
    explicit OwnServer(std::vector<std::string> names);
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    std::string output() const;  // what jackd printed
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    void resume();
    void signal(int sig);
    void kill_and_reap();
    // Whether the server was killed in this run: the clients this process had
    // on it then must not be closed (libjack's close reaches into the gone
    // server's memory and may crash).
    bool was_killed() const { return killed_; }
    // Starts the server again under the same name after kill_and_reap().
    bool restart();

  private:
    void spawn();
    void terminate();
    bool alive();

    std::string name_;
    std::string log_path_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
    bool killed_ = false;
};

}  // namespace ondrel::test

// In a test body or SetUp(): fails when CI is set and jackd is not
// installed (a test's own server needs it), skips with the reason otherwise.
#define ONDREL_REQUIRE_JACKD()                                                          \
    do {                                                                                \
        if (std::system("command -v jackd >/dev/null 2>&1") != 0) {                     \
            if (::ondrel::test::running_in_ci()) {                                      \
                FAIL() << "jackd is not installed, and CI needs it for this test";      \
            }                                                                           \
            GTEST_SKIP() << "jackd is not installed";                                   \
        }                                                                               \
    } while (false)
