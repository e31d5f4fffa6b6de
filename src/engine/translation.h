// SPDX-License-Identifier: GPL-3.0-or-later
// The steps with which a front end starts translating the settings it holds:
// the window's GO! and the player take the same ones, in the same order, so
// both log the same lines.
#pragma once

#include "engine/midi_processor.h"
#include "settings/document.h"

#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// Writes both flags for a mode text in one hold of the engine lock; a text
// that names no mode runs as Mix Mode.
void apply_mode(MidiProcessor& engine, std::string_view mode_text);

// Hands the document's rule list to the engine, or an empty list when the
// document has none (`rules` null).
void hand_rules(MidiProcessor& engine, const Json* rules);

// apply_mode, hand_rules, then start on the named ports. When the engine
// runs, logs "Started in '{mode}' mode." through its log sink after the
// engine's own lines. Returns what start returned.
bool start_translation(MidiProcessor& engine, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, const Json* rules,
                       const std::string& mode_text);

}  // namespace ondrel
