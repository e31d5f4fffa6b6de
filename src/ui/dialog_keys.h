// SPDX-License-Identifier: GPL-3.0-or-later
// The keys every dialog of the program answers: Enter (either key) confirms,
// Escape closes as the window's close button does. While a drop-down list
// of the dialog is open the keys are the list's: Enter picks the item,
// Escape closes the list, and the dialog stays as it is.
#pragma once

#include <functional>

class QWidget;

namespace ondrel {

void bind_dialog_keys(QWidget* dialog, std::function<void()> confirm);
// Escape alone, for a dialog whose Enter does nothing of its own.
void bind_dialog_escape(QWidget* dialog, std::function<void()> cancel);

}  // namespace ondrel
