// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ondrel {

namespace fs = std::filesystem;

namespace {

const char* const NOT_A_REGULAR_FILE = "not a regular file";

// Links followed before a chain is taken for a loop; the kernel's own bound.
constexpr int MAX_LINKS = 40;

// Makes a completed rename survive a power cut; a failure here changes
// nothing about the file that was written, so it is not reported.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Fills `state` and tells whether `fd` is a regular file; if not, `error`
// says why.
bool is_regular(int fd, struct stat& state, std::string& error) {
    if (::fstat(fd, &state) != 0) {
        error = errno_text(errno);
        return false;
    }
    if (S_ISREG(state.st_mode))
        return true;
    error = S_ISDIR(state.st_mode) ? errno_text(EISDIR) : NOT_A_REGULAR_FILE;
    return false;
}

std::string too_large_text(std::size_t limit) {
    constexpr std::size_t MB = std::size_t{1} << 20;
    const bool whole_mb = limit >= MB && limit % MB == 0;
    return "larger than " +
           (whole_mb ? std::to_string(limit / MB) + " MB" : std::to_string(limit) + " bytes");
}

// Reads `fd` to its end, refusing more than `limit` bytes. The size the file
// claims is checked first, but the count read too: a file under /proc claims
// nothing, and a file may grow while it is read.
bool read_within(int fd, std::size_t claimed_size, std::size_t limit, std::string& bytes,
                 std::string& error) {
    if (claimed_size > limit) {
        error = too_large_text(limit);
        return false;
    }
    bytes.clear();
    bytes.reserve(claimed_size);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (static_cast<std::size_t>(n) > limit - bytes.size()) {
                error = too_large_text(limit);
                return false;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            error = errno_text(errno);
            return false;
        }
    }
}

