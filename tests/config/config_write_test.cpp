// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer under the store: writing where no temporary file can be
// made, links, files that are no regular files and leftovers of killed saves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

// Exercises the file layer under conditions that ordinary saves seldom meet: refused temporary
// files, links, FIFOs and devices, oversized files and leftovers of ended processes. The tests
// prepare a folder, call write_atomically, read_whole_file or the load and save functions, then
// compare printed text, file contents and the names in the folder. The names show both that
// nothing was left behind and that nothing else was removed. Inode numbers tell a rewrite in place
// from a rename, and symlink_status tells a link from what it points to. Tests that use
// load_config or save_config create their TempDir with `true` first, since neither call is given a
// path.
const fs::perms READ_AND_ENTER = fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
// Mode 0644, set explicitly on the files so that the umask of the test run has no influence.
const fs::perms OWNER_WRITES =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// The number survives truncating and rewriting a file, but differs once a new file has been
// renamed over it. stat follows links, so for a link this is the inode of its target.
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

        // The third argument carries the errno with which making the temporary file is to fail, so
        // no folder with such a restriction is needed here.
        SaveResult result = write_atomically(file.string(), "{\"new\": 1}", {refusal});
        EXPECT_TRUE(result.ok) << result.error;
        // The new text has 10 bytes against 5000 before; without truncation, 4990 of the old
        // characters would follow it.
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
    // Rewriting in place gives up the old contents before the new ones are complete, so it is kept
    // for refusals with a file to rewrite. The first three errors stop the save although the
    // target exists, the last two because there is none.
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
        // Holds p.json or nothing, depending on the case, so that one comparison serves both.
        const auto names_before = folder_names(dir.path());

        SaveResult result = write_atomically(file.string(), "{\"new\": 1}", {c.err});
        EXPECT_FALSE(result.ok);
        // The reported error is the one that stopped the temporary file, also where the target
        // does not exist.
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
    // The unprivileged user has to pass through this outer folder to reach the inner one.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path folder = dir / "ro";
    fs::create_directory(folder);
    const fs::path file = folder / "p.json";
    TempDir::write_file(file, "{\"old\": true}");
    fs::permissions(file, OWNER_WRITES);
    // Comes after the file has been created and given its mode, since an ordinary user can add
    // nothing to the folder from here on.
    fs::permissions(folder, READ_AND_ENTER);
    // chown takes root, so ownership changes before the guard drops it. As owner, the unprivileged
    // user may write the file, while the folder's mode gives write permission to nobody.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), Unprivileged::USER, Unprivileged::USER), 0);
        ASSERT_EQ(::chown(file.c_str(), Unprivileged::USER, Unprivileged::USER), 0);
    }
    const ino_t before = inode_of(file);

    // The results live outside the block, so that the checks and the skip run after the guard's
    // destructor has restored the effective user.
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
    // No errno is passed in here: the refusal comes from the folder's permissions and leads to the
    // same rewrite in place.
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
            // Turns @/sync/abs.json into the path of the test folder followed by /sync/abs.json,
            // as that path is not known before the folder exists.
            const std::string resolved =
                text[0] == '@' ? (dir.path().string() + text.substr(1)) : text;
            fs::create_symlink(resolved, dir / name);
        }
        if (c.target_exists)
            TempDir::write_file(dir / c.target, "{\"rules\": []}");
        // Afterwards the folders hold what they did, plus the target.
        auto top_names = folder_names(dir.path());
        auto sync_names = folder_names(dir / "sync");
        // A target below sync joins the names of that folder and any other target the top ones. If
        // the target exists already, the insertion changes nothing, because the names form a set.
        const fs::path target = c.target;
        (target.parent_path() == "sync" ? sync_names : top_names)
            .insert(target.filename().string());

        ConfigDocument config;
        // An existing target holds a document without a version, so loading it migrates it and
        // prints the line. A dangling link loads silently, like a config.json that does not exist.
        EXPECT_EQ(stdout_of([&] { config = load_config(); }),
                  c.target_exists ? "Config migrated to v1.7.0\n" : "");
        config["translation_mode"] = "Transparent";
        SaveResult result;
        EXPECT_EQ(stdout_of([&] { result = save_config(config); }), "");
        EXPECT_TRUE(result.ok) << result.error;

        // symlink_status does not follow links, so the target itself has to be a regular file.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.target)));
        EXPECT_EQ(TempDir::read_file(dir / c.target), document_text(config));
        // A temporary renamed over the link instead of over its target would turn config.json into
        // a regular file and fail here.
        for (const auto& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / link.first)) << link.first;
        }
        // Equal sets also mean that no temporary stayed in either folder, wherever it was made.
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
    // Compares the link text itself; had the save put a regular file here, read_symlink would
    // throw.
    EXPECT_EQ(fs::read_symlink(dir / "a.json"), "b.json");
    EXPECT_EQ(fs::read_symlink(dir / "b.json"), "a.json");
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.json", "b.json"}));
}

