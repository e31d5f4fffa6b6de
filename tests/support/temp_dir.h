// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder per test, removed again afterwards; optionally the working
// directory while the fixture lives (config.json is relative to it).
#pragma once

#include <filesystem>
#include <string>

namespace ondrel::test {

class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    static std::string read_file(const std::filesystem::path& file);
    static void write_file(const std::filesystem::path& file, const std::string& bytes);

private:
    std::filesystem::path path_;
    std::filesystem::path previous_cwd_;
    bool entered_ = false;
};

}  // namespace ondrel::test
