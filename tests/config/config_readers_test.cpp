// SPDX-License-Identifier: GPL-3.0-or-later
// The typed readers: members of the wrong JSON type count as absent.
#include <gtest/gtest.h>

#include "settings/store.h"
#include "config_test_util.h"

namespace ondrel {
namespace {

// Puts the typed readers in front of one shared sample document and checks what they return for
// members that are present, absent or of another type. The sample is parsed once, on the first
// call, and the same const object is handed out from then on, so no test can change it for
// another. Readers that return pointers are checked by address, which shows that they point into
// the document and not at a copy. The last test reads a stored file instead and follows such
// pointers from the rules down to a modifier.
const Json& sample() {
    static const Json doc = Json::parse(R"({
        "text": "Keys", "empty_text": "",
        "small": 5, "negative": -3, "zero": 0, "fraction": 1.5, "whole_float": 2.0,
        "float_zero": 0.0, "biggest": 9223372036854775807, "too_big": 9223372036854775808,
        "yes": true, "no": false, "nothing": null,
        "list": [1, "A", null, "B", ["C"]], "empty_list": [],
        "object": {"k": 1}, "empty_object": {}
    })");
    return doc;
}

// Absent, null, false, numeric zero and empty strings, lists or objects are not set; negative
// numbers and fractions are.
TEST(TypedReaders, IsSet) {
    const struct {
        const char* key;
        bool set;
    } cases[] = {
        {"text", true},   {"empty_text", false},   {"small", true},       {"negative", true},
        {"zero", false},  {"fraction", true},      {"float_zero", false}, {"yes", true},
        {"no", false},    {"nothing", false},      {"list", true},        {"empty_list", false},
        {"object", true}, {"empty_object", false}, {"absent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(is_set(sample(), c.key), c.set);
    }
    // Both values contain the text, but neither is an object with a member of that name.
    EXPECT_FALSE(is_set(Json::array({"text"}), "text"));
    EXPECT_FALSE(is_set(Json("text"), "text"));
}

// A number must be stored as an integer and fit a long long. 2.0 is parsed as a float and gives
// nothing although it is whole; 9223372036854775808 is one too large and must not wrap to a
// negative value.
TEST(TypedReaders, GetInt) {
    const struct {
        const char* key;
        std::optional<long long> value;
    } cases[] = {
        {"small", 5},    {"negative", -3}, {"zero", 0},         {"biggest", 9223372036854775807LL},
        {"too_big", {}}, {"fraction", {}}, {"whole_float", {}}, {"yes", {}},
        {"text", {}},    {"nothing", {}},  {"list", {}},        {"absent", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(get_int(sample(), c.key), c.value);
    }
    // The key must not be taken as an index, which would find the 1.
    EXPECT_EQ(get_int(Json::array({1}), "0"), std::nullopt);
}

TEST(TypedReaders, GetStringObjectArrayAndList) {
    const Json& doc = sample();
    EXPECT_EQ(get_string(doc, "text"), "Keys");
    EXPECT_EQ(get_string(doc, "empty_text"), "");
    EXPECT_EQ(get_string(doc, "small"), std::nullopt);
    EXPECT_EQ(get_string(doc, "nothing"), std::nullopt);
    EXPECT_EQ(get_string(doc, "absent"), std::nullopt);

    EXPECT_EQ(get_object(doc, "object"), &doc["object"]);
    EXPECT_EQ(get_object(doc, "list"), nullptr);
    EXPECT_EQ(get_object(doc, "text"), nullptr);
    EXPECT_EQ(get_array(doc, "list"), &doc["list"]);
    EXPECT_EQ(get_array(doc, "object"), nullptr);
    EXPECT_EQ(get_array(doc, "absent"), nullptr);

    // Elements that are no strings are skipped and nested lists are not entered, so C does not
    // appear.
    EXPECT_EQ(get_string_list(doc, "list"), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(get_string_list(doc, "text").empty());
    EXPECT_TRUE(get_string_list(doc, "object").empty());
    EXPECT_TRUE(get_string_list(doc, "absent").empty());

    // A null member is present: the pointer leads to a null value, while nullptr means there is no
    // such member.
    EXPECT_EQ(member(doc, "nothing"), &doc["nothing"]);
    EXPECT_EQ(member(doc, "absent"), nullptr);
    EXPECT_EQ(member(Json::array(), "x"), nullptr);
    EXPECT_EQ(member(Json(), "x"), nullptr);
}

// A hand-edited file with every member of the wrong type: the readers walk
// it without a crash and see nothing usable.
TEST(TypedReaders, WrongTypesInAStoredDocument) {
    auto doc = parse_document(test::corpus_text("wrong_types.json"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(get_string_list(*doc, "input_ports").empty());
    EXPECT_EQ(get_string_list(*doc, "output_ports"), std::vector<std::string>{"Synth"});
    EXPECT_EQ(get_string(*doc, "translation_mode"), std::nullopt);
    const Json* rules = get_array(*doc, "rules");
    ASSERT_NE(rules, nullptr);
    ASSERT_EQ(rules->size(), 3u);
    EXPECT_EQ(get_string((*rules)[0], "type"), std::nullopt);
    EXPECT_EQ(get_object((*rules)[1], "data"), nullptr);
    const Json* modifier = get_object(*get_object((*rules)[2], "data"), "modifier");
    ASSERT_NE(modifier, nullptr);
    EXPECT_EQ(get_string(*modifier, "type"), "note");
    EXPECT_EQ(get_int(*modifier, "chan"), std::nullopt);
    EXPECT_EQ(get_int(*modifier, "num"), std::nullopt);
}

}  // namespace
}  // namespace ondrel
