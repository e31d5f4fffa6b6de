// SPDX-License-Identifier: GPL-3.0-or-later
// The undo history of the rule commands (add by learning, edit, duplicate,
// delete, move). A step keeps the document's "rules" member as the command
// found it and as it left it, absent included, so undo and redo give back
// exactly those lists whatever else changed in the document meanwhile (the
// port selections and the engine mode are not the rules' business).
#pragma once

#include "settings/document.h"

#include <QUndoCommand>

#include <functional>
#include <optional>
#include <string>

namespace ondrel {

// The "rules" member of the document; nullopt when it has none.
std::optional<Json> rules_member(const Json& document);
// Puts the member back as `rules_member` read it: in its place when the
// document has it, appended when it had none, removed for nullopt.
void set_rules_member(Json& document, const std::optional<Json>& rules);

class RulesStep : public QUndoCommand {
  public:
    // Puts a list into the document and runs the closing steps of a rule
    // change with the line to log (empty: none).
    using Apply = std::function<void(const std::optional<Json>& rules, const std::string& line)>;

    // `name` is what the Edit menu shows after "Undo"/"Redo"; `own_line` is
    // the command's own log line, logged when the step is first done.
    RulesStep(const QString& name, std::optional<Json> before, std::optional<Json> after,
              std::string own_line, Apply apply);

    // Undo logs "Undo: {name}" and redo, after the first time, "Redo: {name}".
    void undo() override;
    void redo() override;

  private:
    std::optional<Json> before_;
    std::optional<Json> after_;
    std::string own_line_;
    Apply apply_;
    bool done_once_ = false;
};

}  // namespace ondrel
