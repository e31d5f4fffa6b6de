// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the settings-store tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace ondrel::test {

// Runs `action` and returns what it printed on standard output.
template <class Action>
std::string stdout_of(Action&& action) {
    testing::internal::CaptureStdout();
    std::forward<Action>(action)();
    return testing::internal::GetCapturedStdout();
}

inline std::filesystem::path corpus_file(const std::string& name) {
    const char* dir = std::getenv("ONDREL_TEST_CORPUS");
    return std::filesystem::path(dir && *dir ? dir : ONDREL_CORPUS_DIR) / name;
}

inline std::string corpus_text(const std::string& name) {
    return TempDir::read_file(corpus_file(name));
}

// The names in a folder, to prove that no temporary file was left behind.
inline std::set<std::string> folder_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Runs a block with an unprivileged effective user when the tests run as
// root, since root writes through any permission bits.
class Unprivileged {
  public:
    static constexpr uid_t USER = 65534;  // "nobody"

    Unprivileged() {
        if (::geteuid() == 0)
            dropped_ = ::seteuid(USER) == 0;
        ok_ = ::geteuid() != 0;
    }
    ~Unprivileged() {
        if (dropped_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    bool ok() const { return ok_; }

  private:
    bool dropped_ = false;
    bool ok_ = false;
};

}  // namespace ondrel::test
