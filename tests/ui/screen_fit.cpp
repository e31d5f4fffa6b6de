// SPDX-License-Identifier: GPL-3.0-or-later
// What every screen of the screen tests must offer: the window at its
// smallest fits inside the available area, with room left for a desktop's
// panel and title bar, so the bottom of the activity log is within reach.
#include "screen_fit.h"

#include "font_cases.h"
#include "settings_guard.h"
#include "test_window_fixture.h"

#include <QApplication>
#include <QByteArray>
#include <QScreen>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace ondrel::test {

namespace {

using ScreenFit = FontsTest;

TEST_F(ScreenFit, TheSmallestWindowLeavesRoomForAPanelAndATitleBar) {
    const QScreen* screen = QApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const QRect room = available.adjusted(0, 0, 0, -DESKTOP_ROOM);
    for (const Fonts& fonts : font_cases()) {
        SCOPED_TRACE(fonts.name);
        use(fonts);
        const Json rules = clone_rules(5);
        MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}, "Mix Mode", rules));
        root->show();
        root->resize(1, 1);
        root->move(available.topLeft());
        QCoreApplication::processEvents();
        ASSERT_EQ(root->size(), root->minimumSizeHint().expandedTo(root->minimumSize()));
        std::printf("[ %s ] smallest window %dx%d on %dx%d\n", fonts.name, root->width(),
                    root->height(), available.width(), available.height());
        const QRect frame = root->frameGeometry();
        EXPECT_TRUE(room.contains(frame))
            << "frame " << frame.width() << "x" << frame.height() << " at " << frame.x() << ","
            << frame.y() << " in " << room.width() << "x" << room.height();
        // The log's last pixel row is on the screen, above the panel's room.
        const QPoint log_end = w.log_text->mapToGlobal(QPoint(0, w.log_text->height() - 1));
        EXPECT_TRUE(room.contains(log_end)) << "log ends at " << log_end.y();
        TearDown();
    }
}

}  // namespace

int run_tests_on_screen(int argc, char** argv, int width, int height, int scale) {
    const SettingsGuard settings;
    QTemporaryFile screens;
    if (!screens.open()) {
        return 2;
    }
    screens.write(QByteArray(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": )") +
                  QByteArray::number(width) + R"(, "height": )" + QByteArray::number(height) +
                  R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.fileName()).toUtf8());
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace ondrel::test
