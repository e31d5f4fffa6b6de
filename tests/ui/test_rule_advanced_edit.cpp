// SPDX-License-Identifier: GPL-3.0-or-later
// The edit dialog's advanced section in the real window: collapsed at
// first, the rule's members shown and saved, and the MODE cell's tooltip.
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

namespace ondrel::test {
namespace {

Json cc_endpoint(int chan, int num) {
    return Json{{"type", "cc"}, {"chan", chan}, {"num", num}};
}

Json cc7_clone(const char* mode, Json extra = Json::object()) {
    Json data = Json::object();
    data["input"] = cc_endpoint(0, 7);
    data["outputs"] = Json::array({Json{{"chan", 1}, {"num", 7}}});
    data["mode"] = mode;
    for (const auto& [key, value] : extra.items()) {
        data[key] = value;
    }
    return Json{{"type", "clone"}, {"data", data}};
}

class AdvancedEditTest : public WindowTest {
  protected:
    RuleEditDialog* open_editor(int position) {
        return open_rule_dialog(*app, probe().tree, position);
    }
    const Json& rules() const { return probe().config["rules"]; }
};

TEST_F(AdvancedEditTest, SectionStartsCollapsedAndSavesWhatIsSet) {
    // On another input than the first: a second clone of CC 7 would never
    // act, and its row would say so in the tooltip.
    Json fader = cc7_clone("fader");
    fader["data"]["input"]["num"] = 8;
    make_app(document({"In A", "In B"}, {"Out A"}, "Mix Mode", Json::array({cc7_clone("pass"), fader})));
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));

    RuleEditDialog* dialog = open_editor(0);
    ASSERT_NE(dialog, nullptr);
    // Collapsed: the specified controls keep their places and the size.
    EXPECT_FALSE(dialog->advanced_btn->isChecked());
    EXPECT_FALSE(dialog->advanced_box->isVisible());
    EXPECT_EQ(dialog->size(), QSize(400, 550));
    QTest::mouseClick(dialog->advanced_btn, Qt::LeftButton);
    EXPECT_TRUE(dialog->advanced_box->isVisible());
    // "Any input" first, then the selected inputs.
    ASSERT_EQ(dialog->port_combo->count(), 3);
    EXPECT_EQ(dialog->port_combo->itemText(0), "Any input");
    EXPECT_EQ(dialog->port_combo->itemText(2), "In B");
    EXPECT_EQ(dialog->encoder_combo->currentText(), "Hybrid");
    EXPECT_EQ(dialog->step_box->value(), 1);
    EXPECT_FALSE(dialog->pickup_check->isChecked());

    dialog->pickup_check->setChecked(true);
    dialog->port_combo->setCurrentIndex(2);
    QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(rules()[0]["data"]["takeover"], "pickup");
    EXPECT_EQ(rules()[0]["data"]["port"], "In B");
    EXPECT_FALSE(rules()[0]["data"].contains("encoder"));
    EXPECT_FALSE(rules()[0]["data"].contains("step"));
    EXPECT_EQ(saved_config()["rules"], rules());
    // The MODE cell keeps its text; its tooltip names the settings.
    const QTreeWidgetItem* row = probe().tree->topLevelItem(0);
    EXPECT_EQ(row->text(2), "PASS");
    EXPECT_EQ(row->toolTip(2), "Pickup; Input port: In B");
    EXPECT_TRUE(probe().tree->topLevelItem(1)->toolTip(2).isEmpty());

    // A fader rule gets its encoder format and step.
    dialog = open_editor(1);
    ASSERT_NE(dialog, nullptr);
    dialog->encoder_combo->setCurrentText("Sign bit");
    dialog->step_box->setValue(4);
    QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(rules()[1]["data"]["encoder"], "sign_bit");
    EXPECT_EQ(rules()[1]["data"]["step"], 4);
    EXPECT_EQ(probe().tree->topLevelItem(1)->toolTip(2), "Encoder format: Sign bit; Step: 4");
}

