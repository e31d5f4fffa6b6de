// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' layout with the fonts a Linux desktop has: the learn dialog
// fits 450 x 350 and cuts no label; the main window has a minimum size at
// which nothing overlaps or is cut; the log starts five lines tall below the
// rules, the handle between them moves lines from one to the other, and the
// rules take what the window gains; a long rule list scrolls; cut texts show
// whole in their tooltips; the TYPE column fits "CONDITIONAL"; MAPPING grows
// with the window; the spin boxes show their arrows.
#include "font_cases.h"
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"
#include "ui/learn_dialog.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest/QTest>

namespace ondrel::test {
namespace {

using LayoutTest = FontsTest;

// What a user would call cut: a label or button whose text needs more room
// than it got.
std::string cut_text(const QWidget* widget) {
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A wrapped label trades width for height, so its need is the height it would take at the
        // width it has. Without wrapping the size hint counts, and the label can fail in either
        // direction.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                             : label->sizeHint().height();
        if (needed > label->height() ||
            (!label->wordWrap() && label->sizeHint().width() > label->width())) {
            return "label \"" + label->text().toStdString() + "\" needs " +
                   std::to_string(label->wordWrap() ? label->width() : label->sizeHint().width()) +
                   "x" + std::to_string(needed) + ", has " + std::to_string(label->width()) + "x" +
                   std::to_string(label->height());
        }
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        if (button->sizeHint().width() > button->width() ||
            button->sizeHint().height() > button->height()) {
            return "button \"" + button->text().toStdString() + "\" is cut";
        }
    } else if (qobject_cast<const QComboBox*>(widget) != nullptr) {
        // A combo box is held to its minimum size hint, a looser measure than the full size hint
        // asked of the buttons above.
        if (widget->minimumSizeHint().width() > widget->width() ||
            widget->minimumSizeHint().height() > widget->height()) {
            return "combo box is cut";
        }
    }
    (void)name;
    // Empty means nothing was found cut. Widgets that are neither label, push button nor combo box
    // end here too, so they count in the overlap check alone.
    return {};
}

// Every visible widget under `top` that is cut, and every pair of visible
// siblings that overlap (the insides of scroll areas are the areas' own).
std::vector<std::string> layout_faults(QWidget* top) {
    std::vector<std::string> faults;
    // `top` is in the list from the start so that its direct children are compared with each
    // other; its own text is not measured.
    std::vector<QWidget*> parents{top};
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        // The test looks at parent and grandparent. For a QScrollArea that leaves out the viewport
        // and the widget it scrolls, while labels and buttons inside that widget are one level
        // deeper and are measured like the others.
        if (widget->isVisible() && qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) == nullptr &&
            qobject_cast<QAbstractScrollArea*>(widget->parentWidget() ? widget->parentWidget()->parentWidget() : nullptr) == nullptr) {
            parents.push_back(widget);
            if (std::string cut = cut_text(widget); !cut.empty()) {
                faults.push_back(cut);
            }
        }
    }
    for (QWidget* parent : parents) {
        std::vector<QWidget*> children;
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            // A dialog or popup can be a child object and still be a window. Its geometry is then
            // in screen coordinates and can't be compared with that of its siblings.
            if (widget != nullptr && widget->isVisible() && !widget->isWindow()) {
                children.push_back(widget);
            }
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Starting at i + 1 reports a pair once and keeps a widget from being compared with
            // itself.
            for (std::size_t j = i + 1; j < children.size(); ++j) {
                // Both rectangles are in the parent's coordinates. Neighbours that merely touch
                // pass: rows 0 to 9 and rows 10 to 19 share no pixel.
                if (children[i]->geometry().intersects(children[j]->geometry())) {
                    faults.push_back(std::string(children[i]->metaObject()->className()) +
                                     " overlaps " + children[j]->metaObject()->className());
                }
            }
        }
    }
    return faults;
}

