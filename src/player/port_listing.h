// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI ports listed now: what --list-ports prints, and where --check
// looks for the ports a file selects.
#pragma once

#include "midi/midi_ports.h"

#include <string>
#include <vector>

namespace ondrel::player {

struct PortList {
    std::vector<std::string> names;
    // Not empty when the ports could not be listed: the warning line that
    // says so, as the window's port popups word it.
    std::string failure;
};

struct ListedPorts {
    PortList inputs;
    PortList outputs;
};

ListedPorts list_ports_now(MidiBackend& backend);

}  // namespace ondrel::player
