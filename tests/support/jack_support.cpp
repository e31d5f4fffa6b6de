// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/jack_support.h"

#include "support/jack_peer.h"

#include "engine/engine_test_util.h"  // how failures print messages
#include "midi/jack/jack_cycle.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace ondrel::test {

namespace {

// libjack is loaded with RtMidi already; its functions are looked up at run
// time so the test support needs no link flags of its own.
struct JackLib {
    decltype(&jack_client_open) client_open = nullptr;
    decltype(&jack_client_close) client_close = nullptr;
    decltype(&jack_set_xrun_callback) set_xrun_callback = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_port_by_name) port_by_name = nullptr;
    decltype(&jack_port_get_all_connections) all_connections = nullptr;
    decltype(&jack_free) free = nullptr;

    // One missing function is enough to treat JACK as absent, so callers can use every pointer
    // after a single check.
    bool loaded() const {
        return client_open && client_close && set_xrun_callback && activate && port_by_name &&
               all_connections && free;
    }
};

// The lookup runs once, on first use, and a static local makes that thread-safe. When the library
// cannot be opened the pointers stay null and loaded() is false.
const JackLib& jack_lib() {
    static const JackLib lib = [] {
        JackLib l;
        void* handle = dlopen("libjack.so.0", RTLD_NOW);  // kept open for the process
        if (handle != nullptr) {
            l.client_open =
                reinterpret_cast<decltype(&jack_client_open)>(dlsym(handle, "jack_client_open"));
            l.client_close =
                reinterpret_cast<decltype(&jack_client_close)>(dlsym(handle, "jack_client_close"));
            l.set_xrun_callback = reinterpret_cast<decltype(&jack_set_xrun_callback)>(
                dlsym(handle, "jack_set_xrun_callback"));
            l.activate = reinterpret_cast<decltype(&jack_activate)>(dlsym(handle, "jack_activate"));
            l.port_by_name =
                reinterpret_cast<decltype(&jack_port_by_name)>(dlsym(handle, "jack_port_by_name"));
            l.all_connections = reinterpret_cast<decltype(&jack_port_get_all_connections)>(
                dlsym(handle, "jack_port_get_all_connections"));
            l.free = reinterpret_cast<decltype(&jack_free)>(dlsym(handle, "jack_free"));
        }
        return l;
    }();
    return lib;
}

// Opens and closes a short-lived client. JackNoStartServer keeps the probe from launching a server
// and then reporting it as available.
bool probe_jack() {
    const JackLib& lib = jack_lib();
    if (!lib.loaded()) {
        return false;
    }
    jack_status_t status{};
    jack_client_t* client =
        lib.client_open(unique_name("probe").c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return false;
    }
    lib.client_close(client);
    return true;
}

}  // namespace

// The first answer is kept: a server that starts or ends later does not change it. Code that needs
// the present state has to probe anew.
bool jack_available() {
    static const bool available = probe_jack();
    return available;
}

// An empty CI variable counts as unset, while any other text counts as set, even "0" or "false".
bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// The pid separates processes and the counter separates calls within one, so the same prefix can
// be used repeatedly: "probe" gives "probe-4242-1", then "probe-4242-2" if no other call came
// between.
std::string unique_name(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// The exact pass goes over the whole list first, so a longer name listed earlier cannot win: for
// "a:in" in {"a:in2", "a:in"} the result is "a:in", though "a:in2" contains it too.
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

// Asks through a client of its own, so the caller needs none. An empty result can mean no
// connections, but also an unknown port, no server or no library.
std::vector<std::string> jack_connections(const std::string& port) {
    const JackLib& lib = jack_lib();
    std::vector<std::string> names;
    if (!lib.loaded()) {
        return names;
    }
    jack_status_t status{};
    jack_client_t* client =
        lib.client_open(unique_name("query").c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return names;
    }
    if (const jack_port_t* p = lib.port_by_name(client, port.c_str())) {
        if (const char** connected = lib.all_connections(client, p)) {
            // The array ends with a null pointer. Its names are copied into strings before the
            // array is given back with jack_free.
            for (const char** c = connected; *c != nullptr; ++c) {
                names.emplace_back(*c);
            }
            lib.free(connected);
        }
    }
    lib.client_close(client);
    return names;
}

// Without the library or a server the object is still usable, but count() stays 0.
XrunCounter::XrunCounter() {
    const JackLib& lib = jack_lib();
    if (!lib.loaded()) {
        return;
    }
    jack_status_t status{};
    auto* client = lib.client_open(unique_name("xruns").c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return;
    }
    // The callback has to be registered before activation, as JACK does not accept it on an active
    // client.
    lib.set_xrun_callback(client, &XrunCounter::on_xrun, this);
    lib.activate(client);
    client_ = client;
}

XrunCounter::~XrunCounter() {
    if (client_ != nullptr) {
        // Closing the client ends its callbacks, which hold a pointer to this object, before
        // count_ goes away.
        jack_lib().client_close(static_cast<jack_client_t*>(client_));
    }
}

// Called by JACK on a thread of its own, hence the atomic counter. Zero tells JACK that the
// callback succeeded.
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
    // JackPeer insists on the exact name, so this also throws when another client already holds
    // it. out_ is freed by its unique_ptr, as the destructor does not run for a constructor that
    // throws.
    if (!out_->ok()) {
        throw std::runtime_error("no JACK server took the client '" + client + "'");
    }
    listed_name_ = out_->name();
}

