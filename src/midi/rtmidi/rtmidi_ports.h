// SPDX-License-Identifier: GPL-3.0-or-later
// The RtMidi implementation of the port interface.
#pragma once

#include "midi/midi_ports.h"

#include <string>
#include <vector>

namespace ondrel {

// Short lower-case names ("alsa", "jack", ...) of the RtMidi APIs that a
// back-end made by make_rtmidi_backend() uses, in listing order.
std::vector<std::string> rtmidi_backend_apis(const MidiBackend& backend);

// The largest message RtMidi's JACK output can carry: its ring buffer holds
// 16383 bytes and every message takes a 4-byte length before its bytes.
// Bigger messages would be dropped without a word, so send() refuses them.
inline constexpr std::size_t RTMIDI_JACK_MAX_MESSAGE = 16383 - 4;

}  // namespace ondrel
