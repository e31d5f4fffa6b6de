// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/outbox.h"

#include "engine/drop_log.h"
#include "engine/rate_guard.h"

namespace ondrel::engine {

// Takes only the five small fields, so building a record on the process thread never copies SysEx
// bytes.
ShortMessage ShortMessage::of(const MidiMessage& message) ONDREL_NONBLOCKING {
    return ShortMessage{message.kind, message.channel, message.number, message.value,
                        message.value14};
}

// Rebuilds a full message so that record_text can use the same MidiMessage::text() for records as
// for live messages. Fields that a ShortMessage does not carry keep their defaults.
MidiMessage ShortMessage::message() const {
    MidiMessage m;
    m.kind = kind;
    m.channel = channel;
    m.number = number;
    m.value = value;
    m.value14 = value14;
    return m;
}

OutRecord OutRecord::translated(const MidiMessage& in, const MidiMessage& out,
                                const std::string& mode) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::Translated;
    record.in = ShortMessage::of(in);
    record.out = ShortMessage::of(out);
    // Only the address is kept, so `mode` must be a string that outlives the record; a temporary
    // passed here would leave the pointer dangling.
    record.mode = &mode;
    return record;
}

OutRecord OutRecord::cloned(const MidiMessage& in, std::size_t targets) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::Cloned;
    record.in = ShortMessage::of(in);
    record.targets = static_cast<std::uint32_t>(targets);
    return record;
}

OutRecord OutRecord::held(const MidiMessage& in) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::Held;
    record.in = ShortMessage::of(in);
    return record;
}

OutRecord OutRecord::captured(const Captured& control,
                              const LearnCallback* callback) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::Capture;
    record.capture_type = control.type;
    record.capture_chan = static_cast<std::uint8_t>(control.chan);
    record.capture_num = static_cast<std::uint16_t>(control.num);
    record.callback = callback;
    return record;
}

OutRecord OutRecord::invalid_data(const std::string& port, const DropReason& reason,
                                  std::uint32_t more) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::InvalidData;
    record.port = &port;
    record.reason = reason;
    record.more = more;
    return record;
}

OutRecord OutRecord::input_muted(const std::string& port) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::InputMuted;
    record.port = &port;
    return record;
}

OutRecord OutRecord::input_heard(const std::string& port, std::uint32_t dropped) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::InputHeard;
    record.port = &port;
    record.more = dropped;
    return record;
}

OutRecord OutRecord::ports_changed(const std::function<void()>* notify) ONDREL_NONBLOCKING {
    OutRecord record;
    record.kind = Kind::PortsChanged;
    record.notify = notify;
    return record;
}

// Allocates, unlike the other makers, so it must not run on the process thread. OutRecord has no
// destructor and copies share the pointer: whoever takes the record out of the queue last must
// delete `text` exactly once.
OutRecord OutRecord::line(std::string text) {
    OutRecord record;
    record.kind = Kind::Text;
    record.text = new std::string(std::move(text));
    return record;
}

// Reads the record without taking ownership: `text` is copied, not freed. A null pointer gives an
// empty piece of text, so a Translated record without a mode ends in "[]".
std::string record_text(const OutRecord& record) {
    switch (record.kind) {
        case OutRecord::Kind::Text:
            return record.text != nullptr ? *record.text : std::string();
        case OutRecord::Kind::Translated: {
            const MidiMessage out = record.out.message();
            return "Translated: " + record.in.message().text() + " -> " + out.text() +
                   " (Ch:" + std::to_string(out.channel) + ") [" +
                   (record.mode != nullptr ? *record.mode : std::string()) + "]";
        }
        case OutRecord::Kind::Cloned:
            return "Cloned: " + record.in.message().text() + " -> " +
                   std::to_string(record.targets) + " targets";
        case OutRecord::Kind::Held:
            return "Held for pickup: " + record.in.message().text() +
                   " (waiting to reach the value last sent)";
        case OutRecord::Kind::InvalidData: {
            const std::string port = record.port != nullptr ? *record.port : std::string();
            // Valid data that an output cannot carry is no fault of the data.
            if (record.reason.code == DropCode::TooLargeForOutput) {
                return "Warning: Could not send to output '" + port + "': the " +
                       record.reason.text() + more_text(record.more);
            }
            return "Warning: Ignored invalid MIDI data on '" + port + "': " +
                   record.reason.text() + more_text(record.more);
        }
        case OutRecord::Kind::InputMuted:
            return "Warning: Input '" + (record.port != nullptr ? *record.port : std::string()) +
                   "' sent more than " + std::to_string(kMaxPerSecond) +
                   " messages in one second; it is muted for one second.";
        case OutRecord::Kind::InputHeard:
            return "Input '" + (record.port != nullptr ? *record.port : std::string()) +
                   "' is heard again; " + std::to_string(record.more) +
                   " messages were dropped while it was muted.";
        // These two carry a callback instead of a line, so their text is empty.
        case OutRecord::Kind::Capture:
        case OutRecord::Kind::PortsChanged:
            break;
    }
    return {};
}