// A long chain that is no loop still reaches its end.
TEST(SaveThroughLink, AChainOfFortyLinksIsFollowed) {
    TempDir dir;
    // link0 points to link1 and so on up to link39, which points to link40. That last name does
    // not exist yet, so the save has to create it.
    for (int i = 0; i < 40; ++i) {
        fs::create_symlink("link" + std::to_string(i + 1), dir / ("link" + std::to_string(i)));
    }
    EXPECT_TRUE(write_atomically((dir / "link0").string(), "{}"));
    EXPECT_EQ(TempDir::read_file(dir / "link40"), "{}");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link40")));
    // The last link before the end; a save that stopped one step early would have replaced it.
    EXPECT_TRUE(fs::is_symlink(dir / "link39"));
}

// --- Files that are no regular files ----------------------------------------

// Ends the test program if the block it guards has not returned within a
// few seconds: a wait on a FIFO would otherwise last until the CTest timeout.
class Watchdog {
  public:
    // Starts the timer thread at once, so the guarded time runs from construction to destruction.
    explicit Watchdog(std::string what)
        : what_(std::move(what)), thread_([this] {
              std::unique_lock lock(mutex_);
              // The condition is tested before the first wait, so a block that finishes before
              // this thread takes the mutex is not missed, and a spurious wake-up does not end the
              // wait. A false result means that 5 s passed with done_ still false.
              if (!done_changed_.wait_for(lock, std::chrono::seconds(5),
                                          [this] { return done_; })) {
                  std::fprintf(stderr, "still blocked after 5 s: %s\n", what_.c_str());
                  // Ends the whole program from this thread, without destructors or exit handlers,
                  // as the blocked thread cannot be made to return.
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            // The flag changes under the mutex, so the change cannot fall between the waiting
            // thread's test and its sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_one();
        // The thread uses the other members, so it must have ended before they are destroyed.
        thread_.join();
    }

  private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    // Guarded by mutex_; goes from false to true once, in the destructor.
    bool done_ = false;
    // Has to stay the last member: members are initialized in order of declaration, and the thread
    // uses the ones above as soon as it starts.
    std::thread thread_;
};

struct FifoOrDevice {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. A failed
    // ASSERT inside one leaves that lambda, not the test that called it.
    void (*make)(const fs::path& where);
};

// Each kind behaves differently when read: opening a FIFO can block until a writer comes,
// /dev/zero has no end and /dev/null is empty at once. The devices are reached through links
// because making a device node takes privileges.
const FifoOrDevice FIFOS_AND_DEVICES[] = {
    {"a FIFO", [](const fs::path& where) { ASSERT_EQ(::mkfifo(where.c_str(), 0644), 0); }},
    {"a link to /dev/zero", [](const fs::path& where) { fs::create_symlink("/dev/zero", where); }},
    {"a link to /dev/null", [](const fs::path& where) { fs::create_symlink("/dev/null", where); }},
};

// fs::status follows links, so a link to /dev/zero counts as the character device behind it.
bool is_fifo_or_device(const fs::path& file) {
    auto type = fs::status(file).type();
    return type == fs::file_type::fifo || type == fs::file_type::character;
}

// None of these may hold up start-up or a save, be read without end, or be
// replaced by a save.
TEST(FifosAndDevices, ConfigJsonGivesTheDefaultsAndIsNeverWritten) {
    for (const auto& kind : FIFOS_AND_DEVICES) {
        SCOPED_TRACE(kind.what);
        TempDir dir(true);
        kind.make(dir / "config.json");
        // The type of the entry itself, a FIFO or a link. Comparing it after the save reveals a
        // link that was replaced by a file.
        const auto type_before = fs::symlink_status(dir / "config.json").type();

        // Declared after dir and so destroyed before it; the limit of 5 s covers both calls and
        // the checks for one kind.
        Watchdog watchdog(kind.what);
        ConfigDocument config;
        EXPECT_EQ(stdout_of([&] { config = load_config(); }),
                  "Error loading config: not a regular file\n");
        EXPECT_EQ(config, DEFAULT_CONFIG());
        SaveResult result;
        // The output has to equal this one line, so no copy of the unreadable file is announced
        // either.
        EXPECT_EQ(stdout_of([&] { result = save_config(config); }),
                  "Error saving preset config.json: not a regular file\n");
        EXPECT_FALSE(result.ok);

        EXPECT_EQ(fs::symlink_status(dir / "config.json").type(), type_before);
        EXPECT_TRUE(is_fifo_or_device(dir / "config.json"));
        EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"config.json"});
    }
}

