// SPDX-License-Identifier: GPL-3.0-or-later
// The translation engine: owns the engine lock, the selected ports, the
// threads, the outbox and one Translator. Each input is read on its own
// thread, or, on a back-end that drives cycles such as JACK, inside the
// back-end's process cycle; either way every message enters through one
// door, is translated under the lock, and what it produced for the log
// leaves through the outbox after the lock is released.
#pragma once

#include "engine/clock_report.h"
#include "engine/outbox.h"
#include "engine/port_selection.h"
#include "engine/rate_guard.h"
#include "engine/start_await.h"
#include "engine/translator.h"
#include "midi/midi_message.h"
#include "midi/midi_ports.h"
#include "settings/document.h"

#include <semaphore.h>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ondrel {

namespace engine {
struct DropLogs;
class DropLog;
}

// One line for the log sink. It reads as its text, so a sink that wants the
// text alone takes a const std::string&; a sink that sorts lines (the
// player's log levels) reads the kind as well.
struct LogLine {
    enum class Kind {
        Event,    // the engine's own doings: starts, stops, ports, warnings, errors
        Message,  // one message translated, cloned or held for pickup: a line per message
    };
    const std::string& text;
    Kind kind = Kind::Event;

    operator const std::string&() const { return text; }
};

class MidiProcessor final : private engine::Emit {
  public:
    using LogCallback = std::function<void(const LogLine&)>;
    using LearnCallback = engine::LearnCallback;
    using PortsCallback = std::function<void()>;
    using ClockCallback = std::function<void(const ClockStatus&)>;

    static constexpr int CC_THRESHOLD = engine::Translator::kCcThreshold;
    const std::string version = ONDREL_VERSION;

    // --- Any thread but the engine's own -------------------------------------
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
    // A start that waits for its ports (the player's): runs `try_start` now;
    // when it did not start, looks once a second at which of the named ports
    // the back-end lists and runs `try_start` again, on a thread of the
    // engine, whenever that changed and both directions have one, until it
    // starts. `try_start` starts this engine on those ports (through
    // start()) and must not call stop(). Returns whether the first try
    // started.
    bool start_or_await(const std::vector<std::string>& input_names,
                        const std::vector<std::string>& output_names,
                        std::function<bool()> try_start);
    // While awaiting: these ports and this start from now on (a reloaded
    // file). Nothing happens when the engine is not awaiting.
    void update_awaited(const std::vector<std::string>& input_names,
                        const std::vector<std::string>& output_names,
                        std::function<bool()> try_start);
    // Ends a wait for ports too.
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
    // Arms (or disarms) the capture of the next Control Change or note;
    // `callback` gets it. With `presses_only`, a note's release is skipped
    // and the capture stays armed for the next one.
    void set_learn_mode(bool active, LearnCallback callback = {}, bool presses_only = false);
    // Both flags in one hold of the engine lock.
    void set_flags(bool passthrough, bool full_passthrough);
    bool passthrough() const;
    bool full_passthrough() const;
    // Called, from the thread that hands out the log lines and in order with
    // them, whenever the list of missing inputs or outputs changed.
    void set_ports_callback(PortsCallback callback);
    // For a back-end with a server clock (JACK): `callback` gets the clock
    // and the xruns counted so far at once, on the calling thread, then from
    // the delivery thread whenever either changed (looked at once a second,
    // with the counts), from now on also while stopped. The period warning
    // and the xrun warning reach the log whether a callback is set or not.
    // Nothing is called for back-ends without one. Neither `callback` nor
    // the log sink may call set_clock_callback.
    void set_clock_callback(ClockCallback callback);

    // One message as a reader thread hands it over: lock, pipeline, unlock,
    // then the log lines and capture delivery it produced. A send that fails
    // on an output, or a message that an output cannot carry, is dropped for
    // that output alone and reported in a warning line (one a second per
    // output at most); the other outputs and the rest of the handling go on.
    void process(const MidiMessage& message);

    // Hands `line` to the log sink as an event line.
    void log_event(const std::string& line);

    MidiBackend& backend() { return *backend_; }

    std::atomic<bool> running{false};

    // State views, copies taken under the engine lock.
    bool learning() const;
    std::vector<MidiEndpoint> learn_buffer() const;
    std::size_t open_input_count() const;
    std::size_t open_output_count() const;
    // The selected ports that are not open right now (absent at start, or
    // gone while translating and awaited), in the order selected; empty while
    // stopped. Without the engine lock.
    std::vector<std::string> missing_inputs() const;
    std::vector<std::string> missing_outputs() const;
    // Totals since construction of what a cycle-driven back-end counted.
    CycleStats cycle_totals() const;

  private:
    class Cycle;  // the CycleSink of back-ends that drive translation (JACK)
    using Inputs = engine::PortSelection<MidiInputPort>;
    using Outputs = engine::PortSelection<MidiOutputPort>;

    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Runs `step` with the engine lock held, then, with the lock released,
    // hands out the log lines and capture deliveries it queued, in order. An
    // exception from `step` is rethrown after that.
    template <typename Step>
    auto _locked(Step&& step) -> std::invoke_result_t<Step&>;

    // --- With the engine lock held, on any thread (the process thread too) ---
    // The one door of every message: from the input whose held notes are in
    // `row`, named `source` (by default the row's name), arriving `now`. An
    // input that sends too much is muted here.
    void _accept(int row, const MidiMessage& message, const std::string* source,
                 engine::GuardClock::time_point now);
    // The line that the input in `row` is muted, or heard again.
    void _report_rate(int row, const engine::RateGuard& guard, bool heard);
    void _handle_message(const MidiMessage& message, const std::string* source = nullptr);
    // engine::Emit: a message to every open output; a record for the outbox.
    void send(const MidiMessage& message) override;
    void record(const engine::OutRecord& record) override;
    // A drop on the input or output at that place in the selection,
    // reported through the run's drop logs.
    void _input_dropped(std::size_t input, const DropReason& reason);
    void _output_dropped(std::size_t output, const DropReason& reason);
    void _note_invalid(engine::DropLog& log, const DropReason& reason);
    // The lines for drops that waited a second.
    void _flush_drop_logs();

