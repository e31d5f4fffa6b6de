// SPDX-License-Identifier: GPL-3.0-or-later
// The learn dialog driven through the engine's real capture: messages go
// into in-memory input ports, the engine's reader thread delivers the
// capture, and the dialog walks its screens on the UI loop.
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"
#include "ui/learn_dialog.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <thread>

namespace ondrel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The tests compare this text exactly with the dialog's status line. It still shows while a
// captured control waits out its pause, so it does not prove that capture is armed; waiting_on()
// checks that separately.
const QString WAITING = QStringLiteral("Waiting for MIDI signal...");
const QString RULE_ADDED = QStringLiteral("Rule Added! Ready for next...");

// Builds the rule a control learned in the simple flow should give with the default options: the
// output repeats the input's channel and number. clone_of("cc", 1, 7) has the input cc 1/7 and the
// one output {chan 1, num 7}, which carries no type of its own.
Json clone_of(const std::string& type, int chan, int num) {
    Json rule = Json::object();
    rule["type"] = "clone";
    rule["data"] = Json::object();
    rule["data"]["input"] = Json{{"type", type}, {"chan", chan}, {"num", num}};
    rule["data"]["outputs"] = Json::array({Json{{"chan", chan}, {"num", num}}});
    rule["data"]["mode"] = "pass";
    return rule;
}

// Builds the combined flow's rule with the default options for a note modifier on channel 0 and a
// Control Change as control. The output repeats the control, while its channel source is still
// "modifier". conditional_of(37, 23) is note 37 held while cc 23 moves.
Json conditional_of(int mod_num, int in_num) {
    Json rule = Json::object();
    rule["type"] = "conditional";
    rule["data"] = Json::object();
    rule["data"]["modifier"] = Json{{"type", "note"}, {"chan", 0}, {"num", mod_num}};
    rule["data"]["input"] = Json{{"type", "cc"}, {"chan", 0}, {"num", in_num}};
    rule["data"]["output"] = Json{{"type", "cc"}, {"chan", 0}, {"num", in_num}};
    rule["data"]["chan_source"] = "modifier";
    rule["data"]["mode"] = "pass";
    return rule;
}

class LearnDialogTest : public WindowTest {
  protected:
    // Started in open() before the dialog exists. play() and the completion callback both read it,
    // so their times can be subtracted from each other to measure the dialog's pauses.
    QElapsedTimer clock;
    std::vector<qint64> finished_at;  // clock time of each completion callback
    std::vector<LearnOptions> handed;  // the choices each completion handed back
    // Turns null by itself once the dialog is deleted. Tests wait for that to see that closing
    // also destroyed the dialog, and TearDown() uses it to tell whether one is left to close.
    QPointer<LearnDialog> dialog;
    std::size_t engine_lines = 0;  // the engine's start lines, logged before the dialog

    // The log lines since the dialog opened.
    std::vector<std::string> learn_lines() {
        settle();
        std::vector<std::string> lines = log_lines();
        // Drops the lines that were there when open() counted them: with 2 engine lines before and
        // 3 now, one line is left. The log must not be cleared after open(), or the end of this
        // range would lie past the last line.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(engine_lines));
        return lines;
    }

    // The window with In A / Out A selected, its engine running as the learn
    // command leaves it, and a dialog that reports to the window.
    void open(Json rules = Json::array()) {
        // The engine is started here directly, with the same ports the document selects, so the
        // dialog finds it running without going through the window's own learn command.
        make_app(document({"In A"}, {"Out A"}, "Mix Mode", std::move(rules)));
        ASSERT_TRUE(probe().processor->start({"In A"}, {"Out A"}));
        // play() expects its message to reach exactly one reader, so the engine's reader has to be
        // on the port before a test sends anything.
        ASSERT_TRUE(backend->wait_for_readers("In A", 1, seconds(5)));
        settle();
        // Counted after the engine is up and before the dialog is made, so that learn_lines()
        // returns only what was logged from here on.
        engine_lines = log_lines().size();
        clock.start();
        dialog = new LearnDialog(
            root.get(), probe().processor.get(),
            [this](const std::vector<MidiEndpoint>& buffer, const LearnOptions& options) {
                // The time is taken before the window handles the rule, so the work of adding and
                // saving it does not count as part of the dialog's pause.
                finished_at.push_back(clock.elapsed());
                handed.push_back(options);
                // Hands the capture on to the window as well, so the tests see the real outcome:
                // the rule in the configuration, the saved file and the log, or a duplicate
                // refused.
                app->_on_rule_learned(buffer, options);
            });
        dialog->show();
    }

    // Closes a dialog the test left open and destroys it while the window and engine it was given
    // are still there. The base class may take those down only afterwards.
    void TearDown() override {
        if (dialog) {
            dialog->close();
        }
        // Deferred deletes are not carried out by a plain call to sendPostedEvents(). Asking for
        // this event type by name deletes the closed dialog now, not at some later turn of the
        // event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WindowTest::TearDown();
    }

