// SPDX-License-Identifier: GPL-3.0-or-later
// The file text of a document: layout, escapes and byte-exact round trips.
#include <gtest/gtest.h>

#include <algorithm>

#include "settings/store.h"
#include "config_test_util.h"

namespace ondrel {
namespace {

using test::corpus_text;
using test::stdout_of;
using test::TempDir;

// Pins the exact text that document_text produces and shows that documents come through loading
// and saving unchanged. Some tests build a document in memory and compare its text with literals;
// others put a stored file into a temporary folder as config.json, load it, save it and compare
// the bytes. load_config and save_config are given no path, so these tests create their TempDir
// with `true` first and keep it until the last call. The text below is the reference for the
// defaults, with four spaces for each level and no newline at the end.
constexpr const char* DEFAULT_TEXT =
    "{\n"
    "    \"version\": \"1.7.0\",\n"
    "    \"input_ports\": [],\n"
    "    \"output_ports\": [],\n"
    "    \"rules\": [],\n"
    "    \"translation_mode\": \"Mix Mode\",\n"
    "    \"profiles\": {\n"
    "        \"Default\": {\n"
    "            \"rules\": []\n"
    "        }\n"
    "    },\n"
    "    \"current_profile\": \"Default\"\n"
    "}";

TEST(DocumentText, DefaultDocumentIsTheThirteenLines) {
    const std::string text = document_text(DEFAULT_CONFIG());
    EXPECT_EQ(text, DEFAULT_TEXT);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);  // 13 lines, none after the brace
    EXPECT_EQ(text.back(), '}');
}

TEST(DocumentText, DefaultConfigIsAFreshCopyEachTime) {
    // The edits reach a top-level string, a top-level list and the list inside the Default
    // profile, so state shared between two calls would show at any of these depths.
    ConfigDocument changed = DEFAULT_CONFIG();
    changed["rules"].push_back(Json::object());
    changed["translation_mode"] = "Transparent";
    changed["profiles"]["Default"]["rules"].push_back(1);
    EXPECT_EQ(document_text(DEFAULT_CONFIG()), DEFAULT_TEXT);
}

TEST(DocumentText, FirstSaveWithoutConfigWritesTheWholeDefaults) {
    TempDir dir(true);
    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    // Checked between the two calls, because loading must not create the file; it appears with the
    // save.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
    EXPECT_EQ(stdout_of([&] { EXPECT_TRUE(save_config(config)); }), "");
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), DEFAULT_TEXT);
}

// Port names as the MIDI layer may list them, with the exact text the file
// must hold for each.
TEST(DocumentText, PortNamesAreWrittenAsAsciiAndReadBackUnchanged) {
    struct Case {
        // A std::string and not a C string, since one name has a NUL inside; its explicit length 7
        // is 3 + 1 + 3.
        std::string name;
        std::string written;
    };
    // Characters outside ASCII become escapes of four lower-case hex digits, and those above
    // U+FFFF a surrogate pair. The bytes F0 9F 8E B9 are U+1F3B9; less 0x10000 that leaves 0xF3B9,
    // whose upper bits 0x3C give d83c and whose lower ten bits 0x3B9 give dfb9. DEL is escaped as
    // well, while the slash stays as it is.
    const Case cases[] = {
        {"Plain Port 1", "\"Plain Port 1\""},
        {"Caf\xc3\xa9", "\"Caf\\u00e9\""},
        {"\xc3\x9c\xc3\x9f \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac",
         "\"\\u00dc\\u00df \\u2013 \\u65e5\\u672c\""},
        {"Keys \xf0\x9f\x8e\xb9", "\"Keys \\ud83c\\udfb9\""},
        {"\xef\xbf\xbf\xc2\x80", "\"\\uffff\\u0080\""},
        {"del\x7f", "\"del\\u007f\""},
        {std::string("nul\0one", 7), "\"nul\\u0000one\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"say \"hi\" \\ /", "\"say \\\"hi\\\" \\\\ /\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ConfigDocument config = DEFAULT_CONFIG();
        config["input_ports"].push_back(c.name);
        const std::string text = document_text(config);
        // Searching with the surrounding layout ties the escaped name to input_ports and shows it
        // as the sole element, on a line of its own.
        EXPECT_NE(text.find("\"input_ports\": [\n        " + c.written + "\n    ]"),
                  std::string::npos)
            << text;
        // Works for either signedness of char: a byte from 0x80 up is negative and fails the lower
        // bound, or is positive and fails the upper one.
        EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                                [](char ch) { return ch == '\n' || (ch >= 0x20 && ch < 0x7f); }));
        auto back = parse_document(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(get_string_list(*back, "input_ports"), std::vector<std::string>{c.name});
    }
}

