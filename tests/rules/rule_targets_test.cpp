// SPDX-License-Identifier: GPL-3.0-or-later
// A clone rule's whole target list as the edit dialog reads and writes it:
// every target read with its place, targets changed, added and removed, and
// an unchanged list written back byte for byte.
#include "rules/rule_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ondrel {

void PrintTo(const RuleTarget& target, std::ostream* out) {
    *out << "{chan " << target.chan << ", num " << target.num << ", stored "
         << (target.stored ? std::to_string(*target.stored) : std::string("none")) << "}";
}

namespace {

using Targets = std::vector<RuleTarget>;

Json clone_with_outputs(const char* outputs) {
    return Json::parse(std::string(R"({"type": "clone", "data": {
        "input": {"type": "cc", "chan": 0, "num": 7}, "outputs": )") +
                       outputs + R"(, "mode": "pass", "note": "kept"}})");
}

TEST(CloneTargets, ReadsEveryTargetWithItsPlace) {
    struct Case {
        const char* name;
        const char* outputs;
        Targets targets;
    };
    const Case cases[] = {
        {"three targets, members in any order, other members",
         R"([{"chan": 1, "num": 7, "tag": "a"}, {"num": 8, "chan": 2}, {"chan": 3, "num": 9}])",
         {{1, 7, 0}, {2, 8, 1}, {3, 9, 2}}},
        {"entries that are no object or miss a whole number read as 0",
         R"([5, {"num": 4}, {"chan": "2", "num": 1.5}, {"chan": 15, "num": 127}])",
         {{0, 0, 0}, {0, 4, 1}, {0, 0, 2}, {15, 127, 3}}},
        {"numbers out of range as stored",
         R"([{"chan": 16, "num": -1}, {"chan": 0, "num": 128}])",
         {{16, -1, 0}, {0, 128, 1}}},
        {"a list that is empty gets one new target", "[]", {{0, 0, std::nullopt}}},
        {"outputs that are no list get one new target",
         R"({"chan": 1, "num": 2})",
         {{0, 0, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RuleEdit edit = initial_rule_edit(clone_with_outputs(c.outputs));
        EXPECT_EQ(edit.targets, c.targets);
        EXPECT_FALSE(edit.has_source);
    }
}

// Each case starts from what the dialog opens with on the same three-target
// rule, changes the list as the dialog's rows would, and expects `outputs`
// to be exactly this text, with every other member of the rule where it was.
TEST(CloneTargets, WritesTheWholeListInPlace) {
    const char* const stored =
        R"([{"num": 7, "chan": 1, "tag": "a"}, {"chan": 2, "num": 8},
            {"chan": 3, "num": 9, "tag": "c"}])";
    struct Case {
        const char* name;
        std::function<void(Targets&)> change;
        const char* outputs;
    };
    const Case cases[] = {
        {"unchanged", [](Targets&) {}, stored},
        {"a changed target keeps its member order and other members",
         [](Targets& t) {
             t[0] = {4, 70, t[0].stored};
         },
         R"([{"num": 70, "chan": 4, "tag": "a"}, {"chan": 2, "num": 8},
             {"chan": 3, "num": 9, "tag": "c"}])"},
        {"an added target goes at the end",
         [](Targets& t) {
             t.push_back({15, 127, std::nullopt});
         },
         R"([{"num": 7, "chan": 1, "tag": "a"}, {"chan": 2, "num": 8},
             {"chan": 3, "num": 9, "tag": "c"}, {"chan": 15, "num": 127}])"},
        {"a removed target takes only its own members along",
         [](Targets& t) { t.erase(t.begin() + 1); },
         R"([{"num": 7, "chan": 1, "tag": "a"}, {"chan": 3, "num": 9, "tag": "c"}])"},
        {"the first removed, one added",
         [](Targets& t) {
             t.erase(t.begin());
             t.push_back({5, 50, std::nullopt});
         },
         R"([{"chan": 2, "num": 8}, {"chan": 3, "num": 9, "tag": "c"}, {"chan": 5, "num": 50}])"},
        {"all replaced by a new one",
         [](Targets& t) {
             t = {{0, 0, std::nullopt}};
         },
         R"([{"chan": 0, "num": 0}])"},
        {"numbers out of range are stored as typed",
         [](Targets& t) {
             t[2] = {-1, 300, t[2].stored};
         },
         R"([{"num": 7, "chan": 1, "tag": "a"}, {"chan": 2, "num": 8},
             {"chan": -1, "num": 300, "tag": "c"}])"},
        {"a place the rule does not have is a new target",
         [](Targets& t) {
             t = {{6, 60, 3}};
         },
         R"([{"chan": 6, "num": 60}])"},
        // The dialog never hands over an empty list; the rule takes it as it is.
        {"no targets", [](Targets& t) { t.clear(); }, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json rule = clone_with_outputs(stored);
        RuleEdit edit = initial_rule_edit(rule);
        c.change(edit.targets);
        apply_rule_edit(rule, edit);
        EXPECT_EQ(rule.dump(), clone_with_outputs(c.outputs).dump());
        // Read back, the list is the one written, each target at its new place.
        Targets written = edit.targets;
        for (std::size_t i = 0; i < written.size(); ++i) {
            written[i].stored = i;
        }
        if (!written.empty()) {
            EXPECT_EQ(initial_rule_edit(rule).targets, written);
        }
    }
}

// A clone rule's targets do not change a conditional rule, whose output is
// `chan` and `num`.
TEST(CloneTargets, AConditionalRuleTakesNoTargets) {
    Json rule = Json::parse(R"({"type": "conditional", "data": {
        "output": {"chan": 1, "num": 2}, "chan_source": "fixed", "mode": "pass"}})");
    const Json before = rule;
    RuleEdit edit = initial_rule_edit(rule);
    EXPECT_TRUE(edit.targets.empty());
    edit.targets = {{9, 90, std::nullopt}};
    apply_rule_edit(rule, edit);
    EXPECT_EQ(rule.dump(), before.dump());
}

}  // namespace
}  // namespace ondrel
