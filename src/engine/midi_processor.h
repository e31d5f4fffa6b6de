// The translation engine: owns the open ports, reads each input on its own
// thread (or, on a back-end that drives cycles such as JACK, runs inside the
// back-end's process cycle), runs every message through the rules and the
// engine mode, and captures one control for learning.
#pragma once

#include "engine/outbox.h"
#include "midi/midi_message.h"
#include "midi/midi_ports.h"
#include "settings/document.h"

#include <semaphore.h>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ondrel {

namespace engine {
struct CompiledRules;
class DropLog;
struct DropLogs;
}

class MidiProcessor {
  public:
    using LogCallback = std::function<void(const std::string&)>;
    using LearnCallback = engine::LearnCallback;

    static constexpr int CC_THRESHOLD = 64;
    const std::string version = ONDREL_VERSION;

    // Opens nothing. A null backend means the RtMidi back-end.
    explicit MidiProcessor(LogCallback log_callback = {},
                           std::shared_ptr<MidiBackend> backend = nullptr);
    // Closes every port without sending the reset messages and waits for the
    // reader threads, which end as soon as their port is closed. Lines still
    // in the outbox are not handed out: the program is ending.
    ~MidiProcessor();
    MidiProcessor(const MidiProcessor&) = delete;
    MidiProcessor& operator=(const MidiProcessor&) = delete;

    bool start(const std::vector<std::string>& input_names,
               const std::vector<std::string>& output_names);
    void stop();
    void panic();
    bool is_running() const { return running.load(); }

    // Takes the document's rule list (a JSON array; anything else counts as
    // empty), compiles it and swaps it in between two messages.
    void set_rules(const Json& rules);
    void set_learn_mode(bool active, LearnCallback callback = {});
    // Both flags in one hold of the engine lock.
    void set_flags(bool passthrough, bool full_passthrough);
    bool passthrough() const;
    bool full_passthrough() const;

    // One message as a reader thread hands it over: lock, pipeline, unlock,
    // then the log lines and capture delivery it produced. A send that fails
    // on an output, or a message that an output cannot carry, is dropped for
    // that output alone and reported in a warning line (one a second per
    // output at most); the other outputs and the rest of the handling go on.
    void process(const MidiMessage& message);

    void log_event(const std::string& line);

    MidiBackend& backend() { return *backend_; }

    std::atomic<bool> running{false};

    // --- Internal steps and state views, public for the tests ----------------
    // True when the message belongs to the control the endpoint names; the
    // JSON form reads the endpoint exactly as a rule's endpoint is read.
    static bool _match_msg(const MidiMessage& message, const MidiEndpoint& endpoint);
    static bool _match_msg(const MidiMessage& message, const Json& endpoint);
    // Moves the fader of (channel, number) by the message's step and returns
    // the new value. Takes the engine lock.
    int _fader_step(int channel, int number, const MidiMessage& message);
    // The body of one input port's reader thread.
    void _process_messages(std::shared_ptr<MidiInputPort> port);

    // Copies taken under the engine lock.
    std::map<std::tuple<std::string, int, int>, bool> modifiers_state() const;
    std::map<std::pair<int, int>, int> virtual_values() const;
    bool learning() const;
    std::vector<MidiEndpoint> learn_buffer() const;
    std::size_t open_input_count() const;
    std::size_t open_output_count() const;
    // Totals since construction of what a cycle-driven back-end counted.
    CycleStats cycle_totals() const;

  private:
    class Cycle;  // the CycleSink of back-ends that drive translation (JACK)

    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // The scratch state of one message's trip through the pipeline.
    struct MessageState {
        // A release of a note whose rewritten copies are remembered: the
        // places that got a release on the way are not released again.
        bool tracking_release = false;
        std::bitset<16 * 128> released;
    };

    // Runs `step` with the engine lock held, then, with the lock released,
    // hands out the log lines and capture deliveries it queued, in order. An
    // exception from `step` is rethrown after that.
    template <typename Step>
    auto _locked(Step&& step) -> std::invoke_result_t<Step&>;

