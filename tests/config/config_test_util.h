// Helpers shared by the settings-store tests.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace ondrel::test
