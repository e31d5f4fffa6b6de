// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/stream_decoder.h"

#include <cstdio>

namespace ondrel {

namespace {

// The longest result is four characters plus the terminator, so it fits the buffer; the
// zero-padded width keeps 0x05 from shrinking to 0x5.
std::string hex_byte(std::uint8_t byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(byte));
    return buf;
}

bool is_realtime_byte(std::uint8_t byte) {
    return byte >= 0xF8;
}

// F9 and FD arrive here from feed()'s real-time branch, so dropping one leaves running status and
// an open SysEx alone. F4 and F5 take the status_byte() path, which ends both.
bool is_undefined(std::uint8_t status) {
    return status == 0xF4 || status == 0xF5 || status == 0xF9 || status == 0xFD;
}

}  // namespace

std::string DropReason::text() const {
    const std::string n = std::to_string(count);
    const std::string max = std::to_string(limit);
    // What count and limit mean depends on the code. Incomplete with status 0x90, count 1 and
    // limit 2 ends in "(0x90): 1 of 2 data bytes".
    switch (code) {
        case DropCode::UndefinedStatus:
            return "undefined status byte " + hex_byte(status);
        case DropCode::StrayData:
            return count == 1 ? "data byte " + hex_byte(status) + " without a status byte"
                              : n + " data bytes without a status byte (the first " +
                                    hex_byte(status) + ")";
        case DropCode::StrayEndOfSysex:
            return "end of SysEx (0xF7) without its start";
        case DropCode::Incomplete:
            return std::string("incomplete ") + kind_name(status_kind(status)) + " (" +
                   hex_byte(status) + "): " + n + " of " + max + " data bytes";
        case DropCode::SysexCutShort:
            return "SysEx of " + n + " bytes without its end (0xF7), cut short by status byte " +
                   hex_byte(status);
        case DropCode::SysexTooLong:
            return "SysEx longer than " + max + " bytes";
        case DropCode::TooLargeForOutput:
            return "message of " + n + " bytes is larger than the output can carry (" + max +
                   " bytes)";
    }
    return "unknown reason";
}

// The floor of 2 leaves room for F0 and F7, the shortest frame. The reservation must cover
// max_sysex_, because sysex_byte() relies on it to append without allocating inside noexcept code.
StreamDecoder::StreamDecoder(std::size_t max_sysex) : max_sysex_(max_sysex < 2 ? 2 : max_sysex) {
    sysex_.kind = MidiKind::SystemExclusive;
    sysex_.sysex.reserve(max_sysex_);
}

void StreamDecoder::reset() noexcept {
    running_ = 0;
    status_ = 0;
    have_ = 0;
    need_ = 0;
    stray_ = 0;
    in_sysex_ = false;
    sysex_overflow_ = false;
    sysex_.sysex.clear();  // keeps its capacity
}

void StreamDecoder::feed(const std::uint8_t* data, std::size_t size, Handler& handler) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        // This test must come before the SysEx one: a clock byte F8 inside a SysEx would otherwise
        // count as a status byte and cut it short.
        if (is_realtime_byte(byte)) {
            // Real-time bytes may come between any two bytes, a SysEx's too,
            // and leave whatever they interrupt as it was.
            flush_stray(handler);
            if (is_undefined(byte)) {
                handler.dropped({DropCode::UndefinedStatus, byte, 0, 0});
            } else {
                hand_out(&byte, 1, handler);
            }
        } else if (in_sysex_) {
            sysex_byte(byte, handler);
        } else if (byte < 0x80) {
            data_byte(byte, handler);
        } else {
            status_byte(byte, handler);
        }
    }
    // A message that has not ended with its event never will: the next
    // event starts afresh (with the running status). A SysEx goes on.
    flush_stray(handler);
    // running_ survives the drop. After an event "90 3C", a following event "40 40" is therefore a
    // new 90 message, not the rest of the old one.
    if (status_ != 0) {
        drop_incomplete(handler);
    }
}

