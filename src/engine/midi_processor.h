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

namespace rules {
struct CompiledRules;
struct RuleOptions;
enum class Encoder : std::uint8_t;
}
namespace engine {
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
    // Ends every note left sounding, for the end of the program, which sends
    // no reset messages: each note held on an input goes through the
    // pipeline as its Note Off (as when the input goes), then every output
    // gets a Note Off for each note that a rule's rewritten or cloned Note On
    // still left sounding there; all are forgotten. Nothing else goes out.
    // Returns the number of notes released.
    std::size_t release_held_notes();

    // Takes the document's rule list (a JSON array; anything else counts as
    // empty), compiles it and swaps it in between two messages. A rule with
    // a channel or number out of range is warned about when it enters the
    // engine or changes, not again each time the same list comes back.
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

    // The selected ports that are not open right now (absent at start, or
    // gone while translating and awaited), in the order selected; empty while
    // stopped. Cheap and without the engine lock: the window asks after each
    // log line, since every change of these lists comes with one.
    std::vector<std::string> missing_inputs() const;
    std::vector<std::string> missing_outputs() const;
    // Totals since construction of what a cycle-driven back-end counted.
    CycleStats cycle_totals() const;

  private:
    class Cycle;  // the CycleSink of back-ends that drive translation (JACK)

    // Rows of the held-notes table: one per open input (a back-end that drives
    // cycles numbers its inputs below this).
    static constexpr int kHeldRows = 64;

    // A selected port, kept by name for the whole run.
    struct Selected {
        enum class State {
            Open,     // open under `open_as`
            Absent,   // not listed: opened as soon as it (or its namesake) is
            Refused,  // listed but would not open: tried again once it has gone and come back
        };
        std::string name;     // as selected
        std::string open_as;  // the listed name it is open under
        State state = State::Absent;
        std::shared_ptr<MidiInputPort> input;    // inputs, while open
        std::shared_ptr<MidiOutputPort> output;  // outputs, while open
        int held = -1;                           // inputs: the row of held_notes_
        bool warned = false;  // a failed reopen was logged (once until it opens or goes)
    };
    // What one look at the port lists found to do.
    struct WatchPlan;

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
        // The name of the input the message came from; null when unknown
        // (then only rules open to any input apply).
        const std::string* source = nullptr;

