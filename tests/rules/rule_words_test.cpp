// SPDX-License-Identifier: GPL-3.0-or-later
// The words of the rule vocabulary: each value reads back from its word, any
// other text is no value, and the compiler keeps the default for a word it
// does not know and warns about it.
#include "rules/rule_words.h"
#include "rules/rule_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondrel::rules {
namespace {

// Each value's word, and the value read back from that word.
template <class Enum, class FromWord>
void expect_round_trip(const std::vector<std::pair<Enum, std::string_view>>& cases,
                       FromWord from_word) {
    // Failures inside the loop are EXPECTs, so one wrong word does not hide the cases after it;
    // the trace names the word at fault.
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(word(value), text);
        // This reads back what word() returned, not the expected text. A renamed word therefore
        // fails only the line above, while this one still shows whether writer and reader agree.
        // An empty optional is unequal to any value, so an unread word fails here too.
        EXPECT_EQ(from_word(word(value)), value);
    }
}

TEST(RuleWords, EveryValueReadsBackFromItsWord) {
    // The enum is spelled out in the call because it cannot be deduced from a nested braced list.
    expect_round_trip<Encoder>({{Encoder::Hybrid, "hybrid"},
                                {Encoder::TwosComplement, "twos_complement"},
                                {Encoder::BinaryOffset, "binary_offset"},
                                {Encoder::SignBit, "sign_bit"}},
                               encoder_from_word);
    // Immediate is written as the empty text, so "" is a real value here, while the encoder and
    // mode readers refuse it.
    expect_round_trip<Takeover>({{Takeover::Immediate, ""}, {Takeover::Pickup, "pickup"}},
                                takeover_from_word);
    expect_round_trip<Mode>({{Mode::Pass, "pass"}, {Mode::Fader, "fader"}}, mode_from_word);
    expect_round_trip<Curve>({{Curve::Linear, "linear"},
                              {Curve::Exponential, "exponential"},
                              {Curve::Logarithmic, "logarithmic"},
                              {Curve::SCurve, "s_curve"}},
                             curve_from_word);
    // Member names are keys, never read back as values.
    expect_round_trip<OptionMember>(
        {{OptionMember::Encoder, "encoder"},
         {OptionMember::Step, "step"},
         {OptionMember::Takeover, "takeover"},
         {OptionMember::Port, "port"},
         {OptionMember::Range, "range"},
         {OptionMember::Curve, "curve"},
         {OptionMember::Toggle, "toggle"}},
        [](std::string_view text) -> std::optional<OptionMember> {
            // This searches the member keys for the text. If two members shared a key, the earlier
            // one in this list would be returned and the later one would fail its round trip. It
            // also ties word() to member_key(), which must give the same text for each member.
            for (OptionMember option :
                 {OptionMember::Encoder, OptionMember::Step, OptionMember::Takeover,
                  OptionMember::Port, OptionMember::Range, OptionMember::Curve,
                  OptionMember::Toggle}) {
                if (std::string_view(member_key(option)) == text) {
                    return option;
                }
            }
            return std::nullopt;
        });
}

TEST(RuleWords, OtherTextsAreNoValue) {
    // Words are exact: no other case, no blanks, no other spelling.
    const std::string_view unknown_encoders[] = {
        "", "Hybrid", " hybrid", "hybrid ", "twos-complement", "gray_code", "pickup"};
    // "pickup" is in this list because it is a word of another setting: the vocabularies must not
    // mix.
    for (std::string_view text : unknown_encoders) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(encoder_from_word(text), std::nullopt);
    }
    // The empty text is left out here because it reads back as Takeover::Immediate.
    const std::string_view unknown_takeovers[] = {"Pickup", "jump", " ", "hybrid"};
    for (std::string_view text : unknown_takeovers) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(takeover_from_word(text), std::nullopt);
    }
    const std::string_view unknown_modes[] = {"", "Fader", "PASS", "toggle"};
    for (std::string_view text : unknown_modes) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(mode_from_word(text), std::nullopt);
    }
}

