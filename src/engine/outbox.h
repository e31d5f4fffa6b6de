// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's outbox: what a step produces under the engine lock that must
// reach the outside (log lines and learn captures), kept as fixed-size
// records in a ring allocated once, so the JACK process thread can produce
// them without allocating. They become text only when handed out, after the
// lock is released, in the order produced.
#pragma once

#include "engine/learn_capture.h"
#include "midi/midi_message.h"
#include "midi/stream_decoder.h"
#include "settings/document.h"
#include "util/realtime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ondrel::engine {

using LearnCallback = std::function<void(const std::vector<MidiEndpoint>&)>;

// A message without SysEx data: all that a log line shows of a rule's input
// or output, which is always a Control Change, a note or poly pressure.
struct ShortMessage {
    MidiKind kind = MidiKind::NoteOn;
    std::uint8_t channel = 0;
    std::uint8_t number = 0;
    std::uint8_t value = 0;
    std::uint16_t value14 = 0;

    static ShortMessage of(const MidiMessage& message) ONDREL_NONBLOCKING;
    MidiMessage message() const;
};

struct OutRecord {
    enum class Kind : std::uint8_t {
        Text,
        Translated,
        Cloned,
        Held,
        Capture,
        InvalidData,
        PortsChanged,
        InputMuted,
        InputHeard,
    };
    Kind kind = Kind::Text;
    // Text: a line made by a thread that may allocate; freed when handed out.
    std::string* text = nullptr;
    ShortMessage in;   // Translated, Cloned, Held
    ShortMessage out;  // Translated
    // Translated: the rule's mode, owned by its rule set, which is kept
    // until every record made before the set was replaced is handed out.
    const std::string* mode = nullptr;
    std::uint32_t targets = 0;  // Cloned
    // Capture: the control, and the callback (kept alive like the rule sets).
    CaptureType capture_type = CaptureType::Cc;
    std::uint8_t capture_chan = 0;
    std::uint16_t capture_num = 0;
    const LearnCallback* callback = nullptr;
    // PortsChanged: whom to tell (kept alive like the learn callback).
    const std::function<void()>* notify = nullptr;
    // InvalidData: the port's name (owned by the run's drop logs, kept like
    // the rule sets), why, and how many drops went without a line before.
    // InputMuted and InputHeard: the input's name, so kept; InputHeard: the
    // messages dropped while it was muted, in `more`.
    const std::string* port = nullptr;
    DropReason reason;
    std::uint32_t more = 0;

    // Made on the process thread too: no allocation, only what they point to.
    static OutRecord translated(const MidiMessage& in, const MidiMessage& out,
                                const std::string& mode) ONDREL_NONBLOCKING;
    static OutRecord cloned(const MidiMessage& in, std::size_t targets) ONDREL_NONBLOCKING;
    // A message a pickup rule consumed without sending it.
    static OutRecord held(const MidiMessage& in) ONDREL_NONBLOCKING;
    static OutRecord captured(const Captured& control,
                              const LearnCallback* callback) ONDREL_NONBLOCKING;
    static OutRecord invalid_data(const std::string& port, const DropReason& reason,
                                  std::uint32_t more) ONDREL_NONBLOCKING;
    // An input sent too much and is muted; or is heard again after `dropped`.
    static OutRecord input_muted(const std::string& port) ONDREL_NONBLOCKING;
    static OutRecord input_heard(const std::string& port, std::uint32_t dropped) ONDREL_NONBLOCKING;
    // The missing ports changed.
    static OutRecord ports_changed(const std::function<void()>* notify) ONDREL_NONBLOCKING;
    // Owns `text` until handed out.
    static OutRecord line(std::string text);
};

// The text of a log record (Text, Translated, Cloned, Held or InvalidData).
std::string record_text(const OutRecord& record);
// Whether records of this kind make one line per message that passes the
// rules (Translated, Cloned, Held), rather than a line about the engine.
bool per_message(OutRecord::Kind kind);

