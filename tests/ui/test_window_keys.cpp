// SPDX-License-Identifier: GPL-3.0-or-later
// The window by keyboard and wheel: the menu shortcuts, Enter and F2 on a
// rule, Enter and Escape in the port popup, the edit dialog, the About box
// and the learn dialog, the wheel over ENGINE MODE, and a focus mark that
// shows on every control that takes the focus.
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"
#include "ui/learn_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <deque>
#include <functional>

namespace ondrel::test {
namespace {

// Drives a visible, active main window with synthetic key, mouse and wheel events and checks the
// resulting dialogs, config, log and engine state. Calls that open a modal dialog or the learn
// dialog return only when it has closed, so those tests queue a zero-delay timer beforehand; its
// callback runs inside the dialog's event loop, acts there and stores what it saw for checks made
// afterwards. Tests that build a window per case end the case with TearDown(), which destroys the
// window and its settings but leaves counters and scripted answers to the test.
class KeysTest : public WindowTest {
  protected:
    // Counts calls of the quit service. Nothing really exits, so a test can still examine the
    // window after Ctrl+Q. TearDown() does not reset it.
    int quits = 0;

    // Differs from make_app() in replacing the quit service before the window is built and in
    // showing and activating it. A second window in the same test needs TearDown() first:
    // assigning root destroys the old main window while the old app object still refers to it.
    MidiTranslatorAppProbe make_shown_app(const Json& document) {
        write_config(document);
        root = std::make_unique<QMainWindow>();
        AppServices s = services();
        s.quit = [this] { ++quits; };
        app = std::make_unique<MidiTranslatorApp>(root.get(), s);
        root->show();
        activate(root.get());
        return probe();
    }