    // Keeps the event loop running while it polls, which the dialog's timers and the captures
    // posted from the reader thread need. Sleeping on this thread would hold up the very thing
    // being waited for. Returns false when the time runs out.
    template <class Predicate>
    bool wait(Predicate done, milliseconds timeout = seconds(5)) {
        return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
    }

    // The dialog's steady clock, once use_own_clock() put it in: it moves
    // only when the test moves it.
    std::chrono::steady_clock::time_point fake_now{};
    // Only the time the dialog reads through steady_now is replaced. Its pauses still run on real
    // timers, so a test moves fake_now forward by hand and also waits for the screen. The function
    // refers to this fixture, which must outlive the dialog.
    void use_own_clock() {
        dialog->steady_now = [this] { return fake_now; };
    }

    // The message through the engine on this thread, then the dialog's
    // handling of what it captured: nothing left on the way when it returns.
    void deliver(const MidiMessage& message) {
        MidiProcessor& processor = *probe().processor;
        processor.process(message);
        // A Control Change below 32 (or CC 99) may open a 14-bit control:
        // the engine takes it once 10 ms pass without the rest.
        if (message.kind == MidiKind::ControlChange &&
            (message.number < 32 || message.number == 99) && processor.learning()) {
            (void)wait([&] { return !processor.learning(); }, milliseconds(200));
            QTest::qWait(5);
        }
        QCoreApplication::sendPostedEvents();
    }

    // Sends the message into In A and returns the clock time just before.
    qint64 play(const MidiMessage& message) {
        // Read before the push, so the time measured from here includes the way through the
        // engine. It can come out longer than the dialog's pause but not shorter, which suits the
        // lower bounds the tests check.
        const qint64 at = clock.elapsed();
        EXPECT_EQ(backend->push("In A", message), 1u);
        return at;
    }

    // Gives an empty text while there is no label, so that a wait that polls between two screens
    // reads "not yet" and does not follow a null pointer. status() and channel_line() do the same.
    QString title() const { return dialog->title_label ? dialog->title_label->text() : QString(); }
    QString status() const {
        return dialog->status_label ? dialog->status_label->text() : QString();
    }
    QString channel_line() const {
        return dialog->chan_label ? dialog->chan_label->text() : QString();
    }
    // The title and status alone are not enough: after a capture the screen still says "LEARN" and
    // "Waiting", with only the channel line added and capture off. Both the dialog and the engine
    // must be armed, or a message sent next could be lost.
    bool waiting_on(const QString& screen) const {
        return title() == screen && status() == WAITING && channel_line().isEmpty() &&
               dialog->capture_armed() && probe().processor->learning();
    }
    // A reference into the window's live configuration, so each call sees the current rules. Do
    // not keep a reference to a single rule while another is learned: inserting into the array may
    // move its elements.
    const Json& rules() const { return probe().config["rules"]; }

    // Waits on the control screen of the combined flow after a modifier. The
    // channel line of the modifier lasts only 500 ms, so the wait is for the
    // captured modifier itself.
    void capture_modifier(const MidiMessage& press, const MidiEndpoint& expected) {
        // The press may be sent only once step 1 is armed, and the helper returns only once step 2
        // is. The caller can therefore send the control at once.
        ASSERT_TRUE(wait([&] { return waiting_on("STEP 1: ASSIGN MODIFIER"); }));
        play(press);
        ASSERT_TRUE(wait([&] { return dialog->modifier_data.has_value(); }));
        EXPECT_EQ(*dialog->modifier_data, expected);
        ASSERT_TRUE(wait([&] { return waiting_on("STEP 2: ASSIGN CONTROL"); }));
    }
};

TEST_F(LearnDialogTest, OpensOnTheSimpleScreen) {
    open();
    EXPECT_EQ(dialog->windowTitle(), "MIDI Learning Assistant (Rapid Mode)");
    // 450 x 350, unless the fonts need more room for the option bar.
    EXPECT_EQ(dialog->size(), QSize(450, 350).expandedTo(dialog->minimumSizeHint()));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), root.get());
    EXPECT_TRUE(waiting_on("LEARN"));
    ASSERT_NE(dialog->switch_btn, nullptr);
    EXPECT_EQ(dialog->switch_btn->text(), "SWITCH TO COMBINED MODE");
    EXPECT_EQ(dialog->done_btn->text(), "DONE");
    EXPECT_EQ(dialog->mode_combo->currentText(), "Normal (Pass Value)");
    EXPECT_EQ(dialog->source_combo->currentText(), "Control (Input)");
    QStringList modes, sources;
    for (int i = 0; i < dialog->mode_combo->count(); ++i)
        modes << dialog->mode_combo->itemText(i);
    for (int i = 0; i < dialog->source_combo->count(); ++i)
        sources << dialog->source_combo->itemText(i);
    EXPECT_EQ(modes, (QStringList{"Normal (Pass Value)", "ENC to Fader"}));
    EXPECT_EQ(sources, (QStringList{"Control (Input)", "Shift (Modifier)"}));
    EXPECT_EQ(dialog->last_mode, "simple");
    // The simple flow has no modifier step, so it begins at step 2, the step that takes the
    // control. The combined flow begins at 1.
    EXPECT_EQ(dialog->current_step, 2);
}

