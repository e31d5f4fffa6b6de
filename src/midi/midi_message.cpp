// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_message.h"

#include <cstdio>

namespace ondrel {

namespace {

// Fixed layout of every non-SysEx status: its kind and its length in bytes
// (status included). Length 0 marks a status byte that MIDI 1.0 leaves
// undefined, or one that cannot start a message.
struct StatusInfo {
    MidiKind kind;
    std::uint8_t length;
};

// Looks a status byte up in two steps, because the low four bits mean different things: for 0x80
// to 0xEF they are the channel, while from 0xF0 up they are part of the kind. 0x93 therefore
// matches the 0x90 case as a Note On, and 0xF3 falls through to the switch on the whole byte.
// Lengths count the status byte, so Program Change is 2.
StatusInfo status_info(std::uint8_t status) {
    switch (status & 0xF0) {
        case 0x80:
            return {MidiKind::NoteOff, 3};
        case 0x90:
            return {MidiKind::NoteOn, 3};
        case 0xA0:
            return {MidiKind::PolyPressure, 3};
        case 0xB0:
            return {MidiKind::ControlChange, 3};
        case 0xC0:
            return {MidiKind::ProgramChange, 2};
        case 0xD0:
            return {MidiKind::ChannelPressure, 2};
        case 0xE0:
            return {MidiKind::PitchBend, 3};
        default:
            break;
    }
    switch (status) {
        case 0xF0:
            // Zero here means that the length is not fixed, not that the status is undefined;
            // decode_into() and from_bytes() therefore test for 0xF0 before they look at the
            // length.
            return {MidiKind::SystemExclusive, 0};
        case 0xF1:
            return {MidiKind::TimeCodeQuarterFrame, 2};
        case 0xF2:
            return {MidiKind::SongPosition, 3};
        case 0xF3:
            return {MidiKind::SongSelect, 2};
        case 0xF6:
            return {MidiKind::TuneRequest, 1};
        case 0xF8:
            return {MidiKind::TimingClock, 1};
        case 0xFA:
            return {MidiKind::Start, 1};
        case 0xFB:
            return {MidiKind::Continue, 1};
        case 0xFC:
            return {MidiKind::Stop, 1};
        case 0xFE:
            return {MidiKind::ActiveSensing, 1};
        case 0xFF:
            return {MidiKind::SystemReset, 1};
        default:
            // NoteOn is only a filler here, since the struct needs some kind; the zero length is
            // what tells callers to reject the byte. Data bytes below 0x80 end up here too.
            return {MidiKind::NoteOn, 0};  // F4, F5, F7, F9, FD
    }
}

// The inverse of status_info() for defined kinds. Channel kinds come back with a zero low nibble,
// into which encode_short() puts the channel. has_channel() relies on the values as well: whatever
// lies below 0xF0 counts as a channel kind.
std::uint8_t status_of(MidiKind kind) {
    switch (kind) {
        case MidiKind::NoteOff:
            return 0x80;
        case MidiKind::NoteOn:
            return 0x90;
        case MidiKind::PolyPressure:
            return 0xA0;
        case MidiKind::ControlChange:
            return 0xB0;
        case MidiKind::ProgramChange:
            return 0xC0;
        case MidiKind::ChannelPressure:
            return 0xD0;
        case MidiKind::PitchBend:
            return 0xE0;
        case MidiKind::SystemExclusive:
            return 0xF0;
        case MidiKind::TimeCodeQuarterFrame:
            return 0xF1;
        case MidiKind::SongPosition:
            return 0xF2;
        case MidiKind::SongSelect:
            return 0xF3;
        case MidiKind::TuneRequest:
            return 0xF6;
        case MidiKind::TimingClock:
            return 0xF8;
        case MidiKind::Start:
            return 0xFA;
        case MidiKind::Continue:
            return 0xFB;
        case MidiKind::Stop:
            return 0xFC;
        case MidiKind::ActiveSensing:
            return 0xFE;
        case MidiKind::SystemReset:
            return 0xFF;
    }
    return 0xFE;  // unreachable for valid enum values; a harmless real-time byte
}

// The cast to unsigned matches what %X expects. Two digits are always printed, so 5 gives "0x05",
// which with its terminator takes five of the eight characters.
std::string hex_byte(std::uint8_t byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(byte));
    return buf;
}

// Lets from_bytes() store the reason and leave in a single return statement. A null error pointer
// is allowed and merely discards the text, which has been built by then all the same.
std::optional<MidiMessage> fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
    return std::nullopt;
}