    // Focus and window shortcuts work only in the active window. Activation can arrive late, so
    // this waits for it; a timeout is recorded as a failure but does not end the test.
    static void activate(QWidget* window) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // Hidden dialogs are passed over, because a closed one can stay among the top-level widgets
    // until it is deleted. Null therefore means that no edit dialog is open, and several tests
    // compare against it.
    RuleEditDialog* edit_dialog() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<RuleEditDialog*>(widget); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // The target numbers 70, 80 and 90 differ, so the number seen in a dialog or in the config
    // tells which rule was taken.
    Json three_rules() { return document({"In A"}, {"Out A"}, "Mix Mode",
                                         Json::array({clone_rule(7, 70), clone_rule(8, 80),
                                                      clone_rule(9, 90)})); }
};

TEST_F(KeysTest, MenuShortcutsRunTheirCommands) {
    struct Case {
        const char* name;
        QKeyCombination keys;
        // A function rather than a value, as the counter has to be read before and after the key
        // press.
        std::function<int()> count;
    };
    const Case cases[] = {
        {"Ctrl+O loads a preset", Qt::CTRL | Qt::Key_O,
         [this] { return open_dialogs; }},
        // Without a current preset, Save Preset asks for a path too.
        {"Ctrl+S saves the preset", Qt::CTRL | Qt::Key_S,
         [this] { return save_dialogs; }},
        {"Ctrl+Shift+S saves the preset as", Qt::CTRL | Qt::SHIFT | Qt::Key_S,
         [this] { return save_dialogs; }},
        {"Ctrl+Q exits", Qt::CTRL | Qt::Key_Q, [this] { return quits; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTranslatorAppProbe w = make_shown_app(three_rules());
        // From wherever the focus is in the window: here the rules table.
        w.tree->setFocus();
        const int before = c.count();
        // Sent to the table and not to the window, so the shortcut must work while a child has the
        // focus. With no scripted answers left, the file dialogs return an empty path, as if
        // cancelled, and only their counters move.
        QTest::keyClick(w.tree, c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_EQ(c.count(), before + 1);
        // A plain key of the same letter does nothing.
        QTest::keyClick(w.tree, c.keys.key());
        EXPECT_EQ(c.count(), before + 1);
        TearDown();
        quits = open_dialogs = save_dialogs = 0;
    }
}

TEST_F(KeysTest, EnterAndF2OnARowEditTheTopmostSelectedRule) {
    // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter, so both are
    // tried.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        MidiTranslatorAppProbe w = make_shown_app(three_rules());
        w.tree->setFocus();
        QTest::keyClick(w.tree, key);
        EXPECT_EQ(edit_dialog(), nullptr) << "no row selected: nothing to edit";
        // The lower row is selected first, so a window that took the rule selected first would
        // show 90 instead of the 80 expected below.
        w.tree->topLevelItem(2)->setSelected(true);
        w.tree->topLevelItem(1)->setSelected(true);
        QTest::keyClick(w.tree, key);
        RuleEditDialog* dialog = edit_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(output_num_box(dialog)->number(), 80);  // the second rule's target
        // Closed by hand, because close_app() closes only port popups before it destroys the
        // window.
        dialog->close();
        TearDown();
    }
}

TEST_F(KeysTest, EditDialogEnterSavesAndEscapeDiscards) {
    struct Case {
        const char* name;
        Qt::Key key;
        const char* typed;
        // The edited rule starts at 80. Typing 81 and Enter gives 81; typing 83 and Escape leaves
        // 80; "8x" is no number, so Enter must neither save it nor close the dialog.
        int expected_num;   // the rule's first target number afterwards
        bool stays_open;
    };
    const Case cases[] = {
        {"Enter saves", Qt::Key_Return, "81", 81, false},
        {"keypad Enter saves", Qt::Key_Enter, "82", 82, false},
        {"Enter with no number keeps the dialog open", Qt::Key_Return, "8x", 80, true},
        {"Escape discards", Qt::Key_Escape, "83", 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTranslatorAppProbe w = make_shown_app(three_rules());
        w.tree->topLevelItem(1)->setSelected(true);
        w.app._edit_output();
        RuleEditDialog* dialog = edit_dialog();
        ASSERT_NE(dialog, nullptr);
        activate(dialog);
        auto* edit = output_num_box(dialog)->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        output_num_box(dialog)->setFocus();
        // With the old text selected, typing replaces it; otherwise the new digits would be added
        // to the 80 already there.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        QTest::keyClick(edit, c.key);
        QCoreApplication::processEvents();
        EXPECT_EQ(edit_dialog() != nullptr, c.stays_open);
        EXPECT_EQ(w.config["rules"][1]["data"]["outputs"][0]["num"], c.expected_num);
        // Only the "8x" case still has its dialog here. It must go before the next case, where
        // edit_dialog() would take any visible one.
        if (RuleEditDialog* open = edit_dialog()) {
            open->close();
        }
        TearDown();
    }
}

// The drop-down list open in a dialog, the key sent where the keyboard is:
// to the list.
QWidget* open_list(QComboBox* combo) {
    // Returns null when no popup came up, which callers check before sending keys.
    combo->setFocus();
    combo->showPopup();
    QWidget* list = QApplication::activePopupWidget();
    if (list == nullptr) {
        return nullptr;
    }
    // The popup is a frame around the item view. Qt gives keyboard input to the popup's focus
    // widget if it has one and otherwise to the popup itself; the same choice here makes the
    // synthetic key take the real path.
    return list->focusWidget() != nullptr ? list->focusWidget() : list;
}

// A key pressed while a drop-down list is open is the list's: Escape closes
// the list, Enter picks the item; the dialog stays open with its edits and
// nothing is saved until Enter is pressed with no list open.
TEST_F(KeysTest, EnterAndEscapeWithADropDownListOpenGoToTheList) {
    MidiTranslatorAppProbe w = make_shown_app(three_rules());
    // A copy, so later saves to the config can be told from the state at the start.
    const Json before = w.config["rules"];
    w.tree->topLevelItem(1)->setSelected(true);
    w.app._edit_output();
    RuleEditDialog* dialog = edit_dialog();
    ASSERT_NE(dialog, nullptr);
    activate(dialog);
    QComboBox* combo = dialog->behavior_combo;
    // Picking a different item needs at least two entries.
    ASSERT_GT(combo->count(), 1);
    const int first = combo->currentIndex();

    QWidget* list = open_list(combo);
    ASSERT_NE(list, nullptr);
    QTest::keyClick(list, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list stayed open";
    // Comparing with the same pointer also rules out that the dialog was closed and another one
    // opened in its place.
    ASSERT_EQ(edit_dialog(), dialog) << "Escape closed the dialog";
    EXPECT_EQ(combo->currentIndex(), first);

    list = open_list(combo);
    ASSERT_NE(list, nullptr);
    // Moves to a neighbour that exists: with three entries and the last one current, 2 + 1 < 3 is
    // false, so the key is Up and entry 1 gets picked.
    QTest::keyClick(list, first + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list stayed open";
    ASSERT_EQ(edit_dialog(), dialog) << "Enter saved and closed the dialog";
    EXPECT_NE(combo->currentIndex(), first) << "Enter did not pick the item";
    EXPECT_EQ(w.config["rules"], before) << "saved while the list was open";

    // With no list open, Enter saves what was picked.
    const QString picked = combo->currentText();
    // The list had the keyboard until now, so the dialog is made active again before Enter goes to
    // the closed combo box.
    activate(dialog);
    QTest::keyClick(combo, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit_dialog(), nullptr);
    EXPECT_NE(w.config["rules"], before) << "nothing saved for " << picked.toStdString();
}

TEST_F(KeysTest, EscapeWithADropDownListOpenInTheLearnDialogClosesOnlyTheList) {
    MidiTranslatorAppProbe w = make_shown_app(document({"In A"}, {"Out A"}));
    bool list_opened = false;
    bool list_closed = false;
    bool dialog_stayed = false;
    // Both indexes start at -1, so the final comparison fails if the callback never reached the
    // dialog or its list.
    int picked = -1;
    int first = -1;
    // Queued before _start_learn(), which blocks until the dialog closes. The callback only
    // records results: a fatal check in it would leave the callback alone, with the dialog still
    // open and the test stuck.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
                activate(dialog);
                first = dialog->mode_combo->currentIndex();
                QWidget* list = open_list(dialog->mode_combo);
                list_opened = list != nullptr;
                if (list_opened) {
                    QTest::keyClick(list, Qt::Key_Escape);
                    QCoreApplication::processEvents();
                    list_closed = QApplication::activePopupWidget() == nullptr;
                    // Read before the second list is opened, so it shows the effect of Escape
                    // alone.
                    dialog_stayed = !dialog->closed();
                    list = open_list(dialog->mode_combo);
                    if (list != nullptr) {
                        // Down without a look at the count: the mode selected at the start must
                        // have another one below it.
                        QTest::keyClick(list, Qt::Key_Down);
                        QTest::keyClick(list, Qt::Key_Return);
                        QCoreApplication::processEvents();
                    }
                    picked = dialog->mode_combo->currentIndex();
                }
                // Needed on every path where the dialog is still open, or _start_learn() would not
                // return.
                if (!dialog->closed()) {
                    dialog->close();
                }
                // Stops here because the widget list is a snapshot, and closing the dialog may
                // have made entries in it invalid.
                return;
            }
        }
    });
    w.app._start_learn();
    EXPECT_TRUE(list_opened);
    EXPECT_TRUE(list_closed);
    EXPECT_TRUE(dialog_stayed) << "Escape closed the learn dialog over its open list";
    EXPECT_NE(picked, first) << "Enter did not pick the item";
}

TEST_F(KeysTest, PortPopupEnterIsDoneAndEscapeCloses) {
    for (const bool enter : {true, false}) {
        SCOPED_TRACE(enter ? "Enter" : "Escape");
        // Starts with no input chosen, so after Escape an empty selection proves that the tick on
        // "In B" was dropped.
        MidiTranslatorAppProbe w = make_shown_app(document({}, {"Out A"}));
        w.input_btn->click();
        MultiSelectPopup* popup = open_popup();
        ASSERT_NE(popup, nullptr);
        activate(popup);
        popup->check_button("In B")->setChecked(true);
        popup->check_button("In B")->setFocus();
        // The key goes to the focused check button, so the popup has to react although one of its
        // children has the keyboard.
        QTest::keyClick(popup->check_button("In B"), enter ? Qt::Key_Return : Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(open_popup(), nullptr);
        if (enter) {
            EXPECT_EQ(w.selected_inputs, (std::vector<std::string>{"In B"}));
            EXPECT_EQ(log_lines().back(), "Inputs selected: 1");
        } else {
            EXPECT_TRUE(w.selected_inputs.empty());
            EXPECT_EQ(w.log_text->line_count(), 0u);
        }
        TearDown();
    }
}

TEST_F(KeysTest, AboutBoxClosesOnEnterAndOnEscape) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        write_config(document({}, {}));
        root = std::make_unique<QMainWindow>();
        AppServices s = services();
        s.information = nullptr;  // the real box
        app = std::make_unique<MidiTranslatorApp>(root.get(), s);
        root->show();
        QString shown;
        bool sent = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            // The text is taken before the key, as the box may be gone afterwards.
            shown = box->text();
            QTest::keyClick(box, key);
            sent = true;
        });
        // A box that ignored the key would keep exec() running: close it
        // after a while so the test fails instead of hanging.
        QTimer::singleShot(3000, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        QElapsedTimer timer;
        timer.start();
        app->_show_about();
        EXPECT_TRUE(sent);
        // The guard closes the box at 3000 ms at the earliest, so staying below 2500 ms proves
        // that the key did it.
        EXPECT_LT(timer.elapsed(), 2500);
        EXPECT_TRUE(shown.startsWith("Ondrel\nVersion 1.7.0\n")) << shown.toStdString();
        TearDown();
    }
}

TEST_F(KeysTest, EscapeInTheLearnDialogIsDone) {
    MidiTranslatorAppProbe w = make_shown_app(document({"In A"}, {"Out A"}));
    bool armed_before = false;
    bool closed_by_escape = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
                activate(dialog);
                // Read while the dialog is open; together with the check after _start_learn() it
                // shows that learning was on and that Escape ended it.
                armed_before = w.processor->learning();
                QTest::keyClick(dialog, Qt::Key_Escape);
                // Stored before the fallback close below, so that close can't make the test pass.
                closed_by_escape = dialog->closed();
                if (!closed_by_escape) {
                    dialog->close();
                }
                return;
            }
        }
    });
    w.app._start_learn();
    EXPECT_TRUE(armed_before);
    EXPECT_TRUE(closed_by_escape);
    EXPECT_FALSE(w.processor->learning());
    EXPECT_TRUE(w.processor->is_running()) << "closing the dialog leaves the engine running";
}