// Defined here because unique_ptr needs the complete JackPeer to delete it, and the header just
// declares that type.
VirtualController::~VirtualController() = default;

// Returns once the bytes are queued, before any cycle has sent them. Keep the controller alive
// until the receiver has them, since closing its client ends the cycles that would send the rest.
void VirtualController::send(const std::vector<std::uint8_t>& bytes) {
    out_->send(bytes);
}

VirtualSynth::VirtualSynth(const std::string& prefix, bool exact_name) {
    const std::string client = exact_name ? prefix : unique_name(prefix);
    in_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client);
    // RtMidi drops SysEx, timing and active sensing messages by default; this lets them through,
    // so that the record is complete.
    in_->ignoreTypes(false, false, false);
    // Set before the port opens, so that the first message already reaches on_message() and not
    // RtMidi's own queue.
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
    bool wake = false;
    {
        std::lock_guard lock(self->mutex_);
        self->received_.emplace_back(bytes->begin(), bytes->end());
        // Wake waiters only when one of them has what it waits for: a wake
        // per message would slow the JACK process thread into xruns.
        for (std::size_t wanted : self->wanted_) {
            // With waiters for 3 and 10 messages, the third message wakes them and the 10 waiter
            // goes back to sleep. The condition stays true beyond a count until its waiter has
            // removed its entry.
            wake = wake || self->received_.size() >= wanted;
        }
    }
    if (wake) {
        self->arrived_.notify_all();
    }
}

// The wanted count is entered under the same lock that the wait releases, so on_message() cannot
// miss it between the check and the sleep. If enough messages are already there, it returns at
// once.
bool VirtualSynth::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    wanted_.push_back(count);
    const bool arrived =
        arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    // Takes out one entry, not every equal one: if two threads wait for 3, the list {3, 3} becomes
    // {3} and the other is still woken.
    wanted_.erase(std::find(wanted_.begin(), wanted_.end(), count));
    return arrived;
}

std::vector<std::vector<std::uint8_t>> VirtualSynth::raw() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Works on the copy from raw(), so decoding does not hold the mutex and keep the JACK callback
// waiting.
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

// Later waits count from zero again: wait_for(2) after this needs two new messages.
void VirtualSynth::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

void expect_messages(const std::vector<MidiMessage>& got, const std::vector<MidiMessage>& expected,
                     const XrunCounter& xruns, bool repeats_without_xruns) {
    // Too few messages fail straight away, whatever the xrun count; xruns excuse repeats, not
    // losses.
    ASSERT_GE(got.size(), expected.size());
    if (got.size() != expected.size()) {
        if (!repeats_without_xruns) {
            EXPECT_GT(xruns.count(), 0u) << got.size() << " messages without an xrun";
        }
        // For two expected messages, four received pass as two blocks, while three leave a
        // remainder of 1 and fail.
        ASSERT_EQ(got.size() % expected.size(), 0u) << got.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The index wraps at each block: with two expected, message 2 is compared with expected[0]
        // and message 3 with expected[1].
        EXPECT_EQ(got[i], expected[i % expected.size()]) << "message " << i;
    }
}

}  // namespace ondrel::test
