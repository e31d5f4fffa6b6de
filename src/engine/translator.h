// SPDX-License-Identifier: GPL-3.0-or-later
// What one incoming message does: the pipeline from the real-time filter to
// the final pass-through, and all the state it keeps between messages (the
// rules, the engine mode, modifiers, virtual faders, what rules last sent,
// where rewritten notes went, the learn capture, the pickup rules' last
// values).
//
// No lock, no thread, no port: the caller holds the engine lock for every
// call, and says through an Emit where messages and log records go.
#pragma once

#include "engine/outbox.h"
#include "engine/wide_values.h"
#include "midi/midi_message.h"

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ondrel::rules {
struct CompiledRules;
struct Endpoint;
struct OutputShape;
struct RuleOptions;
enum class Encoder : std::uint8_t;
}  // namespace ondrel::rules

namespace ondrel::engine {

using rules::CompiledRules;
using rules::Encoder;
using rules::Endpoint;
using rules::OutputShape;
using rules::RuleOptions;

// One bit per (channel, note) or (channel, control): channel * 128 + number.
using Places = std::bitset<16 * 128>;

// Where the pipeline's results go.
class Emit {
  public:
    // A message for every open output.
    virtual void send(const MidiMessage& message) = 0;
    // A log record or a capture. Called only when the translator was made
    // to record (a log sink is there).
    virtual void record(const OutRecord& record) = 0;

  protected:
    ~Emit() = default;
};

class Translator {
  public:
    // A Control Change above this holds a modifier.
    static constexpr int kCcThreshold = 64;

    // `records`: whether the pipeline makes log records at all.
    explicit Translator(bool records);

    // The pipeline for one message. `source` names the input it came from;
    // null when unknown (then only rules open to any input apply).
    void handle(const MidiMessage& message, const std::string* source, Emit& sink);
    // Feeds a Note Off for every note in `held` through the pipeline, as
    // when the input of `source` goes: outputs and rules release what those
    // notes started. The learn capture stays armed meanwhile.
    void release_input(const Places& held, const std::string* source, Emit& sink);
    // Forgets every place a rule's rewritten or cloned Note On still sounds,
    // and returns them, for the Note Offs at the end of the program.
    Places take_sounding_notes();

    // The engine mode's two flags.
    void set_flags(bool passthrough, bool full_passthrough);
    bool passthrough() const { return passthrough_; }
    bool full_passthrough() const { return full_passthrough_; }

    // Swaps in a compiled rule set and returns the one it replaces (records
    // made with it point into it until handed out). Pickup rules start
    // afresh: rule positions now name other rules.
    std::shared_ptr<const CompiledRules> set_rules(std::shared_ptr<const CompiledRules> rules);

    // Arms (or disarms) the capture of the next control moved; `callback`
    // gets it. With `presses_only`, a note's release (Note Off, or Note On
    // with velocity 0) is no control moved: it is not captured, and the
    // capture waits on for the next one. Returns the callback it replaces (a
    // capture already queued still reaches it).
    std::shared_ptr<const LearnCallback> set_learn(bool active,
                                                   std::shared_ptr<const LearnCallback> callback,
                                                   bool presses_only = false);
    bool learning() const { return learning_; }
    // Takes the Control Change the capture holds back while it waits for a
    // 14-bit sequence to go on, once 10 ms passed without one.
    void learn_quiet(LearnCapture::Clock::time_point now, Emit& sink);
    const std::vector<MidiEndpoint>& learn_buffer() const { return learn_buffer_; }

    // Copies of the state, for the window and the tests.
    std::map<std::tuple<std::string, int, int>, bool> modifiers_state() const;
    std::map<std::pair<int, int>, int> virtual_values() const;

  private:
    // The scratch state of one message's trip through the pipeline.
    struct Trip {
        Emit& sink;
        // The name of the input the message came from; null when unknown.
        const std::string* source = nullptr;
        // A release of a note whose rewritten copies are remembered: the
        // places that got a release on the way are not released again.
        bool tracking_release = false;
        Places released;
        // The 14-bit values this Control Change completes (-1: none).
        int cc14 = -1;
        int nrpn = -1;
        int nrpn_parameter = -1;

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

    // Steps 3 to 9 of the pipeline (everything after the early copy).
    void run_rules(const MidiMessage& message, Trip& trip);
    bool apply_conditional(const MidiMessage& message, int channel, int number, Trip& trip);
    bool apply_clone(const MidiMessage& message, int channel, int number, Trip& trip);
    // The value a rule's input reads from the message, or -1 when the rule
    // does not take it (an NRPN input while another parameter is chosen).
    static int input_value(const Endpoint& input, const MidiMessage& message, const Trip& trip);
    // Whether a toggle rule's message is a press, or -1 when the rule is no
    // toggle.
    int toggle_press(const RuleOptions& options, const OutputShape& shape,
                     const MidiMessage& message);
    // One rewritten copy to every output, its value through the fader when
    // `fader` and through the output's shape, or the toggle's value when
    // `press` is 1; remembered for the stuck-note release. Returns false when
    // a pickup rule holds it back.
    bool emit_rewritten(const MidiMessage& message, int in_value, int out_channel, int out_number,
                        bool fader, const RuleOptions& options, const OutputShape& shape, int press,
                        Trip& trip, MidiMessage& out);
    // Whether a pickup rule may send `value` to the place now; takes the
    // place over when it may.
    bool pickup_allows(const RuleOptions& options, int place, int value) const;
    void remember_sent(const RuleOptions& options, const MidiMessage& sent);
    void remember_note(const MidiMessage& incoming, const MidiMessage& sent);
    void release_remembered_notes(const MidiMessage& release, Trip& trip);
    int fader_step(int channel, int number, const MidiMessage& message, Encoder encoder,
                   int step);
    void send_all(const MidiMessage& message, Trip& trip);
    void capture(const Captured& control, Emit& sink);

    const bool records_;
    bool passthrough_ = false;
    bool full_passthrough_ = false;
    std::shared_ptr<const CompiledRules> rules_;
    std::uint32_t rule_set_ = 0;  // counts rule swaps
    // Each pickup rule's previous incoming value (-1: none yet), by its
    // position; sized for the rule set, so it never grows per message.
    std::vector<std::int16_t> pickup_previous_;
    // Each toggle place's state (1: on), by slot, and whether each toggle
    // rule's last Control Change was 64 or more, by position; sized like the
    // pickup values.
    std::vector<std::uint8_t> toggle_on_;
    std::vector<std::uint8_t> toggle_high_;
    WideValues wide_;
    // Modifier-state table: 0 never seen, 1 released, 2 held, by state key.
    std::vector<std::uint8_t> modifiers_;
    // Fader values by output place; -1 never moved (64).
    std::vector<std::int16_t> faders_;
    // What rules last sent to each output place, by Control Change; shared
    // by every rule like the fader values.
    std::vector<SentValue> sent_values_;
    // Where each incoming note's rewritten or cloned Note Ons went, by
    // incoming place. Its release also ends those notes, so a modifier let go
    // first leaves nothing sounding.
    std::vector<Places> note_places_;
    bool learning_ = false;
    bool learn_presses_only_ = false;
    LearnCapture learn_capture_;
    std::shared_ptr<const LearnCallback> learn_callback_;
    std::vector<MidiEndpoint> learn_buffer_;  // capacity for every control: never grows
};

}  // namespace ondrel::engine
