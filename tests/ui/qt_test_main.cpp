// SPDX-License-Identifier: GPL-3.0-or-later
// The test main of the window tests: widgets need a QApplication, created
// once for the whole program before any test runs.
#include "settings_guard.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const ondrel::test::SettingsGuard settings;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
