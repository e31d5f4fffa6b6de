// SPDX-License-Identifier: GPL-3.0-or-later
// Rules made by learning: the choices the learn dialog offers, building a
// rule from the captured controls, the duplicate test and where a new rule
// goes in the list.
#pragma once

#include "rules/choices.h"
#include "rules/rule_words.h"
#include "settings/document.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// "Create as:" in the learn dialog (and "Translation Behavior:" in the edit
// dialog), in order: the rule's mode. The first entry is the default.
inline constexpr std::array<Choice<rules::Mode>, 2> LEARN_MODE_CHOICES = {{
    {"Normal (Pass Value)", rules::Mode::Pass},
    {"ENC to Fader", rules::Mode::Fader},
}};

// Which number a learned conditional rule's output takes: the control's or
// the modifier's.
enum class OutputNumber : std::uint8_t { Control, Modifier };

// "Output ID:" in the learn dialog, in order. The first entry is the default.
inline constexpr std::array<Choice<OutputNumber>, 2> LEARN_SOURCE_CHOICES = {{
    {"Control (Input)", OutputNumber::Control},
    {"Shift (Modifier)", OutputNumber::Modifier},
}};

// What the learn dialog's option bar holds when a rule is finished.
struct LearnOptions {
    rules::Mode mode = rules::Mode::Pass;
    OutputNumber output = OutputNumber::Control;
};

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
