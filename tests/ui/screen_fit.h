// SPDX-License-Identifier: GPL-3.0-or-later
// The window on one screen of Qt's offscreen platform. The platform reads its
// screens from a file named in QT_QPA_PLATFORM, so a program of these tests
// has a main of its own that sets the screen up before the application
// exists; screen_fit.cpp adds the tests every screen must pass.
#pragma once

namespace ondrel::test {

// What a desktop takes of the screen's height besides the window, in logical
// pixels: a panel and the window's title bar (40 and 32 on a common desktop).
// The offscreen screen has neither, so the tests leave room for them.
inline constexpr int DESKTOP_ROOM = 72;

// Runs the program's tests on a screen of `width` x `height` physical
// pixels, shown at `scale` (QT_SCALE_FACTOR, which the offscreen platform
// honours as a desktop's own scale).
int run_tests_on_screen(int argc, char** argv, int width, int height, int scale);

}  // namespace ondrel::test
