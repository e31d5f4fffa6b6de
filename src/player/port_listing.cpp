// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/port_listing.h"

namespace ondrel::player {

namespace {

// Calls the given member function on the back-end; a MidiError becomes the failure text with no
// names, while other exceptions pass to the caller.
PortList listed(MidiBackend& backend, std::vector<std::string> (MidiBackend::*names)(),
                const char* failure) {
    PortList list;
    try {
        list.names = (backend.*names)();
    } catch (const MidiError& error) {
        list.failure = failure + std::string(error.what());
    }
    return list;
}

}  // namespace

ListedPorts list_ports_now(MidiBackend& backend) {
    // Each direction catches its own error, so a failed input listing still leaves the outputs.
    return {listed(backend, &MidiBackend::input_names, "Warning: Could not list MIDI input ports: "),
            listed(backend, &MidiBackend::output_names,
                   "Warning: Could not list MIDI output ports: ")};
}

}  // namespace ondrel::player
