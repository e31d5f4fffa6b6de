// A jackd of a test's own, for tests that stop or kill the server: the
// server the other JACK tests share is left alone.
#pragma once

#include "support/jack_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ondrel::test {

using namespace std::chrono_literals;

// A jackd with the dummy driver under a name of its own. JACK_DEFAULT_SERVER
// points every client this process opens from now on at it.
//
// JACK keeps every server in a registry shared by all servers of the user,
// with room for only a few. A killed server leaves its entry behind, and
// only a server of the same name takes it back: so the names are few and
// fixed, and a killed server is started and stopped once more at the end.
class OwnServer {
  public:
    OwnServer() {
        const char* tmp = std::getenv("TMPDIR");
        // The second name is for a test program running at the same time.
        for (const char* name : {"ondrel-faults-1", "ondrel-faults-2"}) {
            name_ = name;
            log_path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name_ + ".log";
            ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
            spawn();
            if (ready_) {
                break;
            }
            terminate();
        }
    }

    ~OwnServer() {
        terminate();
        if (killed_) {
            spawn();      // takes the killed server's entry back...
            terminate();  // ...and gives it up properly
        }
        ::unsetenv("JACK_DEFAULT_SERVER");
        std::remove(log_path_.c_str());
    }

    // What jackd printed.
    std::string output() const {
        std::ifstream file(log_path_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    bool ready() const { return ready_; }
    void resume() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGCONT);
        }
    }
    void signal(int sig) { ASSERT_EQ(::kill(pid_, sig), 0); }
    void kill_and_reap() {
        signal(SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        killed_ = true;
    }

  private:
    void spawn() {
        std::vector<std::string> args = {"jackd", "-n", name_, "--no-realtime", "-d", "dummy", "-r",
                                         "48000", "-p", "256"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        reaped_ = false;
        ready_ = false;
        if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Every refused probe prints a line from libjack: probe seldom.
        for (int attempt = 0; pid_ > 0 && attempt < 100 && !ready_ && alive(); ++attempt) {
            std::this_thread::sleep_for(100ms);
            jack_status_t status{};
            jack_client_t* probe =
                jack_client_open(unique_name("probe").c_str(), JackNoStartServer, &status);
            if (probe != nullptr) {
                jack_client_close(probe);
                ready_ = true;
            }
        }
    }

    void terminate() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            if (!gone_within(3s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                reaped_ = true;
            }
        }
    }

    bool gone_within(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (alive()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    bool alive() {
        if (reaped_) {
            return false;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            reaped_ = true;
            return false;
        }
        return true;
    }

    std::string name_;
    std::string log_path_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
    bool killed_ = false;
};


}  // namespace ondrel::test