LearnDialog* open_learn_dialog() {
    // The callers get no pointer from the code that opens the dialog, so it is looked up among the
    // application's windows. The visibility test passes over a closed dialog that has not been
    // deleted yet.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

TEST_F(LayoutTest, LearnDialogFits450By350AndCutsNoLabelOnAnyScreen) {
    for (const Fonts& fonts : font_cases()) {
        SCOPED_TRACE(fonts.name);
        use(fonts);
        MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
        root->show();
        std::vector<std::string> faults;
        QSize largest;
        // The timer is set before _start_learn() because the results are read right after that
        // call: the look at the dialog has to happen inside it, in the event loop that runs while
        // the dialog is open. The lambda must end with close(), or the call would not come back.
        QTimer::singleShot(0, [&] {
            LearnDialog* dialog = open_learn_dialog();
            if (dialog == nullptr) {
                faults.push_back("no dialog");
                return;
            }
            auto look = [&](const char* screen) {
                // The texts and screens have just changed, so the layout must run before sizes are
                // read. The second round picks up what the first one set off.
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
                // Width and height grow separately: screens of 440 x 350 and 450 x 300 would give
                // 450 x 350. The bounds below therefore cover every screen looked at.
                largest = largest.expandedTo(dialog->size());
                for (const std::string& fault : layout_faults(dialog)) {
                    faults.push_back(std::string(screen) + ": " + fault);
                }
            };
            look("simple screen");
            // The texts are set on the labels directly, so this screen needs no MIDI input to
            // arrive.
            dialog->chan_label->setText("Detected on Channel 15");
            dialog->status_label->setText("Rule Added! Ready for next...");
            look("rule added");
            dialog->_start_combined();
            look("modifier screen");
            // This stands for the modifier a user would have played, and it has to be there before
            // the step to the next screen. 15 and 127 are the highest channel and note number in
            // MIDI when counted from zero.
            dialog->modifier_data = MidiEndpoint{"note", 15, 127};
            dialog->_proceed_to_step_2();
            look("control screen");
            dialog->close();
        });
        w.app._start_learn();
        EXPECT_LE(largest.width(), 450);
        EXPECT_LE(largest.height(), 350);
        // The equality also guards the two bounds above: a default QSize is -1 x -1, which would
        // pass both of them if no dialog had been measured.
        EXPECT_EQ(largest, QSize(450, 350));
        for (const std::string& fault : faults) {
            ADD_FAILURE() << fault;
        }
        // Ends this font case before the next one picks its fonts and builds a window. gtest calls
        // TearDown() again after the test body, so it has to bear running twice in a row.
        TearDown();
    }
}

TEST_F(LayoutTest, MainWindowHasAMinimumSizeAtWhichNothingOverlapsOrIsCut) {
    for (const Fonts& fonts : font_cases()) {
        SCOPED_TRACE(fonts.name);
        use(fonts);
        const Json rules = clone_rules(5);
        MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A", "Out B"}, "Transparent", rules));
        root->show();
        w.toggle_btn->click();  // "STOP", and the inputs button disabled
        // Asks for far less than the window can be. The resize stops at the minimum, so the size
        // read back after the events is that minimum.
        root->resize(1, 1);
        QCoreApplication::processEvents();
        const QSize smallest = root->size();
        RecordProperty(std::string("minimum_") + fonts.name,
                       std::to_string(smallest.width()) + "x" + std::to_string(smallest.height()));
        std::printf("[ %s ] minimum window size %dx%d\n", fonts.name, smallest.width(),
                    smallest.height());
        // In each direction the larger of two limits holds: the minimum set on the window and the
        // one its layout hints at.
        EXPECT_EQ(smallest, root->minimumSize().expandedTo(root->minimumSizeHint()));
        // 700 x 800 is the size the window opens with, as the next test asserts, so the user must
        // be able to shrink it both ways.
        EXPECT_LT(smallest.width(), 700);
        EXPECT_LT(smallest.height(), 800);
        for (const std::string& fault : layout_faults(root.get())) {
            ADD_FAILURE() << fault;
        }
        // The table keeps its headings and a whole row, the log two lines:
        // the window fits a 1920 x 1080 screen at double scale.
        const QRect first = w.tree->visualItemRect(w.tree->topLevelItem(0));
        // The item's rectangle is in viewport coordinates, and the headings lie outside the
        // viewport. A row that ends within its height is therefore whole below them.
        EXPECT_LE(first.bottom(), w.tree->viewport()->height()) << "first row cut";
        EXPECT_GE(w.log_text->viewport()->height(), w.log_text->height_for_lines(2) - 8);
        TearDown();
    }
}

TEST_F(LayoutTest, TheLogStartsFiveLinesTallAndTheRulesTakeWhatTheWindowGains) {
    for (const Fonts& fonts : font_cases()) {
        SCOPED_TRACE(fonts.name);
        use(fonts);
        MidiTranslatorAppProbe w = make_app(document({}, {}, "Mix Mode", Json::array({clone_rule()})));
        root->show();
        QCoreApplication::processEvents();
        // An ASSERT, because the sums below start from this size: a window that opened taller or
        // shorter would gain something other than 100 pixels at the first resize.
        ASSERT_EQ(root->size(), QSize(700, 800));
        // As before the sections shared the height: five lines with room for
        // the horizontal scroll bar, 20 pixels between the sections.
        const int five_lines = w.log_text->height_for_lines(5) + 12;
        EXPECT_EQ(w.log_text->height(), five_lines);
        const QWidget* rules_box = w.tree->parentWidget();
        const QWidget* log_box = w.log_text->parentWidget();
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A box at y 0
        // with height 500 has bottom 499; with the log at 520 the gap is 520 - 499 - 1 = 20.
        EXPECT_EQ(log_box->y() - rules_box->geometry().bottom() - 1, 20);

        const int table = w.tree->height();
        root->resize(700, 900);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.log_text->height(), five_lines);
        // The window grew from 800 to 900, and the table gets all 100 pixels while the log stays
        // as it was.
        EXPECT_EQ(w.tree->height(), table + 100);

        // The handle dragged 60 pixels up gives them to the log, which keeps
        // them when the window grows again.
        QWidget* handle = w.splitter->handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Positions are in the handle's own coordinates with y growing downwards, so taking 60
        // from the grip drags it up.
        QTest::mouseMove(handle, grip - QPoint(0, 60));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 60));
        QCoreApplication::processEvents();
        EXPECT_EQ(w.log_text->height(), five_lines + 60);
        // Of the 100 pixels gained before, 60 have gone to the log, which leaves 40. The next 100
        // make it 140 below.
        EXPECT_EQ(w.tree->height(), table + 40);
        root->resize(700, 1000);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.log_text->height(), five_lines + 60);
        EXPECT_EQ(w.tree->height(), table + 140);
        TearDown();
    }
}

