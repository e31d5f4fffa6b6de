// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_message.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <vector>

namespace ondrel {

// Failure messages show the one-line text instead of raw object bytes.
void PrintTo(const MidiMessage& m, std::ostream* os) {
    *os << m.text();
}

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        // Two hex digits, a space and the terminating zero fill the four bytes exactly.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

// The expected fields of one message; a field that its kind does not use must be 0. A program
// number goes into number, channel pressure into value, and pitch bend and song position into
// value14. The 14-bit value comes low byte first: 00 40 gives 0x40 * 128 = 8192, and 7F 01 gives
// 127 + 128 = 255.
struct DecodeCase {
    Bytes bytes;
    MidiKind kind;
    int channel;
    int number;
    int value;
    int value14;
    const char* text;
};

// Every kind of MIDI 1.0, with the edges that break decoders: velocity 0,
// channel 15, 14-bit extremes, and system messages without a channel.
const DecodeCase decode_cases[] = {
    {{0x80, 60, 64}, MidiKind::NoteOff, 0, 60, 64, 0, "note_off channel=0 note=60 velocity=64"},
    {{0x9F, 127, 127},
     MidiKind::NoteOn,
     15,
     127,
     127,
     0,
     "note_on channel=15 note=127 velocity=127"},
    {{0x90, 36, 100}, MidiKind::NoteOn, 0, 36, 100, 0, "note_on channel=0 note=36 velocity=100"},
    // Velocity 0 is not turned into a Note Off: the engine sees what was sent.
    {{0x93, 36, 0}, MidiKind::NoteOn, 3, 36, 0, 0, "note_on channel=3 note=36 velocity=0"},
    {{0xA1, 60, 33},
     MidiKind::PolyPressure,
     1,
     60,
     33,
     0,
     "poly_pressure channel=1 note=60 value=33"},
    {{0xB0, 20, 65},
     MidiKind::ControlChange,
     0,
     20,
     65,
     0,
     "control_change channel=0 control=20 value=65"},
    {{0xBF, 0, 0},
     MidiKind::ControlChange,
     15,
     0,
     0,
     0,
     "control_change channel=15 control=0 value=0"},
    {{0xC5, 99}, MidiKind::ProgramChange, 5, 99, 0, 0, "program_change channel=5 program=99"},
    {{0xD2, 77}, MidiKind::ChannelPressure, 2, 0, 77, 0, "channel_pressure channel=2 value=77"},
    {{0xE0, 0x00, 0x40}, MidiKind::PitchBend, 0, 0, 0, 8192, "pitch_bend channel=0 value=8192"},
    {{0xE7, 0x7F, 0x7F}, MidiKind::PitchBend, 7, 0, 0, 16383, "pitch_bend channel=7 value=16383"},
    {{0xE1, 0x01, 0x00}, MidiKind::PitchBend, 1, 0, 0, 1, "pitch_bend channel=1 value=1"},
    {{0xF1, 0x35},
     MidiKind::TimeCodeQuarterFrame,
     0,
     0x35,
     0,
     0,
     "quarter_frame frame_type=3 frame_value=5"},
    {{0xF2, 0x7F, 0x01}, MidiKind::SongPosition, 0, 0, 0, 255, "song_position position=255"},
    {{0xF3, 12}, MidiKind::SongSelect, 0, 12, 0, 0, "song_select song=12"},
    {{0xF6}, MidiKind::TuneRequest, 0, 0, 0, 0, "tune_request"},
    {{0xF8}, MidiKind::TimingClock, 0, 0, 0, 0, "clock"},
    {{0xFA}, MidiKind::Start, 0, 0, 0, 0, "start"},
    {{0xFB}, MidiKind::Continue, 0, 0, 0, 0, "continue"},
    {{0xFC}, MidiKind::Stop, 0, 0, 0, 0, "stop"},
    {{0xFE}, MidiKind::ActiveSensing, 0, 0, 0, 0, "active_sensing"},
    {{0xFF}, MidiKind::SystemReset, 0, 0, 0, 0, "reset"},
    {{0xF0, 0xF7}, MidiKind::SystemExclusive, 0, 0, 0, 0, "sysex length=2 data=F0 F7"},
    {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
     MidiKind::SystemExclusive,
     0,
     0,
     0,
     0,
     "sysex length=6 data=F0 7E 7F 06 01 F7"},
};

// Each row is decoded, compared field by field and encoded again, so a decoder and an encoder that
// share the same mistake are still caught by the expected fields.
TEST(MidiMessageDecode, EveryKindDecodesAndEncodesBackToTheSameBytes) {
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(hex(c.bytes));
        std::string error;
        const auto m = MidiMessage::from_bytes(c.bytes, &error);
        ASSERT_TRUE(m.has_value()) << error;
        EXPECT_EQ(m->kind, c.kind);
        EXPECT_EQ(m->channel, c.channel);
        EXPECT_EQ(m->number, c.number);
        EXPECT_EQ(m->value, c.value);
        EXPECT_EQ(m->value14, c.value14);
        EXPECT_EQ(m->text(), c.text);
        EXPECT_EQ(m->to_bytes(), c.bytes);
        if (c.kind == MidiKind::SystemExclusive) {
            EXPECT_EQ(m->sysex, c.bytes);
            std::uint8_t out[3];
            // encode_short writes to a three-byte buffer, so it answers 0 for SysEx of whatever
            // length, even the two bytes F0 F7; to_bytes is the way to encode those.
            EXPECT_EQ(m->encode_short(out), 0u);
        } else {
            EXPECT_TRUE(m->sysex.empty());
            std::uint8_t out[3] = {0, 0, 0};
            // The returned length says how much of the buffer is the message: 1 for a clock, 2 for
            // a program change, 3 for a note. Only that much is compared.
            const std::size_t n = m->encode_short(out);
            EXPECT_EQ(Bytes(out, out + n), c.bytes);
        }
    }
}

