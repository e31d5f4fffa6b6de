// SPDX-License-Identifier: GPL-3.0-or-later
// The three texts of a rule's row in the rules table, and the MAPPING
// cell's tooltip.
#pragma once

#include "settings/document.h"

#include <string>

namespace ondrel {

struct RuleRow {
    std::string type;     // "CLONE", "CONDITIONAL", ...
    std::string mapping;  // "CC 7 (Ch1) -> Ch1:7, Ch2:8"
    std::string mode;     // "PASS", "ENC > FADER", ...
    // The value shaping in full ("Output range: 20-100; Curve: Exponential");
    // empty for a rule without any.
    std::string mapping_tooltip{};
};

// Missing or wrongly typed values show as "?"; never throws.
RuleRow rule_row_texts(const Json& rule);

}  // namespace ondrel
