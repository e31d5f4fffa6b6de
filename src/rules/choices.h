// SPDX-License-Identifier: GPL-3.0-or-later
// The entries of a choice box in the dialogs: the label each shows and the
// value it stands for. A choice is read back by its place in the box, never
// by its text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ondrel {

template <class Value>
struct Choice {
    std::string_view label;
    Value value;
};

// The value of the entry at `index`; the first entry's for an index out of
// range (a box with nothing chosen).
template <class Value, std::size_t N>
constexpr Value choice_at(const std::array<Choice<Value>, N>& choices, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N
               ? choices[static_cast<std::size_t>(index)].value
               : choices.front().value;
}

// The place of the first entry that stands for `value`; 0 when none does.
template <class Value, std::size_t N>
constexpr int choice_index(const std::array<Choice<Value>, N>& choices, Value value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (choices[i].value == value) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

}  // namespace ondrel