// Follows one control through both pauses: 500 ms from the capture to the rule, then 800 ms until
// the screen is armed again.
TEST_F(LearnDialogTest, SimpleFlowAddsACloneRuleWithItsPauses) {
    open();
    const qint64 pushed = play(MidiMessage::control_change(1, 7, 64));
    ASSERT_TRUE(wait([&] { return channel_line() == "Detected on Channel 1"; }));
    // Captured: the engine disarmed itself and the dialog waits 500 ms.
    EXPECT_FALSE(probe().processor->learning());
    EXPECT_FALSE(dialog->capture_armed());
    EXPECT_TRUE(dialog->step_timer->isActive());
    EXPECT_TRUE(rules().empty());
    EXPECT_EQ(status(), WAITING);

    ASSERT_TRUE(wait([&] { return status() == RULE_ADDED; }));
    ASSERT_EQ(finished_at.size(), 1u);
    // The bound is 5 ms below the pause of 500 ms, as room for rounding in timers and clocks. A
    // message pushed at 20 ms must not complete before 515 ms.
    EXPECT_GE(finished_at[0] - pushed, 495);
    ASSERT_EQ(rules().size(), 1u);
    EXPECT_EQ(rules()[0], clone_of("cc", 1, 7));
    // The rule must be in the file as well as in memory as soon as the status reports it.
    EXPECT_EQ(saved_config()["rules"], rules());
    EXPECT_FALSE(probe().processor->learning());

    ASSERT_TRUE(wait([&] { return waiting_on("LEARN"); }));
    // Measured from the callback, not from the push, so this is the second pause alone: 800 ms
    // less 5 ms of slack.
    EXPECT_GE(clock.elapsed() - finished_at[0], 795);
    EXPECT_NE(dialog->switch_btn, nullptr);
    EXPECT_EQ(finished_at.size(), 1u);
    EXPECT_EQ(learn_lines(), std::vector<std::string>{"New clone rule added successfully."});
    EXPECT_TRUE(probe().processor->is_running());
}

TEST_F(LearnDialogTest, CombinedFlowIgnoresTheModifiersRelease) {
    open();
    QTest::mouseClick(dialog->switch_btn, Qt::LeftButton);
    EXPECT_EQ(dialog->last_mode, "combined");
    EXPECT_EQ(dialog->current_step, 1);
    EXPECT_EQ(dialog->switch_btn, nullptr);

    const qint64 pressed = play(MidiMessage::note_on(2, 36, 100));
    ASSERT_TRUE(wait([&] { return channel_line() == "Detected on Channel 2"; }));
    EXPECT_EQ(title(), "STEP 1: ASSIGN MODIFIER");
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 2: ASSIGN CONTROL"); }));
    EXPECT_GE(clock.elapsed() - pressed, 495);
    EXPECT_EQ(dialog->switch_btn, nullptr);

    // The modifier's own release is delivered, ignored, and capture armed again.
    play(MidiMessage::note_off(2, 36, 0));
    ASSERT_TRUE(wait([&] { return dialog->capture_armed() && probe().processor->learning(); }));
    // Time for a wrongly accepted release to show itself. Had the Note Off been taken as the
    // control, the channel line would be filled and the step timer running.
    QTest::qWait(100);
    EXPECT_TRUE(waiting_on("STEP 2: ASSIGN CONTROL"));
    EXPECT_FALSE(dialog->step_timer->isActive());

    play(MidiMessage::control_change(2, 20, 65));
    ASSERT_TRUE(wait([&] { return status() == RULE_ADDED; }));
    ASSERT_EQ(rules().size(), 1u);
    const Json expected = Json::parse(R"({"type":"conditional","data":{
        "modifier":{"type":"note","chan":2,"num":36},"input":{"type":"cc","chan":2,"num":20},
        "output":{"type":"cc","chan":2,"num":20},"chan_source":"modifier","mode":"pass"}})");
    // Comparing the written text is stricter than comparing values: the order of the keys and the
    // way the numbers are written have to match too.
    EXPECT_EQ(rules()[0].dump(), expected.dump());

    // The combined flow goes on after each rule.
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 1: ASSIGN MODIFIER"); }));
    EXPECT_GE(clock.elapsed() - finished_at.at(0), 795);
    EXPECT_EQ(learn_lines(), std::vector<std::string>{"New conditional rule added successfully."});
}

