#include "player/settings_file.h"

#include "rules/rule_index.h"
#include "settings/store.h"

namespace ondrel::player {

std::optional<Session> read_settings(const Options& options, std::string* error) {
    ReadResult document = read_document(options.path);
    if (!document) {
        if (error != nullptr) {
            *error = std::string(options.preset ? "Error loading preset " : "Error loading config ") +
                     options.path + ": " + document.error;
        }
        return std::nullopt;
    }
    if (!options.preset) {
        migrate_config(*document);
    }
    Session settings(std::move(*document));
    if (options.mode) {
        settings.set_mode_text(*options.mode);
    }
    return settings;
}

std::string selection_problem(const Session& settings, const std::string& path) {
    const bool no_inputs = settings.selected(PortDirection::Input).empty();
    const bool no_outputs = settings.selected(PortDirection::Output).empty();
    if (!no_inputs && !no_outputs) {
        return {};
    }
    return "Error: " + path + " selects no MIDI " +
           (no_inputs && no_outputs ? "input and no MIDI output"
            : no_inputs             ? "input"
                                    : "output") +
           " port.";
}

std::size_t rule_count(const Session& settings) {
    const Json* rules = settings.rules();
    return rules != nullptr ? rules->size() : 0;
}

CheckReport check_settings(const Session& settings, const Options& options) {
    CheckReport report;
    const Json* rules = member(settings.document(), "rules");
    if (rules != nullptr && !rules->is_array()) {
        report.lines.push_back("Warning: \"rules\" is no list; the engine runs without rules.");
    }
    const std::vector<rules::RuleFault> faults =
        rules::rule_faults(settings.rules() != nullptr ? *settings.rules() : Json::array());
    for (const rules::RuleFault& fault : faults) {
        report.lines.push_back(fault.text);
    }
    if (!translation_mode_from_text(settings.mode_text())) {
        report.lines.push_back("Warning: the engine mode \"" + settings.mode_text() +
                               "\" names no mode; it runs as Mix Mode.");
    }
    if (std::string problem = selection_problem(settings, options.path); !problem.empty()) {
        report.lines.push_back(std::move(problem));
        report.status = EXIT_UNUSABLE;
        return report;
    }
    report.lines.push_back(
        options.path + ": usable; " + std::to_string(rule_count(settings)) + " rules, " +
        std::to_string(faults.size()) + " reported; " +
        std::to_string(settings.selected(PortDirection::Input).size()) + " inputs, " +
        std::to_string(settings.selected(PortDirection::Output).size()) + " outputs; '" +
        settings.mode_text() + "'.");
    return report;
}

}  // namespace ondrel::player