TEST(MidiMessageDecode, PredicatesFollowTheKind) {
    struct Case {
        Bytes bytes;
        // The expected answers, in the order has_channel, has_number, is_note, is_realtime.
        // has_number is false for a program change although the program is kept in number, and
        // is_realtime is false for 0xFF, the reset.
        bool channel, number, note, realtime;
    };
    const Case cases[] = {
        {{0x90, 1, 1}, true, true, true, false},    {{0x80, 1, 1}, true, true, true, false},
        {{0xA0, 1, 1}, true, true, false, false},   {{0xB0, 1, 1}, true, true, false, false},
        {{0xC0, 1}, true, false, false, false},     {{0xD0, 1}, true, false, false, false},
        {{0xE0, 1, 1}, true, false, false, false},  {{0xF1, 1}, false, false, false, false},
        {{0xF8}, false, false, false, true},        {{0xFA}, false, false, false, true},
        {{0xFB}, false, false, false, true},        {{0xFC}, false, false, false, true},
        {{0xFE}, false, false, false, true},        {{0xFF}, false, false, false, false},
        {{0xF0, 0xF7}, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        const auto m = MidiMessage::from_bytes(c.bytes);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->has_channel(), c.channel);
        EXPECT_EQ(m->has_number(), c.number);
        EXPECT_EQ(m->is_note(), c.note);
        EXPECT_EQ(m->is_realtime(), c.realtime);
    }
}