bool per_message(OutRecord::Kind kind) {
    return kind == OutRecord::Kind::Translated || kind == OutRecord::Kind::Cloned ||
           kind == OutRecord::Kind::Held;
}

OutRing::OutRing(std::size_t capacity) : slots_(capacity) {}

// Popping visits just the records between tail and head. Slots already popped still hold their old
// `text` pointer, so walking the whole vector would free those strings twice.
OutRing::~OutRing() {
    OutRecord record;
    while (pop(record)) {
        delete record.text;
    }
}

// Head and tail count up without being wrapped; only the slot index is reduced. With 4 slots, head
// 6 and tail 2 the ring is full (6 - 2 = 4); once tail is 3, the record goes into slot 6 % 4 = 2.
// With no slots at all every push is refused before the modulo is reached.
bool OutRing::push(const OutRecord& record) noexcept ONDREL_NONBLOCKING {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in pop: a slot counts as free only after the consumer has
    // finished copying it.
    if (head - tail_.load(std::memory_order_acquire) >= slots_.size()) {
        return false;
    }
    slots_[head % slots_.size()] = record;
    // Published after the slot is written, so a consumer that sees the new head also sees the
    // whole record.
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool OutRing::pop(OutRecord& record) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) {
        return false;
    }
    record = slots_[tail % slots_.size()];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

Outbox::Outbox(std::size_t capacity) : ring_(capacity) {}

// Covers the list only; the ring frees its own remaining texts when it is destroyed as a member
// afterwards.
Outbox::~Outbox() {
    for (OutRecord& record : overflow_) {
        delete record.text;
    }
}

void Outbox::push(const OutRecord& record, bool in_cycle) {
    // While earlier records wait in the list, later ones must queue behind them.
    if (!overflowing_.load(std::memory_order_acquire) && ring_.push(record)) {
        produced_.fetch_add(1, std::memory_order_release);
        return;
    }
    // The list needs a mutex and may allocate, neither of which the process thread may do. A
    // dropped record is left out of `produced_`, otherwise `handed_out_` could never catch up and
    // idle() would stay false.
    if (in_cycle) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(overflow_mutex_);
    overflow_.push_back(record);
    // Set under the same mutex under which drain empties the list and clears the flag, so flag and
    // list agree whenever the mutex is free.
    overflowing_.store(true, std::memory_order_release);
    produced_.fetch_add(1, std::memory_order_release);
}

void Outbox::retire(std::shared_ptr<const void> thing) {
    if (!thing) {
        return;
    }
    std::lock_guard lock(retired_mutex_);
    // The count serves as the release mark. Something retired when 7 records were produced is kept
    // while 6 are handed out and freed once the seventh is. The caller holds the engine lock, so
    // no record can be added while the count is read.
    retired_.emplace_back(produced_.load(std::memory_order_relaxed), std::move(thing));
    retired_pending_.store(true, std::memory_order_release);
}

// The pending flag matters when no records are waiting: without it, a drain would return early and
// never free what was retired.
bool Outbox::idle() const {
    return handed_out_.load(std::memory_order_acquire) ==
               produced_.load(std::memory_order_acquire) &&
           !retired_pending_.load(std::memory_order_acquire);
}

void Outbox::free_retired() {
    // Declared outside the block so that the last references go after `retired_mutex_` is
    // released; a destructor run here may take its time without holding up retire().
    std::vector<std::shared_ptr<const void>> freed;
    {
        std::lock_guard lock(retired_mutex_);
        const std::uint64_t handed = handed_out_.load(std::memory_order_acquire);
        std::erase_if(retired_, [&](auto& entry) {
            if (entry.first > handed) {
                return false;
            }
            freed.push_back(std::move(entry.second));
            return true;
        });
        // Recomputed before the mutex is released, so a retire() on another thread cannot have its
        // flag overwritten with false.
        retired_pending_.store(!retired_.empty(), std::memory_order_release);
    }
    // The rule sets and callbacks are freed here, outside every lock.
}

}  // namespace ondrel::engine
