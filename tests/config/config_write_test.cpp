// The file layer under the store: writing where no temporary file can be
// made, links, files that are no regular files and leftovers of killed saves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config_test_util.h"
#include "settings/file_io.h"
#include "settings/store.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::folder_names;
using test::stdout_of;
using test::TempDir;
using test::Unprivileged;

const fs::perms READ_AND_ENTER = fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
const fs::perms OWNER_WRITES =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

ino_t inode_of(const fs::path& file) {
    struct stat state {};
    EXPECT_EQ(::stat(file.c_str(), &state), 0) << file;
    return state.st_ino;
}

// --- Writing in place --------------------------------------------------------

TEST(WriteInPlace, AFolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
    for (int refusal : {EACCES, EPERM, EROFS}) {
        SCOPED_TRACE(errno_text(refusal));
        TempDir dir;
        const fs::path file = dir / "p.json";
        TempDir::write_file(file, std::string(5000, 'x'));  // longer than the new text
        fs::permissions(file, OWNER_WRITES);
        const ino_t before = inode_of(file);

        SaveResult result = write_atomically(file.string(), "{\"new\": 1}", {refusal});
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(TempDir::read_file(file), "{\"new\": 1}");
        EXPECT_EQ(inode_of(file), before);  // the same file, not a renamed one
        EXPECT_EQ(fs::status(file).permissions(), OWNER_WRITES);
        EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"p.json"});
    }
}

TEST(WriteInPlace, OtherFailuresToMakeTheTemporaryFileStopTheSave) {
    struct Case {
        const char* what;
        int err;
        bool target_exists;
    };
    const Case cases[] = {
        {"disk full", ENOSPC, true},
        {"input/output error", EIO, true},
        {"too many open files", EMFILE, true},
        {"refused, but no file to write in place", EACCES, false},
        {"read-only file system, no file", EROFS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir / "p.json";
        if (c.target_exists)
            TempDir::write_file(file, "{\"old\": true}");
        const auto names_before = folder_names(dir.path());

        SaveResult result = write_atomically(file.string(), "{\"new\": 1}", {c.err});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, errno_text(c.err));
        EXPECT_EQ(folder_names(dir.path()), names_before);
        if (c.target_exists) {
            EXPECT_EQ(TempDir::read_file(file), "{\"old\": true}");
        }
    }
}

// The real thing: a folder the user may only read, holding a file of theirs.
// Root writes through permission bits, so as root the test acts as "nobody".
TEST(WriteInPlace, PresetInAReadOnlyFolderIsSaved) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path folder = dir / "ro";
    fs::create_directory(folder);
    const fs::path file = folder / "p.json";
    TempDir::write_file(file, "{\"old\": true}");
    fs::permissions(file, OWNER_WRITES);
    fs::permissions(folder, READ_AND_ENTER);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), Unprivileged::USER, Unprivileged::USER), 0);
        ASSERT_EQ(::chown(file.c_str(), Unprivileged::USER, Unprivileged::USER), 0);
    }
    const ino_t before = inode_of(file);

    bool ran = false;
    SaveResult result;
    std::string out;
    {
        Unprivileged guard;
        if (guard.ok()) {
            ran = true;
            out = stdout_of([&] { result = save_preset(DEFAULT_CONFIG(), file.string()); });
        }
    }
    if (!ran)
        GTEST_SKIP() << "running as root and cannot act as an unprivileged user";
    EXPECT_EQ(out, "");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(TempDir::read_file(file), document_text(DEFAULT_CONFIG()));
    EXPECT_EQ(inode_of(file), before);
    EXPECT_EQ(folder_names(folder), std::set<std::string>{"p.json"});
}

// --- Saving through links ---------------------------------------------------

// config.json may be a link into a synced folder or a dotfiles repository;
// a save writes where it points, whether that file exists yet or not, and
// every link stays a link.
TEST(SaveThroughLink, ConfigJsonWritesTheEndOfItsLinks) {
    struct Case {
        const char* what;
        // name, link text; a leading "@" stands for the test folder
        std::vector<std::pair<std::string, std::string>> links;
        std::string target;  // relative to the folder
        bool target_exists;
    };
    const Case cases[] = {
        {"dangling, beside", {{"config.json", "real.json"}}, "real.json", false},
        {"dangling, into a folder", {{"config.json", "sync/real.json"}}, "sync/real.json", false},
        {"dangling, absolute", {{"config.json", "@/sync/abs.json"}}, "sync/abs.json", false},
        {"dangling chain, relative to each link's folder",
         {{"config.json", "sync/hop.json"}, {"sync/hop.json", "real.json"}},
         "sync/real.json",
         false},
        {"dangling chain, back up",
         {{"config.json", "sync/hop.json"}, {"sync/hop.json", "../real.json"}},
         "real.json",
         false},
        {"existing, into a folder", {{"config.json", "sync/real.json"}}, "sync/real.json", true},
        {"existing chain",
         {{"config.json", "hop.json"}, {"hop.json", "sync/real.json"}},
         "sync/real.json",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir(true);
        fs::create_directory(dir / "sync");
        for (const auto& [name, text] : c.links) {
            const std::string resolved =
                text[0] == '@' ? (dir.path().string() + text.substr(1)) : text;
            fs::create_symlink(resolved, dir / name);
        }
        if (c.target_exists)
            TempDir::write_file(dir / c.target, "{\"rules\": []}");
        // Afterwards the folders hold what they did, plus the target.
        auto top_names = folder_names(dir.path());
        auto sync_names = folder_names(dir / "sync");
        const fs::path target = c.target;
        (target.parent_path() == "sync" ? sync_names : top_names)
            .insert(target.filename().string());

        ConfigDocument config;
        EXPECT_EQ(stdout_of([&] { config = load_config(); }),
                  c.target_exists ? "Config migrated to v1.7.0\n" : "");
        config["translation_mode"] = "Transparent";
        SaveResult result;
        EXPECT_EQ(stdout_of([&] { result = save_config(config); }), "");
        EXPECT_TRUE(result.ok) << result.error;

        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.target)));
        EXPECT_EQ(TempDir::read_file(dir / c.target), document_text(config));
        for (const auto& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / link.first)) << link.first;
        }
        EXPECT_EQ(folder_names(dir.path()), top_names);
        EXPECT_EQ(folder_names(dir / "sync"), sync_names);
    }
}

TEST(SaveThroughLink, ALoopIsRefusedAndTheLinksStay) {
    TempDir dir;
    fs::create_symlink("b.json", dir / "a.json");
    fs::create_symlink("a.json", dir / "b.json");
    const std::string path = (dir / "a.json").string();
    SaveResult result;
    EXPECT_EQ(stdout_of([&] { result = save_preset(DEFAULT_CONFIG(), path); }),
              "Error saving preset " + path + ": Too many levels of symbolic links\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(fs::read_symlink(dir / "a.json"), "b.json");
    EXPECT_EQ(fs::read_symlink(dir / "b.json"), "a.json");
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.json", "b.json"}));
}

// A long chain that is no loop still reaches its end.
TEST(SaveThroughLink, AChainOfFortyLinksIsFollowed) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) {
        fs::create_symlink("link" + std::to_string(i + 1), dir / ("link" + std::to_string(i)));
    }
    EXPECT_TRUE(write_atomically((dir / "link0").string(), "{}"));
    EXPECT_EQ(TempDir::read_file(dir / "link40"), "{}");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link40")));
    EXPECT_TRUE(fs::is_symlink(dir / "link39"));
}

}  // namespace
}  // namespace ondrel
