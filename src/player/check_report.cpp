// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/check_report.h"

#include "player/settings_file.h"
#include "rules/rule_index.h"

#include <algorithm>

namespace ondrel::player {

namespace {

// One direction's selected ports against the listed ones: a warning per
// port not listed; the reason it has nothing to translate with, or "".
std::string look_for(const std::vector<std::string>& selected, const PortList& listed,
                     const char* direction, CheckReport& report) {
    // A failed listing says nothing about single ports, so its own text is the one warning given,
    // and the selected names are not each reported as absent.
    if (!listed.failure.empty()) {
        report.lines.push_back({Priority::Warning, listed.failure});
        return std::string("the MIDI ") + direction + " ports cannot be listed";
    }
    bool any = false;
    // One listed port is enough. With "A" and "B" selected and only "B" listed, "A" draws a
    // warning and the returned reason is still empty. Names must match exactly.
    for (const std::string& name : selected) {
        if (std::find(listed.names.begin(), listed.names.end(), name) != listed.names.end()) {
            any = true;
        } else {
            report.lines.push_back({Priority::Warning, std::string("Warning: MIDI ") + direction +
                                                           " '" + name +
                                                           "' is absent now; the player waits "
                                                           "for it."});
        }
    }
    return any ? std::string() : std::string("no selected MIDI ") + direction + " is there";
}

}  // namespace

CheckReport check_settings(const Session& settings, const Options& options,
                           const std::function<ListedPorts()>& list) {
    CheckReport report;
    // A file without "rules" draws no warning here; only a value that is present and is not an
    // array does.
    const Json* rules = member(settings.document(), "rules");
    if (rules != nullptr && !rules->is_array()) {
        report.lines.push_back(
            {Priority::Warning, "Warning: \"rules\" is no list; the engine runs without rules."});
    }
    const std::vector<rules::RuleFault> faults =
        rules::rule_faults(settings.rules() != nullptr ? *settings.rules() : Json::array());
    for (const rules::RuleFault& fault : faults) {
        report.lines.push_back({Priority::Warning, fault.text});
    }
    if (!translation_mode_from_text(settings.mode_text())) {
        report.lines.push_back({Priority::Warning, "Warning: the engine mode \"" +
                                                       settings.mode_text() +
                                                       "\" names no mode; it runs as Mix Mode."});
    }
    // This stands before the call of `list`, so a selection problem ends the check without asking
    // for the ports. The warnings gathered so far stay in the report ahead of this line.
    if (std::string problem = selection_problem(settings, options.path); !problem.empty()) {
        report.lines.push_back({Priority::Error, std::move(problem)});
        report.status = EXIT_UNUSABLE;
        return report;
    }

    const ListedPorts listed = list();
    std::vector<std::string> reasons;
    // A braced list is evaluated from left to right, so the input warnings come before the output
    // ones. Its elements are const; `reason` is a copy, which is what lets the move below work.
    for (std::string reason :
         {look_for(settings.selected(PortDirection::Input), listed.inputs, "input", report),
          look_for(settings.selected(PortDirection::Output), listed.outputs, "output", report)}) {
        if (!reason.empty()) {
            reasons.push_back(std::move(reason));
        }
    }
    // Faults also cover rules that still act, so only those marked ignored are counted. With 3
    // rules and 3 faults, 2 of them ignored, 2 differs from 3 and no reason is added.
    const std::size_t count = rule_count(settings);
    const auto ignored = std::count_if(faults.begin(), faults.end(),
                                       [](const rules::RuleFault& f) { return f.ignored; });
    const EngineFlags flags = engine_flags(settings.mode_text());
    // Without the `count > 0` test an empty list would match as 0 == 0 and be called ignored. An
    // empty list is judged by its mode instead.
    if (count > 0 && static_cast<std::size_t>(ignored) == count) {
        reasons.emplace_back("every rule is ignored");
    } else if (count == 0 && !flags.passthrough && !flags.full_passthrough) {
        reasons.push_back("it lists no rules, and '" + settings.mode_text() +
                          "' lets no message through");
    }
    // Two reasons "a" and "b" end the line as "a; b."; one reason gets no separator.
    if (!reasons.empty()) {
        std::string verdict = "Error: " + options.path + " can translate nothing now: ";
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            verdict += (i > 0 ? "; " : "") + reasons[i];
        }
        report.lines.push_back({Priority::Error, verdict + "."});
        report.status = EXIT_UNUSABLE;
        return report;
    }
    // Warnings do not touch the status, which still holds its default EXIT_OK here.
    report.lines.push_back(
        {Priority::Info,
         options.path + ": usable; " + std::to_string(count) + " rules, " +
             std::to_string(faults.size()) + " reported; " +
             std::to_string(settings.selected(PortDirection::Input).size()) + " inputs, " +
             std::to_string(settings.selected(PortDirection::Output).size()) + " outputs; '" +
             settings.mode_text() + "'."});
    return report;
}

}  // namespace ondrel::player