// A fader clone rule whose data carries `extra` as well.
Json fader_rule(const Json& extra) {
    Json rule = Json::parse(R"({"type": "clone", "data": {
        "input": {"type": "cc", "chan": 0, "num": 20},
        "outputs": [{"chan": 0, "num": 30}], "mode": "fader"}})");
    // update() adds the members of `extra` and overwrites those of the same name, so the argument
    // must be an object; the JSON library throws for anything else.
    rule["data"].update(extra);
    return rule;
}

TEST(RuleWords, CompilerTakesKnownEncoderWordsAndKeepsTheDefaultForOthers) {
    struct Case {
        Json encoder;
        Encoder compiled;
        std::vector<std::string> warnings;
    };
    const auto warning = [](const std::string& named) {
        // The message says "Rule 1" because every case compiles a list of one rule and rules are
        // counted from 1.
        return std::vector<std::string>{"Warning: Rule 1 has a setting that is not understood (" +
                                        named + "); the default is used."};
    };
    // The warning quotes the value as JSON text: a string keeps its quotes, so an empty one stays
    // visible as "", while 3 and null stand bare. A value of the wrong type is handled like an
    // unknown word, and Hybrid is used.
    const std::vector<Case> cases = {
        {"hybrid", Encoder::Hybrid, {}},
        {"twos_complement", Encoder::TwosComplement, {}},
        {"binary_offset", Encoder::BinaryOffset, {}},
        {"sign_bit", Encoder::SignBit, {}},
        {"Sign_Bit", Encoder::Hybrid, warning("encoder \"Sign_Bit\"")},
        {"", Encoder::Hybrid, warning("encoder \"\"")},
        {"gray_code", Encoder::Hybrid, warning("encoder \"gray_code\"")},
        {3, Encoder::Hybrid, warning("encoder 3")},
        {nullptr, Encoder::Hybrid, warning("encoder null")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder.dump());
        const Json rules = Json::array({fader_rule(Json{{"encoder", c.encoder}})});
        const CompiledRules compiled = compile_rules(rules);
        // The rule must survive an encoder that is not understood. This is an ASSERT because the
        // next line indexes the first clone rule.
        ASSERT_EQ(compiled.clone.size(), 1u);
        EXPECT_EQ(compiled.clone[0].options.encoder, c.compiled);
        EXPECT_EQ(compiled.warnings, c.warnings);
        // The player's check names the same fault, and only it.
        const std::vector<RuleFault> faults = rule_faults(rules);
        // The sizes must match before the loop, which uses one index for both lists. For the known
        // words both are empty and the loop does not run.
        ASSERT_EQ(faults.size(), c.warnings.size());
        for (std::size_t i = 0; i < faults.size(); ++i) {
            EXPECT_EQ(faults[i].text, c.warnings[i]);
            EXPECT_FALSE(faults[i].ignored) << "the rule acts, its encoder aside";
        }
    }
}

TEST(RuleWords, CompilerReadsTakeoverWords) {
    struct Case {
        Json takeover;
        bool pickup;
        bool warned;
    };
    const Case cases[] = {
        {"pickup", true, false}, {"", false, false},  // an empty text is the default, said another
                                                      // way
        {"Pickup", false, true}, {"jump", false, true}, {true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.takeover.dump());
        Json rule = fader_rule(Json{{"takeover", c.takeover}});
        // The helper builds a fader rule; this overwrites its mode, so the takeover is read on a
        // pass rule.
        rule["data"]["mode"] = "pass";
        const CompiledRules compiled = compile_rules(Json::array({rule}));
        ASSERT_EQ(compiled.clone.size(), 1u);
        EXPECT_EQ(compiled.clone[0].options.pickup, c.pickup);
        // Only the number of warnings is checked here, not their wording. The JSON value true
        // counts as not understood, just like "jump".
        EXPECT_EQ(compiled.warnings.size(), c.warned ? 1u : 0u);
    }
}

}  // namespace
}  // namespace ondrel::rules