// Keeps the low seven bits, so the result can never be mistaken for a status byte. Out-of-range
// input wraps instead of being clamped: 200 becomes 72 and -1 becomes 127.
std::uint8_t data7(int v) {
    return static_cast<std::uint8_t>(v & 0x7F);
}

// The kinds whose `number` field is carried on the wire.
bool carries_number(MidiKind kind) {
    // Wider than MidiMessage::has_number(), which is false for ProgramChange, TimeCodeQuarterFrame
    // and SongSelect. The list must agree with the cases that read and write `number` in
    // decode_into() and encode_short(), or with() would change a field that never reaches the
    // wire.
    switch (kind) {
        case MidiKind::NoteOff:
        case MidiKind::NoteOn:
        case MidiKind::PolyPressure:
        case MidiKind::ControlChange:
        case MidiKind::ProgramChange:
        case MidiKind::TimeCodeQuarterFrame:
        case MidiKind::SongSelect:
            return true;
        default:
            return false;
    }
}

// The kinds whose 7-bit `value` field is carried on the wire.
bool carries_value(MidiKind kind) {
    switch (kind) {
        case MidiKind::NoteOff:
        case MidiKind::NoteOn:
        case MidiKind::PolyPressure:
        case MidiKind::ControlChange:
        case MidiKind::ChannelPressure:
            return true;
        default:
            return false;
    }
}

// These two kinds split one 14-bit value over two data bytes. No kind is both here and in
// carries_value(), so with() can route its single value argument without ambiguity.
bool carries_value14(MidiKind kind) {
    return kind == MidiKind::PitchBend || kind == MidiKind::SongPosition;
}

}  // namespace

std::size_t status_length(std::uint8_t status) {
    return status < 0x80 ? 0 : status_info(status).length;
}

// Check status_length() first: for an undefined status or a data byte this returns the filler
// NoteOn, which looks just like a real answer. 0xF0 is the exception, with length 0 but a correct
// kind.
MidiKind status_kind(std::uint8_t status) {
    return status_info(status).kind;
}

// These strings appear both in text() and in the reasons from from_bytes(), so changing one alters
// the log lines of both. "unknown" is reached only by a value outside the enum.
const char* kind_name(MidiKind kind) {
    switch (kind) {
        case MidiKind::NoteOff:
            return "note_off";
        case MidiKind::NoteOn:
            return "note_on";
        case MidiKind::PolyPressure:
            return "poly_pressure";
        case MidiKind::ControlChange:
            return "control_change";
        case MidiKind::ProgramChange:
            return "program_change";
        case MidiKind::ChannelPressure:
            return "channel_pressure";
        case MidiKind::PitchBend:
            return "pitch_bend";
        case MidiKind::SystemExclusive:
            return "sysex";
        case MidiKind::TimeCodeQuarterFrame:
            return "quarter_frame";
        case MidiKind::SongPosition:
            return "song_position";
        case MidiKind::SongSelect:
            return "song_select";
        case MidiKind::TuneRequest:
            return "tune_request";
        case MidiKind::TimingClock:
            return "clock";
        case MidiKind::Start:
            return "start";
        case MidiKind::Continue:
            return "continue";
        case MidiKind::Stop:
            return "stop";
        case MidiKind::ActiveSensing:
            return "active_sensing";
        case MidiKind::SystemReset:
            return "reset";
    }
    return "unknown";
}

// Compares the status byte instead of listing kinds: the channel voice statuses are 0x80 to 0xE0,
// and every system status is 0xF0 or above.
bool MidiMessage::has_channel() const {
    return status_of(kind) < 0xF0;
}

bool MidiMessage::has_number() const {
    return kind == MidiKind::NoteOn || kind == MidiKind::NoteOff ||
           kind == MidiKind::PolyPressure || kind == MidiKind::ControlChange;
}

bool MidiMessage::is_realtime() const {
    return kind == MidiKind::TimingClock || kind == MidiKind::ActiveSensing ||
           kind == MidiKind::Start || kind == MidiKind::Stop || kind == MidiKind::Continue;
}

