// The file layer under the store: writing where no temporary file can be
// made, links, files that are no regular files and leftovers of killed saves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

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

}  // namespace
}  // namespace ondrel