TEST(FifosAndDevices, PresetIsNeitherLoadedNorWritten) {
    for (const auto& kind : FIFOS_AND_DEVICES) {
        SCOPED_TRACE(kind.what);
        TempDir dir;
        const std::string path = (dir / "preset.json").string();
        kind.make(path);

        Watchdog watchdog(kind.what);
        std::optional<ConfigDocument> preset;
        EXPECT_EQ(stdout_of([&] { preset = load_preset(path).document; }),
                  "Error loading preset " + path + ": not a regular file\n");
        // A preset that cannot be loaded gives no document at all, whereas load_config falls back
        // to the defaults.
        EXPECT_FALSE(preset);
        SaveResult result;
        EXPECT_EQ(stdout_of([&] { result = save_preset(DEFAULT_CONFIG(), path); }),
                  "Error saving preset " + path + ": not a regular file\n");
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(is_fifo_or_device(path));
        EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"preset.json"});
    }
}

TEST(FileSizeLimit, ReadsUpToTheLimitAndRefusesMore) {
    TempDir dir;
    TempDir::write_file(dir / "f.json", std::string(100, ' '));
    struct Case {
        std::size_t limit;
        bool ok;
        std::string error;
    };
    // The file has 100 bytes: a limit of 100 still lets it through and 99 does not, so the limit
    // itself is an allowed size.
    const Case cases[] = {
        {100, true, ""},
        {99, false, "larger than 99 bytes"},
        {0, false, "larger than 0 bytes"},
        {MAX_FILE_BYTES, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // Starts with other text to show that a successful read replaces the contents instead of
        // adding to them.
        std::string bytes = "stale", error;
        EXPECT_EQ(read_whole_file((dir / "f.json").string(), bytes, error, c.limit), c.ok);
        EXPECT_EQ(error, c.error);
        // What `bytes` holds after a refusal is not laid down.
        if (c.ok) {
            EXPECT_EQ(bytes, std::string(100, ' '));
        }
    }
}

// Files under /proc claim a size of 0; what is read counts all the same.
TEST(FileSizeLimit, CountsWhatIsReadNotWhatTheFileClaims) {
    const std::string status = "/proc/self/status";
    // exists comes first because this form of file_size throws for a file that is not there.
    if (!fs::exists(status) || fs::file_size(status) != 0)
        GTEST_SKIP() << "no /proc file that claims to be empty here";
    std::string bytes, error;
    // A test of the claimed size would compare 0 with 100 and let the file pass, so the bytes have
    // to be counted while reading.
    EXPECT_FALSE(read_whole_file(status, bytes, error, 100));
    EXPECT_EQ(error, "larger than 100 bytes");
    // Without a limit argument the default applies. The text then turns out longer than 100 bytes,
    // so the refusal above was right.
    EXPECT_TRUE(read_whole_file(status, bytes, error));
    EXPECT_GT(bytes.size(), 100u);
}

// A sparse file claims the size without taking the disk space.
TEST(FileSizeLimit, AFileOverTwoHundredFiftySixMegabytesIsNotLoaded) {
    TempDir dir(true);
    TempDir::write_file(dir / "config.json", "{}");
    // Extends the two bytes to one byte more than the limit; the added part reads as zeros.
    fs::resize_file(dir / "config.json", MAX_FILE_BYTES + 1);
    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }),
              "Error loading config: larger than 256 MB\n");
    EXPECT_EQ(config, DEFAULT_CONFIG());
    std::optional<ConfigDocument> preset;
    // The same file read as a preset is refused for the same reason, but yields no document.
    EXPECT_EQ(stdout_of([&] { preset = load_preset("config.json").document; }),
              "Error loading preset config.json: larger than 256 MB\n");
    EXPECT_FALSE(preset);
}

