// SPDX-License-Identifier: GPL-3.0-or-later
// The libjack functions the JACK benchmarks' own clients (controllers,
// synths, a bare forwarder) call. libjack is loaded with the core already;
// looking them up at run time spares the programs link flags of their own.
#pragma once

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <type_traits>

namespace ondrel::bench {

// Resolves a fixed set of libjack functions into typed pointers and hands out one shared,
// read-only table of them. The first call to get() loads the library and fills the table; later
// calls return the same object. Callers have to test ok before calling through a pointer, because
// a failed load leaves some or all of them null.
struct JackApi {
    // decltype takes the exact signature from the JACK header without evaluating its operand, so
    // naming the function here creates no link-time reference to it.
    decltype(&jack_client_open) client_open = nullptr;
    decltype(&jack_client_close) client_close = nullptr;
    decltype(&jack_port_register) port_register = nullptr;
    decltype(&jack_port_name) port_name = nullptr;
    decltype(&jack_port_get_buffer) port_get_buffer = nullptr;
    decltype(&jack_set_process_callback) set_process_callback = nullptr;
    decltype(&jack_set_xrun_callback) set_xrun_callback = nullptr;
    decltype(&jack_on_shutdown) on_shutdown = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_deactivate) deactivate = nullptr;
    decltype(&jack_connect) connect = nullptr;
    decltype(&jack_last_frame_time) last_frame_time = nullptr;
    decltype(&jack_get_sample_rate) sample_rate = nullptr;
    decltype(&jack_get_buffer_size) buffer_size = nullptr;
    decltype(&jack_midi_get_event_count) event_count = nullptr;
    decltype(&jack_midi_event_get) event_get = nullptr;
    decltype(&jack_midi_clear_buffer) clear_buffer = nullptr;
    decltype(&jack_midi_event_write) event_write = nullptr;
    decltype(&jack_get_ports) get_ports = nullptr;
    decltype(&jack_free) free = nullptr;
    // True only when every lookup succeeded; false says nothing about which pointers are set.
    bool ok = false;

    static const JackApi& get() {
        // A function-local static is initialised once even if several threads arrive together, so
        // the loading cost falls on the first call.
        static const JackApi api = [] {
            JackApi a;
            // The handle is never closed: the pointers are valid only while the library stays
            // loaded.
            void* lib = dlopen("libjack.so.0", RTLD_NOW);
            if (lib == nullptr) {
                return a;
            }
            // fn is a reference to the member, so the cast needs the reference stripped to name
            // the pointer type that dlsym's void* becomes.
            auto load = [lib](auto& fn, const char* name) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
                return fn != nullptr;
            };
            // && stops at the first missing symbol: without jack_port_name, the first three
            // pointers are set, port_name and all later ones stay null, and ok is false.
            a.ok = load(a.client_open, "jack_client_open") &&
                   load(a.client_close, "jack_client_close") &&
                   load(a.port_register, "jack_port_register") &&
                   load(a.port_name, "jack_port_name") &&
                   load(a.port_get_buffer, "jack_port_get_buffer") &&
                   load(a.set_process_callback, "jack_set_process_callback") &&
                   load(a.set_xrun_callback, "jack_set_xrun_callback") &&
                   load(a.on_shutdown, "jack_on_shutdown") && load(a.activate, "jack_activate") &&
                   load(a.deactivate, "jack_deactivate") && load(a.connect, "jack_connect") &&
                   load(a.last_frame_time, "jack_last_frame_time") &&
                   load(a.sample_rate, "jack_get_sample_rate") &&
                   load(a.buffer_size, "jack_get_buffer_size") &&
                   load(a.event_count, "jack_midi_get_event_count") &&
                   load(a.event_get, "jack_midi_event_get") &&
                   load(a.clear_buffer, "jack_midi_clear_buffer") &&
                   load(a.event_write, "jack_midi_event_write") &&
                   load(a.get_ports, "jack_get_ports") && load(a.free, "jack_free");
            return a;
        }();
        return api;
    }
};

}  // namespace ondrel::bench