// Learning starts a stopped engine: the caption says so at once, and once
// the dialog has closed the engine translates in the engine mode shown;
// the next press of the button stops it.
TEST_F(KeysTest, AnEngineThatLearningStartedShowsStopAndRunsInTheModeShown) {
    MidiTranslatorAppProbe w = make_shown_app(document({"In A"}, {"Out A"}, "Mix Mode"));
    ASSERT_FALSE(w.processor->is_running());
    QString caption_while_learning;
    bool found = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
                found = true;
                // Must be read inside the callback: the caption is STOP after the dialog too, so a
                // later look would not show that it changed at once.
                caption_while_learning = w.toggle_btn->text();
                dialog->close();
                return;
            }
        }
    });
    w.app._start_learn();
    ASSERT_TRUE(found);
    EXPECT_EQ(caption_while_learning, QStringLiteral("STOP"));
    ASSERT_TRUE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), QStringLiteral("STOP"));
    // The input choice is locked while the engine runs, and that has to hold for a start through
    // learning as well as through the button.
    EXPECT_FALSE(w.input_btn->isEnabled());
    // The two flags tell the modes apart: Transparent sets full_passthrough, as the wheel test
    // shows, while Mix Mode must have passthrough without it.
    EXPECT_TRUE(w.processor->passthrough()) << "Mix Mode passes what no rule takes";
    EXPECT_FALSE(w.processor->full_passthrough());

    w.toggle_btn->click();
    EXPECT_FALSE(w.processor->is_running());
    EXPECT_EQ(w.toggle_btn->text(), QStringLiteral("GO!"));
    EXPECT_EQ(log_lines().back(), "Stopped.");
}

