#include "support/jack_server.h"

#include "support/jack_event_bytes.h"
#include "support/jack_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ondrel::test {

using namespace std::chrono_literals;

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
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGCONT);
    }
}

void OwnServer::signal(int sig) {
    ASSERT_EQ(::kill(pid_, sig), 0);
}

void OwnServer::kill_and_reap() {
    signal(SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
    killed_ = true;
}

bool OwnServer::restart() {
    spawn();
    return ready_;
}

void OwnServer::spawn() {
    std::vector<std::string> args = {"jackd", "-n", name_, "--no-realtime", "-d", "dummy", "-r",
                                     "48000", "-p", "256"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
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

void OwnServer::terminate() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        if (!wait_until([&] { return !alive(); }, 3s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }
}

bool OwnServer::alive() {
    if (reaped_) {
        return false;
    }
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

// ---- ScriptedClient ------------------------------------------------------------

ScriptedClient::ScriptedClient(const std::string& client, const std::string& port, bool source,
                               int per_cycle)
    : source_(source), per_cycle_(per_cycle) {
    jack_status_t status{};
    client_ = jack_client_open(client.c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                               &status);
    if (client_ == nullptr) {
        return;
    }
    port_ = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE,
                               source ? JackPortIsOutput : JackPortIsInput, 0);
    name_ = jack_port_name(port_);
    received_.reserve(1 << 16);
    jack_set_process_callback(client_, &ScriptedClient::process, this);
    jack_activate(client_);
}

ScriptedClient::~ScriptedClient() {
    if (client_ != nullptr) {
        jack_client_close(client_);
    }
}

void ScriptedClient::send(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(bytes));
}

std::vector<std::vector<std::uint8_t>> ScriptedClient::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t ScriptedClient::received_count() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

void ScriptedClient::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

int ScriptedClient::number_of(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 3 || bytes[0] != 0xA0) {
        return -1;
    }
    return bytes[1] | (bytes[2] << 7);
}

int ScriptedClient::process(jack_nframes_t nframes, void* arg) {
    auto* self = static_cast<ScriptedClient*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, nframes);
    std::lock_guard lock(self->mutex_);  // a test client: the real-time rules are the engine's
    if (self->source_) {
        jack_midi_clear_buffer(buffer);
        jack_nframes_t frame = 0;
        for (const auto& bytes : self->queued_) {
            jack_midi_event_write(buffer, frame, bytes.data(), bytes.size());
        }
        self->queued_.clear();
        if (self->flooding_.load()) {
            for (int i = 0; i < self->per_cycle_; ++i) {
                frame = static_cast<jack_nframes_t>((i + 1) * nframes / (self->per_cycle_ + 1));
                const std::uint32_t n = self->sent_.load() & 0x3FFF;
                const jack_midi_data_t bytes[3] = {0xA0, static_cast<jack_midi_data_t>(n & 0x7F),
                                                   static_cast<jack_midi_data_t>(n >> 7)};
                if (jack_midi_event_write(buffer, frame, bytes, 3) == 0) {
                    self->sent_.fetch_add(1);
                }
            }
        }
    } else {
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, i) == 0) {
                self->received_.push_back(jack_event_bytes(event));
            }
        }
    }
    return 0;
}

}  // namespace ondrel::test