        bool from(const std::string& port) const {
            return port.empty() || (source != nullptr && *source == port);
        }
    };

    // The last value a rule sent to an output place, and which rule of which
    // rule set sent it: what a pickup rule must reach before it takes over.
    struct SentValue {
        std::int16_t value = -1;  // -1: nothing sent to the place yet
        std::int32_t rule = -1;
        std::uint32_t rule_set = 0;
    };

    // Runs `step` with the engine lock held, then, with the lock released,
    // hands out the log lines and capture deliveries it queued, in order. An
    // exception from `step` is rethrown after that.
    template <typename Step>
    auto _locked(Step&& step) -> std::invoke_result_t<Step&>;

    // Everything below runs with the engine lock held.
    void _handle_message(const MidiMessage& message, const std::string* source = nullptr);
    // Steps 3 to 9 of the pipeline (everything after the early copy).
    void _run_rules(const MidiMessage& message, MessageState& state);
    bool _apply_conditional(const MidiMessage& message, int channel, int number,
                            MessageState& state);
    bool _apply_clone(const MidiMessage& message, int channel, int number, MessageState& state);
    void _release_remembered_notes(const MidiMessage& release, MessageState& state);
    void _remember_note(const MidiMessage& incoming, const MidiMessage& sent);
    // One rewritten copy to every output, its value through the fader when
    // `fader`; remembered for the stuck-note release. Returns what was sent,
    // or nothing when a pickup rule holds it back.
    std::optional<MidiMessage> _emit_rewritten(const MidiMessage& message, int out_channel,
                                               int out_number, bool fader,
                                               const rules::RuleOptions& options,
                                               MessageState& state);
    // Whether a pickup rule may send `value` to the place now; takes the
    // place over when it may.
    bool _pickup_allows(const rules::RuleOptions& options, int place, int value);
    void _remember_sent(const rules::RuleOptions& options, const MidiMessage& sent);
    int _fader_step_locked(int channel, int number, const MidiMessage& message,
                           rules::Encoder encoder, int step);
    void _send_all(const MidiMessage& message, MessageState& state);
    // With the engine lock held: a drop on the input or output at that place
    // in the selection, reported through the run's drop logs.
    void _input_dropped(std::size_t input, const DropReason& reason);
    void _output_dropped(std::size_t output, const DropReason& reason);
    void _send_failed(std::size_t output, const std::string& error);
    void _note_invalid(engine::DropLog& log, const DropReason& reason);
    // With the engine lock held: the lines for drops that waited a second.
    void _flush_drop_logs();
    // With the engine lock held: the place in the selection of the input or
    // output open as this very port, or the selection's size.
    std::size_t _input_index(const MidiInputPort* port) const;
    std::size_t _output_index(const MidiOutputPort* port) const;
    bool _start_locked(const std::vector<std::string>& input_names,
                       const std::vector<std::string>& output_names);
    void _stop_locked();
    void _panic_locked();
    void _start_reader(const std::shared_ptr<MidiInputPort>& port);
    void _new_drop_logs();
    void _close_all_ports_quietly();
    // With the engine lock held: the open ports in selection order, and the
    // copy of what is missing that the window reads.
    void _rebuild_port_lists();
    // The row of held_notes_ for an input opened under the selected `name`
    // (also the name the input's rules are limited to), or -1.
    int _take_held_row(const MidiInputPort& port, const std::string& name);
    int _held_row_for(const MidiInputPort& port);
    // The selected name of the input reading into `row`; null for none.
    const std::string* _row_name(int row) const;
    void _free_held_row(int row);
    // Notes of one input held now, by channel * 128 + note, so that they can
    // be released when the input goes.
    void _track_held(int row, const MidiMessage& message);
    // Feeds a Note Off for every note the input of this row holds through the
    // pipeline: outputs and rules release what those notes started.
    void _release_held(int row);

    // The port watcher: looks at the back-end's port lists every 500 ms (or
    // when the back-end says they changed), closes the selected ports that
    // went and reopens those that came back. Never holds the engine lock while
    // it lists, opens or closes ports.
    void _start_watcher();
    void _stop_watcher();
    void _watch_pass();
    // While the server is lost: false. Logs its loss and return.
    bool _watch_server(std::uint64_t run, bool& returned);
    WatchPlan _plan_watch(std::uint64_t run, const std::vector<Selected>& inputs,
                          const std::vector<Selected>& outputs,
                          const std::vector<std::string>& listed_inputs,
                          const std::vector<std::string>& listed_outputs);
    void _apply_gone(const WatchPlan& plan, bool quiet);
    void _reopen(const WatchPlan& plan, bool quiet);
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
    std::shared_ptr<const rules::CompiledRules> rules_;
    // The JSON texts of the held rules that were warned about, sorted.
    std::vector<std::string> warned_rules_;
    // Modifier-state table: 0 never seen, 1 released, 2 held, by state key.
    std::vector<std::uint8_t> modifiers_;
    // Fader values by output channel * 128 + number; -1 never moved (64).
    std::vector<std::int16_t> faders_;
    // What rules last sent to each output place (channel * 128 + number), by
    // Control Change; shared by every rule like the fader values.
    std::vector<SentValue> sent_values_;
    std::uint32_t rule_set_ = 0;  // counts set_rules calls
    bool learning_ = false;
    std::shared_ptr<const LearnCallback> learn_callback_;
    std::vector<MidiEndpoint> learn_buffer_;  // capacity for every control: never grows
    std::vector<std::shared_ptr<MidiInputPort>> in_ports_;
    std::vector<std::shared_ptr<MidiOutputPort>> out_ports_;
    std::vector<Reader> readers_;
    std::vector<Selected> selected_inputs_;
    std::vector<Selected> selected_outputs_;
    // Counts starts and stops: what the watcher found in one run is not
    // applied in another.
    std::uint64_t run_ = 0;
    bool server_gone_ = false;  // "The JACK server stopped" logged, its return not yet
    // Notes held on each open input: by row, channel * 128 + note.
    std::vector<std::bitset<16 * 128>> held_notes_;
    // The selected name of the input of each row, for rules limited to one
    // input; written off the process thread under the engine lock.
    std::vector<std::string> held_row_names_;
    std::bitset<kHeldRows> held_rows_taken_;  // rows given to inputs read by threads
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

    // --- The port watcher ------------------------------------------------------
    std::thread watcher_;
    sem_t watch_wake_;
    std::atomic<bool> watch_stop_{false};
    mutable std::mutex missing_mutex_;  // the two lists below only
    std::vector<std::string> missing_inputs_;
    std::vector<std::string> missing_outputs_;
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