// Leaving while translating asks first, once; stopped, it does not ask.
TEST_F(KeysTest, LeavingWhileTranslatingAsksOnce) {
    struct Case {
        const char* name;
        bool running;
        bool close_button;  // else Ctrl+Q
        std::deque<bool> answers;
        // The number of questions matters by itself: the scripted confirm says yes when no answer
        // is left, so an unwanted question in a stopped case would still let the window leave.
        std::size_t asked;
        bool leaves;
    };
    const Case cases[] = {
        {"stopped, Ctrl+Q", false, false, {}, 0, true},
        {"stopped, close button", false, true, {}, 0, true},
        {"translating, Ctrl+Q, yes", true, false, {true}, 1, true},
        {"translating, Ctrl+Q, no", true, false, {false}, 1, false},
        {"translating, close button, yes", true, true, {true}, 1, true},
        {"translating, close button, no", true, true, {false}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTranslatorAppProbe w = make_shown_app(document({"In A"}, {"Out A"}));
        if (c.running) {
            w.toggle_btn->click();
            ASSERT_TRUE(w.processor->is_running());
        }
        confirm_answers = c.answers;
        questions.clear();
        quits = 0;
        bool left = false;
        // The two ways out show differently: the close button hides the main window, while Ctrl+Q
        // calls the quit service, which here only counts and leaves the window visible.
        if (c.close_button) {
            root->close();
            left = !root->isVisible();
        } else {
            QTest::keyClick(root.get(), Qt::Key_Q, Qt::ControlModifier);
            left = quits == 1;
        }
        EXPECT_EQ(questions.size(), c.asked);
        for (const Shown& asked : questions) {
            EXPECT_EQ(asked.text, QStringLiteral("Stop translation and quit?"));
        }
        EXPECT_EQ(left, c.leaves);
        // Even after a yes the engine is still running at this point; agreeing only lets the
        // window go, and the app object is destroyed later, in TearDown().
        EXPECT_EQ(w.processor->is_running(), c.running);
        TearDown();
    }
    // Once agreed, the close that follows the exit does not ask again.
    MidiTranslatorAppProbe w = make_shown_app(document({"In A"}, {"Out A"}));
    // The last case used up its single "no", so the queue is empty and the question is answered
    // with yes. One question after both Ctrl+Q and close() means the second step relied on the
    // first answer.
    w.toggle_btn->click();
    questions.clear();
    QTest::keyClick(root.get(), Qt::Key_Q, Qt::ControlModifier);
    root->close();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(root->isVisible());
}

// The question itself: Enter quits, Escape stays.
TEST_F(KeysTest, TheQuitQuestionTakesEnterForYesAndEscapeForNo) {
    for (const bool enter : {true, false}) {
        SCOPED_TRACE(enter ? "Enter" : "Escape");
        write_config(document({"In A"}, {"Out A"}));
        root = std::make_unique<QMainWindow>();
        AppServices s = services();
        // With no confirm service the window asks through its own message box, whose default and
        // escape buttons are what is tested.
        s.confirm = nullptr;  // the real question box
        s.quit = [this] { ++quits; };
        app = std::make_unique<MidiTranslatorApp>(root.get(), s);
        root->show();
        activate(root.get());
        probe().toggle_btn->click();
        ASSERT_TRUE(probe().processor->is_running());
        quits = 0;
        QString asked;
        // The key click below does not return while the question is open, so the answer has to
        // come from this callback.
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    asked = box->text();
                    QTest::keyClick(box, enter ? Qt::Key_Return : Qt::Key_Escape);
                    return;
                }
            }
        });
        QTest::keyClick(root.get(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(asked, QStringLiteral("Stop translation and quit?"));
        // The counter was set to 0 for this round, so Enter must give exactly one quit and Escape
        // none.
        EXPECT_EQ(quits, enter ? 1 : 0);
        TearDown();
    }
}