TEST(MidiMessageDecode, InvalidBytesGiveAnErrorText) {
    struct Case {
        Bytes bytes;
        // A part of the error text is enough, so the wording around it may change. Positions in
        // the texts count from 0: in F0 01 F7 02 the SysEx ends at byte 2.
        const char* error_part;
    };
    const Case cases[] = {
        {{}, "empty"},
        {{0x3C, 0x40}, "data byte 0x3C"},
        {{0x00}, "data byte 0x00"},
        {{0x90, 60}, "needs 3 bytes, got 2"},
        {{0x90}, "needs 3 bytes, got 1"},
        {{0x90, 60, 100, 1}, "needs 3 bytes, got 4"},
        {{0xC0}, "needs 2 bytes, got 1"},
        {{0xC0, 1, 2}, "needs 2 bytes, got 3"},
        {{0xF8, 0}, "needs 1 bytes, got 2"},
        {{0xF2, 1}, "needs 3 bytes, got 2"},
        {{0x90, 0x90, 100}, "status byte 0x90 inside"},
        {{0xB0, 20, 0x80}, "status byte 0x80 inside"},
        {{0xE0, 0, 0xFF}, "status byte 0xFF inside"},
        {{0xF0}, "unterminated SysEx"},
        {{0xF0, 1, 2, 3}, "unterminated SysEx"},
        {{0xF0, 1, 0x90, 0xF7}, "status byte 0x90 inside SysEx"},
        {{0xF0, 1, 0xF7, 2}, "SysEx ends at byte 2"},
        {{0xF7}, "without a start"},
        {{0xF4}, "undefined status byte 0xF4"},
        {{0xF5}, "undefined status byte 0xF5"},
        {{0xF9}, "undefined status byte 0xF9"},
        {{0xFD}, "undefined status byte 0xFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        std::string error;
        const auto m = MidiMessage::from_bytes(c.bytes, &error);
        EXPECT_FALSE(m.has_value());
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        // No error sink at all must be fine too.
        EXPECT_FALSE(MidiMessage::from_bytes(c.bytes).has_value());
    }
    // A null pointer with a length other than zero is refused without being read.
    EXPECT_FALSE(MidiMessage::from_bytes(nullptr, 3).has_value());
}

TEST(MidiMessageDecode, EveryTwoByteInputEitherDecodesOrExplainsWhy) {
    // Exhaustive over all 1- and 2-byte inputs: no crash, an error text on
    // every refusal, and whatever decodes encodes back to the same bytes.
    for (int a = 0; a < 256; ++a) {
        // -1 stands for "no second byte", so each first byte is tried alone and then with all 256
        // second bytes, 256 * 257 = 65792 inputs in all.
        for (int b = -1; b < 256; ++b) {
            Bytes bytes{static_cast<std::uint8_t>(a)};
            if (b >= 0) {
                bytes.push_back(static_cast<std::uint8_t>(b));
            }
            std::string error;
            const auto m = MidiMessage::from_bytes(bytes, &error);
            if (m) {
                // ASSERT ends the test at the first mismatch; EXPECT could print thousands of
                // failures here.
                ASSERT_EQ(m->to_bytes(), bytes) << hex(bytes);
            } else {
                ASSERT_FALSE(error.empty()) << hex(bytes);
            }
        }
    }
}

// decode_into is what the JACK cycle uses; it must judge and decode exactly
// as from_bytes does, including into a message that held something else.
TEST(MidiMessageDecode, DecodeIntoAgreesWithFromBytes) {
    // The rows up to the first empty one are valid messages, and the rest are refused: no bytes, a
    // data byte first, a wrong length, a status byte among the data, undefined status bytes, and
    // SysEx with a broken frame.
    const std::vector<std::vector<std::uint8_t>> table = {
        {0x90, 60, 100},
        {0x80, 60, 0},
        {0xA3, 1, 2},
        {0xBF, 7, 127},
        {0xC2, 5},
        {0xD1, 9},
        {0xE0, 0, 64},
        {0xF2, 0x7F, 0x7F},
        {0xF1, 3},
        {0xF3, 4},
        {0xF6},
        {0xF8},
        {0xFA},
        {0xFF},
        {0xF0, 0xF7},
        {0xF0, 1, 2, 3, 0xF7},
        {},
        {0x40, 1, 2},
        {0xF7},
        {0x90, 60},
        {0x90, 60, 100, 1},
        {0x90, 0x80, 1},
        {0xF4},
        {0xFD},
        {0xF0},
        {0xF0, 1, 2},
        {0xF0, 1, 0xF7, 2},
        {0xF0, 1, 0x90, 0xF7},
        {0xC0, 0x80},
        {0xF8, 1},
    };
    for (const auto& bytes : table) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        // The target is filled with a note, a 14-bit value and a SysEx first, so that leftovers
        // can show. A decoder that sets only the fields of the new kind would leave 77 or the
        // three SysEx bytes behind.
        MidiMessage out = MidiMessage::note_on(9, 1, 2);
        out.value14 = 77;
        out.sysex = {0xF0, 0x11, 0xF7};
        const auto expected = MidiMessage::from_bytes(bytes.data(), bytes.size());
        const bool decoded = MidiMessage::decode_into(bytes.data(), bytes.size(), out);
        ASSERT_EQ(decoded, expected.has_value());
        // The message is compared only after a successful decode; what a refused decode leaves in
        // it is not laid down here, so callers should not read it.
        if (decoded) {
            EXPECT_EQ(out, *expected);
        }
    }
}