// A control is ignored as the modifier's own only if type, channel and number all match. With the
// modifier note 2/36, both cc 2/36 and note 3/36 must be accepted.
TEST_F(LearnDialogTest, ControlThatDiffersFromTheModifierOnlyInTypeOrChannelIsTaken) {
    open();
    dialog->_start_combined();
    struct Case {
        const char* name;
        MidiMessage control;
        Json input;
    };
    const Case cases[] = {
        {"same number and channel, other type", MidiMessage::control_change(2, 36, 1),
         Json{{"type", "cc"}, {"chan", 2}, {"num", 36}}},
        {"same type and number, other channel", MidiMessage::note_on(3, 36, 90),
         Json{{"type", "note"}, {"chan", 3}, {"num", 36}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = rules().size();
        // The second round presses the same modifier right after the start-over, and it must be
        // taken at once: a user holding the same shift button for one control after another should
        // not have to wait for quiet.
        capture_modifier(MidiMessage::note_on(2, 36, 100), {"note", 2, 36});
        play(c.control);
        ASSERT_TRUE(wait([&] { return rules().size() == before + 1; }));
        // The new rule is found at the old size because every rule here is conditional, and a
        // learned conditional rule goes behind those already there.
        EXPECT_EQ(rules()[before]["data"]["input"], c.input);
        EXPECT_EQ(rules()[before]["data"]["modifier"],
                  (Json{{"type", "note"}, {"chan", 2}, {"num", 36}}));
    }
}

// The options are read when the pause ends, not when the control is captured, so a choice made
// within those 500 ms still applies to the rule.
TEST_F(LearnDialogTest, OptionsChosenDuringTheWaitCount) {
    open();
    play(MidiMessage::control_change(0, 5, 1));
    ASSERT_TRUE(wait([&] { return channel_line() == "Detected on Channel 0"; }));
    dialog->mode_combo->setCurrentText("ENC to Fader");
    dialog->source_combo->setCurrentText("Shift (Modifier)");
    ASSERT_TRUE(wait([&] { return rules().size() == 1; }));
    EXPECT_EQ(rules()[0]["data"]["mode"], "fader");
    // "Shift (Modifier)" is selected, but the simple flow has captured no modifier, so the output
    // stays on the control itself, channel 0 number 5.
    EXPECT_EQ(rules()[0]["data"]["outputs"], Json::array({Json{{"chan", 0}, {"num", 5}}}));

    // The choices stay for the next rule; changed again during the wait, they count.
    ASSERT_TRUE(wait([&] { return waiting_on("LEARN"); }));
    EXPECT_EQ(dialog->mode_combo->currentText(), "ENC to Fader");
    dialog->_start_combined();
    capture_modifier(MidiMessage::control_change(4, 64, 127), {"cc", 4, 64});
    play(MidiMessage::note_on(4, 40, 100));
    ASSERT_TRUE(wait([&] { return channel_line() == "Detected on Channel 4"; }));
    dialog->mode_combo->setCurrentText("Normal (Pass Value)");
    ASSERT_TRUE(wait([&] { return rules().size() == 2; }));
    // Conditional rules go first; the output comes from the modifier.
    const Json& data = rules()[0]["data"];
    // The output takes its type from the modifier too: the control was note 4/40, but the output
    // is cc 4/64.
    EXPECT_EQ(data["output"], (Json{{"type", "cc"}, {"chan", 4}, {"num", 64}}));
    EXPECT_EQ(data["mode"], "pass");
    // What the dialog handed back: the chosen entries, not their texts.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].mode, rules::Mode::Fader);
    EXPECT_EQ(handed[0].output, OutputNumber::Modifier);
    EXPECT_EQ(handed[1].mode, rules::Mode::Pass);
    EXPECT_EQ(handed[1].output, OutputNumber::Modifier);
}

TEST_F(LearnDialogTest, ClosingDuringTheWaitAddsNothing) {
    open();
    play(MidiMessage::control_change(1, 7, 64));
    ASSERT_TRUE(wait([&] { return channel_line() == "Detected on Channel 1"; }));
    QTest::mouseClick(dialog->done_btn, Qt::LeftButton);
    ASSERT_TRUE(wait([&] { return dialog.isNull(); }));
    // Longer than what is left of the 500 ms pause, so a step timer that outlived the dialog would
    // have fired and added its rule by now.
    QTest::qWait(900);
    EXPECT_TRUE(finished_at.empty());
    EXPECT_TRUE(rules().empty());
    EXPECT_FALSE(probe().processor->learning());
    // Closing only ends the learning; the engine itself goes on running.
    EXPECT_TRUE(probe().processor->is_running());
    EXPECT_TRUE(learn_lines().empty());
}

TEST_F(LearnDialogTest, ACaptureOnItsWayWhenTheDialogClosesIsDropped) {
    open();
    // The capture is delivered on another thread and posted; the dialog
    // closes before the UI loop gets to it.
    std::thread reader([&] { probe().processor->process(MidiMessage::control_change(1, 7, 64)); });
    // After the join the capture has been posted but not handled, since nothing has run the event
    // loop in between. The direct call to _on_close() keeps it that way, so the dialog really
    // closes with the capture still in the queue.
    reader.join();
    dialog->_on_close();
    EXPECT_FALSE(probe().processor->learning());
    ASSERT_TRUE(wait([&] { return dialog.isNull(); }));
    QTest::qWait(700);
    EXPECT_TRUE(finished_at.empty());
    EXPECT_TRUE(rules().empty());
}

TEST_F(LearnDialogTest, WindowCloseButtonClosesLikeDone) {
    open();
    dialog->close();  // what the window's close button does
    ASSERT_TRUE(wait([&] { return dialog.isNull(); }));
    EXPECT_FALSE(probe().processor->learning());
    EXPECT_TRUE(probe().processor->is_running());
}

TEST_F(LearnDialogTest, RefusedDuplicateStillShowsRuleAdded) {
    open(Json::array({clone_of("cc", 1, 7)}));
    // Kept as raw text, so the later comparison shows that a refused rule leaves the file exactly
    // as it was.
    const std::string file_before = TempDir::read_file(config_path());
    dialog->mode_combo->setCurrentText("ENC to Fader");  // mode is no part of the trigger
    play(MidiMessage::control_change(1, 7, 64));
    ASSERT_TRUE(wait([&] { return status() == RULE_ADDED; }));
    // The dialog reports each finished capture and shows the same status either way. Refusing the
    // duplicate is left to the window, so the callback still runs once.
    EXPECT_EQ(finished_at.size(), 1u);
    EXPECT_EQ(rules(), Json::array({clone_of("cc", 1, 7)}));
    EXPECT_EQ(probe().tree->topLevelItemCount(), 1);
    EXPECT_EQ(TempDir::read_file(config_path()), file_before);
    EXPECT_EQ(learn_lines(), std::vector<std::string>{"Ignored duplicate rule (already exists)."});
    ASSERT_TRUE(wait([&] { return waiting_on("LEARN"); }));
}

TEST_F(LearnDialogTest, LearnedRulesGoBehindConditionalRules) {
    const Json a = clone_of("cc", 0, 1), b = conditional_of(36, 2), c = clone_of("cc", 0, 3);
    open(Json::array({a, b, c}));
    play(MidiMessage::control_change(0, 4, 10));  // D
    ASSERT_TRUE(wait([&] { return rules().size() == 4; }));
    const Json d = clone_of("cc", 0, 4);
    // Adding D also regroups what was there: a, b, c becomes b, a, c, d. The conditional rule b
    // moves to the front, while the clone rules keep their order among themselves.
    EXPECT_EQ(rules(), Json::array({b, a, c, d}));

    ASSERT_TRUE(wait([&] { return waiting_on("LEARN"); }));
    QTest::mouseClick(dialog->switch_btn, Qt::LeftButton);
    capture_modifier(MidiMessage::note_on(0, 37, 100), {"note", 0, 37});
    play(MidiMessage::control_change(0, 5, 10));  // E
    ASSERT_TRUE(wait([&] { return rules().size() == 5; }));
    const Json& e = rules()[1];
    EXPECT_EQ(e["data"]["modifier"]["num"], 37);
    EXPECT_EQ(e["data"]["input"]["num"], 5);
    // E is conditional, so it goes behind the last conditional rule, b, and before the first clone
    // rule, a. It is not appended to the end.
    EXPECT_EQ(rules(), Json::array({b, e, a, c, d}));
    EXPECT_EQ(saved_config()["rules"], rules());
}

TEST_F(LearnDialogTest, SwitchDuringAPendingStepFinishesTheCapturedControlFirst) {
    open();
    play(MidiMessage::control_change(1, 7, 64));
    ASSERT_TRUE(wait([&] { return channel_line() == "Detected on Channel 1"; }));
    ASSERT_NE(dialog->switch_btn, nullptr);
    QTest::mouseClick(dialog->switch_btn, Qt::LeftButton);
    // The click is remembered at once, but the screen changes only after the control already
    // captured has become its rule. That rule is still a clone, as the flow it was captured in
    // calls for.
    EXPECT_EQ(dialog->last_mode, "combined");
    // The screen stays and nothing is armed until the pending step has run.
    EXPECT_EQ(title(), "LEARN");
    EXPECT_FALSE(dialog->switch_btn->isEnabled());
    EXPECT_FALSE(probe().processor->learning());
    play(MidiMessage::note_on(0, 50, 100));  // not captured: capture is off

    ASSERT_TRUE(wait([&] { return status() == RULE_ADDED; }));
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 1: ASSIGN MODIFIER"); }));
    EXPECT_EQ(finished_at.size(), 1u);
    EXPECT_EQ(rules(), Json::array({clone_of("cc", 1, 7)}));

    // A click during "Rule Added!" works the same way.
    capture_modifier(MidiMessage::note_on(0, 36, 100), {"note", 0, 36});
    play(MidiMessage::control_change(0, 20, 1));
    ASSERT_TRUE(wait([&] { return status() == RULE_ADDED; }));
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 1: ASSIGN MODIFIER"); }));
    EXPECT_EQ(finished_at.size(), 2u);
    EXPECT_EQ(rules().size(), 2u);
}

// The press and the release of a pad name the same endpoint, note 9/40. A release that comes after
// both pauses finds the simple screen armed again and is taken as a new control, which gives the
// rule a second time.
TEST_F(LearnDialogTest, PadHeldThroughBothPausesGivesARefusedDuplicate) {
    open();
    play(MidiMessage::note_on(9, 40, 100));
    ASSERT_TRUE(wait([&] { return rules().size() == 1; }));
    ASSERT_TRUE(wait([&] { return waiting_on("LEARN"); }));
    play(MidiMessage::note_off(9, 40, 0));
    ASSERT_TRUE(wait([&] { return finished_at.size() == 2; }));
    EXPECT_EQ(rules(), Json::array({clone_of("note", 9, 40)}));
    EXPECT_EQ(learn_lines(),
              (std::vector<std::string>{"New clone rule added successfully.",
                                        "Ignored duplicate rule (already exists)."}));
}

// A modifier has to be pressed, so a Note Off and a Note On with velocity 0 are both passed over.
// The rule concerns notes only: a Control Change with value 0 is taken.
TEST_F(LearnDialogTest, OnlyThePressOfANoteIsTakenAsModifier) {
    open();
    dialog->_start_combined();
    struct Case {
        const char* name;
        std::vector<MidiMessage> skipped;
        MidiMessage taken;
        MidiEndpoint modifier;
    };
    const Case cases[] = {
        {"a Note Off, then the same note pressed",
         {MidiMessage::note_off(1, 50, 0)},
         MidiMessage::note_on(1, 50, 100),
         {"note", 1, 50}},
        {"a Note On with velocity 0, then the same note pressed",
         {MidiMessage::note_on(1, 51, 0)},
         MidiMessage::note_on(1, 51, 90),
         {"note", 1, 51}},
        {"releases of other notes, then a press",
         {MidiMessage::note_off(2, 60, 64), MidiMessage::note_on(3, 61, 0)},
         MidiMessage::note_on(2, 62, 1),
         {"note", 2, 62}},
        {"a Control Change at 0 is no release",
         {},
         MidiMessage::control_change(1, 64, 0),
         {"cc", 1, 64}},
    };
    // Counts up so that each round learns a different note on channel 5, 70 to 73, and each rule
    // is plainly a new one.
    int control = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = rules().size();
        ASSERT_TRUE(wait([&] { return waiting_on("STEP 1: ASSIGN MODIFIER"); }));
        for (const MidiMessage& release : c.skipped) {
            deliver(release);
            // No wait is needed: deliver() has already let the dialog handle the release, so the
            // screen must be armed again by this line.
            EXPECT_TRUE(waiting_on("STEP 1: ASSIGN MODIFIER"));
            EXPECT_FALSE(dialog->modifier_data.has_value());
        }
        deliver(c.taken);
        ASSERT_TRUE(dialog->modifier_data.has_value());
        EXPECT_EQ(*dialog->modifier_data, c.modifier);
        // The control step still takes a release, as the simple flow does.
        ASSERT_TRUE(wait([&] { return waiting_on("STEP 2: ASSIGN CONTROL"); }));
        deliver(MidiMessage::note_off(5, control, 0));
        ASSERT_TRUE(dialog->control_data.has_value());
        EXPECT_EQ(*dialog->control_data, (MidiEndpoint{"note", 5, control}));
        ASSERT_TRUE(wait([&] { return rules().size() == before + 1; }));
        ++control;
    }
    // One completion for each case shows that the skipped releases did not finish a rule of their
    // own.
    EXPECT_EQ(finished_at.size(), std::size(cases));
}

// After a rule, the knob just used may still be turning and must not become the next modifier. It
// is ignored until 500 ms pass without it, and each ignored message starts that time anew.
TEST_F(LearnDialogTest, ControlsOfTheRuleJustMadeAreIgnoredUntilQuiet) {
    open();
    dialog->_start_combined();
    use_own_clock();
    const MidiMessage knob = MidiMessage::control_change(0, 23, 64);
    // Shift (note 37) held, the knob turned: one rule.
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 1: ASSIGN MODIFIER"); }));
    deliver(MidiMessage::note_on(0, 37, 100));
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 2: ASSIGN CONTROL"); }));
    // Stands for a knob that sends a run of messages in one turn. Only one rule may come of the
    // five, which the size check below confirms.
    for (int i = 0; i < 5; ++i) {
        deliver(knob);  // the first is the control; capture is off for the rest
    }
    // The own clock goes through the pauses as the real one does: 500 ms to
    // the rule, 800 ms more to the start-over.
    fake_now += milliseconds(500);
    ASSERT_TRUE(wait([&] { return status() == RULE_ADDED; }));
    fake_now += milliseconds(800);
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 1: ASSIGN MODIFIER"); }));
    ASSERT_EQ(rules().size(), 1u);
    EXPECT_EQ(rules()[0], conditional_of(37, 23));

    // Started over: the knob goes on turning for 1.3 s and the shift button
    // is let go both ways. Nothing of it is a modifier.
    const std::vector<MidiMessage> junk = {knob, MidiMessage::note_off(0, 37, 0), knob,
                                           MidiMessage::note_on(0, 37, 0), knob};
    // The first knob message comes 900 ms after the rule but only 100 ms after the start-over, and
    // is still ignored, so the quiet is not counted from the rule. The steps of 100 ms then never
    // leave a gap of 500 ms.
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        fake_now += milliseconds(100);
        deliver(junk[static_cast<std::size_t>(i) % junk.size()]);
        EXPECT_TRUE(waiting_on("STEP 1: ASSIGN MODIFIER"));
        EXPECT_FALSE(dialog->modifier_data.has_value());
    }
    // Each message ignored starts the quiet again.
    fake_now += milliseconds(499);
    deliver(knob);
    EXPECT_TRUE(waiting_on("STEP 1: ASSIGN MODIFIER"));
    EXPECT_FALSE(dialog->modifier_data.has_value());
    QTest::qWait(100);
    EXPECT_EQ(finished_at.size(), 1u);
    EXPECT_EQ(rules().size(), 1u);

    // Quiet for 500 ms: the knob may start a rule of its own.
    fake_now += milliseconds(500);
    // Exactly 500 ms after the last ignored message is enough, while 499 ms was not: the limit
    // itself counts as quiet. On the test's clock the ignored message came at 3099 ms and this one
    // comes at 3599 ms.
    deliver(knob);
    ASSERT_TRUE(dialog->modifier_data.has_value());
    EXPECT_EQ(*dialog->modifier_data, (MidiEndpoint{"cc", 0, 23}));
    ASSERT_TRUE(wait([&] { return waiting_on("STEP 2: ASSIGN CONTROL"); }));
    deliver(MidiMessage::control_change(0, 24, 1));
    ASSERT_TRUE(wait([&] { return rules().size() == 2u; }));
    EXPECT_EQ(rules()[1]["data"]["modifier"], (Json{{"type", "cc"}, {"chan", 0}, {"num", 23}}));
    EXPECT_EQ(rules()[1]["data"]["input"], (Json{{"type", "cc"}, {"chan", 0}, {"num", 24}}));
    EXPECT_EQ(finished_at.size(), 2u);
}

