// SPDX-License-Identifier: GPL-3.0-or-later
// Fills a choice box from a list of choices, in order; what the user picks is
// read back by its place (choice_at).
#pragma once

#include "rules/choices.h"

#include <QComboBox>
#include <QString>

#include <array>
#include <cstddef>

namespace ondrel {

template <class Value, std::size_t N>
void add_choices(QComboBox* combo, const std::array<Choice<Value>, N>& choices) {
    for (const Choice<Value>& choice : choices) {
        combo->addItem(
            QString::fromUtf8(choice.label.data(), static_cast<qsizetype>(choice.label.size())));
    }
}

}  // namespace ondrel