TEST_F(LayoutTest, SixtyRulesScrollAndTheMappingColumnTakesTheExtraWidth) {
    Json rules = Json::array();
    for (int i = 0; i < 60; ++i) {
        // The pairs run from 0 and 1 to 59 and 60, so no two rules are alike.
        rules.push_back(clone_rule(i, i + 1));
    }
    MidiTranslatorAppProbe w = make_app(document({}, {}, "Mix Mode", rules));
    root->show();
    QCoreApplication::processEvents();
    QScrollBar* bar = w.tree->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 0);
    // The last rule can be brought into view.
    w.tree->scrollToItem(w.tree->topLevelItem(59));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QRect last = w.tree->visualItemRect(w.tree->topLevelItem(59));
    // Both ends are checked: a row scrolled out above has a negative top, and one below the view
    // ends past the viewport's height.
    EXPECT_TRUE(last.top() >= 0 && last.bottom() <= w.tree->viewport()->height())
        << last.y() << " " << last.height() << " in " << w.tree->viewport()->height();

    const int type = w.tree->columnWidth(0);
    const int mode = w.tree->columnWidth(2);
    const int mapping = w.tree->columnWidth(1);
    EXPECT_GE(mapping, 400);
    root->resize(root->width() + 300, root->height());
    QCoreApplication::processEvents();
    // The window's 300 extra pixels must land in column 1 to the pixel; the checks on columns 0
    // and 2 show that neither of them took a share or gave one up.
    EXPECT_EQ(w.tree->columnWidth(1), mapping + 300);
    EXPECT_EQ(w.tree->columnWidth(0), type);
    EXPECT_EQ(w.tree->columnWidth(2), mode);
    EXPECT_EQ(mode, 100);

    // A short list shows no scroll bar.
    TearDown();
    // The first probe was made for the window that has just been torn down, so the short list gets
    // a window and a probe of its own.
    MidiTranslatorAppProbe few = make_app(document({}, {}, "Mix Mode", Json::array({clone_rule()})));
    root->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(few.tree->verticalScrollBar()->isVisible());
}

