// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/jack_server.h"

#include "support/jack_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ONDREL_SANITIZER_DIES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(realtime_sanitizer)
#define ONDREL_SANITIZER_DIES 1
#endif
#endif
#ifdef ONDREL_SANITIZER_DIES
#include <sanitizer/common_interface_defs.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Starts a private jackd as a child process and follows it through stop, kill and restart. spawn()
// launches it and probes until it answers, terminate() ends it, and alive() notices and reaps an
// exit. pid_ and reaped_ together say whether there is a child that may still be signalled, and
// g_running mirrors the pid for the sanitizer's death callback. Probes and later clients find the
// server through JACK_DEFAULT_SERVER, so the constructor sets that before it spawns.
extern char** environ;

namespace ondrel::test {

using namespace std::chrono_literals;

namespace {

// The server this program runs now. A sanitizer's report ends the program
// without a destructor: the server is stopped from the sanitizer's death
// callback then, or it would outlive the test and hold its name.
std::atomic<pid_t> g_running{-1};

#ifdef ONDREL_SANITIZER_DIES
// SIGCONT goes along because a server that a test has stopped would not act on SIGTERM until it is
// continued.
void stop_running_server() {
    const pid_t pid = g_running.load();
    if (pid > 0) {
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
    }
}
#endif

void watch_server(pid_t pid) {
    g_running.store(pid);
#ifdef ONDREL_SANITIZER_DIES
    // The callback is registered once per process; later servers just replace the pid it reads.
    static const bool registered = [] {
        __sanitizer_set_death_callback(&stop_running_server);
        return true;
    }();
    (void)registered;
#endif
}

// Whether a server answers under JACK_DEFAULT_SERVER now.
bool server_answers() {
    jack_status_t status{};
    jack_client_t* probe =
        jack_client_open(unique_name("probe").c_str(), JackNoStartServer, &status);
    if (probe == nullptr) {
        return false;
    }
    jack_client_close(probe);
    return true;
}

}  // namespace

// The condition is tested before the deadline, so even a zero timeout checks it once.
bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

OwnServer::OwnServer(std::vector<std::string> names) {
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string& name : names) {
        name_ = name;
        log_path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name_ + ".log";
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        spawn();
        if (ready_) {
            break;
        }
        // Ends a jackd that started but never answered, before the next name is tried. When every
        // name fails, ready() stays false and name() is the last one.
        terminate();
    }
}

OwnServer::~OwnServer() {
    terminate();
    if (killed_) {
        spawn();      // takes the killed server's entry back...
        terminate();  // ...and gives it up properly
    }
    ::unsetenv("JACK_DEFAULT_SERVER");
    std::remove(log_path_.c_str());
}

std::string OwnServer::output() const {
    std::ifstream file(log_path_);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void OwnServer::resume() {
    // Once the child is reaped its pid may belong to another process, so it must not be signalled
    // any more.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGCONT);
    }
}

void OwnServer::signal(int sig) {
    ASSERT_EQ(::kill(pid_, sig), 0);
}

void OwnServer::kill_and_reap() {
    // SIGKILL also ends a stopped process, so no SIGCONT is needed before the wait below.
    signal(SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
    killed_ = true;
    g_running.store(-1);
}

bool OwnServer::restart() {
    spawn();
    return ready_;
}

// Also used by restart() and the destructor, so it resets the state of the previous child first.
// The log is truncated at each launch: after a restart output() shows the new server's lines
// alone.
void OwnServer::spawn() {
    reaped_ = false;
    ready_ = false;
    // A server of this name that another program left running would answer
    // the probes below in place of ours: the next name is tried instead.
    if (server_answers()) {
        pid_ = -1;
        return;
    }
    std::vector<std::string> args = {"jackd", "-n", name_, "--no-realtime", "-d", "dummy", "-r",
                                     "48000", "-p", "256"};
    // argv points into the strings of args, so args must stay unchanged until posix_spawnp()
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Runs after the open above, so stderr joins stdout in the log file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    } else {
        watch_server(pid_);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Every refused probe prints a line from libjack: probe seldom.
    for (int attempt = 0; pid_ > 0 && attempt < 100 && !ready_ && alive(); ++attempt) {
        // At most 100 rounds of 100 ms, about 10 s plus the probes themselves. A jackd that exits
        // early ends the loop through alive().
        std::this_thread::sleep_for(100ms);
        ready_ = server_answers();
    }
}

void OwnServer::terminate() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        // alive() reaps the child as soon as it has exited; after 3 s without that, SIGKILL and a
        // blocking wait finish the job.
        if (!wait_until([&] { return !alive(); }, 3s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }
    g_running.store(-1);
}

bool OwnServer::alive() {
    if (reaped_) {
        return false;
    }
    // WNOHANG returns at once with 0 while the child runs. A stopped child also counts as alive,
    // since WUNTRACED is not asked for.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped_ = true;
        g_running.store(-1);
        return false;
    }
    return true;
}

}  // namespace ondrel::test
