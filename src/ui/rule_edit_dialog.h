// SPDX-License-Identifier: GPL-3.0-or-later
// The "Edit Output Rule" dialog: the output number, channel source, channel
// (a clone rule's whole target list) and behaviour of one rule. It only reads
// and parses; what a saved edit does to the document is the window's
// business, handed in as a callback.
#pragma once

#include "rules/rule_edit.h"
#include "ui/shape_fields.h"
#include "ui/target_list.h"
#include "ui/whole_number_box.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace ondrel {

class RuleEditDialog : public QWidget {
    Q_OBJECT
  public:
    using SaveCallback = std::function<void(const RuleEdit&)>;

    // Entries of the channel-source box, in this order, and their values.
    static const char* const SOURCE_ENTRIES[3];
    static const char* const SOURCE_VALUES[3];

    // A top-level window over `parent`, application modal, deleted on close.
    // It is not shown here. `input_ports` are offered as the rule's input
    // port in the advanced section, after "Any input".
    RuleEditDialog(QWidget* parent, const RuleEdit& initial, SaveCallback on_save,
                   const std::vector<std::string>& input_ports = {});

    // SAVE CHANGES: parses, hands the edit over and closes; on text that is
    // no whole number it does nothing and stays open.
    void _save();

    // A conditional rule's output; nullptr for a clone rule.
    WholeNumberBox* num_box = nullptr;
    QComboBox* source_combo = nullptr;
    WholeNumberBox* chan_box = nullptr;
    // A clone rule's targets; nullptr for a conditional rule.
    TargetList* target_list = nullptr;
    QComboBox* behavior_combo = nullptr;
    // At the foot of the dialog, below the advanced section.
    QPushButton* save_btn = nullptr;
    // The advanced section, below the behaviour and collapsed until its
    // button is pressed.
    QToolButton* advanced_btn = nullptr;
    QWidget* advanced_box = nullptr;
    // Its pages: "Options" (encoder, step, pickup, input port) and "Shaping".
    QTabWidget* advanced_pages = nullptr;
    QComboBox* encoder_combo = nullptr;
    QSpinBox* step_box = nullptr;
    QCheckBox* pickup_check = nullptr;
    QComboBox* port_combo = nullptr;
    // The value shaping, below the input port.
    ShapeFields* shape_fields = nullptr;

  private:
    // Enables only the fields that apply: the fixed channel for a fixed
    // channel source, the encoder format and step for ENC to Fader.
    void _enable_what_applies();
    void _build_advanced(QVBoxLayout* layout, const RuleEdit& initial,
                         const std::vector<std::string>& input_ports);
    // The output numbers follow the outputs' type: 0-31 for a 14-bit CC,
    // 0-16383 for NRPN, none for pitch bend.
    void _fit_output_numbers();

    SaveCallback on_save_;
    bool has_source_ = true;  // whether the channel source applies to the rule
    bool has_shape_ = true;   // whether the edit came with the rule's shaping
};

}  // namespace ondrel
