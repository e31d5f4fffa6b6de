// SPDX-License-Identifier: GPL-3.0-or-later
// Whether RtMidi's ALSA API can start, found out without a word on standard
// error. Internal to the RtMidi back-end.
#pragma once

#include <optional>
#include <string>

namespace ondrel::rtmidi_detail {

// Why the ALSA sequencer cannot be opened ("ALSA sequencer: " and the
// reason), or nothing when it can (and on systems without ALSA). RtMidi
// finds that out too, but prints it, and ALSA-lib prints its own line
// beside: a machine without the sequencer would get both at every start.
// ALSA-lib's errors are kept quiet during the probe only; they print as
// ever afterwards.
std::optional<std::string> alsa_sequencer_fault();

}  // namespace ondrel::rtmidi_detail
