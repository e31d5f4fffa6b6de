// SPDX-License-Identifier: GPL-3.0-or-later
// The messages one output place of a rule gets for a value: the incoming
// message rewritten as today when the output names no kind of its own, else
// a note, a Control Change, a cc14 pair, an NRPN or a pitch bend. Built into
// fixed storage, for the JACK process thread.
#pragma once

#include "midi/midi_message.h"
#include "rules/rule_index.h"

#include <array>

namespace ondrel::engine {

struct OutputMessages {
    std::array<MidiMessage, 4> messages;
    int count = 0;
    // The one a log line shows: the message itself, the MSB of a pair, the
    // data MSB of an NRPN.
    int shown = 0;
};

// Whether a message is a note's release: a Note Off, or a Note On of
// velocity 0.
inline bool is_release(const MidiMessage& message) {
    return message.kind == MidiKind::NoteOff ||
           (message.kind == MidiKind::NoteOn && message.value == 0);
}

// The incoming kind, with the rule's channel, number and value. Kinds other
// than Control Change, notes and pitch bend keep their number and value, as
// the rules leave them alone.
void rewrite_into(const MidiMessage& in, int channel, int number, int value, MidiMessage& out);

// `value` is final: shaped, and within the output's scale. A release goes
// out as a release (Note Off) or as 0.
void output_messages(const MidiMessage& in, rules::Endpoint::Type type, int channel, int number,
                     int value, OutputMessages& out);

}  // namespace ondrel::engine
