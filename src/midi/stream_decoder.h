// SPDX-License-Identifier: GPL-3.0-or-later
// One input's MIDI byte stream as devices send it, cut into events by the
// transport (a JACK event, an RtMidi callback): running status within and
// across events, SysEx joined over events until its end, real-time bytes
// wherever they come, and everything that forms no message dropped with a
// reason. Whole messages pass straight through.
#pragma once

#include "midi/midi_message.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ondrel {

// Why bytes were dropped. Plain data, so the JACK process thread can hand
// it on without building a text.
enum class DropCode : std::uint8_t {
    UndefinedStatus,    // status: F4, F5, F9 or FD
    StrayData,          // count data bytes with no status to continue; status: the first
    StrayEndOfSysex,    // an F7 with no SysEx open
    Incomplete,         // status's message cut short: count of limit data bytes came
    SysexCutShort,      // a SysEx of count bytes ended by status before its F7
    SysexTooLong,       // a SysEx beyond the limit bytes an input carries
    TooLargeForOutput,  // a message of count bytes, more than the limit an output carries
};

struct DropReason {
    DropCode code = DropCode::StrayData;
    std::uint8_t status = 0;
    std::uint32_t count = 0;
    std::uint32_t limit = 0;

    // The reason as the warning line shows it.
    std::string text() const;
    bool operator==(const DropReason&) const = default;
};

class StreamDecoder {
  public:
    // The longest SysEx, F0 and F7 included, that an input carries whole. A
    // longer one is dropped with SysexTooLong; its bytes are skipped up to its end.
    static constexpr std::size_t kMaxSysex = std::size_t{1} << 16;

    // What the decoder hands out, in the order of the bytes. Called from
    // feed(), on its thread; must not call back into the decoder.
    class Handler {
      public:
        virtual void message(const MidiMessage& message) noexcept = 0;
        virtual void dropped(const DropReason& reason) noexcept = 0;

      protected:
        ~Handler() = default;
    };

    // Reserves the SysEx room once; feed() never allocates after that.
    explicit StreamDecoder(std::size_t max_sysex = kMaxSysex);

    // One event's bytes. A channel or system common message must end within
    // its event (what is cut short is dropped at the event's end); its status
    // carries over as running status to the next event. A SysEx stays open
    // across events until its F7 or the next status byte.
    void feed(const std::uint8_t* data, std::size_t size, Handler& handler) noexcept;
    // Forgets every state: running status, a message begun, an open SysEx.
    void reset() noexcept;

    std::size_t max_sysex() const { return max_sysex_; }

  private:
    void status_byte(std::uint8_t status, Handler& handler) noexcept;
    void data_byte(std::uint8_t byte, Handler& handler) noexcept;
    void sysex_byte(std::uint8_t byte, Handler& handler) noexcept;
    void end_sysex(std::uint8_t status, Handler& handler) noexcept;
    void flush_stray(Handler& handler) noexcept;
    void drop_incomplete(Handler& handler) noexcept;
    void hand_out(const std::uint8_t* bytes, std::size_t size, Handler& handler) noexcept;

    const std::size_t max_sysex_;
    std::uint8_t running_ = 0;  // channel status that data bytes continue; 0: none
    std::uint8_t status_ = 0;   // the message being gathered; 0: none
    std::uint8_t data_[2] = {0, 0};
    std::uint8_t have_ = 0;  // data bytes gathered
    std::uint8_t need_ = 0;  // data bytes the message takes
    std::uint32_t stray_ = 0;
    std::uint8_t first_stray_ = 0;
    bool in_sysex_ = false;
    bool sysex_overflow_ = false;  // the open SysEx outgrew the room: skipped to its end
    MidiMessage sysex_;  // its sysex holds the open SysEx; room reserved once
    MidiMessage short_;  // every other message; never holds SysEx bytes
};

}  // namespace ondrel
