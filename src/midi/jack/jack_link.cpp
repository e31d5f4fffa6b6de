// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack/jack_link.h"

#include "midi/midi_ports.h"

#if __has_include(<jack/jack.h>) && __has_include(<dlfcn.h>)
// Set only when both headers are found; otherwise the stubs at the end are built and open()
// returns nullptr every time.
#define ONDREL_HAVE_JACK 1
#include <dlfcn.h>
#include <jack/jack.h>

#include <cerrno>
#include <mutex>
#endif

namespace ondrel {

#ifdef ONDREL_HAVE_JACK

// Each pointer takes its type from the libjack header through decltype, so a call is checked like
// a direct one although the symbol is looked up at run time. The pointers are valid only while lib
// is held.
struct JackLink::Impl {
    void* lib = nullptr;
    decltype(&jack_client_open) client_open = nullptr;
    decltype(&jack_client_close) client_close = nullptr;
    decltype(&jack_connect) connect = nullptr;
    decltype(&jack_port_by_name) port_by_name = nullptr;
    decltype(&jack_port_flags) port_flags = nullptr;
    decltype(&jack_port_type) port_type = nullptr;
    decltype(&jack_get_ports) get_ports = nullptr;
    decltype(&jack_get_uuid_for_client_name) uuid_for_client_name = nullptr;
    decltype(&jack_free) free = nullptr;
    decltype(&jack_get_buffer_size) buffer_size = nullptr;
    decltype(&jack_get_sample_rate) sample_rate = nullptr;
    std::mutex mutex;  // one request at a time on our client
    jack_client_t* client = nullptr;

    // Needs lib to be set first. F is deduced from the member passed in, so the cast matches its
    // type.
    template <typename F>
    bool load(F& f, const char* symbol) {
        f = reinterpret_cast<F>(dlsym(lib, symbol));
        return f != nullptr;
    }

    // The client goes first, because client_close points into the library that dlclose may unload.
    // The null checks let open() return early with a partly filled Impl.
    ~Impl() {
        if (client != nullptr) {
            client_close(client);
        }
        if (lib != nullptr) {
            dlclose(lib);
        }
    }
};

std::unique_ptr<JackLink> JackLink::open(const std::string& client_name) {
    auto impl = std::make_unique<Impl>();
    // Only the libjack that RtMidi brought along: without it RtMidi has no
    // JACK either, and loading one here would not help.
    impl->lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already in the process. It still adds a
    // reference, which the destructor's dlclose gives back.
    if (impl->lib == nullptr) {
        return nullptr;
    }
    Impl& j = *impl;
    // The first missing symbol stops the chain and leaves the later pointers null. That is
    // harmless to the destructor, since no client exists yet.
    const bool loaded =
        j.load(j.client_open, "jack_client_open") && j.load(j.client_close, "jack_client_close") &&
        j.load(j.connect, "jack_connect") && j.load(j.port_by_name, "jack_port_by_name") &&
        j.load(j.port_flags, "jack_port_flags") && j.load(j.port_type, "jack_port_type") &&
        j.load(j.get_ports, "jack_get_ports") &&
        j.load(j.uuid_for_client_name, "jack_get_uuid_for_client_name") &&
        j.load(j.free, "jack_free") && j.load(j.buffer_size, "jack_get_buffer_size") &&
        j.load(j.sample_rate, "jack_get_sample_rate");
    if (!loaded) {
        return nullptr;
    }
    jack_status_t status{};
    // JackNoStartServer makes this fail when no server runs, instead of launching one.
    j.client = j.client_open(client_name.c_str(), JackNoStartServer, &status);
    if (j.client == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<JackLink>(new JackLink(std::move(impl)));
}

bool JackLink::client_exists(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    // Only whether a uuid comes back matters here; the string belongs to the caller and goes back
    // through jack_free.
    char* uuid = impl_->uuid_for_client_name(impl_->client, name.c_str());
    if (uuid == nullptr) {
        return false;
    }
    impl_->free(uuid);
    return true;
}

bool JackLink::has_port(const std::string& name, bool source) {
    std::lock_guard lock(impl_->mutex);
    const jack_port_t* port = impl_->port_by_name(impl_->client, name.c_str());
    if (port == nullptr) {
        return false;
    }
    // JACK names the direction from the port's own side: a port we read from is an output.
    const int direction = source ? JackPortIsOutput : JackPortIsInput;
    const char* type = impl_->port_type(port);
    return (impl_->port_flags(port) & direction) != 0 && type != nullptr &&
           std::string(type) == JACK_DEFAULT_MIDI_TYPE;
}

std::vector<std::string> JackLink::port_names(bool source) {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> names;
    // A null name pattern matches every name. The result is a null-terminated array, or null when
    // nothing matches.
    const char** ports = impl_->get_ports(impl_->client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                          source ? JackPortIsOutput : JackPortIsInput);
    if (ports != nullptr) {
        for (const char** p = ports; *p != nullptr; ++p) {
            // Copies the name, since the array is freed below.
            names.emplace_back(*p);
        }
        impl_->free(ports);
    }
    return names;
}

double JackLink::period_seconds() {
    std::lock_guard lock(impl_->mutex);
    const double rate = impl_->sample_rate(impl_->client);
    // Frames per cycle over frames per second: 256 frames at 48000 Hz give about 0.0053 s. rate is
    // a double, so the division keeps its fraction.
    return rate > 0 ? impl_->buffer_size(impl_->client) / rate : 0.0;
}

void JackLink::connect(const std::string& from, const std::string& to) {
    std::lock_guard lock(impl_->mutex);
    const int result = impl_->connect(impl_->client, from.c_str(), to.c_str());
    // jack_connect returns EEXIST when the connection is already there.
    if (result != 0 && result != EEXIST) {
        throw MidiError("JACK could not connect '" + from + "' to '" + to + "'");
    }
}

#else  // no JACK headers: RtMidi is used by port index only

// Empty but complete, so that the unique_ptr in the shared destructor below can delete it.
struct JackLink::Impl {};

std::unique_ptr<JackLink> JackLink::open(const std::string&) {
    return nullptr;
}
bool JackLink::client_exists(const std::string&) {
    return false;
}
bool JackLink::has_port(const std::string&, bool) {
    return false;
}
std::vector<std::string> JackLink::port_names(bool) {
    return {};
}
void JackLink::connect(const std::string&, const std::string&) {}

#endif

JackLink::JackLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, where Impl is only declared and could not be deleted.
JackLink::~JackLink() = default;

}  // namespace ondrel
