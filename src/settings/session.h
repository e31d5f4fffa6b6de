// SPDX-License-Identifier: GPL-3.0-or-later
// What the window edits between saves: the settings document, the current
// preset, the port selections and the engine mode, and the saves that store
// them. The selections and the mode are kept apart from the document: they
// are written into it only when a command records them (a preset load, for
// one, changes the document but keeps the engine mode). No Qt here.
#pragma once

#include "settings/store.h"

#include <string>
#include <vector>

namespace ondrel {

// Which files a save writes, always in this order: config.json, then the
// current preset (when there is one).
enum class SaveTargets { Config, ConfigAndPreset, Preset };

struct FailedSave {
    std::string path;   // "config.json" or the preset's path
    std::string error;  // the file layer's description
};

class Session {
  public:
    // An empty document, nothing selected, Mix Mode.
    Session();
    // Takes the selections and the engine mode from the document.
    explicit Session(ConfigDocument document);

    const ConfigDocument& document() const { return document_; }
    // Rule commands change the document in place.
    ConfigDocument& document() { return document_; }
    const Json* rules() const { return rule_list(document_); }
    Json* rules() { return rule_list(document_); }

    // Empty when there is no current preset.
    const std::string& preset_path() const { return preset_path_; }
    void set_preset_path(std::string path) { preset_path_ = std::move(path); }

    const std::vector<std::string>& selected(PortDirection direction) const;
    // In memory only; write_selection records it in the document.
    void set_selected(PortDirection direction, std::vector<std::string> names);
    void write_selection(PortDirection direction);
    // Inputs, then outputs.
    void write_selections();

    // As stored: a text that names no mode is kept as it is.
    const std::string& mode_text() const { return mode_text_; }
    void set_mode_text(std::string text) { mode_text_ = std::move(text); }
    void write_mode();

    // Whether open_preset took the preset, and when it could not read or
    // parse the file, why (empty for a file that holds an empty document).
    struct OpenResult {
        bool opened = false;
        std::string error;
        explicit operator bool() const { return opened; }
    };
    // Takes the preset at `path` as the document and the current preset, and
    // its port selections; the engine mode stays. Not opened, with nothing
    // changed, when the file gives no document or an empty one.
    OpenResult open_preset(const std::string& path);

    // Saves what `targets` names; the failures in the order of the saves.
    std::vector<FailedSave> save(SaveTargets targets) const;

  private:
    void set_member(const char* key, Json value);

    ConfigDocument document_;
    std::string preset_path_;
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
    std::string mode_text_;
};

}  // namespace ondrel