fs::path folder_of(const fs::path& file) {
    fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The file a save to `path` writes: at the end of the links that start
// there, whether that file exists yet or not, as an editor saving through a
// link does. Replacing the link itself would cut the user's redirection.
bool write_target(const fs::path& path, fs::path& target, std::string& error) {
    target = path;
    for (int followed = 0;; ++followed) {
        std::error_code ec;
        if (!fs::is_symlink(target, ec))
            return true;  // also when nothing is there: the save creates it
        if (followed == MAX_LINKS) {
            error = errno_text(ELOOP);
            return false;
        }
        fs::path text = fs::read_symlink(target, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        // A relative link is relative to the folder that holds it.
        target = text.is_absolute() ? text : target.parent_path() / text;
    }
}

// Creates the temporary file beside `target`, named after it and this
// process so that a leftover can be traced; -1 with errno set on failure.
int create_temporary(const fs::path& target, const WriteOptions& options, fs::path& temp) {
    if (options.temporary_file_errno != 0) {
        errno = options.temporary_file_errno;
        return -1;
    }
    const std::string stem =
        "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder_of(target) / (stem + std::to_string(attempt));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// The errors of a folder that will not take a new file; any other failure
// (a missing folder, a full disk) would fail a write in place just the same.
bool refuses_new_files(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// Closes `fd` and reports the first failure: `err` when a step before failed
// (ok false), else the close's own.
SaveResult close_reporting(int fd, bool ok, int err) {
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return {false, errno_text(err)};
    return {};
}

// Rewrites the existing regular file through its own inode, keeping its
// owner, mode and links. Not crash-safe: the last resort when no temporary
// file can be made beside it.
SaveResult write_in_place(const fs::path& target, const std::string& text) {
    // Not blocking in open: a FIFO swapped in since the check must not hang the save.
    int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {false, errno_text(errno)};
    struct stat state {};
    std::string error;
    if (!is_regular(fd, state, error)) {
        ::close(fd);
        return {false, error};
    }
    bool ok = ::ftruncate(fd, 0) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    return close_reporting(fd, ok, ok ? 0 : errno);
}

// Reads a number written as std::to_string writes it: digits only, no
// leading zero, within range.
template <class Number>
bool parse_plain_number(std::string_view text, Number& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9' || (text[0] == '0' && text.size() > 1))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The process that wrote `name` if it is a temporary file of `target_name`
// as create_temporary names them, else 0. Only the exact form counts, so no
// file of the user's is ever taken for one.
pid_t temporary_owner(std::string_view name, const std::string& target_name) {
    const std::string prefix = "." + target_name + ".tmp-";
    if (!name.starts_with(prefix))
        return 0;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos)
        return 0;
    pid_t pid = 0;
    unsigned attempt = 0;
    if (!parse_plain_number(name.substr(0, dash), pid) ||
        !parse_plain_number(name.substr(dash + 1), attempt)) {
        return 0;
    }
    return pid;
}

void remove_stale_temporaries_in(const fs::path& folder, const std::string& target_name) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const pid_t owner = temporary_owner(file.filename().native(), target_name);
        // A process that still runs may be about to rename its file.
        if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat state {};
        if (::lstat(file.c_str(), &state) == 0 && S_ISREG(state.st_mode))
            ::unlink(file.c_str());
    }
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string errno_text(int err) {
    return std::strerror(err);
}

int open_regular_file(const std::string& path, struct stat& state, std::string& error) {
    // Opening a device can do something of its own (a modem line, a tape),
    // so what is plainly no file stays unopened; fstat below catches a swap
    // in between.
    if (::stat(path.c_str(), &state) == 0 && !S_ISREG(state.st_mode) && !S_ISDIR(state.st_mode)) {
        error = NOT_A_REGULAR_FILE;
        return -1;
    }
    // Not blocking: opening a FIFO waits for a writer that may never come.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text(errno);
        return -1;
    }
    if (!is_regular(fd, state, error)) {
        ::close(fd);
        return -1;
    }
    // Reads of a regular file under a mandatory lock would fail with EAGAIN
    // rather than wait.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool copy_all(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!write_all(to, std::string_view(buffer, static_cast<size_t>(n))))
            return false;
    }
}

bool read_whole_file(const std::string& path, std::string& bytes, std::string& error,
                     std::size_t limit) {
    struct stat state {};
    int fd = open_regular_file(path, state, error);
    if (fd < 0)
        return false;
    bool ok = read_within(fd, static_cast<std::size_t>(state.st_size), limit, bytes, error);
    ::close(fd);
    return ok;
}

void remove_stale_temporaries(const std::string& path) {
    const fs::path named = path;
    remove_stale_temporaries_in(folder_of(named), named.filename().string());
    fs::path target;
    std::string error;
    if (write_target(named, target, error) && target != named)
        remove_stale_temporaries_in(folder_of(target), target.filename().string());
}

SaveResult write_atomically(const std::string& path, const std::string& text,
                            const WriteOptions& options) {
    fs::path target;
    std::string error;
    if (!write_target(path, target, error))
        return {false, error};

    struct stat old_state {};
    bool target_exists = ::stat(target.c_str(), &old_state) == 0;
    // A FIFO or device is no settings file: writing would block or feed the
    // device, and renaming over it would take it away from whoever uses it.
    if (target_exists && !S_ISREG(old_state.st_mode) && !S_ISDIR(old_state.st_mode))
        return {false, NOT_A_REGULAR_FILE};
    // Renaming would quietly replace a file the user made read-only; refuse
    // as a plain write would.
    if (target_exists && !S_ISDIR(old_state.st_mode) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return {false, errno_text(errno)};
    }

    fs::path temp;
    int fd = create_temporary(target, options, temp);
    if (fd < 0) {
        const int err = errno;
        // The folder is not the user's to add files to, but the file is
        // theirs to change: write it as an editor would.
        if (target_exists && S_ISREG(old_state.st_mode) && refuses_new_files(err))
            return write_in_place(target, text);
        return {false, errno_text(err)};
    }

    bool ok = write_all(fd, text);
    if (ok && target_exists && S_ISREG(old_state.st_mode)) {
        ok = ::fchmod(fd, old_state.st_mode & 07777) == 0;
    }
    if (ok)
        ok = ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return {false, errno_text(err)};
    }
    sync_folder(temp.parent_path());
    return {};
}

}  // namespace ondrel
