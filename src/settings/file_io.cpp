#include "settings/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// Makes a completed rename survive a power cut; a failure here changes
// nothing about the file that was written, so it is not reported.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool write_all(int fd, const std::string& bytes) {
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

bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text(errno);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno_text(errno);
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Writes `text` to `path` so that the file holds either its old content or
// the whole new text, never a part: a temporary file beside the target is
// written, synced and renamed over it.
SaveResult write_atomically(const std::string& path, const std::string& text) {
    fs::path target = path;
    std::error_code ec;
    // Replace the file a link points to, not the link itself.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec)
            target = resolved;
    }

    struct stat old_state {};
    bool target_exists = ::stat(target.c_str(), &old_state) == 0;
    // Renaming would quietly replace a file the user made read-only; refuse
    // as a plain write would.
    if (target_exists && !S_ISDIR(old_state.st_mode) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return {false, errno_text(errno)};
    }

    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    const std::string stem =
        "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / (stem + std::to_string(attempt));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return {false, errno_text(errno)};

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
    sync_folder(folder);
    return {};
}

}  // namespace ondrel
