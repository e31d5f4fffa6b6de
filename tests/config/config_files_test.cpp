// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving real files: failures, atomic replacement, the copy of an
// unreadable config.json and the Latin-1 reading of stray bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

#include "config_test_util.h"
#include "settings/store.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::corpus_text;
using test::folder_names;
using test::stdout_of;
using test::TempDir;
using test::Unprivileged;

// Exactly one line, starting with `prefix`.
void expect_one_line(const std::string& out, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest.
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    // One newline in all, and that one at the end, means a single complete line with nothing
    // printed after it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.back(), '\n');
}

// --- Loading ---------------------------------------------------------------

TEST(LoadConfig, MissingFileGivesTheDefaultsSilentlyAndCreatesNothing) {
    // load_config() takes no path, so this relies on TempDir(true) making its folder the place
    // where config.json is looked up.
    TempDir dir(true);
    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    EXPECT_EQ(config, DEFAULT_CONFIG());
    EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(LoadConfig, UnloadableFilesGiveTheDefaultsAndOneLineAndStayUnchanged) {
    struct Case {
        const char* what;
        std::string bytes;  // written as config.json; folder when `folder`
        bool folder;
        std::string line;  // the printed line starts with this
    };
    // A `line` that ends in a newline pins the whole message, since expect_one_line() allows no
    // second newline. The others stop after the JSON library's exception id and leave its wording
    // open.
    const Case cases[] = {
        {"empty file", "", false, "Error loading config: [json.exception.parse_error.101]"},
        {"an array", corpus_text("array_top.json"), false,
         "Error loading config: top level is array, not an object\n"},
        {"a string", "\"config\"", false,
         "Error loading config: top level is string, not an object\n"},
        {"a number", "17", false, "Error loading config: top level is number, not an object\n"},
        {"invalid JSON", corpus_text("invalid.json"), false,
         "Error loading config: [json.exception.parse_error.101]"},
        {"trailing garbage", "{} {}", false,
         "Error loading config: [json.exception.parse_error.101]"},
        {"number out of range", R"({"x": 1e999})", false,
         "Error loading config: [json.exception.out_of_range.406]"},
        {"nesting too deep", std::string(100000, '['), false,
         "Error loading config: nested deeper than 512 levels\n"},
        {"a folder", "", true, "Error loading config: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir(true);
        if (c.folder) {
            // A missing file is silent, as the test above shows, but a folder of that name must be
            // reported.
            fs::create_directory(dir / "config.json");
        } else {
            TempDir::write_file(dir / "config.json", c.bytes);
        }
        ConfigDocument config;
        expect_one_line(stdout_of([&] { config = load_config(); }), c.line);
        EXPECT_EQ(config, DEFAULT_CONFIG());
        // A folder has no bytes to compare. For the files this shows that a failed load neither
        // repairs nor truncates what the user had.
        if (!c.folder) {
            EXPECT_EQ(TempDir::read_file(dir / "config.json"), c.bytes);
        }
    }
}

TEST(LoadConfig, LegacyFileIsMigratedOnEveryStartButNotWritten) {
    TempDir dir(true);
    const std::string legacy = corpus_text("legacy_no_version.json");
    TempDir::write_file(dir / "config.json", legacy);
    // The second pass stands for the next start. Had the first load written its result, the file
    // would carry the current version and the migration line would not come again.
    for (int start = 0; start < 2; ++start) {
        ConfigDocument config;
        EXPECT_EQ(stdout_of([&] { config = load_config(); }), "Config migrated to v1.7.0\n");
        // Comparing dumped text instead of documents also pins the order of the keys, with the
        // version last.
        EXPECT_EQ(
            config.dump(),
            R"({"output_port":"Synth","full_passthrough":true,"rules":[],)"
            R"("output_ports":["Synth"],"translation_mode":"Transparent","version":"1.7.0"})");
        EXPECT_EQ(TempDir::read_file(dir / "config.json"), legacy);
    }
}

TEST(LoadPreset, FailuresPrintThePathAndGiveNothing) {
    TempDir dir;
    struct Case {
        const char* file;
        std::string bytes;
        std::string line;
    };
    // `line` holds what follows the path in the message. For parser errors it is again just the
    // exception id, so the full text is checked against the result's own error below.
    const Case cases[] = {
        {"array.json", "[1, 2]", "top level is array, not an object"},
        {"string.json", "\"preset\"", "top level is string, not an object"},
        {"number.json", "3.5", "top level is number, not an object"},
        {"null.json", "null", "top level is null, not an object"},
        {"empty.json", "", "[json.exception.parse_error.101]"},
        {"invalid.json", corpus_text("invalid.json"), "[json.exception.parse_error.101]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        TempDir::write_file(path, c.bytes);
        ReadResult preset;
        const std::string printed = stdout_of([&] { preset = load_preset(path); });
        expect_one_line(printed, "Error loading preset " + path + ": " + c.line);
        EXPECT_FALSE(preset);
        // The result carries the reason the line printed.
        EXPECT_EQ(printed, "Error loading preset " + path + ": " + preset.error + "\n");
    }
    // Unlike config.json, a preset that does not exist is an error, because the caller asked for
    // this very path.
    const std::string missing = (dir / "missing.json").string();
    std::optional<ConfigDocument> preset;
    EXPECT_EQ(stdout_of([&] { preset = load_preset(missing).document; }),
              "Error loading preset " + missing + ": No such file or directory\n");
    EXPECT_FALSE(preset);
    EXPECT_EQ(stdout_of([&] { preset = load_preset(dir.path().string()).document; }),
              "Error loading preset " + dir.path().string() + ": Is a directory\n");
    EXPECT_FALSE(preset);
}

TEST(LoadPreset, ReturnsTheDocumentAsReadWithoutMigration) {
    TempDir dir;
    TempDir::write_file(dir / "old.json", corpus_text("legacy_1_5.json"));
    TempDir::write_file(dir / "empty.json", "{}");
    std::optional<ConfigDocument> preset;
    EXPECT_EQ(stdout_of([&] { preset = load_preset((dir / "old.json").string()).document; }), "");
    ASSERT_TRUE(preset);
    EXPECT_EQ(
        preset->dump(),
        R"({"version":"1.5","input_port":"Keys","output_port":"Synth","translation_mode":"Mix Mode"})");
    // An empty object is a valid preset: it comes back as {} with no defaults filled in, where
    // load_config() would migrate the same text and print a line.
    EXPECT_EQ(stdout_of([&] { preset = load_preset((dir / "empty.json").string()).document; }), "");
    ASSERT_TRUE(preset);
    EXPECT_EQ(*preset, Json::object());
}

TEST(Latin1Fallback, BytesThatAreNoUtf8AreReadAsLatin1AndWrittenAsEscapes) {
    TempDir dir(true);
    TempDir::write_file(dir / "config.json", corpus_text("latin1.json"));
    ConfigDocument config;
    // The fallback is no load error: nothing is printed, and the save below goes ahead with the
    // document as read.
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    EXPECT_EQ(get_string_list(config, "input_ports"),
              std::vector<std::string>{"Caf\xc3\xa9 Synth"});
    EXPECT_TRUE(save_config(config));
    // The stray byte E9 is read as U+00E9, held in memory as the UTF-8 pair C3 A9 and written as
    // an ASCII escape, so the saved name no longer depends on the fallback.
    EXPECT_NE(TempDir::read_file(dir / "config.json").find("\"Caf\\u00e9 Synth\""),
              std::string::npos);

    TempDir::write_file(dir / "preset.json", "{\"output_ports\": [\"\xc4\xd6\xdc\xff\"]}");
    // Presets take the same fallback. Each of the four bytes becomes a two-byte sequence, for
    // example C4 becomes C3 84 and FF becomes C3 BF.
    auto preset = load_preset("preset.json");
    ASSERT_TRUE(preset);
    EXPECT_EQ(get_string_list(*preset, "output_ports"),
              std::vector<std::string>{"\xc3\x84\xc3\x96\xc3\x9c\xc3\xbf"});
}

TEST(Latin1Fallback, ValidUtf8IsNeverReinterpreted) {
    // "Café" in UTF-8 is also readable as Latin-1 ("CafÃ©"); it must stay "Café".
    auto config = parse_document("{\"p\": \"Caf\xc3\xa9\"}");
    ASSERT_TRUE(config);
    EXPECT_EQ(get_string(*config, "p"), "Caf\xc3\xa9");
    // Overlong forms, encoded surrogates, code points beyond U+10FFFF and cut
    // sequences are no UTF-8: Latin-1 takes them.
    const struct {
        // Latin-1 bytes 80 to BF turn into C2 and the same byte, C0 to FF into C3 and the byte
        // less 40 hex. So C0 AF gives C3 80 C2 AF.
        std::string bytes, text;
    } latin1[] = {
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"\xe2\x80", "\xc3\xa2\xc2\x80"},
    };
    for (const auto& c : latin1) {
        SCOPED_TRACE(c.text);
        config = parse_document("{\"p\": \"" + c.bytes + "\"}");
        ASSERT_TRUE(config);
        EXPECT_EQ(get_string(*config, "p"), c.text);
    }
}

// Only the bytes that belong to no valid UTF-8 sequence are read as Latin-1;
// valid text around them keeps its meaning.
TEST(Latin1Fallback, EachByteThatIsNoUtf8IsReadAsLatin1) {
    // In the stray lead case, E9 announces three bytes but C3 cannot continue it, so E9 alone is
    // converted and the valid C3 A9 stays. The lone continuation literal is split before its b,
    // because a hex escape would take that letter as another digit.
    const struct {
        const char* what;
        std::string bytes, text;
    } cases[] = {
        {"all valid", "Caf\xc3\xa9 MIDI:in \xf0\x9f\x8e\xb9",
         "Caf\xc3\xa9 MIDI:in \xf0\x9f\x8e\xb9"},
        {"pure Latin-1", "Caf\xe9 \xc4\xd6\xff", "Caf\xc3\xa9 \xc3\x84\xc3\x96\xc3\xbf"},
        {"mixed", "Caf\xc3\xa9 \xe9t\xe9", "Caf\xc3\xa9 \xc3\xa9t\xc3\xa9"},
        {"stray lead before a valid sequence", "\xe9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
        {"valid sequence after a stray", "\xff\xe2\x82\xac", "\xc3\xbf\xe2\x82\xac"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a\xc2\x80"
         "b"},
        {"overlong two bytes", "\xc0\xaf\xc1\xbf", "\xc3\x80\xc2\xaf\xc3\x81\xc2\xbf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},
        {"overlong four bytes", "\xf0\x80\x80\xaf", "\xc3\xb0\xc2\x80\xc2\x80\xc2\xaf"},
        {"high surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"low surrogate", "\xed\xbf\xbf", "\xc3\xad\xc2\xbf\xc2\xbf"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"cut sequence", "\xe2\x82x", "\xc3\xa2\xc2\x82x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = parse_document("{\"p\": \"" + c.bytes + "\"}");
        ASSERT_TRUE(config);
        EXPECT_EQ(get_string(*config, "p"), c.text);
    }
}

// A stray Latin-1 byte in one port name must not garble the UTF-8 of another
// on the next save.
TEST(Latin1Fallback, AStrayByteLeavesTheRestOfTheFileIntact) {
    TempDir dir(true);
    // The current version number keeps migration, and its printed line, out of this test.
    TempDir::write_file(dir / "config.json",
                        "{\"version\": \"1.7.0\", \"input_ports\": [\"Caf\xc3\xa9 MIDI:in\"], "
                        "\"output_ports\": [\"Synth \xe9\"]}");
    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    EXPECT_TRUE(save_config(config));
    const std::string saved = TempDir::read_file(dir / "config.json");
    EXPECT_NE(saved.find("\"Caf\\u00e9 MIDI:in\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"Synth \\u00e9\""), std::string::npos) << saved;
}

// --- Saving ----------------------------------------------------------------

TEST(SavePreset, WritesTheDocumentTextAndReadsBackEqual) {
    TempDir dir;
    ConfigDocument config = DEFAULT_CONFIG();
    config["rules"].push_back(Json::parse(R"({"type":"clone","data":{"mode":"pass"}})"));
    const std::string path = (dir / "preset.json").string();
    // A save that wrote over the old bytes without shortening the file would leave a tail of x
    // behind the new text, which the exact comparison below would catch.
    TempDir::write_file(path, std::string(10000, 'x'));  // longer than the new text
    SaveResult result;
    EXPECT_EQ(stdout_of([&] { result = save_preset(config, path); }), "");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(TempDir::read_file(path), document_text(config));
    EXPECT_EQ(load_preset(path).document, config);
    // The folder must hold nothing else afterwards, such as a temporary file left over from the
    // save.
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"preset.json"});
}

TEST(SavePreset, KeepsTheFileModeAndWritesThroughALink) {
    TempDir dir;
    const fs::path real = dir / "real.json";
    TempDir::write_file(real, "{}");
    // Owner-only access differs from what a new file gets under a common umask, so the check at
    // the end shows that the old mode was carried over.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The link's target is relative and resolves from the link's own folder, not from the current
    // one.
    fs::create_symlink("real.json", dir / "link.json");

    EXPECT_TRUE(save_preset(DEFAULT_CONFIG(), (dir / "link.json").string()));
    // Renaming a new file onto the link's path would turn the link into a regular file and leave
    // real.json with its old text.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(TempDir::read_file(real), document_text(DEFAULT_CONFIG()));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Caps the size of every file this process writes, for the life of the
// object. Root is bound by it too, so a write fails half-way as on a full
// disk; the signal such a write raises is ignored meanwhile.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG instead,
        // whose text "File too large" the tests expect.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &old_limit_) == 0) {
            rlimit small = old_limit_;
            // Lowering the soft limit alone keeps the hard one, up to which a process without
            // privileges may raise it again; the destructor depends on that.
            small.rlim_cur = bytes;
            ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        }
    }
    ~FileSizeLimit() {
        // Without a successful change there is nothing to undo, and after a failed getrlimit()
        // `old_limit_` would hold zeros, not the real limit.
        if (ok_) {
            ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        }
        ::signal(SIGXFSZ, old_handler_);
    }
    // Tests assert this before they save: without the limit the write would succeed and the
    // expected failure would not come.
    bool ok() const { return ok_; }

  private:
    rlimit old_limit_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool ok_ = false;
};

// Each test prepares `dir` so that a save cannot succeed and hands path and reason to
// expect_failure(), which compares the folder before and after. GoogleTest builds a new fixture
// for each test, so no leftovers carry over.
class SaveFailure : public ::testing::Test {
  protected:
    // Saves to `path`; the save must fail with `error`, print the one line,
    // change no file and leave no temporary file in `folder`.
    void expect_failure(const std::string& path, const std::string& error, const fs::path& folder,
                        bool unprivileged = false) {
        // Both snapshots are taken outside the guard's scope, so dropped privileges do not limit
        // what the comparison can read.
        const auto names_before = folder_names(folder);
        const auto contents_before = contents(folder);
        SaveResult result;
        bool ran = false;
        testing::internal::CaptureStdout();
        {
            // Root passes over file modes, so tests that rely on a mode ask for the guard. The
            // optional leaves the others running as they are, and its block ends the guard before
            // the results are checked.
            std::optional<Unprivileged> guard;
            if (unprivileged) {
                guard.emplace();
            }
            // The save runs when no guard was wanted or when the guard worked; otherwise `ran`
            // stays false and the test is skipped, since a save as root would not be refused.
            if (!guard || guard->ok()) {
                ran = true;
                result = save_preset(big_document(), path);
            }
        }
        // The capture is ended before a possible skip, because GoogleTest allows just one at a
        // time and an open one would disturb the next test.
        const std::string out = testing::internal::GetCapturedStdout();
        if (!ran) {
            // This returns from the helper, not from the test that called it, so a test should
            // call expect_failure() as its last step.
            GTEST_SKIP() << "cannot drop root here";
        }
        EXPECT_EQ(out, "Error saving preset " + path + ": " + error + "\n");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, error);
        EXPECT_EQ(folder_names(folder), names_before);
        EXPECT_EQ(contents(folder), contents_before);
    }

    static ConfigDocument big_document() {
        ConfigDocument config = DEFAULT_CONFIG();
        // Each rule is about 110 characters, so the text passes 32,000 bytes, far above the 4096
        // of the test that makes a write fail half-way.
        for (int i = 0; i < 300; ++i) {
            config["rules"].push_back(
                Json::parse(R"({"type":"clone","data":{"input":{"type":"cc","chan":1,"num":7},)"
                            R"("outputs":[{"chan":1,"num":7}],"mode":"pass"}})"));
        }
        return config;
    }

    static std::map<std::string, std::string> contents(const fs::path& folder) {
        std::map<std::string, std::string> files;
        // The walk goes into subfolders, so a changed file inside a folder named like the target
        // is noticed too. Folders themselves have no contents to record.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files[entry.path().string()] = TempDir::read_file(entry.path());
            }
        }
        return files;
    }

    TempDir dir;
};

