// SPDX-License-Identifier: GPL-3.0-or-later
// The value shaping in the real edit dialog: ranges, curve and "Invert"
// saved as exactly those members, a rule saved untouched byte for byte,
// the fields that apply, the scales following the types, the drawing
// following the fields, and the table's MAPPING text and tooltip.
#include "rule_dialog_helpers.h"
#include "test_window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <array>
#include <string>

namespace ondrel::test {
namespace {

Json clone_with(const char* members, const char* input = R"({"type":"cc","chan":0,"num":7})",
                const char* outputs = R"([{"chan":1,"num":70}])") {
    Json rule = Json::parse(R"({"type":"clone","data":{}})");
    rule["data"]["input"] = Json::parse(input);
    rule["data"]["outputs"] = Json::parse(outputs);
    rule["data"]["mode"] = "pass";
    rule["data"].update(Json::parse(members));
    return rule;
}

// Types the input range's ends, then the output range's, as a user would.
void type_ranges(ShapeFields& fields, std::array<const char*, 4> texts) {
    WholeNumberBox* const boxes[] = {fields.in_lo_box, fields.in_hi_box, fields.out_lo_box,
                                     fields.out_hi_box};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        type_into(boxes[i], QString::fromLatin1(texts[i]));
    }
}

class ShapeEditTest : public WindowTest {
  protected:
    RuleEditDialog* dialog = nullptr;

    // The window on `rules`, the edit dialog open on the rule at `position`
    // with its advanced section open.
    ShapeFields* open_shape(const Json& rules, int position = 0) {
        make_app(document({"In A"}, {"Out A"}, "Mix Mode", rules));
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        dialog = open_rule_dialog(*app, probe().tree, position);
        if (dialog == nullptr) {
            return nullptr;
        }
        QTest::mouseClick(dialog->advanced_btn, Qt::LeftButton);
        dialog->advanced_pages->setCurrentIndex(1);
        QCoreApplication::processEvents();
        return dialog->shape_fields;
    }

    std::string config_text() const { return TempDir::read_file(config_path()); }

    void save() {
        QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        if (RuleEditDialog* shown = shown_rule_dialog()) {
            shown->close();
        }
        WindowTest::TearDown();
    }
};

TEST_F(ShapeEditTest, RangeCurveAndInvertAreSavedAsExactlyTheseMembers) {
    ShapeFields* fields = open_shape(Json::array({clone_with("{}"), clone_rule(8, 80)}));
    ASSERT_NE(fields, nullptr);
    const Json before = probe().config;
    type_ranges(*fields, {"10", "90", "20", "100"});
    fields->invert_check->setChecked(true);
    fields->curve_combo->setCurrentText(QStringLiteral("Exponential"));
    save();
    EXPECT_EQ(shown_rule_dialog(), nullptr);
    Json expected = before;
    expected["rules"][0]["data"]["range"] = Json::parse(R"({"in":[10,90],"out":[100,20]})");
    expected["rules"][0]["data"]["curve"] = "exponential";
    EXPECT_EQ(config_text(), document_text(expected));
    const QTreeWidgetItem* row = probe().tree->topLevelItem(0);
    EXPECT_EQ(row->text(1), "CC 7 (Ch0) -> Ch1:70 in[10-90] [20-100] inv exp");
    EXPECT_EQ(row->toolTip(1),
              "Input range: 10-90; Output range: 100-20 (inverted); Curve: Exponential");
    EXPECT_TRUE(probe().tree->topLevelItem(1)->toolTip(1).isEmpty());

    // Back to the defaults: the members go again.
    dialog = open_rule_dialog(*app, probe().tree, 0);
    ASSERT_NE(dialog, nullptr);
    fields = dialog->shape_fields;
    EXPECT_EQ(fields->in_lo_box->number(), 10);
    EXPECT_EQ(fields->out_lo_box->number(), 20);
    EXPECT_EQ(fields->out_hi_box->number(), 100);
    EXPECT_TRUE(fields->invert_check->isChecked());
    EXPECT_EQ(fields->curve_combo->currentText(), "Exponential");
    type_ranges(*fields, {"0", "127", "0", "127"});
    fields->invert_check->setChecked(false);
    fields->curve_combo->setCurrentText(QStringLiteral("Linear"));
    save();
    EXPECT_EQ(config_text(), document_text(before));
}

TEST_F(ShapeEditTest, SavedUntouchedTheFileStaysByteForByte) {
    const Json cases[] = {
        clone_with("{}"),
        clone_with(R"({"range":{"out":[100,20],"note":"x"},"curve":"cubic","toggle":true})"),
        clone_with(R"({"curve":"linear","range":{"in":[0,127]}})"),
        clone_with("{}", R"({"type":"pitchbend","chan":2})",
                   R"([{"chan":1,"type":"pitchbend"},{"type":"cc","chan":2,"num":3}])"),
        clone_with("{}", R"({"type":"nrpn","chan":0,"num":1234})",
                   R"([{"chan":1,"num":70,"type":"aftertouch"}])"),
        Json::parse(R"({"type":"conditional","data":{"modifier":{"type":"note","chan":0,"num":36},
            "input":{"type":"cc14","chan":0,"num":20},"output":{"type":"nrpn","chan":0,"num":900},
            "chan_source":"fixed","mode":"pass","range":{"in":[0,8000]}}})"),
    };
    for (const Json& rule : cases) {
        SCOPED_TRACE(rule.dump());
        ASSERT_NE(open_shape(Json::array({rule})), nullptr);
        const std::string before = config_text();
        ASSERT_EQ(before, document_text(probe().config));
        save();
        EXPECT_EQ(shown_rule_dialog(), nullptr);
        EXPECT_EQ(config_text(), before);
        TearDown();
    }
}

