// Rule logic the window needs, kept free of widgets so it is tested on its
// own: row texts, building a rule from learned controls, the duplicate test,
// the conditional-first ordering, spin box parsing and applying an edit.
#pragma once

#include "settings/document.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct RuleRow {
    std::string type;     // "CLONE", "CONDITIONAL", ...
    std::string mapping;  // "CC 7 (Ch1) -> Ch1:7, Ch2:8"
    std::string mode;     // "PASS", "ENC > FADER", ...
};

// Missing or wrongly typed values show as "?"; never throws.
RuleRow rule_row_texts(const Json& rule);

// "fader" when the "Create as:" text contains "ENC to Fader", else "pass".
std::string learn_mode_from_text(std::string_view create_as);
// True when the "Output ID:" text contains "Shift".
bool use_modifier_from_text(std::string_view output_id);

// A clone rule from one endpoint, a conditional rule from the first and last
// of two or more; null Json for an empty list.
Json build_learned_rule(const std::vector<MidiEndpoint>& buffer, const std::string& mode,
                        bool use_mod_as_source);
// True when `rules` already holds a rule of the same type with the same trigger.
bool is_duplicate_rule(const Json& rules, const Json& new_rule);
// Stable: every "conditional" rule before every other rule.
void order_conditional_first(Json& rules);

// A whole decimal number, optionally signed, surrounding blanks ignored.
std::optional<long long> parse_whole_number(std::string_view text);

struct RuleEdit {
    long long chan = 0;
    long long num = 0;
    std::string chan_source;  // "fixed", "modifier" or "input"
    std::string mode;         // "pass" or "fader"
};
// What the edit dialog opens with: the current output's `chan` and `num` (the
// first target of a clone rule; 0 when absent or not a whole number), the
// channel source ("fixed" for a clone rule without one, "modifier" for a
// conditional rule without one or with an unknown value) and the mode
// ("fader" only for exactly "fader").
RuleEdit initial_rule_edit(const Json& rule);

// Clone: replaces the first target (creating it when there is none);
// conditional: replaces `output` with {chan, num} and sets `chan_source`.
// Both: sets `mode`. Members keep their places; new ones go to the end.
void apply_rule_edit(Json& rule, const RuleEdit& edit);

}  // namespace ondrel