TEST_F(SaveFailure, MissingFolder) {
    // Saving does not create the folders of its path; the comparison would show one that had been
    // made.
    expect_failure((dir / "no-such-folder" / "p.json").string(), "No such file or directory",
                   dir.path());
}

TEST_F(SaveFailure, ParentIsARegularFile) {
    // A regular file stands where the path needs a folder. Its old text lets the comparison show
    // that it was not replaced by one.
    TempDir::write_file(dir / "file.json", "{\"old\": true}");
    expect_failure((dir / "file.json" / "p.json").string(), "Not a directory", dir.path());
}

TEST_F(SaveFailure, TargetIsAFolder) {
    fs::create_directory(dir / "p.json");
    // The file inside makes the folder non-empty and would show if the save had removed the folder
    // to make room.
    TempDir::write_file(dir / "p.json" / "inside", "kept");
    expect_failure((dir / "p.json").string(), "Is a directory", dir.path());
}

// The write itself fails half-way: the old file must survive whole.
TEST_F(SaveFailure, WriteFailsHalfWay) {
    TempDir::write_file(dir / "p.json", "{\"old\": true}");
    // The limit is set after the old file is written and lasts to the end of the test. The big
    // document reaches it after 4096 bytes, with most of its text still to come.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    expect_failure((dir / "p.json").string(), "File too large", dir.path());
}