// The copy kept aside is streamed, not loaded: a config.json too large to
// load is still kept before the first save replaces it.
TEST(FileSizeLimit, AConfigTooLargeToLoadIsStillKeptAside) {
    TempDir dir(true);
    TempDir::write_file(dir / "config.json", "{}");
    fs::resize_file(dir / "config.json", MAX_FILE_BYTES + 1);
    ConfigDocument config;
    // The line printed here is checked in the test before; capturing it just keeps it out of the
    // test log.
    stdout_of([&] { config = load_config(); });
    const std::string out = stdout_of([&] { EXPECT_TRUE(save_config(config)); });
    const std::string lead = "Kept unreadable config.json as ";
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a prefix test. It must hold before the name is cut out below.
    ASSERT_EQ(out.rfind(lead, 0), 0u) << out;
    // What follows the prefix is the name of the copy; the final 1 takes off the newline.
    const std::string kept = out.substr(lead.size(), out.size() - lead.size() - 1);
    EXPECT_EQ(fs::file_size(dir / kept), MAX_FILE_BYTES + 1);
    EXPECT_EQ(TempDir::read_file(dir / "config.json"), document_text(config));
}

// --- Leftovers of killed saves ------------------------------------------------

// A process that has ended; its pid may in principle be reused, but not
// within the few milliseconds a test takes.
pid_t reaped_child() {
    pid_t child = ::fork();
    // The child ends at once with _Exit, so it neither runs the exit handlers nor flushes the
    // buffers it inherited from the test program.
    if (child == 0)
        std::_Exit(0);
    EXPECT_GT(child, 0);
    // An ended child keeps its pid until it is waited for and would still count as existing; after
    // this call the pid is free.
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    return child;
}

// A pid no process can have: one above the kernel's largest.
pid_t impossible_pid() {
    long pid_max = 0;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
        if (std::fscanf(f, "%ld", &pid_max) != 1)
            pid_max = 0;
        std::fclose(f);
    }
    // Pids stay below pid_max, so the next number up belongs to no process; the upper bound keeps
    // the addition from overflowing. If the value could not be read, pid_max is 0 and the pid of
    // an ended child is used instead.
    return pid_max > 0 && pid_max < INT_MAX ? static_cast<pid_t>(pid_max + 1) : reaped_child();
}

// For config.json, pid 123 and attempt 17 this gives .config.json.tmp-123-17.
std::string temp_name(const std::string& file, pid_t pid, const std::string& attempt = "0") {
    return "." + file + ".tmp-" + std::to_string(pid) + "-" + attempt;
}