TEST_F(KeysTest, WheelOverEngineModeActsOnlyWithFocus) {
    MidiTranslatorAppProbe w = make_shown_app(document({"In A"}, {"Out A"}, "Transparent"));
    w.toggle_btn->click();
    ASSERT_TRUE(w.processor->is_running());
    const std::size_t lines = w.log_text->line_count();
    // Taken after the start, so that any later difference in the file comes from the wheel.
    const Json saved = saved_config();
    auto wheel = [&](int notches) {
        const QPoint centre = w.mode_combo->rect().center();
        // One notch is 120 units of angle delta. A positive value turns the wheel away from the
        // user, which moves a combo box towards its previous entry.
        QWheelEvent event(centre, w.mode_combo->mapToGlobal(centre), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w.mode_combo, &event);
    };

    // Puts the focus on another control, so the box is certain not to have it when the first
    // notches arrive.
    w.learn_btn->setFocus();
    ASSERT_FALSE(w.mode_combo->hasFocus());
    wheel(1);
    wheel(1);
    EXPECT_EQ(w.mode_combo->currentText(), "Transparent");
    // A mode change would touch the box, the window's own variable, the engine, the log and the
    // saved file; each is checked, since any of them could change alone.
    EXPECT_EQ(w.trans_mode_var, "Transparent");
    EXPECT_TRUE(w.processor->full_passthrough());
    EXPECT_EQ(w.log_text->line_count(), lines);
    EXPECT_EQ(saved_config(), saved);

    // A click gives the box the focus; then the wheel picks, as a pick does.
    QTest::mouseClick(w.mode_combo, Qt::LeftButton);
    // The click also opens the drop-down list. It is closed so that the next notch goes to the box
    // itself.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    ASSERT_TRUE(w.mode_combo->hasFocus());
    // "Rules Only" stands just above "Transparent" in the list, so one notch up reaches it.
    wheel(1);
    EXPECT_EQ(w.mode_combo->currentText(), "Rules Only");
    EXPECT_FALSE(w.processor->full_passthrough());
    EXPECT_EQ(log_lines().back(), "Switched to 'Rules Only' mode.");
    EXPECT_EQ(saved_config()["translation_mode"], "Rules Only");
}

