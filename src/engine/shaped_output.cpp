// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/shaped_output.h"

namespace ondrel::engine {

namespace {

using Type = rules::Endpoint::Type;

// Appends at out.count without a bounds check: the array holds four messages, which an NRPN fills
// exactly. The masks keep the low 7 bits, so a caller may pass a wide number or value to send its
// LSB.
void control(OutputMessages& out, int channel, int number, int value) {
    MidiMessage& m = out.messages[static_cast<std::size_t>(out.count++)];
    m = MidiMessage{};
    m.kind = MidiKind::ControlChange;
    m.channel = static_cast<std::uint8_t>(channel & 0x0F);
    m.number = static_cast<std::uint8_t>(number & 0x7F);
    m.value = static_cast<std::uint8_t>(value & 0x7F);
}

}  // namespace

void output_messages(const MidiMessage& in, Type type, int channel, int number, int value,
                     OutputMessages& out) {
    out.count = 0;
    out.shown = 0;
    const bool release = in.is_note() && is_release(in);
    MidiMessage& first = out.messages[0];
    switch (type) {
        case Type::Cc:
            control(out, channel, number, release ? 0 : value);
            return;
        case Type::Note:
            if (in.is_note()) {
                break;  // a note stays the note it is, release or not
            }
            // A Note On of velocity 0 would count as a release, so value 0 goes out as a Note Off.
            first = value > 0 ? MidiMessage::note_on(channel, number, value)
                              : MidiMessage::note_off(channel, number, 0);
            out.count = 1;
            return;
        case Type::Cc14: {
            const int wide = release ? 0 : value;
            // MSB first, then the LSB 32 controllers higher: 1000 on number 7 sends 7 on CC 7 and
            // 104 on CC 39.
            control(out, channel, number, wide >> 7);
            control(out, channel, number + 32, wide);
            return;
        }
        case Type::Nrpn: {
            const int wide = release ? 0 : value;
            // The parameter is selected before its data, as the data entry applies to the
            // parameter selected last. Number 300 goes out as 2 on CC 99 and 44 on CC 98.
            control(out, channel, 99, number >> 7);
            control(out, channel, 98, number);
            control(out, channel, 6, wide >> 7);
            control(out, channel, 38, wide);
            out.shown = 2;
            return;
        }
        case Type::PitchBend:
            first = MidiMessage{};
            first.kind = MidiKind::PitchBend;
            first.channel = static_cast<std::uint8_t>(channel & 0x0F);
            // A release returns the bend to its centre, 8192, since 0 would be fully down.
            first.value14 = static_cast<std::uint16_t>((release ? 8192 : value) & 0x3FFF);
            out.count = 1;
            return;
        case Type::Untested:
            break;
    }
    // Reached by outputs without a kind of their own, and by a note sent to a note output.
    rewrite_into(in, channel, number, value, first);
    out.count = 1;
}

// Channel and number are not masked here, so they must already be in range.
void rewrite_into(const MidiMessage& in, int channel, int number, int value, MidiMessage& out) {
    out = in;
    out.channel = static_cast<std::uint8_t>(channel);
    if (in.kind == MidiKind::ControlChange || in.is_note()) {
        out.number = static_cast<std::uint8_t>(number);
        out.value = static_cast<std::uint8_t>(value);
    } else if (in.kind == MidiKind::PitchBend) {
        out.value14 = static_cast<std::uint16_t>(value & 0x3FFF);
    }
}

}  // namespace ondrel::engine
