// A jackd of a test's own, which it may stop, kill and start again without
// touching the server other programs share, and plain libjack clients with
// names of the test's choosing that stand for a controller or a synth.
#pragma once

#include "support/jack_support.h"

#include <jack/jack.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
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

// A libjack client with one MIDI port under exact names. A source sends
// numbered Polyphonic Key Pressure messages while flooding (the number in
// the note and pressure bytes, 14 bits) and whatever is queued with send();
// a sink keeps everything it receives.
class ScriptedClient {
  public:
    ScriptedClient(const std::string& client, const std::string& port, bool source,
                   int per_cycle = 2);
    ~ScriptedClient();
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    bool ok() const { return client_ != nullptr; }
    const std::string& name() const { return name_; }  // "client:port"
    void flood(bool on) { flooding_.store(on); }
    // Numbers sent so far (the next number to go out).
    std::uint32_t sent() const { return sent_.load(); }
    void send(std::vector<std::uint8_t> bytes);
    // Sink: everything received, in order.
    std::vector<std::vector<std::uint8_t>> received() const;
    std::size_t received_count() const;
    void clear();

    // The number a flooded message carries, or -1.
    static int number_of(const std::vector<std::uint8_t>& bytes);

  private:
    static int process(jack_nframes_t nframes, void* arg);

    bool source_;
    int per_cycle_;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::string name_;
    std::atomic<bool> flooding_{false};
    std::atomic<std::uint32_t> sent_{0};
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> queued_;
    std::vector<std::vector<std::uint8_t>> received_;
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
