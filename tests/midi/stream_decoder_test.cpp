// SPDX-License-Identifier: GPL-3.0-or-later
// The byte-stream decoder alone: events in, messages and drop reasons out,
// for malformed, split and oversized input. Every case ends with a valid
// Control Change in an event of its own, which must come out whatever came
// before it.
#include "midi/stream_decoder.h"
#include "support/byte_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace ondrel {

// Feeds byte events to a StreamDecoder and checks the exact sequence of messages and drop reasons
// that comes out. A Recorder handed to each feed call puts both kinds into one list, so their
// order relative to each other is checked too. One test runs the table from cases() with a fresh
// decoder per row, another checks what reset() forgets, and the last checks the wording of the
// reasons without a decoder. The PrintTo overloads make failed comparisons readable.
void PrintTo(const MidiMessage& m, std::ostream* os) {
    *os << m.text();
}
// Kept outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup. The prefix tells a reason from a message in the output.
void PrintTo(const DropReason& r, std::ostream* os) {
    *os << "dropped: " << r.text();
}

namespace {

using test::Bytes;
using test::chunks;
using test::sysex_of;
using Out = std::variant<MidiMessage, DropReason>;

// Keeps a copy of everything reported, in call order. It never empties itself, so a test that
// reuses one sees the output of all its feed calls together.
class Recorder final : public StreamDecoder::Handler {
  public:
    // The override is noexcept, so an exception while the list grows would end the program instead
    // of passing through the decoder.
    void message(const MidiMessage& message) noexcept override { out.emplace_back(message); }
    void dropped(const DropReason& reason) noexcept override { out.emplace_back(reason); }
    std::vector<Out> out;
};

// The bytes must form one complete message: value() throws otherwise, so a mistyped expectation
// fails the test.
MidiMessage msg(const Bytes& bytes) {
    return MidiMessage::from_bytes(bytes).value();
}

// The meaning of the numbers depends on the code. For Incomplete, 0x90, 1, 2 means one of two data
// bytes came; for StrayData, status holds the first stray byte and count the length of the run;
// for SysexCutShort, status is the byte that cut in and count includes the F0. Fields a code does
// not use stay 0.
DropReason drop(DropCode code, std::uint8_t status = 0, std::uint32_t count = 0,
                std::uint32_t limit = 0) {
    return {code, status, count, limit};
}

struct Case {
    const char* name;
    // Each entry is one feed call, so splitting bytes over entries checks the state the decoder
    // keeps between calls.
    std::vector<Bytes> events;
    // Leaves out the closing Control Change itself but includes what its status byte sets off: a
    // lone F0 expects SysexCutShort with 0xB0.
    std::vector<Out> expected;
};

// Begins with its own status byte, so it needs no running status and also ends a SysEx left open.
const Bytes kCc = {0xB0, 0x07, 0x64};

std::vector<Case> cases() {
    const Bytes sx20k = sysex_of(20'000);
    // Far over the limit, yet only one SysexTooLong is expected: the rest is skipped without
    // further reasons, and a missing F7 adds no SysexCutShort.
    const Bytes sx1m = sysex_of(1'000'000);
    const Bytes sx_max = sysex_of(StreamDecoder::kMaxSysex);
    // Together with sx_max this pins the limit from both sides: the one must come out whole, the
    // other must be dropped.
    const Bytes sx_over = sysex_of(StreamDecoder::kMaxSysex + 1);
    const auto limit = static_cast<std::uint32_t>(StreamDecoder::kMaxSysex);
    return {
        {"whole note on", {{0x90, 0x3C, 0x64}}, {msg({0x90, 0x3C, 0x64})}},
        {"whole SysEx", {{0xF0, 0x7E, 0x01, 0xF7}}, {msg({0xF0, 0x7E, 0x01, 0xF7})}},
        {"lone F0, ended by the next status byte",
         {{0xF0}},
         {drop(DropCode::SysexCutShort, 0xB0, 1)}},
        {"F4", {{0xF4}}, {drop(DropCode::UndefinedStatus, 0xF4)}},
        {"F5 with data: the data is stray",
         {{0xF5, 0x01, 0x02}},
         {drop(DropCode::UndefinedStatus, 0xF5), drop(DropCode::StrayData, 0x01, 2)}},
        {"F9", {{0xF9}}, {drop(DropCode::UndefinedStatus, 0xF9)}},
        {"FD", {{0xFD}}, {drop(DropCode::UndefinedStatus, 0xFD)}},
        {"lone data byte", {{0x3C}}, {drop(DropCode::StrayData, 0x3C, 1)}},
        {"lone F7", {{0xF7}}, {drop(DropCode::StrayEndOfSysex, 0xF7)}},
        {"truncated note on", {{0x90, 0x3C}}, {drop(DropCode::Incomplete, 0x90, 1, 2)}},
        {"lone status byte", {{0x90}}, {drop(DropCode::Incomplete, 0x90, 0, 2)}},
        {"truncated program change (no data)",
         {{0xC0}},
         {drop(DropCode::Incomplete, 0xC0, 0, 1)}},
        {"truncated song position", {{0xF2, 0x01}}, {drop(DropCode::Incomplete, 0xF2, 1, 2)}},
        {"over-long note on: the extra byte starts a running-status message",
         {{0x90, 0x3C, 0x40, 0x00}},
         {msg({0x90, 0x3C, 0x40}), drop(DropCode::Incomplete, 0x90, 1, 2)}},
        {"over-long program change: running status makes it two",
         {{0xC1, 0x05, 0x06}},
         {msg({0xC1, 0x05}), msg({0xC1, 0x06})}},
        {"over-long tune request: data after it is stray",
         {{0xF6, 0x01}},
         {msg({0xF6}), drop(DropCode::StrayData, 0x01, 1)}},
        {"status byte cuts a message short",
         {{0x90, 0x3C, 0x80, 0x3C, 0x00}},
         {drop(DropCode::Incomplete, 0x90, 1, 2), msg({0x80, 0x3C, 0x00})}},
        {"running status in one event",
         {{0x90, 0x3C, 0x64, 0x3E, 0x64}},
         {msg({0x90, 0x3C, 0x64}), msg({0x90, 0x3E, 0x64})}},
        {"running status across events",
         {{0x90, 0x3C, 0x64}, {0x3E, 0x64}, {0x3C, 0x00}},
         {msg({0x90, 0x3C, 0x64}), msg({0x90, 0x3E, 0x64}), msg({0x90, 0x3C, 0x00})}},
        {"running status survives real-time bytes",
         {{0x90, 0x3C, 0x64}, {0xF8}, {0x3E, 0xF8, 0x64}},
         {msg({0x90, 0x3C, 0x64}), msg({0xF8}), msg({0xF8}), msg({0x90, 0x3E, 0x64})}},
        {"system common ends running status",
         {{0x90, 0x3C, 0x64}, {0xF3, 0x01}, {0x3E, 0x64}},
         {msg({0x90, 0x3C, 0x64}), msg({0xF3, 0x01}), drop(DropCode::StrayData, 0x3E, 2)}},
        {"SysEx ends running status",
         {{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}, {0x3E, 0x64}},
         {msg({0x90, 0x3C, 0x64}), msg({0xF0, 0x01, 0xF7}), drop(DropCode::StrayData, 0x3E, 2)}},
        {"real-time inside a message",
         {{0x90, 0xF8, 0x3C, 0xFA, 0x64}},
         {msg({0xF8}), msg({0xFA}), msg({0x90, 0x3C, 0x64})}},
        {"SysEx in chunks", {{0xF0, 0x01}, {0x02, 0x03}, {0x04, 0xF7}},
         {msg({0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7})}},
        {"real-time inside SysEx",
         {{0xF0, 0x01, 0xF8, 0x02, 0xF7}},
         {msg({0xF8}), msg({0xF0, 0x01, 0x02, 0xF7})}},
        {"undefined real-time inside SysEx",
         {{0xF0, 0x01}, {0xFD, 0x02, 0xF7}},
         {drop(DropCode::UndefinedStatus, 0xFD), msg({0xF0, 0x01, 0x02, 0xF7})}},
        {"unterminated SysEx ended by a note on",
         {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x64}},
         {drop(DropCode::SysexCutShort, 0x90, 3), msg({0x90, 0x3C, 0x64})}},
        {"SysEx ended by another SysEx",
         {{0xF0, 0x01, 0xF0, 0x02, 0xF7}},
         {drop(DropCode::SysexCutShort, 0xF0, 2), msg({0xF0, 0x02, 0xF7})}},
        {"SysEx of 20 KB in chunks", chunks(sx20k, 1000), {msg(sx20k)}},
        {"SysEx of the largest size in chunks", chunks(sx_max, 4096), {msg(sx_max)}},
        {"SysEx one byte too long", chunks(sx_over, 4096),
         {drop(DropCode::SysexTooLong, 0, 0, limit)}},
        {"SysEx of 1 MB in chunks", chunks(sx1m, 4096),
         {drop(DropCode::SysexTooLong, 0, 0, limit)}},
        {"SysEx of 1 MB without its end, cut short by a status byte",
         chunks(Bytes(sx1m.begin(), sx1m.end() - 1), 4096),
         {drop(DropCode::SysexTooLong, 0, 0, limit)}},
    };
}

TEST(StreamDecoder, EachInputGivesItsMessagesOrReasonsAndTheNextControlChange) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, since running status or an open SysEx left by one row would
        // change the result of the next.
        StreamDecoder decoder;
        Recorder recorder;
        for (const Bytes& event : c.events) {
            decoder.feed(event.data(), event.size(), recorder);
        }
        decoder.feed(kCc.data(), kCc.size(), recorder);
        std::vector<Out> expected = c.expected;
        // Goes last because anything its status byte sets off is reported before the message
        // itself: after {0xF0} the list is SysexCutShort, then the Control Change.
        expected.emplace_back(msg(kCc));
        // Must stop here on a mismatch, because the loop below indexes recorder.out by the
        // expected size. It also ends the test, so later rows do not run.
        ASSERT_EQ(recorder.out.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(recorder.out[i], expected[i]) << "output " << i;
        }
    }
}

