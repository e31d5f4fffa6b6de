#include "support/jack_support.h"

#include "support/jack_peer.h"

#include "engine/engine_test_util.h"  // how failures print messages
#include "midi/jack/jack_cycle.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace ondrel::test {

namespace {

bool probe_jack() {
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(unique_name("probe").c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return false;
    }
    jack_client_close(client);
    return true;
}

}  // namespace

bool jack_available() {
    static const bool available = probe_jack();
    return available;
}

bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

std::string unique_name(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::optional<std::string> find_port_name(const std::vector<std::string>& names,
                                          const std::string& part) {
    for (const std::string& name : names) {
        if (name == part) {
            return name;
        }
    }
    for (const std::string& name : names) {
        if (name.find(part) != std::string::npos) {
            return name;
        }
    }
    return std::nullopt;
}

std::vector<std::string> jack_connections(const std::string& port) {
    std::vector<std::string> names;
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(unique_name("query").c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return names;
    }
    if (const jack_port_t* p = jack_port_by_name(client, port.c_str())) {
        if (const char** connected = jack_port_get_all_connections(client, p)) {
            for (const char** c = connected; *c != nullptr; ++c) {
                names.emplace_back(*c);
            }
            jack_free(connected);
        }
    }
    jack_client_close(client);
    return names;
}

XrunCounter::XrunCounter() {
    jack_status_t status{};
    auto* client = jack_client_open(unique_name("xruns").c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return;
    }
    jack_set_xrun_callback(client, &XrunCounter::on_xrun, this);
    jack_activate(client);
    client_ = client;
}

XrunCounter::~XrunCounter() {
    if (client_ != nullptr) {
        jack_client_close(static_cast<jack_client_t*>(client_));
    }
}

int XrunCounter::on_xrun(void* user) {
    ++static_cast<XrunCounter*>(user)->count_;
    return 0;
}

bool jack_in_process_cycle() noexcept {
    return jack_detail::current_cycle_core() != nullptr;
}

VirtualController::VirtualController(const std::string& prefix, bool exact_name) {
    const std::string client = exact_name ? prefix : unique_name(prefix);
    out_ = std::make_unique<JackPeer>(client, true);
    if (!out_->ok()) {
        throw std::runtime_error("no JACK server took the client '" + client + "'");
    }
    listed_name_ = out_->name();
}

VirtualController::~VirtualController() = default;

void VirtualController::send(const std::vector<std::uint8_t>& bytes) {
    out_->send(bytes);
}

VirtualSynth::VirtualSynth(const std::string& prefix, bool exact_name) {
    const std::string client = exact_name ? prefix : unique_name(prefix);
    in_ = std::make_unique<JackPeer>(client, false);
    if (!in_->ok()) {
        throw std::runtime_error("no JACK server took the client '" + client + "'");
    }
    listed_name_ = in_->name();
}

VirtualSynth::~VirtualSynth() = default;

bool VirtualSynth::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    return in_->wait_for(count, timeout);
}

std::vector<std::vector<std::uint8_t>> VirtualSynth::raw() const {
    return in_->received_bytes();
}

std::vector<MidiMessage> VirtualSynth::messages() const {
    std::vector<MidiMessage> out;
    for (const auto& bytes : raw()) {
        if (auto m = MidiMessage::from_bytes(bytes)) {
            out.push_back(std::move(*m));
        }
    }
    return out;
}

std::size_t VirtualSynth::count() const {
    return in_->received_count();
}

void VirtualSynth::clear() {
    in_->clear();
}

void expect_messages(const std::vector<MidiMessage>& got, const std::vector<MidiMessage>& expected,
                     const XrunCounter& xruns, bool repeats_without_xruns) {
    ASSERT_GE(got.size(), expected.size());
    if (got.size() != expected.size()) {
        if (!repeats_without_xruns) {
            EXPECT_GT(xruns.count(), 0u) << got.size() << " messages without an xrun";
        }
        ASSERT_EQ(got.size() % expected.size(), 0u) << got.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], expected[i % expected.size()]) << "message " << i;
    }
}

}  // namespace ondrel::test
