// SPDX-License-Identifier: GPL-3.0-or-later
// The rule list as the engine reads it on every message: typed records with
// every default resolved, and indexes from a message's (kind, channel,
// number) to the rules that can act on it, so that handling one message costs
// the rules it matches rather than the length of the list.
#pragma once

#include "midi/midi_message.h"
#include "rules/rule_words.h"
#include "rules/shaping.h"
#include "settings/document.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ondrel::rules {

// A message's match key: which kind of control (Control Change, note, poly
// pressure), its channel and its number. Control Change and note keys double
// as the keys of the modifier-state table. Pitch bend has one key a channel
// (number 0).
enum MatchClass : int { kClassCc = 0, kClassNote = 1, kClassPoly = 2, kClassBend = 3 };
inline constexpr int kStateKeys = 2 * 16 * 128;

// The entries of the modifier-state table.
inline constexpr std::uint8_t kNeverSeen = 0;
inline constexpr std::uint8_t kReleased = 1;
inline constexpr std::uint8_t kHeld = 2;
inline constexpr int kMatchKeys = 4 * 16 * 128;

constexpr int match_key(int match_class, int channel, int number) {
    return (match_class * 16 + channel) * 128 + number;
}

// The key a message is found under, or -1 for a kind that no endpoint can
// match (no channel, or no note or control number).
int message_key(const MidiMessage& message);

// One control as a rule names it. An absent or invalid channel or number is
// -1 and makes the endpoint match nothing.
struct Endpoint {
    // Only "cc" and "note" restrict the kind; any other text (or none) leaves
    // it untested, so such an endpoint also matches poly pressure. The 14-bit
    // kinds: a pair of Control Changes (number n 0-31 and n + 32), a
    // non-registered parameter (number 0-16383, sent as CC 99, 98, 6, 38),
    // and pitch bend (no number; 0 here).
    enum class Type : std::uint8_t { Cc, Note, Untested, Cc14, Nrpn, PitchBend };
    Type type = Type::Untested;
    int chan = -1;
    int num = -1;

    bool complete() const { return chan >= 0 && num >= 0; }
    // Its entry in the modifier-state table, or -1 when it can never be held.
    int state_key() const;
    // The match keys it answers to (none, one, or three for an untested kind).
    std::vector<int> keys() const;
    bool matches(const MidiMessage& message) const;
    // The endpoint's highest value: kFull14 for the 14-bit kinds, else kFull7.
    int full_scale() const;
};

// The kind named by an endpoint's "type" text; Untested for any other text.
Endpoint::Type endpoint_type(const std::optional<std::string>& text);
bool is_wide(Endpoint::Type type);

// How one output place gets its value: its kind (Untested: the input's), the
// table that shapes the incoming value (empty: the value as it is), and for
// a toggle the values of off and on and the slot of the place's state.
struct OutputShape {
    Endpoint::Type type = Endpoint::Type::Untested;
    std::vector<std::uint16_t> table;
    ValueSpan ends{0, kFull7};
    std::int32_t toggle_slot = -1;
};

// The optional members a rule may carry beyond the basic ones; a rule
// without them behaves as if they were absent.
struct RuleOptions {
    Encoder encoder = Encoder::Hybrid;  // mode "fader" only
    int step = 1;                       // 1..16: multiplies the fader's step
    bool pickup = false;                // mode "pass" only: soft takeover
    std::string port;                   // empty: messages of any input
    ShapeRule shape;                    // range and curve
    bool toggle = false;                // mode "pass" only: presses turn on and off
    // The rule's position among the compiled rules, by which the engine
    // keeps each pickup rule's last incoming value.
    std::int32_t id = -1;
};

struct ConditionalRule {
    Endpoint modifier;
    Endpoint input;
    int modifier_key = -1;  // state key of the modifier; -1: the rule never applies
    int input_key = -1;     // state key of a note input, for the held-input match
    int out_chan = -1;      // after the channel source; -1: the message's channel
    int out_num = -1;       // -1: the message's number
    OutputShape shape;
    bool fader = false;
    std::string mode;  // as written into "Translated: " lines
    RuleOptions options;
};

struct CloneTarget {
    int chan = -1;
    int num = -1;
    OutputShape shape;
};

struct CloneRule {
    Endpoint input;
    std::vector<CloneTarget> outputs;
    bool fader = false;
    RuleOptions options;
};

// A flat multimap from match key to rule positions, each list ascending.
struct KeyIndex {
    std::vector<std::uint32_t> offsets;  // kMatchKeys + 1
    std::vector<std::uint32_t> entries;

    const std::uint32_t* begin(int key) const { return entries.data() + offsets[key]; }
    const std::uint32_t* end(int key) const { return entries.data() + offsets[key + 1]; }
};

struct CompiledRules {
    std::vector<ConditionalRule> conditional;  // list order
    std::vector<CloneRule> clone;              // list order

    // Conditional rules (positions in `conditional`) that can apply at all,
    // by the key of their input: the direct match.
    KeyIndex by_input;
    // Conditional rules open to the held-input match (note input, not fader),
    // by the key of their modifier.
    KeyIndex by_modifier;
    // Whether any conditional rule's modifier answers to the key.
    std::vector<std::uint8_t> swallows;
    // The first clone rule answering to the key, or -1.
    std::vector<std::int32_t> first_clone;
    // Every clone rule answering to the key; walked only when some rule is
    // limited to one input port, where the first may not be the one.
    KeyIndex clone_by_input;
    bool port_scoped = false;
    // Control Change inputs that feed a 14-bit value: by channel, a bit for
    // each cc14 number (0-31), and a bit for each channel with an NRPN input.
    // Non-registered parameters share CC 6 and 38, so their clone rules are
    // looked up by walking the list like port-scoped ones.
    std::array<std::uint32_t, 16> cc14_inputs{};
    std::uint16_t nrpn_inputs = 0;
    // One state for each output place some toggle rule sends to.
    std::int32_t toggle_slots = 0;

    // One line per rule that names an invalid channel or number, and beside
    // each the rule's JSON text, by which the engine knows it again.
    std::vector<std::string> warnings;
    std::vector<std::string> invalid_rules;
};

// Anything but an array counts as an empty list; nothing in the document can
// make this fail.
CompiledRules compile_rules(const Json& rules);

// A rule that the engine never applies, or that names a channel or number
// out of range or carries a setting it does not understand, with one line
// that says so.
struct RuleFault {
    std::size_t position;  // from 1, as the warning lines count
    std::string text;
    bool ignored = false;  // the rule never acts (else it acts, a value or setting aside)
};
// At most one fault per rule, in list order: a rule that can never act is
// reported as ignored (why, in its line); one that acts is reported when a
// value of it is out of range, then when a setting of it is not understood.
// Reads the rules exactly as compile_rules does.
std::vector<RuleFault> rule_faults(const Json& rules);

// Reads one endpoint object as a rule holds it; *invalid becomes true when a
// channel or number is present but no integer in range.
Endpoint read_endpoint(const Json* object, bool* invalid = nullptr);

// The step an encoder value stands for when it drives a virtual fader, in
// the hybrid format (the default).
int fader_delta(int value);
// The same in any format, before the rule's step multiplies it.
int encoder_delta(Encoder encoder, int value);

}  // namespace ondrel::rules