// Only the fields that apply can be changed: on a conditional rule the
// channel with a fixed channel source only; on a clone rule no source at
// all (each target carries its channel); the encoder format and step for
// ENC to Fader only. A change of source or behaviour changes which.
TEST_F(AdvancedEditTest, FieldsThatDoNotApplyAreDisabled) {
    Json conditional = Json::object();
    conditional["type"] = "conditional";
    conditional["data"] = Json{{"modifier", Json{{"type", "note"}, {"chan", 0}, {"num", 36}}},
                               {"input", cc_endpoint(0, 20)},
                               {"output", Json{{"chan", 0}, {"num", 20}}},
                               {"chan_source", "modifier"},
                               {"mode", "pass"}};
    make_app(document({"In A"}, {"Out A"}, "Mix Mode",
                      Json::array({conditional, cc7_clone("pass")})));
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    struct Case {
        int rule;  // 0: the conditional, 1: the clone
        const char* behavior;
        const char* source;
        bool source_on;
        bool channel;
        bool encoder;
    };
    const Case cases[] = {
        {0, "Normal (Pass Value)", "Fixed Channel", true, true, false},
        {0, "Normal (Pass Value)", "Same as Input", true, false, false},
        {0, "ENC to Fader", "Same as Modifier", true, false, true},
        {0, "ENC to Fader", "Fixed Channel", true, true, true},
        {1, "Normal (Pass Value)", "Fixed Channel", false, true, false},
        {1, "ENC to Fader", "Fixed Channel", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rule) + ", " + c.behavior + ", " + c.source);
        RuleEditDialog* dialog = open_editor(c.rule);
        ASSERT_NE(dialog, nullptr);
        dialog->behavior_combo->setCurrentText(QString::fromLatin1(c.behavior));
        dialog->source_combo->setCurrentText(QString::fromLatin1(c.source));
        ASSERT_EQ(dialog->behavior_combo->currentText(), QString::fromLatin1(c.behavior));
        ASSERT_EQ(dialog->source_combo->currentText(), QString::fromLatin1(c.source));
        EXPECT_EQ(dialog->source_combo->isEnabled(), c.source_on);
        EXPECT_EQ(output_chan_box(dialog)->isEnabled(), c.channel);
        EXPECT_EQ(dialog->encoder_combo->isEnabled(), c.encoder);
        EXPECT_EQ(dialog->step_box->isEnabled(), c.encoder);
        dialog->close();
        QCoreApplication::processEvents();
    }
}

// SAVE CHANGES is the dialog's last control: below the advanced section,
// open or not, and inside the dialog; Enter still saves.
TEST_F(AdvancedEditTest, SaveChangesSitsBelowTheAdvancedSection) {
    Json three_targets = cc7_clone("pass");
    three_targets["data"]["outputs"] = Json::array({Json{{"chan", 1}, {"num", 7}},
                                                     Json{{"chan", 2}, {"num", 8}},
                                                     Json{{"chan", 3}, {"num", 9}}});
    Json conditional = Json::object();
    conditional["type"] = "conditional";
    conditional["data"] = Json{{"input", cc_endpoint(0, 20)},
                               {"output", Json{{"chan", 0}, {"num", 20}}},
                               {"chan_source", "fixed"},
                               {"mode", "fader"}};
    make_app(document({"In A"}, {"Out A"}, "Mix Mode", Json::array({three_targets, conditional})));
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    // The top and bottom of a control in the dialog's coordinates.
    const auto top = [](QWidget* dialog, QWidget* w) { return w->mapTo(dialog, QPoint(0, 0)).y(); };
    const auto bottom = [&top](QWidget* dialog, QWidget* w) {
        return top(dialog, w) + w->height();
    };
    for (int position : {0, 1}) {
        SCOPED_TRACE(position == 0 ? "clone with three targets" : "conditional");
        RuleEditDialog* dialog = open_editor(position);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_GE(top(dialog, dialog->save_btn), bottom(dialog, dialog->advanced_btn));
        EXPECT_GE(top(dialog, dialog->save_btn), bottom(dialog, dialog->behavior_combo));

        QTest::mouseClick(dialog->advanced_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_TRUE(dialog->advanced_box->isVisible());
        EXPECT_GE(top(dialog, dialog->save_btn), bottom(dialog, dialog->advanced_box));
        EXPECT_GE(top(dialog, dialog->save_btn), bottom(dialog, dialog->port_combo));
        EXPECT_LE(bottom(dialog, dialog->save_btn), dialog->height()) << "cut off at the foot";
        EXPECT_TRUE(dialog->save_btn->isVisible());

        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        dialog->port_combo->setFocus();
        QTest::keyClick(dialog->port_combo, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(shown_rule_dialog(), nullptr) << "Enter did not save";
    }
}

TEST_F(AdvancedEditTest, SavingUnchangedKeepsTheRuleAsItWas) {
    const Json with_port = cc7_clone("pass", Json{{"port", "Gone Controller"}});
    make_app(document({"In A"}, {"Out A"}, "Mix Mode", Json::array({cc7_clone("pass"), with_port})));
    const std::string before = rules().dump();
    for (int position : {0, 1}) {
        RuleEditDialog* dialog = open_editor(position);
        ASSERT_NE(dialog, nullptr);
        if (position == 1) {
            // A port that is not selected now is still offered, and chosen.
            EXPECT_EQ(dialog->port_combo->currentText(), "Gone Controller");
        }
        QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(rules().dump(), before);
}

}  // namespace
}  // namespace ondrel::test