TEST(DocumentText, BrokenUtf8InMemoryIsReplacedInsteadOfFailingTheSave) {
    ConfigDocument config = DEFAULT_CONFIG();
    // The byte 0xff never occurs in UTF-8, and a plain dump() throws on it. Writing U+FFFD instead
    // keeps the save going at the price of that one byte.
    config["output_ports"].push_back("Bad \xff name");
    std::string text;
    ASSERT_NO_THROW(text = document_text(config));
    EXPECT_NE(text.find("\"Bad \\ufffd name\""), std::string::npos) << text;
}

// The file in the folder, loaded as a preset and saved under another name,
// comes out byte for byte.
void expect_preset_round_trip(const TempDir& dir, const std::string& original) {
    // The caller must already have written `original` to config.json in dir.
    std::optional<ConfigDocument> preset;
    EXPECT_EQ(stdout_of([&] { preset = load_preset("config.json").document; }), "");
    ASSERT_TRUE(preset);
    // A new name makes sure that the bytes compared below come from save_preset and not from the
    // source file.
    EXPECT_TRUE(save_preset(*preset, "copy.json"));
    EXPECT_EQ(TempDir::read_file(dir / "copy.json"), original);
}

TEST(DocumentText, UnknownMembersSurviveLoadAndSaveByteForByte) {
    const std::string original = corpus_text("unknown_members.json");
    TempDir dir(true);
    TempDir::write_file(dir / "config.json", original);

    ConfigDocument config;
    // Silence also means that no migration took place, which would have printed a line and changed
    // the version.
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    ASSERT_TRUE(config.contains("x_window"));
    EXPECT_EQ(config["rules"][0]["data"]["modifier"]["x_alias"], "Shift");
    EXPECT_TRUE(save_config(config));
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), original);
    // save_config has rewritten config.json by now, so the preset is loaded from the saved file.
    expect_preset_round_trip(dir, original);
}

TEST(DocumentText, AdvancedRuleMembersSurviveLoadAndSaveByteForByte) {
    const std::string original = corpus_text("rule_options.json");
    TempDir dir(true);
    TempDir::write_file(dir / "config.json", original);
    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    // These two lookups confirm that the loaded rules hold such members; the byte comparison at
    // the end covers the rest.
    EXPECT_EQ(config["rules"][0]["data"]["encoder"], "twos_complement");
    EXPECT_EQ(config["rules"][1]["data"]["takeover"], "pickup");
    EXPECT_TRUE(save_config(config));
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), original);
}

TEST(DocumentText, ShapingMembersSurviveLoadAndSaveByteForByte) {
    const std::string original = corpus_text("shaping.json");
    TempDir dir(true);
    TempDir::write_file(dir / "config.json", original);
    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    EXPECT_EQ(config["rules"][0]["data"]["range"]["out"][0], 16383);
    EXPECT_EQ(config["rules"][1]["data"]["input"]["type"], "cc14");
    EXPECT_EQ(config["rules"][2]["data"]["toggle"], true);
    EXPECT_TRUE(save_config(config));
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), original);
    expect_preset_round_trip(dir, original);
}

TEST(DocumentText, ChangedMemberKeepsItsPlaceAndNewOnesGoLast) {
    auto config = parse_document(corpus_text("unknown_members.json"));
    ASSERT_TRUE(config);
    (*config)["translation_mode"] = "Transparent";
    (*config)["rules"][1]["data"]["outputs"][0]["num"] = 9;
    (*config)["zz_added"] = 1;
    // Collects the top-level keys in iteration order. Overwritten members stay in place and
    // zz_added, a new key, follows x_last.
    std::vector<std::string> keys;
    for (const auto& [key, value] : config->items())
        keys.push_back(key);
    const std::vector<std::string> expected = {
        "version",          "x_window", "input_ports",     "output_ports", "rules",
        "translation_mode", "profiles", "current_profile", "x_last",       "zz_added"};
    EXPECT_EQ(keys, expected);
    auto back = parse_document(document_text(*config));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *config);
}

TEST(DocumentText, EndpointHasTypeChanNumInOrder) {
    // The braces fill type, chan and num in that order, and the numbers are written as given: 15
    // stays 15.
    EXPECT_EQ(endpoint_to_json({"note", 3, 36}).dump(), R"({"type":"note","chan":3,"num":36})");
    EXPECT_EQ(endpoint_to_json({"cc", 15, 127}).dump(), R"({"type":"cc","chan":15,"num":127})");
}

}  // namespace
}  // namespace ondrel