TEST_F(LayoutTest, TypeColumnShowsConditionalWhole) {
    for (const Fonts& fonts : font_cases()) {
        SCOPED_TRACE(fonts.name);
        use(fonts);
        Json conditional = Json::parse(R"({"type":"conditional","data":{
            "modifier":{"type":"note","chan":0,"num":36},"input":{"type":"cc","chan":0,"num":20},
            "output":{"chan":0,"num":20},"chan_source":"modifier","mode":"pass"}})");
        MidiTranslatorAppProbe w = make_app(document({}, {}, "Mix Mode", Json::array({conditional})));
        root->show();
        QCoreApplication::processEvents();
        // Checked first because the width below is worked out from this very word; with another
        // text in the cell the measure would say nothing.
        ASSERT_EQ(w.tree->topLevelItem(0)->text(0), "CONDITIONAL");
        // Qt's styles pad an item's text on both sides by the focus frame margin plus one pixel.
        // With a metric of 2 the column needs the width of the word plus 6.
        const int margin =
            w.tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w.tree) + 1;
        const int needed = w.tree->fontMetrics().horizontalAdvance("CONDITIONAL") + 2 * margin;
        EXPECT_GE(w.tree->columnWidth(0), needed);
        // A floor that holds for narrow fonts too, where the word itself might need less.
        EXPECT_GE(w.tree->columnWidth(0), 80);
        TearDown();
    }
}