// ---- _start_learn --------------------------------------------------------

class StartLearnTest : public WindowTest {
  protected:
    // Clears the selection first so that the row asked for is the only one selected. The position
    // must be that of an existing row, since the item is used without a check.
    void select_row(int position) {
        probe().tree->clearSelection();
        probe().tree->topLevelItem(position)->setSelected(true);
    }

    // _start_learn() hands out no pointer to its dialog, so it is looked up among the
    // application's top-level windows. Hidden ones are passed over, because a closed dialog may
    // still exist until its deferred delete runs.
    LearnDialog* open_dialog() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<LearnDialog*>(widget); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }
};

TEST_F(StartLearnTest, WarnsWhenPortsAreMissingWhileStopped) {
    struct Case {
        std::vector<std::string> inputs, outputs;
    };
    const Case cases[] = {{{}, {}}, {{"In A"}, {}}, {{}, {"Out A"}}};
    for (const Case& c : cases) {
        // Packs both counts into one number for the failure message: 0 for no ports, 10 for an
        // input only, 1 for an output only.
        SCOPED_TRACE(c.inputs.size() * 10 + c.outputs.size());
        make_app(document(c.inputs, c.outputs));
        warnings.clear();
        app->_start_learn();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, "Warning");
        EXPECT_EQ(warnings[0].text, "Please select MIDI In and at least one Out port first.");
        EXPECT_EQ(open_dialog(), nullptr);
        EXPECT_FALSE(probe().processor->is_running());
    }
}