TEST_F(SaveFailure, ReadOnlyFile) {
    // The folder is open to everyone, so the refusal must come from the file's own mode. A
    // replacement by rename needs just a writable folder and would pass over that mode.
    fs::permissions(dir.path(), fs::perms::all);
    TempDir::write_file(dir / "p.json", "{\"old\": true}");
    fs::permissions(dir / "p.json",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expect_failure((dir / "p.json").string(), "Permission denied", dir.path(), true);
}

// With the file there, the save writes it in place (config_write_test.cpp);
// a new file has no such way round.
TEST_F(SaveFailure, ReadOnlyFolderWithoutTheFile) {
    fs::create_directory(dir / "ro");
    TempDir::write_file(dir / "ro" / "other.json", "{\"old\": true}");
    // Others may still list and enter the folder but not create an entry in it, which a new p.json
    // would need. This comes after other.json is written, for the same reason.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    expect_failure((dir / "ro" / "p.json").string(), "Permission denied", dir.path(), true);
}

TEST(SaveConfig, FailureNamesConfigJson) {
    TempDir dir(true);
    fs::create_directory(dir / "config.json");
    ConfigDocument config;
    // The failed load comes first because it is what makes a later save keep the old config.json
    // aside.
    expect_one_line(stdout_of([&] { config = load_config(); }),
                    "Error loading config: Is a directory");
    SaveResult result;
    // A folder is never copied aside: the save just fails.
    EXPECT_EQ(stdout_of([&] { result = save_config(config); }),
              "Error saving preset config.json: Is a directory\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"config.json"});
}

// --- The copy of an unreadable config.json ------------------------------------

std::string stamp_at(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    // The result is eight digits, a hyphen and six digits, in local time, so 15 characters and a
    // terminator fit the buffer with room to spare.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

TEST(UnreadableConfig, IsKeptAsideOnceBeforeTheFirstSave) {
    TempDir dir(true);
    // The comma before the closing bracket makes this invalid JSON, although most of it could
    // still be mended by hand, which is why a copy is worth keeping.
    const std::string damaged = "{\"rules\": [{\"type\": \"clone\"}, ]}";
    TempDir::write_file(dir / "config.json", damaged);
    ConfigDocument config;
    expect_one_line(stdout_of([&] { config = load_config(); }), "Error loading config: ");

    // The save takes its own time somewhere between these two readings. If the second changes
    // meanwhile, the name matches one of them and not the other, so both are accepted below.
    const std::time_t before = std::time(nullptr);
    const std::string out = stdout_of([&] { EXPECT_TRUE(save_config(config)); });
    const std::time_t after = std::time(nullptr);

    std::string kept;
    // This picks the name that is not config.json. It is the copy for certain only if the folder
    // holds exactly two entries, which the assertion after the loop demands.
    for (const auto& name : folder_names(dir.path())) {
        if (name != "config.json")
            kept = name;
    }
    ASSERT_EQ(folder_names(dir.path()).size(), 2u);
    EXPECT_EQ(out, "Kept unreadable config.json as " + kept + "\n");
    EXPECT_TRUE(kept == "config.json.unreadable-" + stamp_at(before) ||
                kept == "config.json.unreadable-" + stamp_at(after))
        << kept;
    // The copy must have the damaged bytes as they were, not a repaired or re-encoded form.
    EXPECT_EQ(TempDir::read_file(dir / kept), damaged);
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), document_text(config));

    // Later saves overwrite config.json only.
    config["translation_mode"] = "Rules Only";
    // The first save has settled the matter: the file on disk is now the program's own, so no line
    // is printed and no second copy appears.
    EXPECT_EQ(stdout_of([&] { EXPECT_TRUE(save_config(config)); }), "");
    EXPECT_EQ(folder_names(dir.path()).size(), 2u);
    EXPECT_EQ(TempDir::read_file(dir / kept), damaged);
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), document_text(config));
}

