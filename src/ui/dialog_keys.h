// The keys every dialog of the program answers: Enter (either key) confirms,
// Escape closes as the window's close button does.
#pragma once

#include <functional>

class QWidget;

namespace ondrel {

void bind_dialog_keys(QWidget* dialog, std::function<void()> confirm);

}  // namespace ondrel
