// SPDX-License-Identifier: GPL-3.0-or-later
// Port selection: the popups, DONE and the close button, the counts on the
// buttons, what is saved and logged, and a MIDI layer that cannot list.
#include "test_window_fixture.h"

#include "ui/style.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QToolTip>

namespace ondrel::test {
namespace {

using PortsTest = WindowTest;

// Drives the port popups through a window built by the fixture and checks what follows in the
// window's selection lists, the saved document, the button captions and the log. The small helpers
// turn a Side into the matching button, list, document key and port names, so that one test body
// covers inputs and outputs. A typical pass builds a window with make_app, opens a popup by its
// button, clicks check boxes, ends with DONE or close, and compares. The later tests take ports
// away from the backend while translation runs and wait with pump_until until the window shows it.
struct Side {
    const char* name;
    bool inputs;
};
// SIDES[0] must stay the input side: DoneWithoutChangeStillSavesAndLogs takes it by index and then
// reads "input_ports".
const Side SIDES[] = {{"inputs", true}, {"outputs", false}};

// QPushButton::click does nothing on a disabled button, and the input button is off while
// translating, so the tests that use this helper leave translation stopped.
void open_side(const MidiTranslatorAppProbe& w, const Side& side) {
    (side.inputs ? w.input_btn : w.output_btn)->click();
}
// Returns a reference, so a call after DONE reads the new value. A test that needs the old one has
// to copy it first, as CloseButtonChangesNothing does: its plain "auto" drops the reference.
const std::vector<std::string>& selection(const MidiTranslatorAppProbe& w, const Side& side) {
    return side.inputs ? w.selected_inputs : w.selected_outputs;
}
// The same key is looked up in the window's document and in the saved file, so one name serves the
// checks of memory and of disk.
const char* key(const Side& side) {
    return side.inputs ? "input_ports" : "output_ports";
}
// Names and order must match the ports of the fixture's backend, because tests compare these by
// index with the rows of the popup.
std::vector<std::string> listed(const Side& side) {
    return side.inputs ? std::vector<std::string>{"In A", "In B", "In C"}
                       : std::vector<std::string>{"Out A", "Out B", "Out C"};
}

// Only the middle port is selected, so the expected boxes are off, on, off. A popup that checked
// none, all or just the first port would fail.
TEST_F(PortsTest, PopupListsPortsAndChecksTheSelection) {
    for (const Side& side : SIDES) {
        SCOPED_TRACE(side.name);
        const auto names = listed(side);
        // The other side's selection is left empty, so a popup that read the wrong list would show
        // no box checked.
        MidiTranslatorAppProbe w =
            make_app(side.inputs ? document({names[1]}, {}) : document({}, {names[1]}));
        open_side(w, side);
        MultiSelectPopup* popup = open_popup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->windowTitle(), side.inputs ? "Select MIDI Inputs" : "Select MIDI Outputs");
        EXPECT_EQ(popup->header_label()->text(),
                  side.inputs ? "MIDI INPUT DEVICES" : "MIDI OUTPUT DEVICES");
        EXPECT_EQ(popup->done_button()->text(), "DONE");
        EXPECT_EQ(popup->size(), QSize(350, 500));
        // Application modality makes Qt block user input to the program's other windows while the
        // popup is up.
        EXPECT_EQ(popup->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(popup->parentWidget(), root.get());
        // Fatal, because the loop below indexes three rows and must not run past a shorter list.
        ASSERT_EQ(popup->vars().size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(popup->vars()[i].first, names[i]);
            EXPECT_EQ(popup->vars()[i].second->text().toStdString(), names[i]);
            EXPECT_EQ(popup->vars()[i].second->isChecked(), i == 1);
        }
        // Called by hand so that the next pass can build a fresh window. GoogleTest calls TearDown
        // once more after the test body, so it has to bear being called twice in a row.
        TearDown();
    }
}

// Follows one choice to each place it must reach: the list in the window, the document in memory,
// the file, the caption and the log.
TEST_F(PortsTest, DoneStoresCheckedNamesInListedOrder) {
    for (const Side& side : SIDES) {
        SCOPED_TRACE(side.name);
        const auto names = listed(side);
        MidiTranslatorAppProbe w = make_app(document({}, {}));
        open_side(w, side);
        MultiSelectPopup* popup = open_popup();
        ASSERT_NE(popup, nullptr);
        // Checked C first, then A: the list order decides.
        popup->check_button(names[2])->click();
        popup->check_button(names[0])->click();
        popup->done_button()->click();
        const std::vector<std::string> expected = {names[0], names[2]};
        EXPECT_EQ(selection(w, side), expected);
        EXPECT_EQ(w.config[key(side)], Json(expected));
        EXPECT_EQ(saved_config()[key(side)], Json(expected));
        EXPECT_EQ((side.inputs ? w.input_btn : w.output_btn)->text(),
                  side.inputs ? "2 input(s) selected" : "2 output(s) selected");
        EXPECT_EQ(log_lines(), std::vector<std::string>{side.inputs ? "Inputs selected: 2"
                                                                    : "Outputs selected: 2"});
        // The popup may outlive the click until events have been handled, so its end is waited for
        // rather than checked at once.
        EXPECT_TRUE(pump_until([&] { return open_popup() == nullptr; }));
        TearDown();
    }
}

// Both sides start with one port, and only the side under test is cleared. The file must then hold
// an empty array; a null value or the old list would not compare equal.
TEST_F(PortsTest, DoneWithNothingCheckedStoresAnEmptySelection) {
    for (const Side& side : SIDES) {
        SCOPED_TRACE(side.name);
        const auto names = listed(side);
        MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
        open_side(w, side);
        MultiSelectPopup* popup = open_popup();
        ASSERT_NE(popup, nullptr);
        popup->check_button(names[0])->click();  // unchecks the selected port
        popup->done_button()->click();
        EXPECT_TRUE(selection(w, side).empty());
        EXPECT_EQ(saved_config()[key(side)], Json::array());
        EXPECT_EQ((side.inputs ? w.input_btn : w.output_btn)->text(),
                  side.inputs ? "0 input(s) selected" : "0 output(s) selected");
        EXPECT_EQ(log_lines(), std::vector<std::string>{side.inputs ? "Inputs selected: 0"
                                                                    : "Outputs selected: 0"});
        TearDown();
    }
}

TEST_F(PortsTest, DoneWithoutChangeStillSavesAndLogs) {
    MidiTranslatorAppProbe w = make_app(document({"In B"}, {}));
    // With the file removed, the content read after DONE can only have been written by DONE
    // itself.
    std::filesystem::remove(config_path());
    open_side(w, SIDES[0]);
    open_popup()->done_button()->click();
    EXPECT_EQ(saved_config()["input_ports"], Json::array({"In B"}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Inputs selected: 1"});
}

// The clicks before closing turn the first port off and the third on. If the popup applied clicks
// as they came, the selection would now be "In C" instead of "In A", although the count on the
// button would still be 1.
TEST_F(PortsTest, CloseButtonChangesNothing) {
    for (const Side& side : SIDES) {
        SCOPED_TRACE(side.name);
        const auto names = listed(side);
        MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
        // Raw text is kept rather than parsed JSON, so a rewrite that only changed the key order
        // or the layout would be noticed too.
        const std::string before = TempDir::read_file(config_path());
        const auto selected_before = selection(w, side);
        open_side(w, side);
        MultiSelectPopup* popup = open_popup();
        ASSERT_NE(popup, nullptr);
        popup->check_button(names[0])->click();
        popup->check_button(names[2])->click();
        popup->close();
        // The comparisons wait until the popup is gone, so that whatever it does while closing has
        // happened by then.
        ASSERT_TRUE(pump_until([&] { return open_popup() == nullptr; }));
        EXPECT_EQ(selection(w, side), selected_before);
        EXPECT_EQ(TempDir::read_file(config_path()), before);
        EXPECT_EQ(w.log_text->line_count(), 0u);
        EXPECT_EQ((side.inputs ? w.input_btn : w.output_btn)->text(),
                  side.inputs ? "1 input(s) selected" : "1 output(s) selected");
        TearDown();
    }
}

// The document names "Out Gone" before "Out B", but DONE stores "Out B" first: the result follows
// the rows of the popup, where the three listed ports take 0 to 2 and the absent one takes 3.
TEST_F(PortsTest, AbsentSelectedPortStaysSelectedUntilUnchecked) {
    MidiTranslatorAppProbe w = make_app(document({}, {"Out Gone", "Out B"}));
    // Not listed right now: shown after the listed ports, marked absent, checked.
    w.output_btn->click();
    MultiSelectPopup* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->vars().size(), 4u);
    EXPECT_EQ(popup->vars()[3].first, "Out Gone");
    QCheckBox* gone = popup->check_button("Out Gone");
    ASSERT_NE(gone, nullptr);
    // Only the label gets the suffix. The name in vars() stays bare, and that is the name which
    // must reach the selection and the file.
    EXPECT_EQ(gone->text(), "Out Gone (absent)");
    EXPECT_TRUE(gone->isChecked());
    EXPECT_TRUE(popup->check_button("Out B")->isChecked());
    // DONE keeps it, in the file too...
    popup->done_button()->click();
    EXPECT_EQ(w.selected_outputs, (std::vector<std::string>{"Out B", "Out Gone"}));
    EXPECT_EQ(saved_config()["output_ports"], Json::array({"Out B", "Out Gone"}));
    EXPECT_EQ(w.output_btn->text(), "2 output(s) selected");
    // ...and unchecking it is what drops it.
    w.output_btn->click();
    // The popup is fetched again, since the pointer from the first opening belongs to a popup that
    // DONE has closed.
    ASSERT_NE(open_popup(), nullptr);
    open_popup()->check_button("Out Gone")->click();
    open_popup()->done_button()->click();
    EXPECT_EQ(w.selected_outputs, std::vector<std::string>{"Out B"});
    EXPECT_EQ(saved_config()["output_ports"], Json::array({"Out B"}));
}

// With nothing listed, the selection alone fills the popup with one row, and DONE without a click
// has to give the same selection back.
TEST_F(PortsTest, ListingFailureKeepsTheSelectionAndWarnsOnce) {
    for (const Side& side : SIDES) {
        SCOPED_TRACE(side.name);
        MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
        // Set after make_app, so start-up still lists normally and the one warning comes from
        // opening the popup.
        backend->fail_listing("MIDI service unavailable");
        open_side(w, side);
        MultiSelectPopup* popup = open_popup();
        ASSERT_NE(popup, nullptr);
        // Nothing listed; the selection is shown as absent and kept.
        const std::string selected = side.inputs ? "In A" : "Out A";
        ASSERT_EQ(popup->vars().size(), 1u);
        EXPECT_EQ(popup->vars()[0].first, selected);
        EXPECT_TRUE(popup->vars()[0].second->isChecked());
        // Read before DONE, which adds a line of its own and would spoil the count.
        const auto lines = log_lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". The reason given to the backend is then looked for anywhere in the line.
        EXPECT_EQ(lines[0].rfind("Warning: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("MIDI service unavailable"), std::string::npos) << lines[0];
        popup->done_button()->click();
        EXPECT_EQ(selection(w, side), std::vector<std::string>{selected});
        backend->fail_listing("");
        TearDown();
    }
}

// Compared in full with both the log line and the label in the popup, so the two must keep the
// same wording.
const std::string NO_SYSTEM =
    "No MIDI system found: start JACK or PipeWire, or load the ALSA sequencer.";

// Collects the names and not the labels, so an absent port comes back as "Out B" and not as "Out B
// (absent)". The order is that of the rows.
std::vector<std::string> offered(const MultiSelectPopup& popup) {
    std::vector<std::string> names;
    for (const auto& [name, check] : popup.vars()) {
        names.push_back(name);
    }
    return names;
}

// The log is compared with the same list twice, after start-up and after both popups. The first
// check shows where the message comes from, the second that opening the popups does not repeat it.
TEST_F(PortsTest, WithoutAMidiSystemTheLogSaysSoOnceAndThePopupsOfferNoPort) {
    struct Case {
        const char* name;
        bool reaches_system;
        std::vector<std::string> log;  // after start-up and opening both popups
    };
    const Case cases[] = {
        {"no MIDI system", false, {NO_SYSTEM}},
        {"a MIDI system", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Listed as the real back-ends list, our own port first: without a
        // system it could not be made, so it must not be offered either.
        backend = std::make_shared<TestBackend>(
            std::vector<std::string>{VIRTUAL_INPUT_NAME, "In A"},
            std::vector<std::string>{VIRTUAL_OUTPUT_NAME, "Out A"});
        // Must come before make_app, because the message is expected from start-up and not from
        // the first popup.
        backend->set_reaches_system(c.reaches_system);
        MidiTranslatorAppProbe w = make_app(document({}, {}));
        EXPECT_EQ(log_lines(), c.log);
        for (const Side& side : SIDES) {
            SCOPED_TRACE(side.name);
            open_side(w, side);
            MultiSelectPopup* popup = open_popup();
            ASSERT_NE(popup, nullptr);
            // This local hides the function of the same name: the backend of this test has its own
            // ports, with the virtual one in front.
            const std::vector<std::string> listed =
                side.inputs ? std::vector<std::string>{VIRTUAL_INPUT_NAME, "In A"}
                            : std::vector<std::string>{VIRTUAL_OUTPUT_NAME, "Out A"};
            const std::vector<std::string> expected =
                c.reaches_system ? listed : std::vector<std::string>{};
            EXPECT_EQ(offered(*popup), expected);
            // Counts the check boxes that exist as widgets, so a box without an entry in vars()
            // would be found as well.
            EXPECT_EQ(popup->findChildren<QCheckBox*>().size(),
                      static_cast<qsizetype>(expected.size()));
            if (c.reaches_system) {
                EXPECT_EQ(popup->no_ports_label(), nullptr);
            } else {
                ASSERT_NE(popup->no_ports_label(), nullptr);
                EXPECT_EQ(popup->no_ports_label()->text().toStdString(), NO_SYSTEM);
                // isVisible is true only if the popup around the label is shown too, so this asks
                // more than the null check does.
                EXPECT_TRUE(popup->no_ports_label()->isVisible());
            }
            popup->close();
            // Without this wait, open_popup could still find this popup when the next side is
            // opened.
            ASSERT_TRUE(pump_until([&] { return open_popup() == nullptr; }));
        }
        EXPECT_EQ(log_lines(), c.log);
        TearDown();
    }
}

// One window goes through both states, which shows that each opening asks the backend again. "Out
// B" is first the only row, as an absent port, and then the second of three, listed once and
// without the suffix.
TEST_F(PortsTest, ASystemStartedLaterIsListedAtTheNextOpeningAndTheSelectionStays) {
    backend->set_reaches_system(false);
    MidiTranslatorAppProbe w = make_app(document({}, {"Out B"}));
    w.output_btn->click();
    MultiSelectPopup* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->no_ports_label(), nullptr);
    // The selection is kept as absent, as for an unplugged port: DONE must
    // not cost it its ports while the system is down.
    EXPECT_EQ(offered(*popup), std::vector<std::string>{"Out B"});
    EXPECT_EQ(popup->check_button("Out B")->text(), "Out B (absent)");
    popup->done_button()->click();
    EXPECT_EQ(w.selected_outputs, std::vector<std::string>{"Out B"});

    backend->set_reaches_system(true);
    w.output_btn->click();
    popup = open_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->no_ports_label(), nullptr);
    EXPECT_EQ(offered(*popup), (std::vector<std::string>{"Out A", "Out B", "Out C"}));
    EXPECT_TRUE(popup->check_button("Out B")->isChecked());
    EXPECT_EQ(popup->check_button("Out B")->text(), "Out B");
    // Said once, at start-up; the popups add nothing of their own.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{NO_SYSTEM, "Outputs selected: 1"}));
}

// The saved selection and the ports in use may differ while translating: "Out C" goes into the
// file beside "Out A", yet the backend counts no open "Out C".
TEST_F(PortsTest, OutputsCanBeChosenWhileTranslatingInputsCannot) {
    MidiTranslatorAppProbe w = make_app(document({"In A"}, {"Out A"}));
    w.app.toggle_translation();
    ASSERT_TRUE(w.processor->is_running());
    EXPECT_FALSE(w.input_btn->isEnabled());
    w.input_btn->click();
    EXPECT_EQ(open_popup(), nullptr);
    w.output_btn->click();
    ASSERT_NE(open_popup(), nullptr);
    open_popup()->check_button("Out C")->click();
    open_popup()->done_button()->click();
    EXPECT_EQ(saved_config()["output_ports"], Json::array({"Out A", "Out C"}));
    // The running engine keeps the port it opened.
    EXPECT_EQ(backend->open_outputs("Out C"), 0u);
}

TEST_F(PortsTest, PortButtonsNameTheSelectedPortsMissingWhileTranslating) {
    MidiTranslatorAppProbe w = make_app(document({"In A", "In B"}, {"Out A", "Out B"}));
    w.app.toggle_translation();
    ASSERT_TRUE(w.processor->is_running());
    EXPECT_TRUE(w.input_btn->toolTip().isEmpty());
    // Both unplugged: each button names its own, once the watcher has seen it.
    backend->remove_input("In B");
    backend->remove_output("Out A");
    // Both tips are awaited in one condition, as the two losses need not be noticed in the same
    // step. Only then do the checks that the remaining ports are not named mean anything.
    ASSERT_TRUE(pump_until([&] {
        return w.input_btn->toolTip().contains("In B") && w.output_btn->toolTip().contains("Out A");
    }));
    EXPECT_FALSE(w.input_btn->toolTip().contains("In A"));
    EXPECT_FALSE(w.output_btn->toolTip().contains("Out B"));
    // Back again: nothing is missing.
    backend->add_input("In B");
    backend->add_output("Out A");
    ASSERT_TRUE(pump_until([&] {
        return w.input_btn->toolTip().isEmpty() && w.output_btn->toolTip().isEmpty();
    }));
    w.app.toggle_translation();
}

// A property that was never set reads as an empty string here, so "" stands both for a button that
// never had a role and for one whose role was taken back.
QString role_of(const QWidget* widget) {
    return widget->property("role").toString();
}

// A caption counts the missing against the selected: with three outputs selected and two gone it
// reads "2 of 3 missing". A side that lost nothing keeps its usual caption and has no role. The
// last case removes "Out C" before "Out A" and still expects "Out A" first, so the order of loss
// must not show.
TEST_F(PortsTest, MissingPortsShowOnTheButtonsAndInTheStatusBar) {
    struct Case {
        const char* name;
        std::vector<std::string> gone_inputs;
        std::vector<std::string> gone_outputs;
        const char* input_caption;
        const char* output_caption;
        const char* status;
    };
    const Case cases[] = {
        {"one input", {"In B"}, {}, "1 of 2 missing", "3 output(s) selected", "Missing: In B"},
        {"one output", {}, {"Out C"}, "2 input(s) selected", "1 of 3 missing", "Missing: Out C"},
        // Inputs first, then outputs, each in the order selected.
        {"several",
         {"In B"},
         {"Out C", "Out A"},
         "1 of 2 missing",
         "2 of 3 missing",
         "Missing: In B, Out A, Out C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTranslatorAppProbe w =
            make_app(document({"In A", "In B"}, {"Out A", "Out B", "Out C"}));
        w.app.toggle_translation();
        ASSERT_TRUE(w.processor->is_running());
        EXPECT_EQ(w.status_bar->text(), "Ready");
        for (const auto& name : c.gone_inputs) {
            backend->remove_input(name);
        }
        for (const auto& name : c.gone_outputs) {
            backend->remove_output(name);
        }
        // The status text names each lost port, so once it matches, the last loss has been noticed
        // and the captions and roles can be read without a further wait.
        ASSERT_TRUE(pump_until([&] { return w.status_bar->text() == c.status; }))
            << w.status_bar->text().toStdString();
        EXPECT_EQ(w.input_btn->text(), c.input_caption);
        EXPECT_EQ(w.output_btn->text(), c.output_caption);
        EXPECT_EQ(role_of(w.input_btn), c.gone_inputs.empty() ? "" : "warning");
        EXPECT_EQ(role_of(w.output_btn), c.gone_outputs.empty() ? "" : "warning");
        // The warning colour holds on the input button, which is off while
        // translating, as on the output button, which is not.
        for (QPushButton* button : {w.input_btn, w.output_btn}) {
            const bool warned = role_of(button) == "warning";
            // Qt paints a disabled widget from the Disabled group of its palette, so the colour is
            // read from the group the button uses at this moment.
            const QPalette::ColorGroup group =
                button->isEnabled() ? QPalette::Active : QPalette::Disabled;
            const QColor text = button->palette().color(group, QPalette::ButtonText);
            // Tests both directions at once: a button with the role must have the warning colour,
            // and one without it must not.
            EXPECT_EQ(text == QColor(style::WARNING), warned) << button->text().toStdString();
        }
        // Back again: today's captions, the plain look, "Ready".
        for (const auto& name : c.gone_inputs) {
            backend->add_input(name);
        }
        for (const auto& name : c.gone_outputs) {
            backend->add_output(name);
        }
        ASSERT_TRUE(pump_until([&] { return w.status_bar->text() == "Ready"; }))
            << w.status_bar->text().toStdString();
        EXPECT_EQ(w.input_btn->text(), "2 input(s) selected");
        EXPECT_EQ(w.output_btn->text(), "3 output(s) selected");
        EXPECT_EQ(role_of(w.input_btn), "");
        EXPECT_EQ(role_of(w.output_btn), "");
        // Translation is still running here, so the input button is still disabled and its
        // Disabled colour is the one on screen.
        EXPECT_NE(w.input_btn->palette().color(QPalette::Disabled, QPalette::ButtonText),
                  QColor(style::WARNING));
        w.app.toggle_translation();
        TearDown();
    }
}

TEST_F(PortsTest, DisabledInputButtonStillShowsWhichPortsAreMissing) {
    MidiTranslatorAppProbe w = make_app(document({"In A", "In B"}, {"Out A"}));
    root->show();
    w.app.toggle_translation();
    ASSERT_TRUE(w.processor->is_running());
    ASSERT_FALSE(w.input_btn->isEnabled());
    QWidget* parent = w.input_btn->parentWidget();
    // geometry() is in the parent's coordinates, so this point can serve as the position of an
    // event sent to the parent, and mapToGlobal must be asked of the parent too.
    const QPoint at = w.input_btn->geometry().center();
    auto ask = [&] {
        // Where Qt sends the help event for a disabled child: its parent.
        QHelpEvent help(QEvent::ToolTip, at, parent->mapToGlobal(at));
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack and the tip can be checked right after the call.
        QApplication::sendEvent(parent, &help);
    };
    // Nothing missing: nothing to show.
    QToolTip::hideText();
    ask();
    EXPECT_FALSE(QToolTip::isVisible());
    backend->remove_input("In B");
    ASSERT_TRUE(pump_until([&] { return !w.input_btn->toolTip().isEmpty(); }));
    ask();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), w.input_btn->toolTip());
    EXPECT_EQ(QToolTip::text(), "Missing right now; reconnected when it returns:\nIn B");
    QToolTip::hideText();
    w.app.toggle_translation();
}

// DONE does not stop at the failed save: the error comes first and the usual count line follows
// it.
TEST_F(PortsTest, FailedSaveIsReportedInTheLog) {
    MidiTranslatorAppProbe w = make_app(document({}, {}));
    // A folder where the file should go makes every save fail.
    std::filesystem::remove(config_path());
    std::filesystem::create_directory(config_path());
    w.input_btn->click();
    open_popup()->check_button("In A")->click();
    open_popup()->done_button()->click();
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Error: Could not save config.json: ", 0), 0u) << lines[0];
    // The reason after the prefix depends on the system, so only its presence is checked.
    EXPECT_GT(lines[0].size(), std::string("Error: Could not save config.json: ").size());
    EXPECT_EQ(lines[1], "Inputs selected: 1");
    // Memory and the button keep the choice.
    EXPECT_EQ(w.selected_inputs, std::vector<std::string>{"In A"});
    EXPECT_EQ(w.input_btn->text(), "1 input(s) selected");
}

}  // namespace
}  // namespace ondrel::test
