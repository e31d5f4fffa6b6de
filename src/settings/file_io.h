// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-file reads and crash-safe writes for the settings store. No Qt here.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel {

// Outcome of a save: callers that must show a failure can, the rest ignore it.
struct SaveResult {
    bool ok = true;
    std::string error;  // the file layer's description when !ok
    explicit operator bool() const { return ok; }
};

// The most a settings or preset file may hold: far more than any real
// document, little enough that reading one cannot exhaust memory.
inline constexpr std::size_t MAX_FILE_BYTES = std::size_t{256} << 20;

std::string errno_text(int err);

// Writes every byte to `fd`, retrying after signals; false on a write error.
bool write_all(int fd, std::string_view bytes);

// Opens `path` for reading if it is a regular file, without ever waiting on
// a FIFO or device; fills `state`. -1 with a description in `error` when it
// cannot be opened or is no regular file.
int open_regular_file(const std::string& path, struct stat& state, std::string& error);

// Copies what is left of `from` into `to`; false with errno set on failure.
bool copy_all(int from, int to);

// Reads a whole regular file into `bytes`; on failure leaves a description
// in `error`. FIFOs and devices are refused unread ("not a regular file"),
// as is a file over `limit` bytes ("larger than 256 MB").
bool read_whole_file(const std::string& path, std::string& bytes, std::string& error,
                     std::size_t limit = MAX_FILE_BYTES);

struct WriteOptions {
    // When not 0, creating the temporary file fails with this errno, as in a
    // folder the user may not add files to. Tests use it to reach the
    // in-place write where permissions do not bind them (as root).
    int temporary_file_errno = 0;
};

// Writes `text` to `path` so that the file holds either its old content or
// the whole new text, never a part: a temporary file beside the target is
// written, synced and renamed over it. Only when the folder refuses new files
// is an existing writable file rewritten in place, which a crash can cut short.
SaveResult write_atomically(const std::string& path, const std::string& text,
                            const WriteOptions& options = {});

// Removes the temporary files that saves to `path` left behind when killed
// half-way: those named after the file (or the end of its links) whose
// process no longer runs. Never another file, never one of a live process.
void remove_stale_temporaries(const std::string& path);

}  // namespace ondrel