TEST(StaleTemporaries, StartUpRemovesThoseOfDeadProcessesOnly) {
    TempDir dir(true);
    const pid_t gone = impossible_pid();
    const std::string dead = std::to_string(gone);
    const std::set<std::string> stale = {
        temp_name("config.json", gone),
        temp_name("config.json", gone, "17"),
        temp_name("config.json", reaped_child()),
    };
    // A name has to match in full before its process is looked at. Signs, leading zeros, an empty
    // or non-numeric attempt, trailing text and a number too large for a pid all rule it out, even
    // where the pid in it is dead.
    const std::set<std::string> kept = {
        temp_name("config.json", ::getpid()),   // this very process
        temp_name("config.json", ::getppid()),  // a live one of another program
        temp_name("config.json", 1),            // live; not ours to signal when unprivileged
        temp_name("config.json", 0),            // no process: kill(0) means the own group
        ".config.json.tmp-" + dead,             // not the form a save writes
        ".config.json.tmp-" + dead + "-",
        ".config.json.tmp-" + dead + "-x",
        ".config.json.tmp-" + dead + "-0.bak",
        ".config.json.tmp-" + dead + "-01",
        ".config.json.tmp-0" + dead + "-0",
        ".config.json.tmp--1-0",
        ".config.json.tmp-+" + dead + "-0",
        ".config.json.tmp-99999999999999999999-0",
        "config.json.tmp-" + dead + "-0",  // no leading dot
        "..config.json.tmp-" + dead + "-0",
        temp_name("preset.json", gone),  // another file's
        "notes.txt",
    };
    for (const auto& name : stale)
        TempDir::write_file(dir / name, "{\"half\": ");
    for (const auto& name : kept)
        TempDir::write_file(dir / name, "mine");
    // Only files are removed, whatever their names.
    fs::create_directory(dir / temp_name("config.json", gone, "5"));
    // The link's own name has the right form and a dead pid, yet neither the link nor notes.txt
    // behind it may go.
    fs::create_symlink("notes.txt", dir / temp_name("config.json", gone, "6"));

    // There is no config.json in this folder, so the clean-up must not depend on finding one. It
    // also works without printing anything.
    EXPECT_EQ(stdout_of([] { load_config(); }), "");

    std::set<std::string> expected = kept;
    expected.insert(temp_name("config.json", gone, "5"));
    expected.insert(temp_name("config.json", gone, "6"));
    EXPECT_EQ(folder_names(dir.path()), expected);
    // The names alone would not show a file that had been emptied or rewritten, so the contents
    // are read as well.
    for (const auto& name : kept) {
        EXPECT_EQ(TempDir::read_file(dir / name), "mine") << name;
    }
}

// Saves through a link leave their temporaries beside the link's target.
TEST(StaleTemporaries, ThoseBesideTheTargetOfALinkAreRemovedToo) {
    TempDir dir(true);
    fs::create_directory(dir / "sync");
    fs::create_symlink("sync/real.json", dir / "config.json");
    // Already at the current version, so that loading prints no migration line.
    TempDir::write_file(dir / "sync" / "real.json", "{\"version\": \"1.7.0\"}");
    const pid_t dead = reaped_child();
    TempDir::write_file(dir / "sync" / temp_name("real.json", dead), "{");
    TempDir::write_file(dir / "sync" / temp_name("other.json", dead), "{");
    // Named after the link and lying beside it; this one must go as well, so both folders are
    // cleaned, each under its own file name.
    TempDir::write_file(dir / temp_name("config.json", dead), "{");

    ConfigDocument config;
    EXPECT_EQ(stdout_of([&] { config = load_config(); }), "");
    EXPECT_EQ(get_string(config, "version"), "1.7.0");
    // The leftover of other.json stays although its process is dead, because it belongs to a file
    // that is not being loaded.
    EXPECT_EQ(folder_names(dir / "sync"),
              (std::set<std::string>{"real.json", temp_name("other.json", dead)}));
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"config.json", "sync"}));
}

}  // namespace
}  // namespace ondrel