TEST_F(ShapeEditTest, TypesSetTheScalesAndToggleAppliesWhereItCan) {
    ShapeFields* fields = open_shape(Json::array({clone_with("{}")}));
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->input_type_combo->currentText(), "CC");
    EXPECT_EQ(fields->output_type_combo->currentText(), "Same as input");
    EXPECT_EQ(fields->in_hi_box->number(), 127);
    EXPECT_TRUE(fields->toggle_check->isEnabled());
    // ENC to Fader takes no toggle.
    dialog->behavior_combo->setCurrentText(QStringLiteral("ENC to Fader"));
    EXPECT_FALSE(fields->toggle_check->isEnabled());
    dialog->behavior_combo->setCurrentText(QStringLiteral("Normal (Pass Value)"));
    EXPECT_TRUE(fields->toggle_check->isEnabled());

    // A 14-bit input: its range at full scale follows, and no toggle.
    fields->input_type_combo->setCurrentText(QStringLiteral("NRPN"));
    EXPECT_EQ(fields->in_hi_box->number(), 16383);
    EXPECT_EQ(fields->out_hi_box->number(), 16383);  // the outputs send the input's type
    EXPECT_FALSE(fields->toggle_check->isEnabled());
    // A range typed by hand stays as typed.
    type_into(fields->out_hi_box, QStringLiteral("9000"));
    fields->output_type_combo->setCurrentText(QStringLiteral("Pitch Bend"));
    EXPECT_EQ(fields->out_hi_box->number(), 9000);
    // Pitch bend has no number to send.
    EXPECT_FALSE(output_num_box(dialog)->isEnabled());
    fields->output_type_combo->setCurrentText(QStringLiteral("Note"));
    EXPECT_TRUE(output_num_box(dialog)->isEnabled());
    type_into(fields->out_hi_box, QStringLiteral("127"));
    fields->input_type_combo->setCurrentText(QStringLiteral("Note"));
    EXPECT_EQ(fields->in_hi_box->number(), 127);
    EXPECT_TRUE(fields->toggle_check->isEnabled());
    fields->toggle_check->setChecked(true);
    save();
    const Json& data = probe().config["rules"][0]["data"];
    EXPECT_EQ(data.dump(), Json::parse(R"({"input":{"type":"note","chan":0,"num":7},
        "outputs":[{"chan":1,"num":70}],"mode":"pass","toggle":true})")
                               .dump());
    EXPECT_EQ(probe().tree->topLevelItem(0)->text(1), "NOTE 7 (Ch0) -> Ch1:70 toggle");
}

// A conditional rule's output gets a type of its own; a curve word this
// program does not know is offered as it is.
TEST_F(ShapeEditTest, AConditionalOutputTakesItsOwnType) {
    const Json conditional = Json::parse(R"({"type":"conditional","data":{
        "modifier":{"type":"note","chan":0,"num":36},"input":{"type":"cc","chan":0,"num":20},
        "output":{"chan":5,"num":20},"chan_source":"fixed","mode":"pass","curve":"cubic"}})");
    ShapeFields* fields = open_shape(Json::array({conditional}));
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->curve_combo->currentText(), "cubic");
    EXPECT_EQ(fields->curve_combo->count(), static_cast<int>(CURVE_CHOICES.size()) + 1);
    fields->output_type_combo->setCurrentText(QStringLiteral("NRPN"));
    EXPECT_EQ(fields->out_hi_box->number(), 16383);
    type_into(dialog->num_box, QStringLiteral("100"));
    save();
    EXPECT_EQ(shown_rule_dialog(), nullptr);
    const Json& data = probe().config["rules"][0]["data"];
    EXPECT_EQ(data["output"].dump(), R"({"chan":5,"num":100,"type":"nrpn"})");
    EXPECT_EQ(data["curve"], "cubic");
    EXPECT_FALSE(data.contains("range"));
    EXPECT_EQ(probe().tree->topLevelItem(0)->text(1),
              "IF NOTE 36 (Ch0) AND CC 20 -> OUT NRPN 100 [Fix(Ch5)] cubic");
    // The engine does not know the word: the row carries the warning, and
    // its tooltip says why instead of listing the settings.
    EXPECT_EQ(probe().tree->topLevelItem(0)->toolTip(1),
              "Warning: Rule 1 has a setting that is not understood (curve \"cubic\"); the "
              "default is used.");
}

