// SPDX-License-Identifier: GPL-3.0-or-later
// One decoded MIDI 1.0 message as the engine sees it, with the way back to bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

enum class MidiKind : std::uint8_t {
    NoteOff,
    NoteOn,
    PolyPressure,
    ControlChange,
    ProgramChange,
    ChannelPressure,
    PitchBend,
    SystemExclusive,
    TimeCodeQuarterFrame,
    SongPosition,
    SongSelect,
    TuneRequest,
    TimingClock,
    Start,
    Continue,
    Stop,
    ActiveSensing,
    SystemReset,
};

const char* kind_name(MidiKind kind);

// The length in bytes, status included, of the message that this status byte
// starts: 1 to 3; 0 for the start (F0) and end (F7) of a SysEx, the undefined
// F4, F5, F9 and FD, and data bytes.
std::size_t status_length(std::uint8_t status);
// The kind that a status byte of non-zero status_length() starts.
MidiKind status_kind(std::uint8_t status);

struct MidiMessage {
    MidiKind kind = MidiKind::NoteOn;
    std::uint8_t channel = 0;  // 0-15 for channel kinds, 0 otherwise
    // Note or control number (PolyPressure: note; ProgramChange: program;
    // SongSelect: song; TimeCodeQuarterFrame: the data byte).
    std::uint8_t number = 0;
    // Velocity, control value or pressure.
    std::uint8_t value = 0;
    // PitchBend and SongPosition: the 14-bit value, 0-16383.
    std::uint16_t value14 = 0;
    // SystemExclusive: the whole message, F0 ... F7 included.
    std::vector<std::uint8_t> sysex;

    bool has_channel() const;  // the seven channel voice kinds
    bool has_number() const;   // NoteOn, NoteOff, PolyPressure, ControlChange
    bool is_note() const { return kind == MidiKind::NoteOn || kind == MidiKind::NoteOff; }
    bool is_realtime() const;  // TimingClock, ActiveSensing, Start, Stop, Continue

    // Decodes one message. Invalid bytes give std::nullopt and a reason in
    // *error; never a crash. A Note On with velocity 0 stays a Note On.
    static std::optional<MidiMessage> from_bytes(const std::uint8_t* data, std::size_t size,
                                                 std::string* error = nullptr);
    static std::optional<MidiMessage> from_bytes(const std::vector<std::uint8_t>& bytes,
                                                 std::string* error = nullptr) {
        return from_bytes(bytes.data(), bytes.size(), error);
    }
    // The same check and decoding into an existing message, building no error
    // text: false for invalid bytes (out is then unspecified). Allocates only
    // when a SysEx does not fit out.sysex's capacity, so the JACK cycle can
    // decode into a message whose sysex has room reserved.
    static bool decode_into(const std::uint8_t* data, std::size_t size, MidiMessage& out);
    // Encodes back to the wire form. Out-of-range fields are masked to 7 bits
    // (channel to 4), so the bytes always form a valid message.
    std::vector<std::uint8_t> to_bytes() const;
    // Writes a non-SysEx message into out[0..2]; returns its length (1-3).
    // For SysEx returns 0 (use to_bytes()).
    std::size_t encode_short(std::uint8_t out[3]) const;

    static MidiMessage control_change(int channel, int control, int value);
    static MidiMessage note_on(int channel, int note, int velocity);
    static MidiMessage note_off(int channel, int note, int velocity);

    // A copy with the given fields replaced; all other fields kept. A field
    // the kind does not carry stays as it is (a Start keeps channel 0); value
    // sets value14 for PitchBend and SongPosition. Replaced fields are masked
    // like to_bytes() masks them, so the copy equals its own decoded bytes.
    MidiMessage with(std::optional<int> channel, std::optional<int> number,
                     std::optional<int> value) const;

    // One line showing the kind and fields, e.g.
    // "control_change channel=0 control=20 value=65".
    std::string text() const;

    bool operator==(const MidiMessage&) const = default;
};

}  // namespace ondrel