TEST_F(StartLearnTest, NoDialogWhenTheEngineCannotStart) {
    // Both ports are selected, so the check for missing ports passes and it is the opening of the
    // input that fails. The warning about selecting ports must therefore not appear.
    backend->fail_open_input("In A", "device busy");
    make_app(document({"In A"}, {"Out A"}));
    app->_start_learn();
    EXPECT_EQ(open_dialog(), nullptr);
    EXPECT_FALSE(probe().processor->is_running());
    EXPECT_TRUE(warnings.empty());
}

// While the dialog is open the engine that learning started holds neither
// the document's rules nor its flags; once the dialog has closed it runs on
// as after GO!: the caption says STOP, the mode shown and the rules apply.
TEST_F(StartLearnTest, StartsTheEngineForLearningThenRunsItAsAfterGo) {
    make_app(document({"In A"}, {"Out A"}, "Transparent", Json::array({clone_rule(7, 70)})));
    bool was_open = false;
    bool bare_while_open = false;
    QString caption_while_open;
    // Has to be queued before _start_learn(), which does not return while the dialog is open. The
    // timer fires inside the dialog's own event loop, and the click there is what lets the call
    // return.
    QTimer::singleShot(0, [&] {
        LearnDialog* dialog = open_dialog();
        was_open = dialog != nullptr && probe().processor->is_running() && dialog->isModal() &&
                   probe().processor->learning();
        bare_while_open =
            !probe().processor->passthrough() && !probe().processor->full_passthrough();
        caption_while_open = probe().toggle_btn->text();
        if (dialog) {
            QTest::mouseClick(dialog->done_btn, Qt::LeftButton);
        }
    });
    app->_start_learn();  // returns once the dialog has closed
    EXPECT_TRUE(was_open);
    EXPECT_TRUE(bare_while_open);
    EXPECT_EQ(caption_while_open, "STOP");
    EXPECT_EQ(open_dialog(), nullptr);
    EXPECT_TRUE(probe().processor->is_running());
    EXPECT_FALSE(probe().processor->learning());
    EXPECT_EQ(probe().toggle_btn->text(), "STOP");
    EXPECT_TRUE(probe().processor->passthrough());
    EXPECT_TRUE(probe().processor->full_passthrough());
    // The document's clone rule acts now.
    backend->clear_sent();
    probe().processor->process(MidiMessage::control_change(0, 7, 1));
    const auto sent = backend->sent("Out A");
    // Searches for the rule's output and does not compare the whole list: in this mode the engine
    // also passes messages through, so cc 0/7 may have been sent beside cc 1/70.
    EXPECT_NE(std::find(sent.begin(), sent.end(), MidiMessage::control_change(1, 70, 1)),
              sent.end())
        << ::testing::PrintToString(sent);
}