    // --- With the engine lock held, never on the process thread -------------
    void _send_failed(std::size_t output, const std::string& error);
    bool _start_locked(const std::vector<std::string>& input_names,
                       const std::vector<std::string>& output_names);
    template <class Port>
    void _select(engine::PortSelection<Port>& selection, const std::vector<std::string>& names);
    void _stop_locked();
    void _panic_locked();
    void _start_reader(const std::shared_ptr<MidiInputPort>& port);
    void _reap_readers();
    void _new_drop_logs();
    void _close_all_ports_quietly();
    // After the selections changed: the open lists, the missing lists, and
    // the ports callback when those changed.
    void _ports_changed();
    // Releases what the input of this entry held and gives up its row.
    void _drop_input(engine::SelectedPort<MidiInputPort>& entry);
    void _queue_log(std::string line);
    // Keeps a replaced rule set or learn callback alive until every record
    // made before now has been handed out.
    void _retire(std::shared_ptr<const void> thing) { outbox_.retire(std::move(thing)); }

    // --- Reader threads (one per input on back-ends without cycles) ---------
    void _process_messages(std::shared_ptr<MidiInputPort> port);

    // --- The port watcher thread ---------------------------------------------
    // Looks at the back-end's port lists every 500 ms (or when the back-end
    // says they changed), closes the selected ports that went and reopens
    // those that came back. Never holds the engine lock while it lists,
    // opens or closes ports.
    void _start_watcher();
    void _stop_watcher();
    void _watch_pass();
    // While the server is lost: false. Logs its loss and return.
    bool _watch_server(std::uint64_t run, bool& returned);
    void _apply_gone(std::uint64_t run, const engine::WatchPlan<MidiInputPort>& inputs,
                     const engine::WatchPlan<MidiOutputPort>& outputs, bool quiet);
    template <class Port>
    void _reopen(std::uint64_t run, engine::PortSelection<Port>& selection,
                 const engine::WatchPlan<Port>& plan, bool quiet);

    // --- The delivery thread and the process thread's sink -------------------
    CycleSink* _cycle_sink();
    void _start_delivery_thread();
    void _stop_delivery_thread();
    void _report_cycle_stats();
    void _report_loops();
    // The clock's status after `xruns` more: the callback when it changed,
    // the period warning when the period changed, the xrun line when due.
    void _report_clock(std::uint64_t xruns);

    // --- Without the engine lock, any thread ---------------------------------
    // Hands out everything queued so far, in order. Re-entrant from the
    // callbacks it calls.
    void _drain();
    void _hand_out(engine::OutRecord& record);

    const LogCallback log_callback_;
    std::shared_ptr<MidiBackend> backend_;

    // --- Guarded by the engine lock ------------------------------------------
    mutable std::mutex mutex_;  // the engine lock
    engine::Translator translator_;
    Inputs inputs_;
    Outputs outputs_;
    engine::HeldNotes held_;
    engine::RateGuards<engine::HeldNotes::kRows> rate_guards_;  // by held-notes row
    // One drop log per selected port, made by start; kept, like the rule
    // sets, until the records that name its ports are handed out.
    std::shared_ptr<engine::DropLogs> drop_logs_;
    std::atomic<bool> drops_waiting_{false};
    // The JSON texts of the held rules that were warned about, sorted.
    std::vector<std::string> warned_rules_;
    std::vector<Reader> readers_;
    // Counts starts and stops: what the watcher found in one run is not
    // applied in another.
    std::uint64_t run_ = 0;
    bool server_gone_ = false;  // "The JACK server stopped" logged, its return not yet
    bool in_cycle_ = false;     // the process thread holds the lock
    std::shared_ptr<const PortsCallback> ports_callback_;

    // --- Produced under the engine lock, handed out without it ---------------
    engine::Outbox outbox_;

    // --- The process thread ----------------------------------------------------
    std::unique_ptr<Cycle> cycle_;

    // --- The delivery thread ---------------------------------------------------
    // A POSIX semaphore: posting it never blocks and never allocates, so the
    // process thread may wake the delivery thread (std::counting_semaphore
    // may take a lock of its waiter pool here).
    sem_t delivery_wake_;
    std::atomic<bool> delivery_stop_{false};
    std::atomic<bool> loops_waiting_{false};  // the back-end found a loop to report
    // While the learn capture is armed the delivery thread looks every few
    // milliseconds for a Control Change it holds back (a 14-bit one that
    // never went on).
    std::atomic<bool> learn_armed_{false};
    std::thread delivery_thread_;
    mutable std::mutex totals_mutex_;
    CycleStats totals_;
    // The clock as last reported; the delivery thread, or a thread setting
    // the callback, under clock_mutex_, which is held while the callback
    // and the log sink are called from _report_clock.
    std::mutex clock_mutex_;
    std::shared_ptr<const ClockCallback> clock_callback_;
    std::optional<ClockStatus> clock_reported_;
    std::uint32_t period_warned_ = 0;  // the period the warning was about, if any
    XrunLog xrun_log_;

    // --- The port watcher thread -----------------------------------------------
    std::thread watcher_;
    sem_t watch_wake_;
    std::atomic<bool> watch_stop_{false};

    // --- The thread that awaits the ports of a start ---------------------------
    // The destructor ends its wait before anything else: a start it runs
    // touches everything above.
    engine::StartAwait start_await_;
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
