// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK back-end on libjack itself: one client for the whole back-end,
// one own port per opened port, and translation run inside JACK's process
// cycle through a CycleSink, so what comes in at frame F of a cycle goes out
// at frame F of the same cycle.
#pragma once

#include "midi/midi_ports.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrel {

// nullptr when no JACK server answers; never starts a server. A second
// back-end under the same name gets the unique name JACK hands out.
// On PipeWire's JACK, a `period` (frames) shorter than the graph runs is
// asked for as the client's node latency at the graph's rate, each time the
// back-end opens its client (here, and again after a server restart); the
// graph then runs at the smallest period its clients ask for, within its
// own bounds. jackd's buffer size is left as its user set it. 0 asks nothing.
std::shared_ptr<MidiBackend> make_jack_backend(const std::string& client_name = "Ondrel",
                                               std::uint32_t period = 0);

}  // namespace ondrel
