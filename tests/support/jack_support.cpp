#include "support/jack_support.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace ondrel::test {

namespace {

// libjack is loaded with RtMidi already; it is looked up at run time so the
// test support needs no link flags of its own.
bool probe_jack() {
    void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) {
        lib = dlopen("libjack.so.0", RTLD_NOW);
    }
    if (lib == nullptr) {
        return false;
    }
    auto open = reinterpret_cast<decltype(&jack_client_open)>(dlsym(lib, "jack_client_open"));
    auto close = reinterpret_cast<decltype(&jack_client_close)>(dlsym(lib, "jack_client_close"));
    bool answered = false;
    if (open != nullptr && close != nullptr) {
        jack_status_t status{};
        jack_client_t* client = open(unique_name("probe").c_str(), JackNoStartServer, &status);
        if (client != nullptr) {
            answered = true;
            close(client);
        }
    }
    dlclose(lib);
    return answered;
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
        if (name.find(part) != std::string::npos) {
            return name;
        }
    }
    return std::nullopt;
}

VirtualController::VirtualController(const std::string& prefix) {
    const std::string client = unique_name(prefix);
    out_ = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
    out_->openVirtualPort("out");
    listed_name_ = client + ":out";
}

VirtualController::~VirtualController() = default;

void VirtualController::send(const std::vector<std::uint8_t>& bytes) {
    out_->sendMessage(bytes.data(), bytes.size());
}

VirtualSynth::VirtualSynth(const std::string& prefix) {
    const std::string client = unique_name(prefix);
    in_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client);
    in_->ignoreTypes(false, false, false);
    in_->setCallback(&VirtualSynth::on_message, this);
    in_->openVirtualPort("in");
    listed_name_ = client + ":in";
}

VirtualSynth::~VirtualSynth() {
    // Close the client before the recorded messages go away.
    in_.reset();
}

void VirtualSynth::on_message(double, std::vector<unsigned char>* bytes, void* user) {
    auto* self = static_cast<VirtualSynth*>(user);
    {
        std::lock_guard lock(self->mutex_);
        self->received_.emplace_back(bytes->begin(), bytes->end());
    }
    self->arrived_.notify_all();
}

bool VirtualSynth::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::vector<std::vector<std::uint8_t>> VirtualSynth::raw() const {
    std::lock_guard lock(mutex_);
    return received_;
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
    std::lock_guard lock(mutex_);
    return received_.size();
}

void VirtualSynth::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

}  // namespace ondrel::test
