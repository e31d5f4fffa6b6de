// The translation engine: owns the open ports, reads each input on its own
// thread, runs every message through the rules and the engine mode, and
// captures one control for learning.
#pragma once

#include "midi/midi_message.h"
#include "midi/midi_ports.h"
#include "settings/document.h"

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
}

class MidiProcessor {
  public:
    using LogCallback = std::function<void(const std::string&)>;
    using LearnCallback = std::function<void(const std::vector<MidiEndpoint>&)>;

    static constexpr int CC_THRESHOLD = 64;
    const std::string version = ONDREL_VERSION;

    // Opens nothing. A null backend means the RtMidi back-end.
    explicit MidiProcessor(LogCallback log_callback = {},
                           std::shared_ptr<MidiBackend> backend = nullptr);
    // Closes every port without sending the reset messages and waits for the
    // reader threads, which end as soon as their port is closed.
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
    // then the log lines and capture delivery it produced. A failed send
    // throws MidiError after those have been handed out.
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

  private:
    // What a locked step hands out once the lock is released, in order.
    struct OutItem {
        std::string line;
        LearnCallback learn_callback;  // set: a capture delivery
        std::vector<MidiEndpoint> capture;
    };
    using Outbox = std::vector<OutItem>;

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
    bool _start_locked(const std::vector<std::string>& input_names,
                       const std::vector<std::string>& output_names);
    void _stop_locked();
    void _panic_locked();
    void _close_all_ports_quietly();
    void _reap_readers();
    void _queue_log(std::string line);
    Outbox _take_outbox();

    // Called without the lock: hands out what a locked step produced.
    void _deliver(Outbox& outbox);

    const LogCallback log_callback_;
    std::shared_ptr<MidiBackend> backend_;

    mutable std::mutex mutex_;  // the engine lock
    bool passthrough_ = false;
    bool full_passthrough_ = false;
    std::unique_ptr<const engine::CompiledRules> rules_;
    // Modifier-state table: 0 never seen, 1 released, 2 held, by state key.
    std::vector<std::uint8_t> modifiers_;
    // Fader values by output channel * 128 + number; -1 never moved (64).
    std::vector<std::int16_t> faders_;
    bool learning_ = false;
    LearnCallback learn_callback_;
    std::vector<MidiEndpoint> learn_buffer_;
    std::vector<std::shared_ptr<MidiInputPort>> in_ports_;
    std::vector<std::shared_ptr<MidiOutputPort>> out_ports_;
    std::vector<Reader> readers_;
    Outbox outbox_;

    // Where each incoming note's rewritten or cloned Note Ons went, by
    // incoming channel * 128 + note; each place is channel * 128 + note. Its
    // release also ends those notes, so a modifier let go first leaves
    // nothing sounding.
    std::vector<std::vector<std::uint16_t>> note_places_;
};

template <typename Step>
auto MidiProcessor::_locked(Step&& step) -> std::invoke_result_t<Step&> {
    using Result = std::invoke_result_t<Step&>;
    Outbox out;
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
        out = _take_outbox();
    }
    _deliver(out);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*result);
    }
}

}  // namespace ondrel
