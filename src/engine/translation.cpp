// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/translation.h"

namespace ondrel {

void apply_mode(MidiProcessor& engine, std::string_view mode_text) {
    const EngineFlags flags = engine_flags(mode_text);
    engine.set_flags(flags.passthrough, flags.full_passthrough);
}

void hand_rules(MidiProcessor& engine, const Json* rules) {
    // A null list still replaces the engine's rules, so none from an earlier document stay in
    // force.
    engine.set_rules(rules != nullptr ? *rules : Json::array());
}

bool start_translation(MidiProcessor& engine, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, const Json* rules,
                       const std::string& mode_text) {
    // Mode and rules are set before the ports open, so the first message already meets them. Both
    // stay set when the start fails.
    apply_mode(engine, mode_text);
    hand_rules(engine, rules);
    if (!engine.start(inputs, outputs)) {
        return false;
    }
    engine.log_event("Started in '" + mode_text + "' mode.");
    return true;
}

}  // namespace ondrel
