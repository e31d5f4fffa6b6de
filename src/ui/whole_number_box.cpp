// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/whole_number_box.h"

#include "rules/rule_edit.h"

#include <QLineEdit>

#include <algorithm>

namespace ondrel {

WholeNumberBox::WholeNumberBox(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum) {
    set_number(minimum);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { emit text_edited(); });
}

void WholeNumberBox::set_range(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
}

void WholeNumberBox::set_number(long long value) {
    lineEdit()->setText(QString::number(value));
}

std::optional<long long> WholeNumberBox::number() const {
    return parse_whole_number(lineEdit()->text().toStdString());
}

void WholeNumberBox::stepBy(int steps) {
    // Text that is no number steps from the bottom of the range; a number
    // typed out of range comes back into it with the first step.
    const long long current = number().value_or(minimum_);
    const long long next = std::clamp(current + steps, static_cast<long long>(minimum_),
                                      static_cast<long long>(maximum_));
    set_number(next);
    lineEdit()->selectAll();
}

QValidator::State WholeNumberBox::validate(QString& /*input*/, int& /*pos*/) const {
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled WholeNumberBox::stepEnabled() const {
    const auto current = number();
    if (!current) {
        return StepUpEnabled | StepDownEnabled;
    }
    StepEnabled enabled = StepNone;
    if (*current < maximum_) {
        enabled |= StepUpEnabled;
    }
    if (*current > minimum_) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

}  // namespace ondrel
