// SPDX-License-Identifier: GPL-3.0-or-later
// The advanced rule members as the edit dialog reads and writes them, and
// the summary the rules table shows in a tooltip.
#include "rules/rule_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrel {
namespace {

const char* const kFader = R"({"type": "conditional", "data": {
    "modifier": {"type": "note", "chan": 0, "num": 36},
    "input": {"type": "cc", "chan": 0, "num": 20},
    "output": {"chan": 0, "num": 30},
    "chan_source": "modifier", "mode": "fader"}})";

TEST(AdvancedRuleEdit, ReadsTheMembersWithTheirDefaults) {
    struct Case {
        const char* data;  // members added to kFader's data
        rules::Encoder encoder;
        long long step;
        bool pickup;
        std::string port;
    };
    const Case cases[] = {
        {R"({})", rules::Encoder::Hybrid, 1, false, ""},
        {R"({"encoder": "sign_bit", "step": 16, "takeover": "pickup", "port": "Left"})",
         rules::Encoder::SignBit, 16, true, "Left"},
        {R"({"encoder": "twos_complement"})", rules::Encoder::TwosComplement, 1, false, ""},
        {R"({"encoder": "binary_offset"})", rules::Encoder::BinaryOffset, 1, false, ""},
        {R"({"encoder": "hybrid"})", rules::Encoder::Hybrid, 1, false, ""},
        // Values the engine would not take read as the defaults.
        {R"({"encoder": "gray", "step": 0, "takeover": "jump", "port": 7})", rules::Encoder::Hybrid,
         1, false, ""},
        {R"({"encoder": "Sign_bit", "takeover": "Pickup"})", rules::Encoder::Hybrid, 1, false, ""},
        {R"({"step": 17})", rules::Encoder::Hybrid, 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Json rule = Json::parse(kFader);
        rule["data"].update(Json::parse(c.data));
        const RuleEdit edit = initial_rule_edit(rule);
        EXPECT_EQ(edit.encoder, c.encoder);
        EXPECT_EQ(edit.step, c.step);
        EXPECT_EQ(edit.pickup, c.pickup);
        EXPECT_EQ(edit.port, c.port);
    }
}

TEST(AdvancedRuleEdit, UnchangedRuleGetsNoNewMembersAndDefaultsRemoveThem) {
    // Saving what the dialog opened with leaves a rule without members as it was.
    Json plain = Json::parse(kFader);
    const Json before = plain;
    apply_rule_edit(plain, initial_rule_edit(plain));
    EXPECT_EQ(plain.dump(), before.dump());

    // Set every member: they go to the end, in a fixed order.
    RuleEdit edit = initial_rule_edit(plain);
    edit.encoder = rules::Encoder::TwosComplement;
    edit.step = 3;
    edit.pickup = true;
    edit.port = "Right";
    apply_rule_edit(plain, edit);
    EXPECT_EQ(plain["data"]["encoder"], "twos_complement");
    EXPECT_EQ(plain["data"]["step"], 3);
    EXPECT_EQ(plain["data"]["takeover"], "pickup");
    EXPECT_EQ(plain["data"]["port"], "Right");
    const RuleEdit back = initial_rule_edit(plain);
    EXPECT_EQ(back.encoder, edit.encoder);
    EXPECT_EQ(back.step, edit.step);
    EXPECT_TRUE(back.pickup);
    EXPECT_EQ(back.port, edit.port);

    // Back to the defaults: the members are gone again.
    apply_rule_edit(plain, initial_rule_edit(before));
    EXPECT_EQ(plain.dump(), before.dump());
}

TEST(AdvancedRuleEdit, SummaryNamesWhatTheRuleCarries) {
    struct Case {
        const char* data;
        std::string summary;
    };
    const Case cases[] = {
        {R"({})", ""},
        {R"({"encoder": "binary_offset"})", "Encoder format: Binary offset"},
        {R"({"encoder": "sign_bit", "step": 4, "takeover": "pickup", "port": "Left"})",
         "Encoder format: Sign bit; Step: 4; Pickup; Input port: Left"},
        {R"({"step": 1, "encoder": "hybrid"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Json rule = Json::parse(kFader);
        rule["data"].update(Json::parse(c.data));
        EXPECT_EQ(advanced_summary(rule), c.summary);
    }
    EXPECT_EQ(advanced_summary(Json::parse("[1, 2]")), "");
}

}  // namespace
}  // namespace ondrel
