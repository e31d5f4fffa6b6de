// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers between runs in its settings file: its geometry
// and the split between the rules and the log, back in the next window as
// they were left, or brought inside the screen when they no longer fit it.
#include "test_window_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>

namespace ondrel::test {
namespace {

class MemoryTest : public WindowTest {
  protected:
    // A window as the program's next run opens it: what this one left, read
    // at construction, then shown.
    MidiTranslatorAppProbe next_run() {
        close_app();
        MidiTranslatorAppProbe w = make_app();
        root->show();
        QCoreApplication::processEvents();
        return w;
    }
};

TEST_F(MemoryTest, TheNextRunOpensWhereAndAsTheLastOneEnded) {
    struct Case {
        const char* name;
        bool close_button;  // else ended as by File, "Exit": still shown as it goes
    };
    const Case cases[] = {{"closed by its close button", true}, {"ended by File, Exit", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTranslatorAppProbe first = make_app(document({}, {}));
        root->show();
        root->setGeometry(40, 30, 700, 640);
        QCoreApplication::processEvents();
        const QList<int> sizes = first.splitter->sizes();
        first.splitter->setSizes({sizes[0] - 90, sizes[1] + 90});
        QCoreApplication::processEvents();
        const QRect geometry = root->geometry();
        const QList<int> split = first.splitter->sizes();
        if (c.close_button) {
            ASSERT_TRUE(root->close());
        }

        MidiTranslatorAppProbe next = next_run();
        EXPECT_EQ(root->geometry(), geometry);
        EXPECT_EQ(next.splitter->sizes(), split);
        TearDown();
    }
}

TEST_F(MemoryTest, WhatCannotBeUsedLeavesTheFirstRunLayout) {
    struct Case {
        const char* name;
        std::string settings;  // written before the window; empty: none
    };
    const Case cases[] = {
        {"no settings file", ""},
        {"damaged values",
         "[window]\ngeometry=@ByteArray(not a geometry)\nsplit=@ByteArray(nor a split)\n"},
        {"a file that is no INI file", std::string("\x01\x02\xff\xfe garbage", 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.settings.empty()) {
            TempDir::write_file(settings_path(), c.settings);
        }
        MidiTranslatorAppProbe w = make_app(document({}, {}));
        root->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(root->size(), QSize(700, 800));
        EXPECT_EQ(w.log_text->height(), w.log_text->height_for_lines(5) + 12);
        TearDown();
    }
}

TEST_F(MemoryTest, AWindowLeftOnABiggerScreenOpensInsideThisOne) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(800, 800)) << "not the offscreen platform's screen";
    struct Case {
        const char* name;
        QRect left;  // where the last run ended
    };
    const Case cases[] = {
        {"larger than the screen", QRect(0, 0, 1500, 1100)},
        {"beyond its right and bottom edges", QRect(1700, 1000, 700, 600)},
        {"above and left of it", QRect(-900, -500, 700, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_app(document({}, {}));
        root->show();
        root->setGeometry(c.left);
        QCoreApplication::processEvents();
        const QRect left = root->geometry();
        ASSERT_FALSE(available.contains(left));

        next_run();
        const QRect frame = root->frameGeometry();
        EXPECT_TRUE(available.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_EQ(frame.size(),
                  (left.size() + frame.size() - root->size()).boundedTo(available.size()));
        TearDown();
    }
}

TEST_F(MemoryTest, AWindowThatWasNeverShownLeavesNothing) {
    make_app(document({}, {}));
    root->resize(500, 650);
    close_app();
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    next_run();
    EXPECT_EQ(root->size(), QSize(700, 800));
}

}  // namespace
}  // namespace ondrel::test
