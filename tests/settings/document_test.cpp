// SPDX-License-Identifier: GPL-3.0-or-later
// The readers the window, the rules and the store share: the rule list, the
// port selections with the legacy single output port, and the engine modes.
#include "settings/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel {
namespace {

using Names = std::vector<std::string>;

// The index i is compared on both sides, so this fixes the order of TRANSLATION_MODES as well as
// its content. Moving a mode to another place fails here even when each text still maps to the
// right mode.
TEST(TranslationModes, TextsRoundTripInTheOfferedOrder) {
    const std::vector<std::pair<TranslationMode, std::string>> expected = {
        {TranslationMode::MixMode, "Mix Mode"},
        {TranslationMode::RulesOnly, "Rules Only"},
        {TranslationMode::Transparent, "Transparent"}};
    // An ASSERT, because the loop below indexes TRANSLATION_MODES by the length of the expected
    // list and must not run past a shorter one.
    ASSERT_EQ(TRANSLATION_MODES.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(TRANSLATION_MODES[i], expected[i].first);
        EXPECT_EQ(translation_mode_text(expected[i].first), expected[i].second);
        EXPECT_EQ(translation_mode_from_text(expected[i].second), expected[i].first);
    }
}

// The match is on the whole text: another case, a space before or after, or a trailing newline
// gives nullopt. Nothing is trimmed or folded, and the empty text is no mode either.
TEST(TranslationModes, OnlyExactTextsNameAMode) {
    for (const char* text : {"", "Party Mode", "mix mode", "Mix Mode ", " Rules Only", "RULES ONLY",
                             "Transparent\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(translation_mode_from_text(text), std::nullopt);
    }
}

// The flags can be asked for by text or by mode. The text form has to give an answer for any text,
// so its fallback is part of what is tested here.
TEST(TranslationModes, EngineFlags) {
    struct Case {
        const char* text;
        bool passthrough;
        bool full_passthrough;
    };
    // The last row shows that the exact match matters: "Rules Only" turns passthrough off, but
    // "rules only" names no mode and so gets the flags of Mix Mode, with passthrough on.
    const Case cases[] = {{"Mix Mode", true, false},
                          {"Rules Only", false, false},
                          {"Transparent", true, true},
                          // A text no mode has runs as Mix Mode.
                          {"Party Mode", true, false},
                          {"", true, false},
                          {"rules only", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EngineFlags flags = engine_flags(c.text);
        EXPECT_EQ(flags.passthrough, c.passthrough);
        EXPECT_EQ(flags.full_passthrough, c.full_passthrough);
        // Where the text names a mode, both overloads of engine_flags must agree. The rows with
        // unknown texts have no mode to pass and skip this step.
        if (const auto mode = translation_mode_from_text(c.text)) {
            EXPECT_EQ(engine_flags(*mode), flags);
        }
    }
}

// Each document is read four ways: by the two named readers and by selected_ports with a
// direction. Both routes must give the same names, so a change to one reader alone fails here.
TEST(PortSelections, ReadTheListsWithTheLegacyOutputPort) {
    struct Case {
        const char* name;
        const char* document;
        Names inputs;
        Names outputs;
    };
    // The fallback is decided by the names left after filtering, not by the raw list. For [1,null]
    // with the legacy port "Out X", both entries are dropped, no name remains, and the result is
    // "Out X". With ["Out A"] one name remains and the legacy port is not looked at. Only outputs
    // have this fallback, and a document that is no object selects nothing.
    const Case cases[] = {
        {"both lists",
         R"({"input_ports":["In A","In B"],"output_ports":["Out A"]})",
         {"In A", "In B"},
         {"Out A"}},
        {"non-strings are skipped",
         R"({"input_ports":[1,"In A",null],"output_ports":[true,"Out A"]})",
         {"In A"},
         {"Out A"}},
        {"the list wins over the legacy port",
         R"({"output_ports":["Out A"],"output_port":"Out X"})",
         {},
         {"Out A"}},
        {"legacy port when the list is empty",
         R"({"output_ports":[],"output_port":"Out X"})",
         {},
         {"Out X"}},
        {"legacy port when the list is absent", R"({"output_port":"Out X"})", {}, {"Out X"}},
        {"legacy port when the list holds no name",
         R"({"output_ports":[1,null],"output_port":"Out X"})",
         {},
         {"Out X"}},
        {"legacy port when the list is no list",
         R"({"output_ports":"Out A","output_port":"Out X"})",
         {},
         {"Out X"}},
        {"an empty legacy port is ignored", R"({"output_ports":[],"output_port":""})", {}, {}},
        {"a legacy port that is no text is ignored", R"({"output_port":["Out X"]})", {}, {}},
        {"inputs have no legacy fallback", R"({"input_port":"In X","input_ports":[]})", {}, {}},
        {"nothing at all", R"({})", {}, {}},
        {"no object", R"([1,2])", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json document = Json::parse(c.document);
        EXPECT_EQ(selected_inputs(document), c.inputs);
        EXPECT_EQ(selected_outputs(document), c.outputs);
        EXPECT_EQ(selected_ports(document, PortDirection::Input), c.inputs);
        EXPECT_EQ(selected_ports(document, PortDirection::Output), c.outputs);
    }
    // These member names are the stored format. Changing one would make the selections in existing
    // documents unreadable.
    EXPECT_STREQ(ports_key(PortDirection::Input), "input_ports");
    EXPECT_STREQ(ports_key(PortDirection::Output), "output_ports");
}

// Only an array under "rules" counts. An empty array is still a list and gives a pointer, while an
// absent member, null or an object gives nullptr, so callers can tell "no rules yet" from "no
// list".
TEST(RuleList, IsTheRulesMemberWhenItIsAList) {
    struct Case {
        const char* name;
        const char* document;
        bool has_list;
    };
    const Case cases[] = {
        {"a list", R"({"rules":[{"type":"clone"}]})", true},
        {"an empty list", R"({"rules":[]})", true},
        {"absent", R"({"version":"1.7.0"})", false},
        {"an object", R"({"rules":{"type":"clone"}})", false},
        {"null", R"({"rules":null})", false},
        {"no object", R"([{"rules":[]}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = Json::parse(c.document);
        // The const reference picks the const overload of rule_list; the call with document itself
        // picks the one that allows changes.
        const Json& read_only = document;
        const Json* found = rule_list(read_only);
        Json* changeable = rule_list(document);
        EXPECT_EQ(found != nullptr, c.has_list);
        // Both overloads must return the same address, or both nullptr.
        EXPECT_EQ(changeable, found);
        if (changeable != nullptr) {
            // Looked up only once a list is known to exist: operator[] on a changeable Json would
            // add a missing "rules" member, and it throws when the document is an array.
            EXPECT_EQ(changeable, &document["rules"]);
            // Appending through the pointer must show up in the document, which proves that it
            // points into the document and not at a copy.
            changeable->push_back(1);
            EXPECT_EQ(document["rules"].back(), 1);
        }
    }
}

// "period": each allowed value is taken; absent is the default without a
// word; anything else keeps the default and names the member as written.
TEST(PeriodSetting, ReadsTheAllowedFramesAndNamesAnythingElse) {
    // An empty problem means there is nothing to warn about. It goes with an allowed value and
    // also with an absent member.
    struct Case {
        const char* document;
        std::uint32_t frames;
        const char* problem;
    };
    // The type counts as well as the value: 128.0 equals an allowed value but is a floating-point
    // number, so it is refused. The problem text holds the value as compact JSON, so a string
    // keeps its quotes and {"frames": 64} loses its space. The last row would become exactly 128
    // if it were cut to 32 bits, so the range has to be judged before the value is narrowed.
    const Case cases[] = {
        {R"({"period": 32})", 32, ""},
        {R"({"period": 64})", 64, ""},
        {R"({"period": 128})", 128, ""},
        {R"({"period": 256})", 256, ""},
        {R"({"period": 512})", 512, ""},
        {R"({"period": 1024})", 1024, ""},
        {R"({})", 128, ""},
        {R"({"input_ports": ["A"]})", 128, ""},
        {R"({"period": "128"})", 128, R"(period "128")"},
        {R"({"period": 128.0})", 128, "period 128.0"},
        {R"({"period": 128.5})", 128, "period 128.5"},
        {R"({"period": true})", 128, "period true"},
        {R"({"period": null})", 128, "period null"},
        {R"({"period": [64]})", 128, "period [64]"},
        {R"({"period": {"frames": 64}})", 128, R"(period {"frames":64})"},
        {R"({"period": 0})", 128, "period 0"},
        {R"({"period": -128})", 128, "period -128"},
        {R"({"period": 16})", 128, "period 16"},
        {R"({"period": 100})", 128, "period 100"},
        {R"({"period": 2048})", 128, "period 2048"},
        {R"({"period": 4294967424})", 128, "period 4294967424"},  // 2^32 + 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const PeriodSetting setting = read_period(Json::parse(c.document));
        EXPECT_EQ(setting.frames, c.frames);
        EXPECT_EQ(setting.problem, c.problem);
    }
    // Not an object at all (a hand-edited file): the default, said nowhere.
    EXPECT_EQ(read_period(Json::array({1})).frames, DEFAULT_PERIOD);
    // An array has no members to name, so the problem stays empty here, unlike an object whose
    // period is refused.
    EXPECT_EQ(read_period(Json::array({1})).problem, "");
}

// The second argument has the form that read_period leaves in problem; "period 100" is what the
// row for 100 above yields. The whole sentence is compared, so any change of wording has to be
// made here too.
TEST(PeriodSetting, TheWarningNamesTheFileAndTheMember) {
    EXPECT_EQ(setting_warning("config.json", "period 100"),
              "Warning: config.json has a setting that is not understood (period 100); the "
              "default is used.");
}

}  // namespace
}  // namespace ondrel
