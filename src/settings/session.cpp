// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/session.h"

#include <utility>

namespace ondrel {

Session::Session() : Session(Json::object()) {}

// Members are initialised in the order the class declares them, so document_ must stay declared
// first: the other initialisers read it, since the parameter has already been moved from.
Session::Session(ConfigDocument document)
    : document_(std::move(document)),
      inputs_(selected_inputs(document_)),
      outputs_(selected_outputs(document_)),
      mode_text_(get_string(document_, "translation_mode")
                     .value_or(std::string(translation_mode_text(TranslationMode::MixMode)))) {}

const std::vector<std::string>& Session::selected(PortDirection direction) const {
    return direction == PortDirection::Input ? inputs_ : outputs_;
}

void Session::set_selected(PortDirection direction, std::vector<std::string> names) {
    (direction == PortDirection::Input ? inputs_ : outputs_) = std::move(names);
}

void Session::write_selection(PortDirection direction) {
    set_member(ports_key(direction), Json(selected(direction)));
}

void Session::write_selections() {
    write_selection(PortDirection::Input);
    write_selection(PortDirection::Output);
}

void Session::write_mode() {
    set_member("translation_mode", Json(mode_text_));
}

Session::OpenResult Session::open_preset(const std::string& path) {
    ReadResult loaded = load_preset(path);
    // Every check comes before the first assignment, so a refused preset leaves the session as it
    // was.
    if (!loaded || !loaded->is_object() || loaded->empty()) {
        return {false, std::move(loaded.error)};
    }
    document_ = std::move(*loaded);
    preset_path_ = path;
    // Must follow the assignment to document_. mode_text_ is deliberately left out, so the
    // document may name another mode than mode_text() until write_mode runs.
    inputs_ = selected_inputs(document_);
    outputs_ = selected_outputs(document_);
    return {true, {}};
}

// Stores document_ as it stands; selections or a mode not yet written into it are not saved. A
// failed config save does not keep the preset from being tried, so up to two failures can come
// back.
std::vector<FailedSave> Session::save(SaveTargets targets) const {
    std::vector<FailedSave> failed;
    if (targets != SaveTargets::Preset) {
        if (SaveResult saved = save_config(document_); !saved) {
            failed.push_back({CONFIG_FILE, std::move(saved.error)});
        }
    }
    // Without a current preset this step is skipped and counts as no failure, even for
    // SaveTargets::Preset.
    if (targets != SaveTargets::Config && !preset_path_.empty()) {
        if (SaveResult saved = save_preset(document_, preset_path_); !saved) {
            failed.push_back({preset_path_, std::move(saved.error)});
        }
    }
    return failed;
}

void Session::set_member(const char* key, Json value) {
    // Indexing an array or a plain value by key would throw, so such a document is replaced whole,
    // losing its content. In an object, an existing key keeps its place and a new one goes to the
    // end.
    if (!document_.is_object()) {
        document_ = Json::object();
    }
    document_[key] = std::move(value);
}

}  // namespace ondrel