void StreamDecoder::sysex_byte(std::uint8_t byte, Handler& handler) noexcept {
    if (byte < 0x80) {
        if (sysex_overflow_) {
            return;
        }
        // Room is kept for the closing F7.
        if (sysex_.sysex.size() + 1 >= max_sysex_) {
            // With a limit of 4, F0 and two data bytes are stored and a third lands here. The flag
            // makes later data bytes return early, so one oversized SysEx is reported once.
            sysex_overflow_ = true;
            sysex_.sysex.clear();
            handler.dropped({DropCode::SysexTooLong, 0, 0, static_cast<std::uint32_t>(max_sysex_)});
            return;
        }
        sysex_.sysex.push_back(byte);  // within the reserved room: no allocation
        return;
    }
    if (byte == 0xF7) {
        if (!sysex_overflow_) {
            sysex_.sysex.push_back(byte);
            // The handler gets a reference to the decoder's own buffer, which end_sysex() empties
            // right afterwards; a handler that keeps the message must copy it.
            handler.message(sysex_);
        }
        // Status 0 marks a regular end, so nothing is reported as cut short.
        end_sysex(0, handler);
        return;
    }
    // Any other status byte ends the SysEx unfinished, then counts as itself.
    end_sysex(byte, handler);
    // end_sysex() has to run first: if this byte is another F0, status_byte() appends it to a
    // buffer that must be empty.
    status_byte(byte, handler);
}

void StreamDecoder::end_sysex(std::uint8_t status, Handler& handler) noexcept {
    if (status != 0 && !sysex_overflow_) {
        handler.dropped({DropCode::SysexCutShort, status,
                         static_cast<std::uint32_t>(sysex_.sysex.size()), 0});
    }
    in_sysex_ = false;
    sysex_overflow_ = false;
    sysex_.sysex.clear();
}

void StreamDecoder::status_byte(std::uint8_t status, Handler& handler) noexcept {
    flush_stray(handler);
    if (status_ != 0) {
        drop_incomplete(handler);
    }
    // Everything but a channel message ends the running status.
    running_ = 0;
    if (status == 0xF0) {
        in_sysex_ = true;
        sysex_.sysex.push_back(status);
        return;
    }
    // Reached only with no SysEx open, since sysex_byte() consumes the F7 that closes one.
    if (status == 0xF7) {
        handler.dropped({DropCode::StrayEndOfSysex, status, 0, 0});
        return;
    }
    const std::size_t length = status_length(status);
    if (length == 0) {
        // F4, F5: their data bytes, if any, are dropped as stray.
        handler.dropped({DropCode::UndefinedStatus, status, 0, 0});
        return;
    }
    if (length == 1) {
        hand_out(&status, 1, handler);
        return;
    }
    status_ = status;
    have_ = 0;
    // The length counts the status byte: 3 for a 90 message gives two data bytes to wait for.
    need_ = static_cast<std::uint8_t>(length - 1);
    if (status < 0xF0) {
        running_ = status;
    }
}

void StreamDecoder::data_byte(std::uint8_t byte, Handler& handler) noexcept {
    if (status_ == 0) {
        if (running_ == 0) {
            // A run of stray bytes is only counted here, and flush_stray() later reports it as one
            // drop.
            if (stray_++ == 0) {
                first_stray_ = byte;
            }
            return;
        }
        status_ = running_;
        have_ = 0;
        need_ = static_cast<std::uint8_t>(status_length(running_) - 1);
    }
    // have_ stays below need_, which is at most 2, so the index fits data_.
    data_[have_++] = byte;
    if (have_ == need_) {
        // For a message with one data byte, data_[1] may be left over from an earlier one; the
        // size passed to hand_out() excludes it.
        const std::uint8_t bytes[3] = {status_, data_[0], data_[1]};
        // Only the gathering ends. With running_ still set, "90 3C 40 3E 40" yields two messages.
        status_ = 0;
        hand_out(bytes, std::size_t{need_} + 1, handler);
    }
}

void StreamDecoder::flush_stray(Handler& handler) noexcept {
    if (stray_ > 0) {
        handler.dropped({DropCode::StrayData, first_stray_, stray_, 0});
        stray_ = 0;
    }
}

void StreamDecoder::drop_incomplete(Handler& handler) noexcept {
    handler.dropped({DropCode::Incomplete, status_, have_, need_});
    status_ = 0;
    have_ = 0;
}

// short_ is reused for each message, so the reference a handler receives holds its value only
// until the next one is decoded.
void StreamDecoder::hand_out(const std::uint8_t* bytes, std::size_t size, Handler& handler) noexcept {
    if (MidiMessage::decode_into(bytes, size, short_)) {
        handler.message(short_);
    }
}

}  // namespace ondrel
