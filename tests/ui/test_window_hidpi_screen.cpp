// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a 1920 x 1080 screen shown at double scale, as a desktop
// sets it for a small high-density display: 960 x 540 logical pixels. Its
// default size fits the screen, with rows of rules and the log's five lines
// in it; its smallest size fits with room for the desktop's panel and title
// bar (screen_fit.cpp).
#include "screen_fit.h"
#include "test_window_fixture.h"

#include <QApplication>
#include <QScreen>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace ondrel::test {
namespace {

using HiDpiScreen = WindowTest;

TEST_F(HiDpiScreen, TheDefaultSizeFitsTheScreen) {
    const QScreen* screen = QApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->availableGeometry().size(), QSize(960, 540)) << "not the scaled screen";
    ASSERT_EQ(screen->devicePixelRatio(), 2.0);
    const Json rules = clone_rules(5);
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}, "Mix Mode", rules));
    root->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(root->size(), QSize(700, 540));
    // The gaps between the parts gave way before the rules did: two whole
    // rows below the filter field (the handle gives the rules more).
    const QRect second = w.tree->visualItemRect(w.tree->topLevelItem(1));
    EXPECT_LE(second.bottom(), w.tree->viewport()->height()) << "second row cut";
    EXPECT_EQ(w.log_text->height(), w.log_text->height_for_lines(5) + 12);
}

}  // namespace
}  // namespace ondrel::test

int main(int argc, char** argv) {
    return ondrel::test::run_tests_on_screen(argc, argv, 1920, 1080, 2);
}