// The look of a control with and without the keyboard focus must differ.
TEST_F(KeysTest, EveryFocusableControlShowsAFocusMark) {
    MidiTranslatorAppProbe w = make_shown_app(three_rules());
    w.tree->topLevelItem(0)->setSelected(true);
    w.app._edit_output();
    RuleEditDialog* dialog = edit_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    QCoreApplication::processEvents();
    // The edit dialog was the last window opened; a control in the main window can take the focus
    // only once that window is active again.
    activate(root.get());

    struct Control {
        const char* name;
        QWidget* widget;
    };
    const Control controls[] = {
        {"inputs button", w.input_btn}, {"LEARN NEW RULE", w.learn_btn},
        {"engine mode", w.mode_combo},  {"GO!", w.toggle_btn},
        {"rules table", w.tree},        {"activity log", w.log_text},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.widget->focusPolicy() & Qt::ClickFocus, 0);
        // The baseline picture must be free of any focus left from before, or both pictures would
        // show the mark and be equal.
        c.widget->clearFocus();
        QCoreApplication::processEvents();
        const QImage without = c.widget->grab().toImage();
        // Focus is given with the reason of a Tab press, the case in which a keyboard user depends
        // on the mark.
        c.widget->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(c.widget->hasFocus());
        const QImage with = c.widget->grab().toImage();
        // Whole pictures are compared, so any visible difference counts; the test does not lay
        // down what the mark looks like.
        EXPECT_NE(without, with);
        c.widget->clearFocus();
    }

    // The popup's check buttons and the edit dialog's controls.
    w.output_btn->click();
    MultiSelectPopup* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    activate(popup);
    QCheckBox* check = popup->check_button("Out B");
    QPushButton* done = popup->done_button();
    // The casts give the list one element type, as the two pointers differ. Both controls lose the
    // focus before each baseline, since the previous round left it on one of them.
    for (QWidget* widget : {static_cast<QWidget*>(check), static_cast<QWidget*>(done)}) {
        done->clearFocus();
        check->clearFocus();
        const QImage without = widget->grab().toImage();
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(widget->hasFocus());
        EXPECT_NE(without, widget->grab().toImage()) << widget->metaObject()->className();
    }
    popup->close();
}

}  // namespace
}  // namespace ondrel::test
