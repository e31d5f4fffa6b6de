// Whole-file reads and crash-safe writes for the settings store. No Qt here.
#pragma once

#include <string>

namespace ondrel {

// Outcome of a save: callers that must show a failure can, the rest ignore it.
struct SaveResult {
    bool ok = true;
    std::string error;  // the file layer's description when !ok
    explicit operator bool() const { return ok; }
};

std::string errno_text(int err);

// Writes every byte to `fd`, retrying after signals; false on a write error.
bool write_all(int fd, const std::string& bytes);

// Reads the whole file into `bytes`; on failure leaves a description in `error`.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& error);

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

}  // namespace ondrel
