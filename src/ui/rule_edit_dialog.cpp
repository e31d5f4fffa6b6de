// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/rule_edit_dialog.h"

#include "rules/learning.h"
#include "ui/choice_box.h"
#include "ui/accessible.h"
#include "ui/dialog_keys.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ondrel {

// The two arrays run in parallel: entry i is what the box shows and value i is what the rule
// stores, so "Same as Input" at index 2 goes with "input". The loops over them count to 3 by hand,
// and index 0 must stay the fixed channel because _enable_what_applies compares the shown text
// with it.
const char* const RuleEditDialog::SOURCE_ENTRIES[3] = {"Fixed Channel", "Same as Modifier",
                                                       "Same as Input"};
const char* const RuleEditDialog::SOURCE_VALUES[3] = {"fixed", "modifier", "input"};

// initial.has_source picks one of two forms. With it, num_box and chan_box are built and
// target_list stays null; without it, only target_list is built. _save and _fit_output_numbers
// tell the forms apart by target_list alone, so the form's own fields must exist before
// _build_advanced, which already fits their number range.
RuleEditDialog::RuleEditDialog(QWidget* parent, const RuleEdit& initial, SaveCallback on_save,
                               const std::vector<std::string>& input_ports)
    : QWidget(parent, Qt::Dialog), on_save_(std::move(on_save)), has_source_(initial.has_source) {
    setWindowTitle(QStringLiteral("Edit Output Rule"));
    resize(400, 550);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* header = new QLabel(QStringLiteral("RULE SETTINGS"), this);
    style::set_role(header, style::Role::Header);
    layout->addWidget(header, 0, Qt::AlignLeft);
    layout->addSpacing(20);

    // A label, then its control with the space the layout wants around it.
    auto add_row = [&](const char* label, QWidget* control, int below) {
        auto* text = new QLabel(QString::fromUtf8(label), this);
        label_control(text, control);
        layout->addWidget(text, 0, Qt::AlignLeft);
        layout->addSpacing(5);
        layout->addWidget(control);
        layout->addSpacing(below);
    };

    const bool clone = !has_source_;
    if (!clone) {
        num_box = new WholeNumberBox(0, 127, this);
        num_box->set_number(initial.num);
        add_row("CC Number / Note:", num_box, 15);
    }

    source_combo = new QComboBox(this);
    // A chan_source that matches none of the values opens as index 1, "Same as Modifier"; "input"
    // moves the selection to 2.
    int source_index = 1;
    for (int i = 0; i < 3; ++i) {
        source_combo->addItem(QString::fromLatin1(SOURCE_ENTRIES[i]));
        if (initial.chan_source == SOURCE_VALUES[i]) {
            source_index = i;
        }
    }
    source_combo->setCurrentIndex(source_index);
    add_row("Output Channel Source:", source_combo, 15);

    if (clone) {
        target_list = new TargetList(initial.targets, this);
        add_row("Targets:", target_list, 15);
    } else {
        chan_box = new WholeNumberBox(0, 15, this);
        chan_box->set_number(initial.chan);
        add_row("Fixed Channel ID:", chan_box, 15);
    }

    behavior_combo = new QComboBox(this);
    // The same choices as "Create as:" when learning.
    add_choices(behavior_combo, LEARN_MODE_CHOICES);
    behavior_combo->setCurrentIndex(choice_index(LEARN_MODE_CHOICES, initial.mode));
    add_row("Translation Behavior:", behavior_combo, 20);

    _build_advanced(layout, initial, input_ports);
    layout->addStretch(1);
    save_btn = new QPushButton(QStringLiteral("SAVE CHANGES"), this);
    style::set_role(save_btn, style::Role::Action);
    layout->addSpacing(10);
    layout->addWidget(save_btn);
    // Run once by hand for the opening selections, and only after _build_advanced, because it uses
    // encoder_combo, step_box and shape_fields. The connections follow later still: filling an
    // empty combo box emits currentIndexChanged, which would reach those pointers while they are
    // null.
    _enable_what_applies();
    connect(source_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { _enable_what_applies(); });
    connect(behavior_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { _enable_what_applies(); });

    connect(save_btn, &QPushButton::clicked, this, &RuleEditDialog::_save);
    save_btn->setDefault(true);
    // Enter is SAVE CHANGES (text that is no number keeps the dialog open as
    // the button does); Escape discards, as the window's close button does.
    bind_dialog_keys(this, [this] { _save(); });
}

