// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a 1366 x 768 laptop screen (Qt's offscreen platform with a
// screen of that size): its default size fits the screen, so the bottom of
// the activity log is within reach; so does its smallest size with room for
// the desktop's panel and title bar (screen_fit.cpp).
#include "screen_fit.h"
#include "test_window_fixture.h"

#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace ondrel::test {
namespace {

TEST(SmallScreen, TheDefaultSizeFitsTheScreen) {
    const QScreen* screen = QApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->availableGeometry().size(), QSize(1366, 768)) << "not the laptop screen";
    TempDir dir{true};
    auto root = std::make_unique<QMainWindow>();
    AppServices services;
    services.backend = std::make_shared<TestBackend>(std::vector<std::string>{"In A"},
                                                     std::vector<std::string>{"Out A"});
    MidiTranslatorApp app(root.get(), services);
    root->show();
    EXPECT_EQ(root->size(), QSize(700, 768));
    EXPECT_GE(root->height(), root->minimumSizeHint().height())
        << "the screen is smaller than the window's minimum";
}

}  // namespace
}  // namespace ondrel::test

int main(int argc, char** argv) {
    return ondrel::test::run_tests_on_screen(argc, argv, 1366, 768, 1);
}
