// The window on a 1366 x 768 laptop screen (Qt's offscreen platform with a
// screen of that size): its default size fits the screen, so the bottom of
// the activity log is within reach.
#include "test_window_fixture.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryFile>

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
    // The screen is the platform's: set before the application exists.
    QTemporaryFile screens;
    if (!screens.open()) {
        return 2;
    }
    screens.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366,
        "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.fileName()).toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
