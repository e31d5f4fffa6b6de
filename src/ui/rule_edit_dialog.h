// The "Edit Output Rule" dialog: the output number, channel source, channel
// and behaviour of one rule. It only reads and parses; what a saved edit does
// to the document is the window's business, handed in as a callback.
#pragma once

#include "rules/rule_edit.h"

#include <QAbstractSpinBox>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace ondrel {

// A spin box whose arrows stay within [minimum, maximum] while typed text is
// taken as it stands: a number out of range, a sign, blanks, or no number at
// all. QSpinBox would rewrite such text with its own value when focus leaves,
// so this one keeps no value of its own and reads its text when asked.
class WholeNumberBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    WholeNumberBox(int minimum, int maximum, QWidget* parent = nullptr);

    void set_number(long long value);
    // The text as typed, parsed as a whole number; nullopt when it is none.
    std::optional<long long> number() const;

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

  protected:
    StepEnabled stepEnabled() const override;

  private:
    int minimum_;
    int maximum_;
};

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

    WholeNumberBox* num_box = nullptr;
    QComboBox* source_combo = nullptr;
    WholeNumberBox* chan_box = nullptr;
    QComboBox* behavior_combo = nullptr;
    QPushButton* save_btn = nullptr;
    // The advanced section, below the rest and collapsed until its button
    // is pressed.
    QToolButton* advanced_btn = nullptr;
    QWidget* advanced_box = nullptr;
    QComboBox* encoder_combo = nullptr;
    QSpinBox* step_box = nullptr;
    QCheckBox* pickup_check = nullptr;
    QComboBox* port_combo = nullptr;

  private:
    // Enables only the fields that apply: the fixed channel for a fixed
    // channel source, the encoder format and step for ENC to Fader.
    void _enable_what_applies();
    void _build_advanced(QVBoxLayout* layout, const RuleEdit& initial,
                         const std::vector<std::string>& input_ports);

    SaveCallback on_save_;
    bool has_source_ = true;  // whether the channel source applies to the rule
};

}  // namespace ondrel