// Uses one decoder and one recorder throughout, with a reset after a complete note on and another
// inside an unfinished SysEx.
TEST(StreamDecoder, ResetForgetsRunningStatusAndAnOpenSysex) {
    StreamDecoder decoder;
    Recorder recorder;
    const Bytes note = {0x90, 0x3C, 0x64};
    const Bytes open = {0xF0, 0x01};
    const Bytes data = {0x3E, 0x64};
    decoder.feed(note.data(), note.size(), recorder);
    decoder.reset();
    // Without the reset before it, 3E 64 would complete a second note on by running status; now
    // both bytes are stray and give one reason with count 2.
    decoder.feed(data.data(), data.size(), recorder);
    decoder.feed(open.data(), open.size(), recorder);
    // Discards F0 01 silently. Without it, the B0 that follows would report a SysexCutShort of 2
    // bytes.
    decoder.reset();
    decoder.feed(kCc.data(), kCc.size(), recorder);
    EXPECT_EQ(recorder.out, (std::vector<Out>{msg(note), drop(DropCode::StrayData, 0x3E, 2),
                                              msg(kCc)}));
}

// Builds the reasons directly, so TooLargeForOutput, which no row of cases() expects, has its text
// checked too. StrayData appears with counts 1 and 2 because a single byte is worded differently
// from a run.
TEST(StreamDecoder, ReasonTexts) {
    const std::vector<std::pair<DropReason, std::string>> texts = {
        {drop(DropCode::UndefinedStatus, 0xF4), "undefined status byte 0xF4"},
        {drop(DropCode::StrayData, 0x3C, 1), "data byte 0x3C without a status byte"},
        {drop(DropCode::StrayData, 0x3C, 2), "2 data bytes without a status byte (the first 0x3C)"},
        {drop(DropCode::StrayEndOfSysex, 0xF7), "end of SysEx (0xF7) without its start"},
        {drop(DropCode::Incomplete, 0x90, 1, 2), "incomplete note_on (0x90): 1 of 2 data bytes"},
        {drop(DropCode::SysexCutShort, 0xB0, 3),
         "SysEx of 3 bytes without its end (0xF7), cut short by status byte 0xB0"},
        {drop(DropCode::SysexTooLong, 0, 0, 65536), "SysEx longer than 65536 bytes"},
        {drop(DropCode::TooLargeForOutput, 0, 20000, 16379),
         "message of 20000 bytes is larger than the output can carry (16379 bytes)"},
    };
    for (const auto& [reason, text] : texts) {
        EXPECT_EQ(reason.text(), text);
    }
}

}  // namespace
}  // namespace ondrel
