// SPDX-License-Identifier: GPL-3.0-or-later
// A window that a test builds without a settings file of its own would
// remember its geometry and recent presets in the user's settings. While a
// guard lives, the user's settings of the INI format are a temporary
// folder's instead.
#pragma once

#include <QSettings>
#include <QTemporaryDir>

namespace ondrel::test {

class SettingsGuard {
  public:
    SettingsGuard() {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.path());
    }

  private:
    QTemporaryDir folder_;
};

}  // namespace ondrel::test
