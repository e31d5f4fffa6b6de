// Rules made by learning: the choices the learn dialog offers, building a
// rule from the captured controls, the duplicate test and where a new rule
// goes in the list.
#pragma once

#include "settings/document.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// One entry of a choice box. A text read back from the box is recognised by
// `key`, the start of its label.
template <class Value>
struct LearnChoice {
    std::string_view label;
    std::string_view key;
    Value value;
};

// "Create as:" in the learn dialog (and "Translation Behavior:" in the edit
// dialog), in order: the rule's mode. The first entry is the default.
inline constexpr std::array<LearnChoice<std::string_view>, 2> LEARN_MODE_CHOICES = {{
    {"Normal (Pass Value)", "Normal", "pass"},
    {"ENC to Fader", "ENC to Fader", "fader"},
}};

// "Output ID:" in the learn dialog, in order: whether a conditional rule's
// output takes the modifier's number instead of the control's.
inline constexpr std::array<LearnChoice<bool>, 2> LEARN_SOURCE_CHOICES = {{
    {"Control (Input)", "Control", false},
    {"Shift (Modifier)", "Shift", true},
}};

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
// Appends `rule` to the document's rule list (made empty first when the
// document has none), then orders the list conditional-first.
void add_learned_rule(Json& document, Json rule);

}  // namespace ondrel
