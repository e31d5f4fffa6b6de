// SPDX-License-Identifier: GPL-3.0-or-later
// What the edit dialog changes in a rule: the output's channel and number
// (a clone rule's whole target list), the channel source and the mode, read
// from a rule and written back.
#pragma once

#include "rules/choices.h"
#include "rules/rule_words.h"
#include "rules/shape_edit.h"
#include "settings/document.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// A whole decimal number, optionally signed, surrounding blanks ignored.
std::optional<long long> parse_whole_number(std::string_view text);

// One target of a clone rule.
struct RuleTarget {
    long long chan = 0;
    long long num = 0;
    // Its place in the rule's `outputs` when it was read; none for a target
    // added in the dialog. A target read from the rule keeps its other members.
    std::optional<std::size_t> stored;
    bool operator==(const RuleTarget&) const = default;
};

struct RuleEdit {
    // A conditional rule's output; a clone rule's are in `targets`.
    long long chan = 0;
    long long num = 0;
    std::string chan_source;  // "fixed", "modifier" or "input"
    rules::Mode mode = rules::Mode::Pass;
    // The advanced members; each default stands for the member's absence.
    rules::Encoder encoder = rules::Encoder::Hybrid;
    long long step = 1;  // 1..16
    bool pickup = false;
    std::string port;  // "": any input
    // False for a clone rule: its targets carry their channels, no source
    // applies.
    bool has_source = true;
    // A clone rule's targets, in the order they are sent to.
    std::vector<RuleTarget> targets{};
    // The endpoint types, ranges, curve and toggle; none leaves them as the
    // rule has them.
    std::optional<ShapeEdit> shape{};
};

// The encoder formats as the edit dialog offers them, with their labels; the
// default (hybrid, stored as no member) first.
using EncoderChoice = Choice<rules::Encoder>;
inline constexpr std::array<EncoderChoice, 4> ENCODER_CHOICES = {{
    {"Hybrid", rules::Encoder::Hybrid},
    {"Two's complement", rules::Encoder::TwosComplement},
    {"Binary offset", rules::Encoder::BinaryOffset},
    {"Sign bit", rules::Encoder::SignBit},
}};

// The advanced members a rule carries, for a tooltip: e.g. "Encoder format:
// Sign bit; Step: 4; Pickup; Input port: Left". Empty when it has none.
std::string advanced_summary(const Json& rule);
// What the edit dialog opens with: the conditional output's `chan` and `num`
// or every target of a clone rule (0 when absent or not a whole number; a
// clone rule without targets gets one new target 0/0, so there is always one
// to edit), the channel source ("fixed" for a clone rule without one,
// "modifier" for a conditional rule without one or with an unknown value)
// and the mode (Fader only for exactly "fader"); an advanced member the
// engine would not take reads as its default.
RuleEdit initial_rule_edit(const Json& rule);

// Clone: `outputs` becomes `targets`, in their order: a target read from the
// rule is its stored object with `chan` and `num` set in place, a new one is
// {chan, num}; stored targets not in the list are gone. Conditional: replaces
// `output` with {chan, num} and sets `chan_source`.
// Both: sets `mode`, and the advanced members: a member at its default is
// removed (or never added), so saving an unchanged rule adds nothing.
// Members keep their places; new ones go to the end. The shaping members
// are written as apply_shape_edit does, compared with what the rule held;
// a conditional output keeps its stored object when it has a type of its
// own, and a pitch bend output gets no `num` that it did not have.
void apply_rule_edit(Json& rule, const RuleEdit& edit);

}  // namespace ondrel