// Runs every check before the first write to `out`, then resets all fields and fills in those the
// kind carries. from_bytes() repeats the same checks to word its reason, so a rule added here
// needs a counterpart there.
bool MidiMessage::decode_into(const std::uint8_t* data, std::size_t size, MidiMessage& out) {
    // The null and size tests must come first, since the others read data[0]. There is no running
    // status: a message that starts with a data byte is refused.
    if (data == nullptr || size == 0 || data[0] < 0x80 || data[0] == 0xF7) {
        return false;
    }
    const std::uint8_t status = data[0];
    const StatusInfo info = status_info(status);
    if (status == 0xF0) {
        // A SysEx has no length to compare with, so its closing byte is checked instead. The
        // shortest one accepted is F0 F7, with no data between.
        if (size < 2 || data[size - 1] != 0xF7) {
            return false;
        }
    } else if (info.length == 0 || size != info.length) {
        // The size must match exactly, so trailing bytes are refused as well as missing ones: 90
        // 3C 40 passes, while 90 3C and 90 3C 40 00 both fail.
        return false;
    }
    // Leaves the closing F7 of a SysEx out of the scan below, which refuses every byte with the
    // top bit set. For F0 7E 01 F7 the size is 4 and only bytes 1 and 2 are scanned.
    const std::size_t data_end = status == 0xF0 ? size - 1 : size;
    for (std::size_t i = 1; i < data_end; ++i) {
        if (data[i] >= 0x80) {
            return false;
        }
    }
    // Field by field rather than a fresh MidiMessage: out.sysex keeps its
    // capacity, so a caller with room reserved decodes without allocating.
    out.kind = info.kind;
    // The low nibble is the channel only below 0xF0, so 0x93 gives channel 3. For 0xF3 the same
    // bits belong to the status, and the channel is 0.
    out.channel = status < 0xF0 ? status & 0x0F : 0;
    // Fields that the new kind does not carry must not keep values from an earlier decode into the
    // same object: operator== compares all of them, so two equal messages would differ.
    out.number = 0;
    out.value = 0;
    out.value14 = 0;
    // `data` must not point into out.sysex, because its contents are discarded here before they
    // are read below.
    out.sysex.clear();
    switch (info.kind) {
        case MidiKind::SystemExclusive:
            out.sysex.assign(data, data + size);
            break;
        case MidiKind::NoteOff:
        case MidiKind::NoteOn:
        case MidiKind::PolyPressure:
        case MidiKind::ControlChange:
            out.number = data[1];
            out.value = data[2];
            break;
        case MidiKind::ProgramChange:
        case MidiKind::TimeCodeQuarterFrame:
        case MidiKind::SongSelect:
            out.number = data[1];
            break;
        case MidiKind::ChannelPressure:
            out.value = data[1];
            break;
        case MidiKind::PitchBend:
        case MidiKind::SongPosition:
            // The low seven bits come first on the wire. E2 00 40 gives 0x00 | (0x40 << 7) = 8192,
            // the middle of the pitch bend range.
            out.value14 = static_cast<std::uint16_t>(data[1] | (data[2] << 7));
            break;
        default:
            break;
    }
    return true;
}