TEST(UnreadableConfig, ATakenNameGetsACounter) {
    TempDir dir(true);
    // Valid JSON with the wrong top level counts as unreadable as well, so it is kept aside like
    // damaged text.
    TempDir::write_file(dir / "config.json", "[]");
    ConfigDocument config;
    stdout_of([&] { config = load_config(); });
    // Occupy the names of this second and the next few, so the save cannot
    // dodge the counter by a clock tick.
    const std::time_t now = std::time(nullptr);
    for (int s = 0; s < 5; ++s) {
        TempDir::write_file(dir / ("config.json.unreadable-" + stamp_at(now + s)), "older");
    }
    const std::string out = stdout_of([&] { EXPECT_TRUE(save_config(config)); });
    const std::string lead = "Kept unreadable config.json as ";
    // These two are assertions because the substr() below relies on the lead being there and on
    // the last character being the newline it cuts off.
    ASSERT_EQ(out.rfind(lead + "config.json.unreadable-", 0), 0u) << out;
    ASSERT_EQ(out.back(), '\n');
    const std::string kept = out.substr(lead.size(), out.size() - lead.size() - 1);
    // Counting starts at 2: when the plain name is taken, the first alternative is that name with
    // "-2" after it.
    EXPECT_EQ(kept.substr(kept.size() - 2), "-2") << kept;
    EXPECT_EQ(TempDir::read_file(dir / kept), "[]");
    // Avoiding a taken name must also leave the earlier copies untouched.
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(TempDir::read_file(dir / ("config.json.unreadable-" + stamp_at(now + s))),
                  "older");
    }
}

