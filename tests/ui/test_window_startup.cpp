// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the main window: the selections and the engine mode taken from
// the settings document, the layout and menus, rendering, and the two ways
// the program ends.
#include "test_window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QTreeWidget>

namespace ondrel::test {
namespace {

using StartupTest = WindowTest;

// Takes the document by value and changes its own copy, so the shared base stays as it was and can
// serve several cases. An existing member is overwritten, a new one is added: setting output_port
// on base leaves its output_ports in place, which is what lets a case hold both.
Json with_member(Json doc, const char* key, Json value) {
    doc[key] = std::move(value);
    return doc;
}

// Also works on a copy. Erasing a member is not the same as giving it an empty list: the legacy
// input_port case needs input_ports to be absent, or the empty list alone could explain the empty
// selection.
Json without_member(Json doc, const char* key) {
    doc.erase(key);
    return doc;
}

TEST_F(StartupTest, SelectionsAndModeComeFromTheDocument) {
    // The mode here is deliberately one that differs from Mix Mode, which is what a document
    // without a mode ends up with. A window that failed to read the mode would therefore fail the
    // cases built on base.
    const Json base = document({"In A", "In B"}, {"Out A"}, "Rules Only");
    struct Case {
        const char* name;
        Json doc;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        std::string mode;
        QString input_text;
        QString output_text;
    };
    // The output side has a fallback and the input side has none. An empty output_ports with
    // output_port "Out X" selects Out X, while output_ports holding "Out A" makes "Out X"
    // irrelevant, and an empty name selects nothing. An input_port of "In X" still gives 0 inputs.
    const Case cases[] = {
        {"full document",
         base,
         {"In A", "In B"},
         {"Out A"},
         "Rules Only",
         "2 input(s) selected",
         "1 output(s) selected"},
        {"legacy output_port with empty output_ports",
         with_member(document({}, {}), "output_port", "Out X"),
         {},
         {"Out X"},
         "Mix Mode",
         "0 input(s) selected",
         "1 output(s) selected"},
        {"output_ports wins over output_port",
         with_member(base, "output_port", "Out X"),
         {"In A", "In B"},
         {"Out A"},
         "Rules Only",
         "2 input(s) selected",
         "1 output(s) selected"},
        {"empty legacy output_port is ignored",
         with_member(document({}, {}), "output_port", ""),
         {},
         {},
         "Mix Mode",
         "0 input(s) selected",
         "0 output(s) selected"},
        {"legacy input_port has no fallback",
         with_member(without_member(document({}, {"Out A"}), "input_ports"), "input_port", "In X"),
         {},
         {"Out A"},
         "Mix Mode",
         "0 input(s) selected",
         "1 output(s) selected"},
        {"missing keys",
         Json{{"version", "1.7.0"}},
         {},
         {},
         "Mix Mode",
         "0 input(s) selected",
         "0 output(s) selected"},
        {"unknown mode kept as is",
         document({"In A"}, {"Out A"}, "Party Mode"),
         {"In A"},
         {"Out A"},
         "Party Mode",
         "1 input(s) selected",
         "1 output(s) selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the file is written, its text is read back for later, and only then
        // is the window built. Reading it after make_app() would compare whatever start-up had
        // written with itself.
        write_config(c.doc);
        const std::string file_before = TempDir::read_file(config_path());
        MidiTranslatorAppProbe w = make_app();
        EXPECT_EQ(w.selected_inputs, c.inputs);
        EXPECT_EQ(w.selected_outputs, c.outputs);
        EXPECT_EQ(w.trans_mode_var, c.mode);
        EXPECT_EQ(w.input_btn->text(), c.input_text);
        EXPECT_EQ(w.output_btn->text(), c.output_text);
        EXPECT_TRUE(w.current_preset_path.empty());
        // Nothing is written back, logged, or applied to the engine yet.
        EXPECT_EQ(w.config, c.doc);
        // Compares the text of the file, so even a rewrite with the same members but another
        // layout would be noticed. With the check on w.config this also shows that start-up does
        // not turn the legacy members into the new ones.
        EXPECT_EQ(TempDir::read_file(config_path()), file_before);
        EXPECT_EQ(w.log_text->line_count(), 0u);
        // Applying Mix Mode would switch passthrough on (ModeSetsBothFlags in
        // test_window_translation.cpp), so false in the Mix Mode cases shows that the mode has
        // been read but not yet handed to the engine.
        EXPECT_FALSE(w.processor->passthrough());
        EXPECT_FALSE(w.processor->full_passthrough());
        EXPECT_FALSE(w.processor->is_running());
        // findText() gives -1 for a text that is not an entry, which here happens for "Party Mode"
        // alone. The expected index is looked up and not written into the cases, so their order
        // does not depend on that of the entries.
        const int index = w.mode_combo->findText(QString::fromStdString(c.mode));
        if (index >= 0) {
            EXPECT_EQ(w.mode_combo->currentIndex(), index);
            EXPECT_EQ(w.mode_combo->currentText().toStdString(), c.mode);
        } else {
            // Shown, but not offered as an entry.
            EXPECT_EQ(w.mode_combo->currentIndex(), -1);
            EXPECT_EQ(w.mode_combo->placeholderText().toStdString(), c.mode);
            EXPECT_EQ(w.mode_combo->count(), 3);
        }
        // GoogleTest calls TearDown() by itself only after the whole body, so the loop calls it to
        // end each case before the next window is made. After the last case it runs a second time,
        // so it must put up with being called twice in a row. Keep it as the last statement of the
        // loop.
        TearDown();
    }
}

// Unlike the "missing keys" case there is no file at all. The result has to be the same, empty
// selections and Mix Mode, and building the window must not leave a new file behind.
TEST_F(StartupTest, NoSettingsFileStartsEmptyAndCreatesNothing) {
    MidiTranslatorAppProbe w = make_app();
    EXPECT_TRUE(w.selected_inputs.empty());
    EXPECT_TRUE(w.selected_outputs.empty());
    EXPECT_EQ(w.trans_mode_var, "Mix Mode");
    EXPECT_EQ(w.mode_combo->currentText(), "Mix Mode");
    EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(StartupTest, WindowHasTheTitleSizeControlsAndTexts) {
    MidiTranslatorAppProbe w = make_app(document({}, {}));
    EXPECT_EQ(root->windowTitle(), "Ondrel v1.7.0");
    // This is the default size where the screen has room for it. On a screen 768 pixels high
    // test_window_small_screen.cpp expects 700 x 768, so this test needs a screen at least 800
    // pixels high.
    EXPECT_EQ(root->size(), QSize(700, 800));
    EXPECT_EQ(w.learn_btn->text(), "LEARN NEW RULE");
    EXPECT_EQ(w.toggle_btn->text(), "GO!");
    EXPECT_TRUE(w.input_btn->isEnabled());
    EXPECT_EQ(w.status_bar->text(), "Ready");
    ASSERT_EQ(w.mode_combo->count(), 3);
    EXPECT_EQ(w.mode_combo->itemText(0), "Mix Mode");
    EXPECT_EQ(w.mode_combo->itemText(1), "Rules Only");
    EXPECT_EQ(w.mode_combo->itemText(2), "Transparent");
    EXPECT_FALSE(w.mode_combo->isEditable());

    QStringList labels;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        labels << label->text();
    }
    // Only asks that these texts are among the labels, so a further label does not break the test.
    // The section titles below are compared as a whole list, so there an added, missing or
    // reordered box does, and the spaces around each title count.
    for (const char* text : {"ONDREL", "MIDI IN:", "MIDI OUT:", "ENGINE MODE:", "Ready"}) {
        EXPECT_TRUE(labels.contains(QString::fromLatin1(text))) << text;
    }
    QStringList sections;
    for (QGroupBox* box : root->findChildren<QGroupBox*>()) {
        sections << box->title();
    }
    EXPECT_EQ(sections, QStringList({" CONNECTION ", " MAPPING RULES ", " ACTIVITY LOG "}));
}

// A file of packaging/ drawn at one size, as the desktop's icon theme draws it.
QImage drawn(const char* file, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the drawings need not cover their corners. Without
    // the fill, two renderings of the same file could differ in the pixels that are never painted.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(ONDREL_PACKAGING_DIR "/") + QString::fromLatin1(file));
    // A renderer that could not load its file paints nothing and leaves the image blank. The check
    // names that file, where otherwise only a puzzling difference between images would be seen.
    EXPECT_TRUE(renderer.isValid()) << file;
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

TEST_F(StartupTest, WindowIconShowsTheDrawingMadeForEachSize) {
    make_app(document({}, {}));
    const QIcon icon = root->windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    struct Case {
        int size;
        const char* file;
    };
    // 16 and 24 have drawings of their own; 32 and 48 are both rendered from ondrel.svg, each at
    // its own size and not scaled from the other.
    const Case cases[] = {
        {16, "ondrel-16.svg"}, {24, "ondrel-24.svg"}, {32, "ondrel.svg"}, {48, "ondrel.svg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_TRUE(sizes.contains(QSize(c.size, c.size)));
        // QImage's comparison also takes the pixel format into account, so the icon's image is
        // converted to the format that drawn() uses. Without this, equal pictures could count as
        // different.
        const QImage shown =
            icon.pixmap(c.size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_TRUE(shown == drawn(c.file, c.size)) << c.file;
    }
    // The small drawings are not the scalable one shrunk, so the comparisons
    // above tell them apart.
    EXPECT_FALSE(drawn("ondrel-16.svg", 16) == drawn("ondrel.svg", 16));
    EXPECT_FALSE(drawn("ondrel-24.svg", 24) == drawn("ondrel.svg", 24));
    // A dialog of the window shows the same icon.
    QDialog dialog(root.get());
    // Equal cache keys mean that both icons share the same data, which is a stricter test than two
    // icons that merely look alike.
    EXPECT_EQ(dialog.windowIcon().cacheKey(), icon.cacheKey());
}

TEST_F(StartupTest, MenuBarHasFileEditAndHelpEntriesInOrder) {
    make_app(document({}, {}));
    const QList<QAction*> menus = root->menuBar()->actions();
    // An assertion, not an expectation: the lines below index the list, and with fewer menus they
    // would read past its end.
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "File");
    EXPECT_EQ(menus[1]->text(), "Edit");
    EXPECT_EQ(menus[2]->text(), "Help");
    QStringList file_entries;
    for (QAction* action : menus[0]->menu()->actions()) {
        // A separator has no text to compare, so it is written as "---". That way its position
        // among the entries is checked as well.
        file_entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    EXPECT_EQ(file_entries, QStringList({"Load Preset...", "Recent Presets", "Save Preset",
                                         "Save Preset As...", "---", "Exit"}));
    EXPECT_FALSE(menus[0]->menu()->isTearOffEnabled());
    // Undo and redo name the step they would take; with none, only the word.
    QStringList edit_entries;
    for (QAction* action : menus[1]->menu()->actions()) {
        // Text and shortcut are joined so that one comparison covers both. toString() gives the
        // portable form by default, so "Ctrl+Z" does not depend on the desktop's language.
        edit_entries << action->text() + " " + action->shortcut().toString();
    }
    EXPECT_EQ(edit_entries, QStringList({"Undo Ctrl+Z", "Redo Ctrl+Shift+Z"}));
    ASSERT_EQ(menus[2]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[2]->menu()->actions()[0]->text(), "About");
}

TEST_F(StartupTest, RulesTableAndItsPopUpMenuAreSetUp) {
    MidiTranslatorAppProbe w = make_app(document({}, {}));
    QTreeWidget* tree = w.tree;
    ASSERT_EQ(tree->columnCount(), 3);
    EXPECT_EQ(tree->headerItem()->text(0), "TYPE");
    EXPECT_EQ(tree->headerItem()->text(1),
              QString::fromUtf8("MAPPING (INPUT \xe2\x86\x92 OUTPUT)"));
    EXPECT_EQ(tree->headerItem()->text(2), "MODE");
    // TYPE is 80 pixels, or wider where the font's "CONDITIONAL" needs it
    // (test_window_layout); MAPPING 400 and more, as it takes the spare width.
    EXPECT_GE(tree->columnWidth(0), 80);
    EXPECT_GE(tree->columnWidth(1), 400);
    EXPECT_EQ(tree->columnWidth(2), 100);
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(tree->rootIsDecorated());
    // A long list scrolls (test_window_layout).
    EXPECT_EQ(tree->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(tree->contextMenuPolicy(), Qt::CustomContextMenu);

    // Rows are 30 pixels high and the outer columns centred, whoever adds them.
    auto* item = new QTreeWidgetItem(tree, QStringList({"CLONE", "CC 7 (Ch1) -> Ch1:7", "PASS"}));
    // The row is measured only once the window is shown, as the tree has to be laid out before an
    // item has a real rectangle. The item belongs to the tree, which deletes it.
    root->show();
    EXPECT_EQ(tree->visualItemRect(item).height(), 30);

    QStringList entries;
    for (QAction* action : w.menu->actions()) {
        entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    EXPECT_EQ(entries, QStringList({"Edit Output / Mode", "Duplicate Rule", "Move Up", "Move Down",
                                    "---", "Delete Rule"}));
    EXPECT_FALSE(w.menu->isTearOffEnabled());
}

TEST_F(StartupTest, WindowRendersDarkAt700x800) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    root->show();
    ASSERT_TRUE(pump_until([&] { return root->isVisible(); }));
    const QImage image = root->grab().toImage();
    // The fixed coordinates below hold only for a picture of exactly this size, so the test stops
    // here if the grab came out smaller, larger or scaled.
    ASSERT_EQ(image.size(), QSize(700, 800));
    const QColor background(0x12, 0x12, 0x12);
    // The margin left of the content and the space under the header.
    EXPECT_EQ(image.pixelColor(8, 400), background);
    EXPECT_EQ(image.pixelColor(690, 400), background);
    // GO! wears the accent colour.
    const QPoint go = w.toggle_btn->mapTo(root.get(), QPoint(3, w.toggle_btn->height() / 2));
    EXPECT_EQ(image.pixelColor(go), QColor(0x64, 0xff, 0xda));
    // The rules table's empty area is the card colour.
    const QPoint table = w.tree->viewport()->mapTo(root.get(), QPoint(20, 60));
    EXPECT_EQ(image.pixelColor(table), QColor(0x1e, 0x1e, 0x1e));
    // The log is black.
    const QPoint log =
        w.log_text->viewport()->mapTo(root.get(), QPoint(w.log_text->width() - 20, 2));
    EXPECT_EQ(image.pixelColor(log), QColor(0, 0, 0));
    // Every tenth pixel in both directions is sampled, 70 x 80 = 5600 points. More than 5600 / 3 =
    // 1866 of them must have exactly the background colour; the rest may be cards, text and
    // buttons.
    int dark = 0;
    for (int y = 0; y < image.height(); y += 10) {
        for (int x = 0; x < image.width(); x += 10) {
            dark += image.pixelColor(x, y) == background ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 70 * 80 / 3) << "the window should be mostly the dark background";
}

TEST_F(StartupTest, ResizingGrowsOnlyTheRulesSection) {
    MidiTranslatorAppProbe w = make_app(document({}, {}));
    root->show();
    QCoreApplication::processEvents();
    // The heights are taken after the window is shown and its events are handled, because before
    // that the layout has not given the widgets their real sizes.
    const int tree_height = w.tree->height();
    const int log_height = w.log_text->height();
    const int button_height = w.toggle_btn->height();
    root->resize(900, 1000);
    ASSERT_TRUE(pump_until([&] { return w.tree->height() != tree_height; }));
    // The window grows from 800 to 1000 pixels in height, and all 200 go to the tree. The log and
    // the button keep their heights but may become wider: the log passes 800 once the window is
    // 900 wide.
    EXPECT_EQ(w.tree->height(), tree_height + 200);
    EXPECT_EQ(w.log_text->height(), log_height);
    EXPECT_EQ(w.toggle_btn->height(), button_height);
    EXPECT_GT(w.log_text->width(), 800);
}

TEST_F(StartupTest, ExitEndsTheEventLoopWithoutStoppingTheEngine) {
    struct Case {
        const char* name;
        bool use_menu;
    };
    for (const Case c : {Case{"File, Exit", true}, Case{"close button", false}}) {
        SCOPED_TRACE(c.name);
        MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
        root->show();
        w.app.toggle_translation();
        ASSERT_TRUE(w.processor->is_running());
        QAction* exit = root->menuBar()->actions()[0]->menu()->actions().back();
        ASSERT_EQ(exit->text(), "Exit");
        // exec() does not return until something ends the loop, so the way out is queued first and
        // fires as soon as the loop runs. Capturing by reference works because exec() returns
        // while c and exit still exist.
        QTimer::singleShot(0, root.get(), [&] {
            if (c.use_menu) {
                exit->trigger();
            } else {
                root->close();
            }
        });
        // A stuck loop fails by the test timeout.
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(w.processor->is_running()) << "the engine must not be stopped at exit";
        // Forgets what was sent while the engine ran, so that the count after app.reset() covers
        // the destruction alone.
        backend->clear_sent();
        app.reset();  // the program's end
        EXPECT_EQ(backend->sent_count("Out A"), 0u) << "no reset messages at exit";
        TearDown();
    }
}

}  // namespace
}  // namespace ondrel::test
