// The engine's outbox: what a step produces under the engine lock that must
// reach the outside (log lines and learn captures), kept as fixed-size
// records in a ring allocated once, so the JACK process thread can produce
// them without allocating. They become text only when handed out, after the
// lock is released, in the order produced.
#pragma once

#include "midi/midi_message.h"
#include "midi/stream_decoder.h"
#include "settings/document.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

    static ShortMessage of(const MidiMessage& message);
    MidiMessage message() const;
};

struct OutRecord {
    enum class Kind : std::uint8_t { Text, Translated, Cloned, Held, Capture, InvalidData };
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
    bool capture_cc = false;
    std::uint8_t capture_chan = 0;
    std::uint8_t capture_num = 0;
    const LearnCallback* callback = nullptr;
    // InvalidData: the port's name (owned by the run's drop logs, kept like
    // the rule sets), why, and how many drops went without a line before.
    const std::string* port = nullptr;
    DropReason reason;
    std::uint32_t more = 0;

    static OutRecord translated(const MidiMessage& in, const MidiMessage& out,
                                const std::string& mode);
    static OutRecord cloned(const MidiMessage& in, std::size_t targets);
    // A message a pickup rule consumed without sending it.
    static OutRecord held(const MidiMessage& in);
    static OutRecord captured(bool cc, int chan, int num, const LearnCallback* callback);
    static OutRecord invalid_data(const std::string& port, const DropReason& reason,
                                  std::uint32_t more);
    // Owns `text` until handed out.
    static OutRecord line(std::string text);
};

// The text of a log record (Text, Translated, Cloned, Held or InvalidData).
std::string record_text(const OutRecord& record);

// One producer at a time (whoever holds the engine lock) and one consumer at
// a time (whoever holds the delivery lock). The producer never waits: a full
// ring refuses the record.
class OutRing {
  public:
    explicit OutRing(std::size_t capacity);
    ~OutRing();
    OutRing(const OutRing&) = delete;
    OutRing& operator=(const OutRing&) = delete;

    bool push(const OutRecord& record) noexcept;
    bool pop(OutRecord& record) noexcept;
    // Records pushed so far, and handed out so far; both only grow.
    std::uint64_t written() const noexcept { return head_.load(std::memory_order_acquire); }
    std::uint64_t read() const noexcept { return tail_.load(std::memory_order_acquire); }

  private:
    std::vector<OutRecord> slots_;
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
};

}  // namespace ondrel::engine