TEST(UnreadableConfig, NothingIsKeptAfterAGoodLoadOrWhenTheFileIsGone) {
    TempDir dir(true);
    TempDir::write_file(dir / "config.json", "not json");
    // This failed load marks config.json as unreadable. The good load that follows must clear the
    // mark, or the save would set aside a sound file.
    stdout_of([] { load_config(); });
    TempDir::write_file(dir / "config.json", "{}");
    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "Config migrated to v1.7.0\n");
    EXPECT_EQ(stdout_of([&] { save_config(config); }), "");
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"config.json"});

    TempDir::write_file(dir / "config.json", "not json");
    stdout_of([] { load_config(); });
    // The file is marked again but gone before the save. With nothing to copy, the save must
    // neither fail nor print, and simply creates config.json anew.
    fs::remove(dir / "config.json");
    EXPECT_EQ(stdout_of([&] { save_config(config); }), "");
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"config.json"});
}

// The copy is written whole or not at all; while it cannot be written, the
// damaged file is not replaced either.
TEST(UnreadableConfig, ACopyThatCannotBeWrittenStopsTheSave) {
    TempDir dir(true);
    // The array is never closed, so the load fails, and the 8000 blanks take the copy over the
    // limit of 4096 bytes set below.
    const std::string damaged = "{\"rules\": [" + std::string(8000, ' ') + "}";
    TempDir::write_file(dir / "config.json", damaged);
    ConfigDocument config;
    stdout_of([&] { config = load_config(); });

    SaveResult result;
    std::string out;
    {
        // The block ends the limit before the second save, which has to succeed.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        out = stdout_of([&] { result = save_config(config); });
    }

    EXPECT_EQ(out, "Error saving preset config.json: File too large\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), damaged);
    // A copy cut off at the limit must not stay behind, since its name would pass it off as the
    // user's whole file.
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"config.json"});

    // Once the copy can be written, the next save makes it and goes on.
    EXPECT_EQ(stdout_of([&] {
                  // The failed save must leave the mark in place. If it were cleared, this save
                  // would overwrite the damaged file without a copy.
                  EXPECT_TRUE(save_config(config));
              }).rfind("Kept unreadable config.json as config.json.unreadable-", 0),
              0u);
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), document_text(config));
}