// Disabling a field does not clear it, and _save reads disabled fields too. Encoder format and
// step therefore survive a change of behaviour and back, while text in the fixed channel box must
// still be a number even when the source is "input".
void RuleEditDialog::_enable_what_applies() {
    // A clone rule's targets carry their own channels: no source applies.
    source_combo->setEnabled(has_source_);
    if (chan_box != nullptr) {
        chan_box->setEnabled(source_combo->currentText() == QLatin1String(SOURCE_ENTRIES[0]));
    }
    const bool fader =
        choice_at(LEARN_MODE_CHOICES, behavior_combo->currentIndex()) == rules::Mode::Fader;
    encoder_combo->setEnabled(fader);
    step_box->setEnabled(fader);
    shape_fields->set_pass_mode(!fader);
}

// Runs again whenever the input or output type changes, since the effective output type is worked
// out from the whole shape. While the shaping fields give no shape, the type is an empty string
// and the range follows from that.
void RuleEditDialog::_fit_output_numbers() {
    const std::optional<ShapeEdit> shape = shape_fields->shape();
    const std::string type = shape ? effective_output_type(*shape) : std::string();
    // A 14-bit controller n sends its high part on n and its low part on n + 32, so 31 is the
    // highest number that can start a pair. For other types the highest number equals the full
    // scale of the value.
    const int maximum = type == "cc14" ? 31 : static_cast<int>(full_scale(type));
    const bool numbered = has_number(type);
    if (target_list != nullptr) {
        target_list->set_number_range(maximum, numbered);
    } else {
        num_box->set_range(0, maximum);
        num_box->setEnabled(numbered);
    }
}

