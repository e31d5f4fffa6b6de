// What the edit dialog changes in a rule: the output's channel and number,
// the channel source and the mode, read from a rule and written back.
#pragma once

#include "settings/document.h"

#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// A whole decimal number, optionally signed, surrounding blanks ignored.
std::optional<long long> parse_whole_number(std::string_view text);

struct RuleEdit {
    long long chan = 0;
    long long num = 0;
    std::string chan_source;  // "fixed", "modifier" or "input"
    std::string mode;         // "pass" or "fader"
    // The advanced members; each default stands for the member's absence.
    std::string encoder;  // "" (hybrid), "twos_complement", "binary_offset", "sign_bit"
    long long step = 1;   // 1..16
    bool pickup = false;
    std::string port;  // "": any input
};

// The encoder formats as the edit dialog offers them: the stored value and
// its label, the default (hybrid, stored as no member) first.
struct EncoderChoice {
    std::string_view value;
    std::string_view label;
};
inline constexpr EncoderChoice ENCODER_CHOICES[] = {
    {"", "Hybrid"},
    {"twos_complement", "Two's complement"},
    {"binary_offset", "Binary offset"},
    {"sign_bit", "Sign bit"},
};

// The advanced members a rule carries, for a tooltip: e.g. "Encoder format:
// Sign bit; Step: 4; Pickup; Input port: Left". Empty when it has none.
std::string advanced_summary(const Json& rule);
// What the edit dialog opens with: the current output's `chan` and `num` (the
// first target of a clone rule; 0 when absent or not a whole number), the
// channel source ("fixed" for a clone rule without one, "modifier" for a
// conditional rule without one or with an unknown value) and the mode
// ("fader" only for exactly "fader").
RuleEdit initial_rule_edit(const Json& rule);

// Clone: replaces the first target (creating it when there is none);
// conditional: replaces `output` with {chan, num} and sets `chan_source`.
// Both: sets `mode`, and the advanced members: a member at its default is
// removed (or never added), so saving an unchanged rule adds nothing.
// Members keep their places; new ones go to the end.
void apply_rule_edit(Json& rule, const RuleEdit& edit);

}  // namespace ondrel