TEST_F(StartLearnTest, RunningEngineOpensTheDialogWhateverIsSelected) {
    make_app(document({"In A"}, {"Out A"}, "Rules Only"));
    app->toggle_translation();
    ASSERT_TRUE(probe().processor->is_running());
    // The ports are deselected only after the engine has started. Learning then has to go by the
    // running engine and not by the selection, so no warning may appear.
    probe().session.set_selected(PortDirection::Input, {});
    probe().session.set_selected(PortDirection::Output, {});
    bool opened = false;
    QTimer::singleShot(0, [&] {
        LearnDialog* dialog = open_dialog();
        opened = dialog != nullptr;
        if (dialog) {
            dialog->close();
        }
    });
    app->_start_learn();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(probe().processor->is_running());
    EXPECT_EQ(probe().toggle_btn->text(), "STOP");
}

TEST_F(StartLearnTest, LearnedRuleActsInTheRunningEngine) {
    make_app(document({"In A"}, {"Out A"}));
    bool learned = false;
    QTimer::singleShot(0, [&] {
        // Whatever happens here, the dialog is closed so _start_learn returns.
        if (backend->wait_for_readers("In A", 1, seconds(5))) {
            backend->push("In A", MidiMessage::control_change(3, 9, 5));
            // Waits inside the dialog's event loop, so the dialog's 500 ms pause goes on and the
            // rule can be added meanwhile. The result is kept in a variable and checked after
            // _start_learn() has returned.
            learned = QTest::qWaitFor([&] { return probe().config["rules"].size() == 1; }, 5000);
        }
        if (LearnDialog* dialog = open_dialog()) {
            dialog->close();
        }
    });
    app->_start_learn();
    ASSERT_TRUE(learned);
    // Edit the learned clone so that its output differs from its input.
    select_row(0);
    app->_edit_output();
    RuleEditDialog* edit = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<RuleEditDialog*>(widget); found && found->isVisible()) {
            edit = found;
        }
    }
    ASSERT_NE(edit, nullptr);
    // The learned rule sends cc 3/9 back out as cc 3/9, which would look the same as a message
    // passed through. With the output moved to cc 4/90, only the rule can have produced what is
    // checked below.
    output_num_box(edit)->set_number(90);
    output_chan_box(edit)->set_number(4);
    edit->_save();
    backend->clear_sent();
    backend->push("In A", MidiMessage::control_change(3, 9, 77));
    ASSERT_TRUE(backend->wait_for("Out A", 1, seconds(5)));
    // The channel and number come from the edited rule, the value 77 from the incoming message. It
    // also shows that the saved edit reached the running engine without a restart.
    EXPECT_EQ(backend->sent("Out A").front(), MidiMessage::control_change(4, 90, 77));
}

}  // namespace
}  // namespace ondrel::test