void RuleEditDialog::_build_advanced(QVBoxLayout* layout, const RuleEdit& initial,
                                     const std::vector<std::string>& input_ports) {
    advanced_btn = new QToolButton(this);
    advanced_btn->setText(QStringLiteral("Advanced"));
    advanced_btn->setCheckable(true);
    advanced_btn->setChecked(false);
    advanced_btn->setArrowType(Qt::RightArrow);
    advanced_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(advanced_btn, 0, Qt::AlignLeft);

    // Two pages, so that the open section asks for little more height than
    // the longer of them.
    advanced_box = new QWidget(this);
    auto* box_layout = new QVBoxLayout(advanced_box);
    box_layout->setContentsMargins(0, 10, 0, 0);
    advanced_pages = new QTabWidget(advanced_box);
    advanced_pages->setDocumentMode(true);
    advanced_pages->tabBar()->setAccessibleName(QStringLiteral("Advanced pages"));
    box_layout->addWidget(advanced_pages);
    auto* options_page = new QWidget(advanced_pages);
    auto* form = new QFormLayout(options_page);
    form->setContentsMargins(0, 8, 0, 0);

    encoder_combo = new QComboBox(options_page);
    add_choices(encoder_combo, ENCODER_CHOICES);
    encoder_combo->setCurrentIndex(choice_index(ENCODER_CHOICES, initial.encoder));
    encoder_combo->setToolTip(QStringLiteral("How a relative encoder's value stands for a step "
                                             "(ENC to Fader only)."));
    form->addRow(QStringLiteral("Encoder format"), encoder_combo);

    step_box = new QSpinBox(options_page);
    step_box->setRange(1, 16);
    // The spin box clamps to its range: a rule with step 40 opens as 16, and saving then stores
    // 16.
    step_box->setValue(static_cast<int>(initial.step));
    step_box->setToolTip(QStringLiteral("Multiplies each encoder step (ENC to Fader only)."));
    form->addRow(QStringLiteral("Step"), step_box);

    pickup_check = new QCheckBox(options_page);
    pickup_check->setChecked(initial.pickup);
    pickup_check->setToolTip(QStringLiteral(
        "Send nothing until the control reaches the value last sent to its output "
        "(Pass Through only)."));
    form->addRow(QStringLiteral("Pickup"), pickup_check);

    port_combo = new QComboBox(options_page);
    // The item data, not the text, is what gets saved; empty data stands for a rule bound to no
    // particular port.
    port_combo->addItem(QStringLiteral("Any input"), QString());
    std::vector<std::string> ports = input_ports;
    // Without this extra entry the lookup below would miss and select "Any input", and saving an
    // unrelated change would open the rule to every port.
    if (!initial.port.empty() &&
        std::find(ports.begin(), ports.end(), initial.port) == ports.end()) {
        ports.push_back(initial.port);  // a port not selected now stays the rule's
    }
    for (const std::string& port : ports) {
        port_combo->addItem(QString::fromStdString(port), QString::fromStdString(port));
    }
    // findData returns -1 when nothing matches; max turns that into item 0, "Any input".
    port_combo->setCurrentIndex(
        std::max(0, port_combo->findData(QString::fromStdString(initial.port))));
    form->addRow(QStringLiteral("Input port"), port_combo);

    advanced_pages->addTab(options_page, QStringLiteral("Options"));

    // The shaping fields are built even for an edit without a shape, from a default ShapeEdit,
    // because other methods use shape_fields without a null check. has_shape_ remembers the
    // difference, so _save does not hand over a shape the rule never came with.
    has_shape_ = initial.shape.has_value();
    auto* shaping_page = new QWidget(advanced_pages);
    auto* shaping_layout = new QVBoxLayout(shaping_page);
    shaping_layout->setContentsMargins(0, 8, 0, 0);
    shape_fields = new ShapeFields(initial.shape.value_or(ShapeEdit{}), shaping_page);
    shaping_layout->addWidget(shape_fields);
    shaping_layout->addStretch(1);
    advanced_pages->addTab(shaping_page, QStringLiteral("Shaping"));
    for (QComboBox* combo : {shape_fields->input_type_combo, shape_fields->output_type_combo}) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { _fit_output_numbers(); });
    }
    // The connections above react only to later changes, so the opening type has to be applied
    // here.
    _fit_output_numbers();

    // An explicitly hidden child stays hidden when the dialog itself is shown, which keeps the
    // section collapsed at first.
    advanced_box->setVisible(false);
    layout->addWidget(advanced_box);
    connect(advanced_btn, &QToolButton::toggled, this, [this](bool open) {
        advanced_btn->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        advanced_box->setVisible(open);
    });
}

// The edit is collected in a local object and each parse failure returns before the callback, so
// the receiver gets a complete edit or none. The widgets keep what was typed, ready to be
// corrected.
void RuleEditDialog::_save() {
    RuleEdit edit;
    edit.mode = choice_at(LEARN_MODE_CHOICES, behavior_combo->currentIndex());
    if (target_list != nullptr) {
        auto targets = target_list->targets();
        if (!targets) {
            return;
        }
        edit.targets = std::move(*targets);
    } else {
        const auto chan = chan_box->number();
        const auto num = num_box->number();
        if (!chan || !num) {
            return;
        }
        edit.chan = *chan;
        edit.num = *num;
    }
    edit.chan_source = "fixed";
    // Maps the shown text back to its stored value, for instance "Same as Modifier" to "modifier".
    // A clone rule passes here as well, with whatever its disabled box shows.
    const QString source = source_combo->currentText();
    for (int i = 0; i < 3; ++i) {
        if (source == QLatin1String(SOURCE_ENTRIES[i])) {
            edit.chan_source = SOURCE_VALUES[i];
        }
    }
    edit.encoder = choice_at(ENCODER_CHOICES, encoder_combo->currentIndex());
    edit.step = step_box->value();
    edit.pickup = pickup_check->isChecked();
    edit.port = port_combo->currentData().toString().toStdString();
    if (has_shape_) {
        edit.shape = shape_fields->shape();
        // Shaping that does not parse also keeps the dialog open, even if its page is collapsed
        // out of sight.
        if (!edit.shape) {
            return;
        }
    }
    if (on_save_) {
        on_save_(edit);
    }
    // With WA_DeleteOnClose set, closing also schedules the dialog's deletion, so pointers to it
    // must not be kept past this point.
    close();
}

}  // namespace ondrel