std::optional<MidiMessage> MidiMessage::from_bytes(const std::uint8_t* data, std::size_t size,
                                                   std::string* error) {
    // Valid input takes only this path. The checks below run after a failure and build strings,
    // which decode_into() avoids.
    MidiMessage m;
    if (decode_into(data, size, m)) {
        return m;
    }
    // Invalid: find the reason for the log.
    if (data == nullptr || size == 0) {
        return fail(error, "empty message");
    }
    const std::uint8_t status = data[0];
    if (status < 0x80) {
        return fail(error, "message starts with data byte " + hex_byte(status) +
                               " instead of a status byte");
    }
    if (status == 0xF7) {
        return fail(error, "end of SysEx 0xF7 without a start 0xF0");
    }
    // Data bytes and 0xF7 have already been dealt with, so from here on the status is F0, a
    // defined short message or an undefined byte.
    const StatusInfo info = status_info(status);
    if (status == 0xF0) {
        // Real-time bytes may interleave a SysEx on the wire, but RtMidi hands
        // them over as messages of their own, so any status byte here is an error.
        for (std::size_t i = 1; i < size; ++i) {
            if (data[i] == 0xF7) {
                // An F7 found here is never the last byte: with F7 at the end, decode_into() fails
                // only because of an earlier status byte, and this scan meets that one first. F0
                // 01 F7 02 reports "SysEx ends at byte 2 of 4", counting from 0.
                return fail(error, "SysEx ends at byte " + std::to_string(i) + " of " +
                                       std::to_string(size));
            }
            if (data[i] >= 0x80) {
                return fail(error, "status byte " + hex_byte(data[i]) + " inside SysEx at byte " +
                                       std::to_string(i));
            }
        }
        return fail(error, "unterminated SysEx (no 0xF7 after " + std::to_string(size) + " bytes)");
    }
    // F0 also has length 0 but has returned above, so this can only be F4, F5, F9 or FD.
    if (info.length == 0) {
        return fail(error, "undefined status byte " + hex_byte(status));
    }
    if (size != info.length) {
        return fail(error, std::string(kind_name(info.kind)) + " needs " +
                               std::to_string(info.length) + " bytes, got " + std::to_string(size));
    }
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] >= 0x80) {
            return fail(error, "status byte " + hex_byte(data[i]) + " inside " +
                                   kind_name(info.kind) + " at byte " + std::to_string(i));
        }
    }
    // Each way decode_into() can fail has its own reason above, so this is a last resort in case
    // the two sets of checks ever drift apart.
    return fail(error, "invalid message");
}

// Writes only the bytes that the returned length covers; the rest of `out` is left untouched, so
// callers must go by the return value. No memory is allocated.
std::size_t MidiMessage::encode_short(std::uint8_t out[3]) const {
    if (kind == MidiKind::SystemExclusive) {
        return 0;
    }
    const std::uint8_t status = status_of(kind);
    // Masking the channel keeps it out of the kind bits: without it, channel 16 on a Note Off
    // would turn 0x80 into 0x90, a Note On.
    out[0] = status < 0xF0 ? static_cast<std::uint8_t>(status | (channel & 0x0F)) : status;
    switch (kind) {
        case MidiKind::NoteOff:
        case MidiKind::NoteOn:
        case MidiKind::PolyPressure:
        case MidiKind::ControlChange:
            out[1] = data7(number);
            out[2] = data7(value);
            return 3;
        case MidiKind::ProgramChange:
        case MidiKind::TimeCodeQuarterFrame:
        case MidiKind::SongSelect:
            out[1] = data7(number);
            return 2;
        case MidiKind::ChannelPressure:
            out[1] = data7(value);
            return 2;
        case MidiKind::PitchBend:
        case MidiKind::SongPosition:
            // Low seven bits first, mirroring decode_into(): 8192 is written as 00 40, and 16383
            // as 7F 7F. Bits above the fourteenth are masked away.
            out[1] = data7(value14);
            out[2] = data7(value14 >> 7);
            return 3;
        default:
            return 1;
    }
}

std::vector<std::uint8_t> MidiMessage::to_bytes() const {
    if (kind != MidiKind::SystemExclusive) {
        std::uint8_t out[3];
        const std::size_t n = encode_short(out);
        // Two pointers cannot be taken as a list of bytes, so these braces choose the range
        // constructor and copy the first n bytes.
        return {out, out + n};
    }
    // A SysEx built by hand may lack its frame or carry 8-bit data; always
    // send a well-formed F0 ... F7 so a receiver never sees a stray status.
    std::size_t begin = (!sysex.empty() && sysex.front() == 0xF0) ? 1 : 0;
    std::size_t end = sysex.size();
    // Requiring end > begin covers an empty SysEx and a lone F0, where there is no closing byte to
    // strip and an index could run out of range. Empty contents, F0 alone and F7 alone all come
    // out as F0 F7.
    if (end > begin && sysex[end - 1] == 0xF7) {
        --end;
    }
    std::vector<std::uint8_t> out;
    out.reserve(end - begin + 2);
    out.push_back(0xF0);
    for (std::size_t i = begin; i < end; ++i) {
        // A status byte in the middle is kept as data without its top bit, so 43 90 is sent as F0
        // 43 10 F7.
        out.push_back(static_cast<std::uint8_t>(sysex[i] & 0x7F));
    }
    out.push_back(0xF7);
    return out;
}

