// SPDX-License-Identifier: GPL-3.0-or-later
// Copying a MIDI event out of a JACK port buffer in a test client's process
// callback.
#pragma once

#include <jack/midiport.h>

#include <cstdint>
#include <vector>

namespace ondrel::test {

// The bytes of `event`, which another client's process callback wrote into
// the port buffer. The server orders that write before this read, but through
// its own wake-ups, which ThreadSanitizer does not see; tests/support/tsan.supp
// names this function for that reason, so it must do nothing but the copy.
// Kept out of line so that it shows in the reports as a frame of its own.
[[gnu::noinline]] inline std::vector<std::uint8_t> jack_event_bytes(const jack_midi_event_t& event) {
    return {event.buffer, event.buffer + event.size};
}

}  // namespace ondrel::test
