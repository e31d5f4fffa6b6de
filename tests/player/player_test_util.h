// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the tests of ondrel-player: where it is, the settings files
// they hand it, its stamped log lines, and what it left in its folder.
#pragma once

#include "engine/engine_test_util.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ondrel::test {

inline const std::string kPlayer = ONDREL_PLAYER_PATH;

// A settings document as the window writes it.
inline Json settings(const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs, const Json& rules,
                     const std::string& mode = "Mix Mode") {
    return Json{{"version", "1.7.0"},
                {"input_ports", inputs},
                {"output_ports", outputs},
                {"rules", rules},
                {"translation_mode", mode}};
}

// Every file in the folder with its bytes, to show nothing was written.
inline std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? TempDir::read_file(entry.path()) : "<folder>";
    }
    return files;
}

// Printed text as its lines, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text of a log line, when the line carries the "[HH:MM:SS] " stamp.
inline std::optional<std::string> unstamped(const std::string& line) {
    static const std::regex stamped(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] (.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, stamped)) {
        return std::nullopt;
    }
    return match[2].str();
}

// Waits for the log line whose text is `text`, from line `from` on.
inline bool wait_for_log(ChildProcess& player, const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         std::size_t from = 0) {
    return player
        .wait_for_line(
            [&](const std::string& line) {
                const auto bare = unstamped(line);
                return bare && *bare == text;
            },
            timeout, from)
        .has_value();
}

// The texts of every stamped line; a line without the stamp fails the test.
inline std::vector<std::string> log_texts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        const auto bare = unstamped(line);
        EXPECT_TRUE(bare.has_value()) << "not a stamped log line: " << line;
        if (bare) {
            texts.push_back(*bare);
        }
    }
    return texts;
}

}  // namespace ondrel::test