// Reusing one message must not allocate as long as the SysEx fits into the reserved space, which
// matters in an audio callback, where an allocation can block. Here 3000 bytes go into a reserve
// of 4096.
TEST(MidiMessageDecode, DecodeIntoKeepsTheSysExCapacity) {
    MidiMessage out;
    out.sysex.reserve(4096);
    const std::uint8_t* before = out.sysex.data();
    std::vector<std::uint8_t> sysex(3000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    ASSERT_TRUE(MidiMessage::decode_into(sysex.data(), sysex.size(), out));
    EXPECT_EQ(out.sysex, sysex);
    // The same data address shows that the bytes were copied into the existing buffer and no new
    // one was taken.
    EXPECT_EQ(out.sysex.data(), before);
    const std::uint8_t cc[] = {0xB0, 1, 2};
    ASSERT_TRUE(MidiMessage::decode_into(cc, sizeof cc, out));
    EXPECT_TRUE(out.sysex.empty());
    // A short message empties the SysEx but must keep its memory, or the next long one would have
    // to allocate again.
    EXPECT_EQ(out.sysex.capacity(), 4096u);
}

// Builders keep the low 4 bits of a channel and the low 7 bits of a data byte; they neither clamp
// nor throw. Channel 16 becomes 0, number 128 becomes 0, value 200 becomes 72, and -1 becomes 15
// as a channel and 127 as data.
TEST(MidiMessageBuild, BuildersMaskOutOfRangeFields) {
    struct Case {
        MidiMessage message;
        Bytes bytes;
    };
    const Case cases[] = {
        {MidiMessage::control_change(0, 20, 65), {0xB0, 20, 65}},
        {MidiMessage::control_change(15, 127, 127), {0xBF, 127, 127}},
        {MidiMessage::control_change(16, 128, 200), {0xB0, 0, 200 & 0x7F}},
        {MidiMessage::note_on(9, 36, 0), {0x99, 36, 0}},
        {MidiMessage::note_off(1, 60, 64), {0x81, 60, 64}},
        {MidiMessage::note_on(-1, -1, -1), {0x9F, 0x7F, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.text());
        EXPECT_EQ(c.message.to_bytes(), c.bytes);
        // A built message equals the message its bytes decode to.
        EXPECT_EQ(MidiMessage::from_bytes(c.bytes), c.message);
    }
}

// The fields can be set directly, past the builders' masks, so the encoder has to mask again.
// Channel 0xF3 becomes 3, number 0xC8 becomes 0x48 and value 0x80 becomes 0.
TEST(MidiMessageBuild, HandMadeMessagesStillEncodeToValidBytes) {
    MidiMessage cc = MidiMessage::control_change(0, 1, 2);
    cc.channel = 0xF3;
    cc.number = 0xC8;
    cc.value = 0x80;
    EXPECT_EQ(cc.to_bytes(), (Bytes{0xB3, 0x48, 0x00}));

    MidiMessage bend;
    bend.kind = MidiKind::PitchBend;
    // Only the low 14 bits are sent: 0xFFFF becomes 0x3FFF, which splits into 7F 7F.
    bend.value14 = 0xFFFF;
    EXPECT_EQ(bend.to_bytes(), (Bytes{0xE0, 0x7F, 0x7F}));

    MidiMessage sysex;
    sysex.kind = MidiKind::SystemExclusive;
    // An empty SysEx still gets its start and end bytes.
    EXPECT_EQ(sysex.to_bytes(), (Bytes{0xF0, 0xF7}));
    // The encoder adds the missing F0 and F7 and masks the data between them, so 0x90 goes out as
    // 0x10 and cannot be taken for a status byte.
    sysex.sysex = {0x43, 0x90, 0x10};  // no frame, one 8-bit byte
    EXPECT_EQ(sysex.to_bytes(), (Bytes{0xF0, 0x43, 0x10, 0x10, 0xF7}));
    // A SysEx that already has its frame is not framed a second time.
    sysex.sysex = {0xF0, 0x43, 0xF7};
    EXPECT_EQ(sysex.to_bytes(), (Bytes{0xF0, 0x43, 0xF7}));
}

TEST(MidiMessageWith, ReplacesOnlyTheGivenFieldsTheKindCarries) {
    struct Case {
        Bytes in;
        // An empty optional keeps the old field, and a field that the kind lacks is ignored. A
        // program change takes number and drops value 99, while channel pressure takes value and
        // drops number 99. For pitch bend and song position value is the 14-bit one: 129 is 1 + 1
        // * 128, sent as 01 01. System messages ignore a channel.
        std::optional<int> channel, number, value;
        Bytes out;
    };
    const Case cases[] = {
        {{0xB0, 20, 65}, 3, 21, 66, {0xB3, 21, 66}},
        {{0xB0, 20, 65}, std::nullopt, std::nullopt, std::nullopt, {0xB0, 20, 65}},
        {{0xB0, 20, 65}, 5, std::nullopt, std::nullopt, {0xB5, 20, 65}},
        {{0xB0, 20, 65}, std::nullopt, 7, std::nullopt, {0xB0, 7, 65}},
        {{0xB0, 20, 65}, std::nullopt, std::nullopt, 0, {0xB0, 20, 0}},
        // Note On with velocity 0 keeps its kind through a copy.
        {{0x90, 36, 0}, 1, 48, std::nullopt, {0x91, 48, 0}},
        {{0x80, 36, 64}, std::nullopt, std::nullopt, 10, {0x80, 36, 10}},
        {{0xA0, 36, 64}, 2, 37, 1, {0xA2, 37, 1}},
        {{0xC0, 5}, 4, 6, 99, {0xC4, 6}},
        {{0xD0, 5}, 4, 99, 6, {0xD4, 6}},
        {{0xE0, 0, 0x40}, 2, 99, 16383, {0xE2, 0x7F, 0x7F}},
        {{0xF2, 0, 0}, 2, 99, 129, {0xF2, 1, 1}},
        {{0xF3, 1}, 2, 9, 99, {0xF3, 9}},
        {{0xF8}, 3, 4, 5, {0xF8}},
        {{0xF0, 1, 0xF7}, 3, 4, 5, {0xF0, 1, 0xF7}},
        // Out-of-range replacements are masked, never sent as invalid bytes.
        {{0xB0, 20, 65}, 17, 130, 255, {0xB1, 2, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.in));
        const auto m = MidiMessage::from_bytes(c.in);
        ASSERT_TRUE(m.has_value());
        const MidiMessage copy = m->with(c.channel, c.number, c.value);
        EXPECT_EQ(copy.to_bytes(), c.out);
        // The kind cannot be changed by with(), not even by setting a velocity of 0.
        EXPECT_EQ(copy.kind, m->kind);
        // Comparing whole messages as well as bytes can show a replacement that was stored in a
        // field the encoder does not look at.
        EXPECT_EQ(MidiMessage::from_bytes(c.out), copy);
        // The original is untouched.
        EXPECT_EQ(m->to_bytes(), c.in);
    }
}

TEST(MidiMessageText, LongSysExStaysOneShortLine) {
    Bytes bytes{0xF0};
    // 100 data bytes and the two frame bytes make the 102 of the text. Written out in full they
    // would take about 300 characters, well over the limit of 140 checked below.
    bytes.insert(bytes.end(), 100, 0x11);
    bytes.push_back(0xF7);
    const auto m = MidiMessage::from_bytes(bytes);
    ASSERT_TRUE(m.has_value());
    const std::string text = m->text();
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the text.
    EXPECT_EQ(text.rfind("sysex length=102 data=F0 11 11", 0), 0u) << text;
    EXPECT_NE(text.find(" ..."), std::string::npos) << text;
    EXPECT_LT(text.size(), 140u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(MidiMessageText, EveryKindHasAName) {
    // The loop relies on the kinds being numbered from 0 without gaps and on SystemReset being the
    // last; a kind added after it would not be checked until this bound is moved.
    for (int k = 0; k <= static_cast<int>(MidiKind::SystemReset); ++k) {
        const std::string name = kind_name(static_cast<MidiKind>(k));
        SCOPED_TRACE(k);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "unknown");
        // Comparing with all earlier kinds covers each pair once, so two kinds that share a name
        // are found.
        for (int j = 0; j < k; ++j) {
            EXPECT_NE(name, kind_name(static_cast<MidiKind>(j)));
        }
    }
}

}  // namespace
}  // namespace ondrel