// The tooltip a cell shows when the pointer rests on it, or empty.
QString tooltip_at(QAbstractItemView* view, const QPoint& pos) {
    // A tooltip left from an earlier call would be taken for this cell's answer. Hiding need not
    // take effect at once, so the helper waits up to two seconds for it.
    QToolTip::hideText();
    (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
    // This is the event Qt sends when the pointer rests, so neither a real pointer nor the hover
    // delay is needed. `pos` is in viewport coordinates, like the item rectangles the callers
    // start from.
    QHelpEvent event(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(view->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(LayoutTest, CutMappingsAndPortNamesShowWholeInTheirTooltips) {
    Json targets = Json::array();
    // Forty targets make a mapping text much wider than its column. The channel wraps at 16 and
    // the numbers end at 119: the last target, i = 39, is channel 7, number 119.
    for (int i = 0; i < 40; ++i) {
        targets.push_back(Json{{"chan", i % 16}, {"num", 80 + i}});  // all in range
    }
    Json long_rule = clone_rule(8);  // a second clone of CC 7 would be marked as never acting
    long_rule["data"]["outputs"] = targets;
    MidiTranslatorAppProbe w =
        make_app(document({}, {}, "Mix Mode", Json::array({clone_rule(), long_rule})));
    root->show();
    QCoreApplication::processEvents();
    const QString full = w.tree->topLevelItem(1)->text(1);
    // The row's rectangle gives the height in the view, the column's viewport position gives where
    // column 1 begins. The 20 and 10 pixels step from that corner into the cell.
    const QPoint long_cell = w.tree->visualItemRect(w.tree->topLevelItem(1)).topLeft() +
                             QPoint(w.tree->columnViewportPosition(1) + 20, 10);
    EXPECT_EQ(tooltip_at(w.tree, long_cell), full);
    const QPoint short_cell = w.tree->visualItemRect(w.tree->topLevelItem(0)).topLeft() +
                              QPoint(w.tree->columnViewportPosition(1) + 20, 10);
    // A mapping that fits its column gets no tooltip, so the one above came from the text being
    // cut.
    EXPECT_EQ(tooltip_at(w.tree, short_cell), QString());
    QToolTip::hideText();
    TearDown();

    // A port name of 120 characters in the popup.
    const std::string long_name = "USB MIDI Interface " + std::string(95, 'x') + " Port1";
    // 19 characters before the run of x, 95 in it and 6 after it make 120.
    ASSERT_EQ(long_name.size(), 120u);
    // The backend is replaced before make_app() so that the new window finds the long name among
    // its ports. The document names the same port as selected, which is why its box must come up
    // checked.
    backend = std::make_shared<TestBackend>(std::vector<std::string>{"In A", long_name},
                                            std::vector<std::string>{"Out A"});
    MidiTranslatorAppProbe p = make_app(document({long_name}, {"Out A"}));
    root->show();
    p.input_btn->click();
    MultiSelectPopup* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    QCoreApplication::processEvents();
    QCheckBox* check = popup->check_button(long_name);
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    auto* area = popup->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // Measured against the viewport, not the scrolled widget: that widget could grow with a long
    // name and hide that the box runs past the visible edge.
    EXPECT_LE(check->width(), area->viewport()->width())
        << "the name runs out of the popup; list " << area->widget()->width() << " min "
        << area->widget()->minimumSizeHint().width() << " check min "
        << check->minimumSizeHint().width() << " policy " << check->sizePolicy().horizontalPolicy();
    EXPECT_LE(popup->width(), 350);
    EXPECT_EQ(check->toolTip().toStdString(), long_name);
    EXPECT_EQ(popup->check_button("In A")->toolTip(), QString());
    // DONE still takes the port under its whole name.
    popup->done_button()->click();
    EXPECT_EQ(p.selected_inputs, (std::vector<std::string>{long_name}));
}

// Pixels of the arrow colour inside a spin box button.
int arrow_pixels(WholeNumberBox* box, QStyle::SubControl button) {
    // The option is filled in by hand because a spin box keeps its own initStyleOption()
    // protected. The fields set here are those the style needs to place the two buttons.
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = box->buttonSymbols();
    option.frame = true;
    // The button's rectangle is in the box's coordinates, and the picture grabbed below starts at
    // the same corner, so x and y serve for both.
    const QRect rect = box->style()->subControlRect(QStyle::CC_SpinBox, &option, button, box);
    const QImage image = box->grab().toImage();
    const QColor arrow(style::TEXT_HIGH);
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // Only exact matches count, so edge pixels blended with the background are left out
            // and the result is lower than the arrow's full area. valid() skips positions outside
            // the picture.
            if (image.valid(x, y) && QColor(image.pixel(x, y)) == arrow) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(LayoutTest, SpinBoxesShowBothArrows) {
    MidiTranslatorAppProbe w = make_app(document({}, {}, "Mix Mode", Json::array({clone_rule(7, 70)})));
    root->show();
    // _edit_output() takes no rule, so the row to edit is chosen by selecting it first.
    w.tree->topLevelItem(0)->setSelected(true);
    w.app._edit_output();
    RuleEditDialog* dialog = nullptr;
    // Unlike the learn dialog, this one is looked for after the call that opens it, without a
    // timer: _edit_output() has to return while its dialog is still open.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<RuleEditDialog*>(widget); found && found->isVisible()) {
            dialog = found;
        }
    }
    ASSERT_NE(dialog, nullptr);
    QCoreApplication::processEvents();
    for (WholeNumberBox* box : {output_num_box(dialog), output_chan_box(dialog)}) {
        // A button drawn without its arrow would have next to no pixels in this colour. Up and
        // down are counted apart, so one arrow can't make up for the other.
        EXPECT_GT(arrow_pixels(box, QStyle::SC_SpinBoxUp), 4);
        EXPECT_GT(arrow_pixels(box, QStyle::SC_SpinBoxDown), 4);
        EXPECT_EQ(box->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
    }
    dialog->close();
}

}  // namespace
}  // namespace ondrel::test