    // Everything below runs with the engine lock held.
    void _handle_message(const MidiMessage& message);
    // Steps 3 to 9 of the pipeline (everything after the early copy).
    void _run_rules(const MidiMessage& message, MessageState& state);
    bool _apply_conditional(const MidiMessage& message, int channel, int number,
                            MessageState& state);
    bool _apply_clone(const MidiMessage& message, int channel, int number, MessageState& state);
    void _release_remembered_notes(const MidiMessage& release, MessageState& state);
    void _remember_note(const MidiMessage& incoming, const MidiMessage& sent);
    // One rewritten copy to every output, its value through the fader when
    // `fader`; remembered for the stuck-note release. Returns what was sent.
    MidiMessage _emit_rewritten(const MidiMessage& message, int out_channel, int out_number,
                                bool fader, MessageState& state);
    int _fader_step_locked(int channel, int number, const MidiMessage& message);
    void _send_all(const MidiMessage& message, MessageState& state);
    // With the engine lock held: a drop on the input or output of that index
    // in in_ports_ / out_ports_, reported through the run's drop logs.
    void _input_dropped(std::size_t input, const DropReason& reason);
    void _output_dropped(std::size_t output, const DropReason& reason);
    void _send_failed(std::size_t output, const std::string& error);
    void _note_invalid(engine::DropLog& log, const DropReason& reason);
    // With the engine lock held: the lines for drops that waited a second.
    void _flush_drop_logs();
    // With the engine lock held: the index of this very port in in_ports_, or in_ports_.size().
    std::size_t _input_index(const MidiInputPort* port) const;
    bool _start_locked(const std::vector<std::string>& input_names,
                       const std::vector<std::string>& output_names);
    void _stop_locked();
    void _panic_locked();
    void _start_readers();
    void _new_drop_logs();
    void _close_all_ports_quietly();
    // The sink a cycle-driven back-end calls (made on first use), and the
    // thread that hands out what the process thread queued.
    CycleSink* _cycle_sink();
    void _stop_delivery_thread();
    void _reap_readers();
    // With the engine lock held: a line made on a thread that may allocate.
    void _queue_log(std::string line);
    // With the engine lock held: a record for the outbox. On the process
    // thread a full outbox drops it (counted); elsewhere it waits in a list.
    void _push(const engine::OutRecord& record);
    // With the engine lock held: keeps a replaced rule set or learn callback
    // alive until every record made before now has been handed out.
    void _retire(std::shared_ptr<const void> thing);

    // Called without the engine lock, from any thread: hands out everything
    // queued so far, in order. Re-entrant from the callbacks it calls.
    void _drain();
    void _hand_out(engine::OutRecord& record);
    void _report_cycle_stats();
    void _start_delivery_thread();

    const LogCallback log_callback_;
    std::shared_ptr<MidiBackend> backend_;

    mutable std::mutex mutex_;  // the engine lock
    bool passthrough_ = false;
    bool full_passthrough_ = false;
    std::shared_ptr<const engine::CompiledRules> rules_;
    // Modifier-state table: 0 never seen, 1 released, 2 held, by state key.
    std::vector<std::uint8_t> modifiers_;
    // Fader values by output channel * 128 + number; -1 never moved (64).
    std::vector<std::int16_t> faders_;
    bool learning_ = false;
    std::shared_ptr<const LearnCallback> learn_callback_;
    std::vector<MidiEndpoint> learn_buffer_;  // capacity for every control: never grows
    std::vector<std::shared_ptr<MidiInputPort>> in_ports_;
    std::vector<std::shared_ptr<MidiOutputPort>> out_ports_;
    std::vector<Reader> readers_;
    // One drop log per open port, made by start; kept, like the rule sets,
    // until the records that name its ports are handed out.
    std::shared_ptr<engine::DropLogs> drop_logs_;
    std::atomic<bool> drops_waiting_{false};

    // Where each incoming note's rewritten or cloned Note Ons went, by
    // incoming channel * 128 + note; each place is channel * 128 + note. Its
    // release also ends those notes, so a modifier let go first leaves
    // nothing sounding.
    std::vector<std::bitset<16 * 128>> note_places_;

    // --- The outbox (records under the engine lock, handed out after) --------
    engine::OutRing outbox_;
    std::vector<engine::OutRecord> overflow_;  // when the ring is full, off the process thread
    // Records queued (ring and list) and handed out: written under the engine
    // lock and the delivery lock, read without them so that a step that
    // queued nothing hands out nothing at no cost.
    std::atomic<std::uint64_t> produced_{0};
    bool in_cycle_ = false;  // the process thread holds the lock
    std::recursive_mutex delivery_mutex_;
    std::atomic<std::uint64_t> handed_out_{0};
    std::atomic<bool> retired_pending_{false};
    std::mutex retired_mutex_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const void>>> retired_;
    std::atomic<std::uint64_t> dropped_records_{0};

    // --- Cycle-driven back-ends ----------------------------------------------
    std::unique_ptr<Cycle> cycle_;
    // A POSIX semaphore: posting it never blocks and never allocates, so the
    // process thread may wake the delivery thread (std::counting_semaphore
    // may take a lock of its waiter pool here).
    sem_t delivery_wake_;
    std::atomic<bool> delivery_stop_{false};
    std::thread delivery_thread_;
    mutable std::mutex totals_mutex_;
    CycleStats totals_;
};

template <typename Step>
auto MidiProcessor::_locked(Step&& step) -> std::invoke_result_t<Step&> {
    using Result = std::invoke_result_t<Step&>;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    {
        std::lock_guard lock(mutex_);
        try {
            if constexpr (std::is_void_v<Result>) {
                step();
            } else {
                result = step();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    _drain();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*result);
    }
}

}  // namespace ondrel