TEST_F(ShapeEditTest, TextThatIsNoWholeNumberInARangeKeepsTheDialogOpen) {
    ShapeFields* fields = open_shape(Json::array({clone_with("{}")}));
    ASSERT_NE(fields, nullptr);
    const std::string before = config_text();
    type_into(fields->out_lo_box, QStringLiteral("1.5"));
    save();
    EXPECT_EQ(shown_rule_dialog(), dialog);
    EXPECT_EQ(config_text(), before);
}

TEST_F(ShapeEditTest, TheDrawingFollowsTheFields) {
    ShapeFields* fields = open_shape(Json::array({clone_with("{}")}));
    ASSERT_NE(fields, nullptr);
    ShapeEdit expected = initial_shape_edit(clone_with("{}"));
    EXPECT_EQ(fields->curve_view->points(), curve_polyline(expected, CurveView::STEPS));
    type_into(fields->out_lo_box, QStringLiteral("20"));
    fields->curve_combo->setCurrentText(QStringLiteral("S-curve"));
    fields->invert_check->setChecked(true);
    expected.out = {20, 127};
    expected.curve = "s_curve";
    expected.invert = true;
    EXPECT_EQ(fields->curve_view->points(), curve_polyline(expected, CurveView::STEPS));
    // Inverted: the drawing starts high.
    EXPECT_DOUBLE_EQ(fields->curve_view->points().front().y, 1.0);
    type_into(fields->in_hi_box, QStringLiteral("64"));
    expected.in = {0, 64};
    EXPECT_EQ(fields->curve_view->points(), curve_polyline(expected, CurveView::STEPS));
}

// A rule with a fault keeps the warning's tooltip on its MAPPING cell; one
// without shows its shaping there.
TEST_F(ShapeEditTest, AFaultKeepsItsTooltipOnTheMappingCell) {
    // The second clone of CC 7 on the same input never acts.
    make_app(document({"In A"}, {"Out A"}, "Mix Mode",
                      Json::array({clone_with(R"({"curve":"exponential"})"),
                                   clone_with(R"({"curve":"logarithmic"})")})));
    const QTreeWidgetItem* shaped = probe().tree->topLevelItem(0);
    const QTreeWidgetItem* faulty = probe().tree->topLevelItem(1);
    EXPECT_EQ(shaped->toolTip(1), "Curve: Exponential");
    EXPECT_TRUE(shaped->icon(0).isNull());
    ASSERT_FALSE(faulty->icon(0).isNull());
    EXPECT_FALSE(faulty->toolTip(0).isEmpty());
    EXPECT_EQ(faulty->toolTip(1), faulty->toolTip(0));
    EXPECT_EQ(faulty->text(1), "CC 7 (Ch0) -> Ch1:70 log");
}

// Open on the shaping page, everything fits above SAVE CHANGES and within
// the dialog's width, and the dialog keeps its size.
TEST_F(ShapeEditTest, TheOpenSectionFitsAboveSaveChanges) {
    ShapeFields* fields = open_shape(Json::array({clone_with("{}")}));
    ASSERT_NE(fields, nullptr);
    const auto bottom = [this](QWidget* w) { return w->mapTo(dialog, QPoint(0, w->height())).y(); };
    const int save_top = dialog->save_btn->mapTo(dialog, QPoint(0, 0)).y();
    for (QWidget* w :
         {static_cast<QWidget*>(fields->curve_combo), static_cast<QWidget*>(fields->toggle_check),
          static_cast<QWidget*>(fields->curve_view)}) {
        EXPECT_LE(bottom(w), save_top);
    }
    EXPECT_LE(bottom(dialog->save_btn), dialog->height());
    // With one target the open section, on either page, leaves the size as it was.
    EXPECT_EQ(dialog->size(), QSize(400, 550));
    dialog->advanced_pages->setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->size(), QSize(400, 550));
    EXPECT_LE(fields->curve_view->mapTo(dialog, QPoint(fields->curve_view->width(), 0)).x(),
              dialog->width());
}

}  // namespace
}  // namespace ondrel::test
