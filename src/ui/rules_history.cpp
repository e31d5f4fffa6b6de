// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/rules_history.h"

#include <utility>

namespace ondrel {

namespace {
constexpr const char* RULES_KEY = "rules";
}  // namespace

// Returns a copy of the value. An absent member gives nullopt, which differs from a member that is
// present but null or empty.
std::optional<Json> rules_member(const Json& document) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto it = document.find(RULES_KEY);
    if (it == document.end()) {
        return std::nullopt;
    }
    return *it;
}

// Counterpart of rules_member: nullopt removes the key, so restoring a document that had no rules
// leaves no empty member behind. A document that is not an object is left untouched.
void set_rules_member(Json& document, const std::optional<Json>& rules) {
    if (!document.is_object()) {
        return;
    }
    if (rules) {
        document[RULES_KEY] = *rules;
    } else {
        document.erase(RULES_KEY);
    }
}

RulesStep::RulesStep(const QString& name, std::optional<Json> before, std::optional<Json> after,
                     std::string own_line, Apply apply)
    : QUndoCommand(name),
      before_(std::move(before)),
      after_(std::move(after)),
      own_line_(std::move(own_line)),
      apply_(std::move(apply)) {}

void RulesStep::undo() {
    apply_(before_, "Undo: " + text().toStdString());
}

void RulesStep::redo() {
    // The stack does the step when it is pushed: that is the command itself.
    apply_(after_, done_once_ ? "Redo: " + text().toStdString() : own_line_);
    // Set only after apply_, so the first call reports own_line_ and later ones "Redo: " with the
    // step's name.
    done_once_ = true;
}

}  // namespace ondrel
