// SPDX-License-Identifier: GPL-3.0-or-later
// The program's icon for its windows: what the title bar, the task bar and
// the window switcher show.
#pragma once

#include <QIcon>

namespace ondrel {

// The drawings made for 16 and 24 pixels at those sizes, the scalable one at
// every larger size a desktop asks for. Needs a QGuiApplication.
QIcon app_icon();

}  // namespace ondrel
