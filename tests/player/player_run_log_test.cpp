// SPDX-License-Identifier: GPL-3.0-or-later
// The run's log as a service manager keeps it: on the journal each line
// opens with its syslog priority and carries no stamp, elsewhere the lines
// are stamped as ever; --log-level keeps what it names; a SIGHUP that finds
// the file broken keeps the running rules and says so. The selected ports
// are absent, so the player waits for them on whatever MIDI system the
// machine has: no server is needed.
#include "player/player_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// A line's priority and text on the journal ("<4>Warning: ...").
struct JournalLine {
    int priority;
    std::string text;
};
std::optional<JournalLine> journal_line(const std::string& line) {
    static const std::regex prefixed(R"(^<([3467])>(.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, prefixed)) {
        return std::nullopt;
    }
    return JournalLine{std::stoi(match[1].str()), match[2].str()};
}

const std::string kWaiting =
    "Waiting for the selected ports; translation starts when an input and an output are there.";
const std::string kOutOfRange =
    "Warning: Rule 1 has a channel or number out of range (channels 0-15, numbers 0-127); that "
    "value is ignored.";
const std::string kKept =
    "Kept the running rules: config.json: line 1, column 12: syntax error while parsing value - "
    "unexpected end of input; expected '[', '{', or a literal";
const std::string kReloaded = "Reloaded config.json: 1 rules.";
// The start finds none of the selected ports, on any MIDI system.
const std::string kNoInputs = "Error: No input ports could be opened.";

TEST(PlayerRunLog, JournalPrioritiesLevelsAndAReloadThatKeepsTheRules) {
    struct Case {
        const char* name;
        bool journal;                   // JOURNAL_STREAM names standard output (else a file)
        std::vector<std::string> args;  // the log level
        // Lines that must be there, as priority and text; and the lightest
        // priority any line may have.
        std::vector<JournalLine> present;
        int lightest;
    };
    const std::vector<Case> cases = {
        {"journal, info",
         true,
         {},
         {{3, kNoInputs}, {6, kWaiting}, {4, kOutOfRange}, {4, kKept}, {6, kReloaded}},
         6},
        {"journal, warnings",
         true,
         {"--log-level", "warning"},
         {{3, kNoInputs}, {4, kOutOfRange}, {4, kKept}},
         4},
        {"journal, errors", true, {"--log-level=error"}, {{3, kNoInputs}}, 3},
        {"journal, debug", true, {"--log-level", "debug"}, {{6, kWaiting}, {4, kKept}}, 7},
        {"terminal, info",
         false,
         {},
         {{3, kNoInputs}, {6, kWaiting}, {4, kOutOfRange}, {4, kKept}, {6, kReloaded}},
         7},
    };
    const Json rules = Json::array({clone(endpoint("cc", 0, 7), Json::array({target(0, 200)}))});
    const std::string good = settings({"Absent In"}, {"Absent Out"}, rules).dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir::write_file(dir / "config.json", good);
        const std::string named = c.journal ? "/proc/$$/fd/1" : "config.json";
        std::vector<std::string> args = {
            "-c", "export JOURNAL_STREAM=$(stat -L -c %d:%i " + named + ") && exec \"$0\" \"$@\"",
            kPlayer};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess player("/bin/sh", args, dir.path());
        const auto text_of = [&](const std::string& line) -> std::optional<std::string> {
            if (!c.journal) {
                return unstamped(line);
            }
            const auto bare = journal_line(line);
            return bare ? std::optional<std::string>(bare->text) : std::nullopt;
        };
        const auto wait_for = [&](const std::string& text) {
            return player
                .wait_for_line([&](const std::string& line) { return text_of(line) == text; },
                               10s)
                .has_value();
        };
        // The file is read and the engine made before the file breaks.
        ASSERT_TRUE(wait_for(kNoInputs));
        // Replaced whole, so a reload never reads half a file.
        const auto replace_file = [&](const std::string& text) {
            TempDir::write_file(dir / "next.json", text);
            std::filesystem::rename(dir / "next.json", dir / "config.json");
        };
        replace_file("{\"rules\": [");
        player.send_signal(SIGHUP);
        if (c.lightest >= 4) {
            ASSERT_TRUE(wait_for(kKept));
        }
        replace_file(good);
        player.send_signal(SIGHUP);
        if (c.lightest >= 6) {
            ASSERT_TRUE(wait_for(kReloaded));
        }
        player.send_signal(SIGTERM);
        ASSERT_EQ(player.wait(10s), 0);

        const std::vector<std::string> lines = player.out_lines();
        std::vector<std::string> texts;
        for (const std::string& line : lines) {
            if (c.journal) {
                const auto bare = journal_line(line);
                ASSERT_TRUE(bare.has_value()) << "no priority: " << line;
                EXPECT_LE(bare->priority, c.lightest) << line;
                EXPECT_FALSE(unstamped(bare->text).has_value()) << "stamped: " << line;
            } else {
                EXPECT_TRUE(unstamped(line).has_value()) << "not stamped: " << line;
            }
        }
        for (const JournalLine& wanted : c.present) {
            const std::string line = c.journal
                                         ? "<" + std::to_string(wanted.priority) + ">" + wanted.text
                                         : wanted.text;
            EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) {
                                       return (c.journal ? std::optional<std::string>(l)
                                                         : unstamped(l)) == line;
                                   }),
                      lines.end())
                << "missing: " << line << "\n"
                << ::testing::PrintToString(lines);
        }
        // Standard error holds what the MIDI libraries print as they look
        // for a system, which differs from machine to machine.
    }
}

}  // namespace
}  // namespace ondrel::test
