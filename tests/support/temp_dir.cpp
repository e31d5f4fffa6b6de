// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace ondrel::test {

namespace fs = std::filesystem;

// Creates a uniquely numbered folder under the system's temporary path, can make it the working
// directory, and deletes it with its contents on destruction. The constructor tries up to 100
// random names and throws if none could be created. The two static helpers read and write whole
// files in binary mode, so bytes pass through unchanged.
TempDir::TempDir(bool enter) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("ondrel-test-" + std::to_string(rd()));
        // Returns false when the name already exists, so a folder that is already there is never
        // adopted.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("could not create a temporary folder");
    if (enter) {
        previous_cwd_ = fs::current_path();
        fs::current_path(path_);
        entered_ = true;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Leave the folder before it is removed.
    if (entered_) fs::current_path(previous_cwd_, ec);
    // Read-only files and folders made by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the increment that descends into this entry, so a locked folder is opened up
        // in time to be walked.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void TempDir::write_file(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out << bytes;
}

}  // namespace ondrel::test