// Arguments wrap into range and never fail: channel 16 becomes 0 and value 128 becomes 0.
// note_on() and note_off() build on this, so a change to the masking reaches them too.
MidiMessage MidiMessage::control_change(int channel, int control, int value) {
    MidiMessage m;
    m.kind = MidiKind::ControlChange;
    m.channel = static_cast<std::uint8_t>(channel & 0x0F);
    m.number = data7(control);
    m.value = data7(value);
    return m;
}

// A note has the same layout as a control change, with channel, number and value, so only the kind
// needs replacing. Velocity 0 is kept and the kind stays NoteOn.
MidiMessage MidiMessage::note_on(int channel, int note, int velocity) {
    MidiMessage m = control_change(channel, note, velocity);
    m.kind = MidiKind::NoteOn;
    return m;
}

MidiMessage MidiMessage::note_off(int channel, int note, int velocity) {
    MidiMessage m = control_change(channel, note, velocity);
    m.kind = MidiKind::NoteOff;
    return m;
}

// Starts from a full copy, so an empty optional keeps the old field. A replacement for a field
// that the kind lacks is ignored without any sign to the caller: a new number on a PitchBend
// changes nothing.
MidiMessage MidiMessage::with(std::optional<int> new_channel, std::optional<int> new_number,
                              std::optional<int> new_value) const {
    MidiMessage m = *this;
    // Only fields that the kind carries change, and they are masked like the
    // bytes they become, so the copy always equals its own decoded bytes.
    if (new_channel && has_channel()) {
        m.channel = static_cast<std::uint8_t>(*new_channel & 0x0F);
    }
    if (new_number && carries_number(kind)) {
        m.number = data7(*new_number);
    }
    if (new_value) {
        if (carries_value(kind)) {
            m.value = data7(*new_value);
        } else if (carries_value14(kind)) {
            // Fourteen bits are kept here instead of seven, so 16383 is the largest value and
            // 16384 wraps to 0.
            m.value14 = static_cast<std::uint16_t>(*new_value & 0x3FFF);
        }
    }
    return m;
}

// Writes the kind name, then the channel if there is one, then the kind's own fields under names
// that suit it: the same `number` is shown as note, control, program or song.
std::string MidiMessage::text() const {
    std::string out = kind_name(kind);
    auto field = [&out](const char* name, int v) {
        out += ' ';
        out += name;
        out += '=';
        out += std::to_string(v);
    };
    if (has_channel()) {
        field("channel", channel);
    }
    switch (kind) {
        case MidiKind::NoteOff:
        case MidiKind::NoteOn:
            field("note", number);
            field("velocity", value);
            break;
        case MidiKind::PolyPressure:
            field("note", number);
            field("value", value);
            break;
        case MidiKind::ControlChange:
            field("control", number);
            field("value", value);
            break;
        case MidiKind::ProgramChange:
            field("program", number);
            break;
        case MidiKind::ChannelPressure:
            field("value", value);
            break;
        case MidiKind::PitchBend:
            field("value", value14);
            break;
        case MidiKind::TimeCodeQuarterFrame:
            // The single data byte holds two parts: bits 4 to 6 are the type and bits 0 to 3 the
            // value, so 0x35 prints frame_type=3 frame_value=5.
            field("frame_type", (number >> 4) & 0x07);
            field("frame_value", number & 0x0F);
            break;
        case MidiKind::SongPosition:
            field("position", value14);
            break;
        case MidiKind::SongSelect:
            field("song", number);
            break;
        case MidiKind::SystemExclusive: {
            // A log line stays one readable line even for a bulk dump.
            constexpr std::size_t shown = 32;
            // Counts the bytes as stored, F0 and F7 included after a decode, and shows the full
            // size even when the dump below is cut short.
            field("length", static_cast<int>(sysex.size()));
            out += " data=";
            for (std::size_t i = 0; i < sysex.size() && i < shown; ++i) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(sysex[i]));
                if (i > 0) {
                    out += ' ';
                }
                out += buf;
            }
            if (sysex.size() > shown) {
                out += " ...";
            }
            break;
        }
        // Kinds without data, such as Start or TimingClock, print their name alone.
        default:
            break;
    }
    return out;
}

}  // namespace ondrel