// A config.json that cannot be read cannot be copied either; it must then
// not be overwritten, although the save itself could replace it.
TEST(UnreadableConfig, AFailedCopyStopsTheSave) {
    TempDir dir(true);
    // With the folder open to everyone, a save by rename could replace the file without being able
    // to read it, so only the failed copy stands in the way.
    fs::permissions(dir.path(), fs::perms::all);
    TempDir::write_file(dir / "config.json", "{\"rules\": [1]}");
    // Write without read permission makes both the load and the copy fail.
    fs::permissions(dir / "config.json",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    bool ran = false;
    testing::internal::CaptureStdout();
    {
        // The guard covers the load and the save alone. The file has no read permission, so the
        // comparison further down waits until its scope has ended.
        Unprivileged guard;
        if (guard.ok()) {
            ran = true;
            ConfigDocument config = load_config();
            EXPECT_FALSE(save_config(config));
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (!ran)
        GTEST_SKIP() << "cannot drop root here";
    // Both lines give the same reason, first from the load and then from the copy. A line
    // beginning with "Kept" would mean that a copy was claimed without one being made.
    EXPECT_EQ(out,
              "Error loading config: Permission denied\n"
              "Error saving preset config.json: Permission denied\n");
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), "{\"rules\": [1]}");
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace ondrel