// One producer at a time (whoever holds the engine lock) and one consumer at
// a time (whoever holds the delivery lock). The producer never waits: a full
// ring refuses the record.
class OutRing {
  public:
    explicit OutRing(std::size_t capacity);
    ~OutRing();
    OutRing(const OutRing&) = delete;
    OutRing& operator=(const OutRing&) = delete;

    bool push(const OutRecord& record) noexcept ONDREL_NONBLOCKING;
    bool pop(OutRecord& record) noexcept;

  private:
    std::vector<OutRecord> slots_;
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
};

// Everything the engine produces for the outside, in the order produced.
//
// One producer at a time: whoever holds the engine lock, the JACK process
// thread among them. On that thread nothing waits and nothing allocates: a
// record that does not fit the ring is dropped and counted. Elsewhere it
// waits in a list behind the ring.
//
// One consumer at a time: whoever drains, without the engine lock, under the
// delivery lock. A drain hands out every record produced before it, so a
// thread that released the engine lock and drained knows its own records
// have reached the log sink.
//
// Things that records point into (rule sets, learn callbacks, the drop logs
// of a run) are retired here: kept until every record made before they were
// replaced has been handed out, then freed outside every lock.
class Outbox {
  public:
    explicit Outbox(std::size_t capacity);
    // Frees the texts of records never handed out: the program is ending.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // --- The producer (the engine lock held) --------------------------------
    // `in_cycle`: the producer is the process thread.
    void push(const OutRecord& record, bool in_cycle);
    void retire(std::shared_ptr<const void> thing);
    // Records produced so far; only grows.
    std::uint64_t produced() const { return produced_.load(std::memory_order_relaxed); }

    // --- The consumer (any thread without the engine lock) ----------------
    // Calls `hand_out` for every record queued so far, in order, then frees
    // what was retired and is no longer pointed into. Re-entrant from
    // `hand_out` on the same thread.
    template <typename HandOut>
    void drain(HandOut&& hand_out);
    // The delivery lock, for lines written to the sink from elsewhere that
    // must keep their place among the records.
    std::unique_lock<std::recursive_mutex> hold_delivery() {
        return std::unique_lock(delivery_mutex_);
    }
    // Records the process thread dropped since the last call.
    std::uint64_t take_dropped() { return dropped_.exchange(0); }

  private:
    bool idle() const;
    void free_retired();

    OutRing ring_;
    std::mutex overflow_mutex_;
    std::vector<OutRecord> overflow_;  // behind the ring, off the process thread
    std::atomic<bool> overflowing_{false};
    // Records queued (ring and list) and handed out; read without the locks
    // so that a step that queued nothing hands out nothing at no cost.
    std::atomic<std::uint64_t> produced_{0};
    std::atomic<std::uint64_t> handed_out_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::recursive_mutex delivery_mutex_;
    std::atomic<bool> retired_pending_{false};
    std::mutex retired_mutex_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const void>>> retired_;
};

template <typename HandOut>
void Outbox::drain(HandOut&& hand_out) {
    // Most steps queue nothing. A record is counted as handed out only once
    // its callback returned.
    if (idle()) {
        return;
    }
    std::lock_guard delivery(delivery_mutex_);
    for (;;) {
        OutRecord record;
        if (ring_.pop(record)) {
            hand_out(record);
            handed_out_.fetch_add(1, std::memory_order_release);
            continue;
        }
        std::vector<OutRecord> more;
        {
            std::lock_guard lock(overflow_mutex_);
            more.swap(overflow_);
            overflowing_.store(false, std::memory_order_release);
        }
        if (more.empty()) {
            break;
        }
        for (OutRecord& late : more) {
            hand_out(late);
            handed_out_.fetch_add(1, std::memory_order_release);
        }
    }
    free_retired();
}

}  // namespace ondrel::engine
