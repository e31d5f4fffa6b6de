// SPDX-License-Identifier: GPL-3.0-or-later
// How the player writes its lines: which stream is the journal, the
// priority of each line the engine logs, and which lines each log level
// keeps, stamped or with their priority.
#include "player/output.h"
#include "player/player_test_util.h"
#include "support/test_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ondrel::test {
namespace {

using player::Output;
using player::Priority;

// JOURNAL_STREAM as the test found it, put back at the end.
class JournalStreamVariable {
  public:
    // Copied into a string because the pointer getenv gives may not outlast a later setenv or
    // unsetenv. If the variable is not set, saved_ stays empty and the destructor unsets it again.
    JournalStreamVariable() {
        if (const char* value = std::getenv("JOURNAL_STREAM")) {
            saved_ = value;
        }
    }
    // Runs on an early return from a failed ASSERT too, so no later test sees this one's value.
    ~JournalStreamVariable() { set(saved_); }
    // No value unsets the variable, while an empty string sets it to nothing; the test below has a
    // case for each.
    static void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("JOURNAL_STREAM", value->c_str(), 1);
        } else {
            ::unsetenv("JOURNAL_STREAM");
        }
    }

  private:
    // Optional, so that a variable that was unset and one that was set but empty are put back
    // differently.
    std::optional<std::string> saved_;
};

TEST(PlayerOutput, TheJournalIsTheStreamThatJournalStreamNames) {
    JournalStreamVariable restore;
    // A pipe gives a descriptor with a real device and inode, whatever the test's own standard
    // output is connected to.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct stat state {};
    ASSERT_EQ(::fstat(fds[1], &state), 0);
    // Both numbers go in as decimal text, the form "device:inode" that JOURNAL_STREAM has.
    const std::string device = std::to_string(state.st_dev);
    const std::string inode = std::to_string(state.st_ino);
    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool journal;
    };
    // With device 14 and inode 500 only "14:500" may match. "14:501" and "15:500" show that both
    // numbers count, "14500" that the colon does, and the last two cases that nothing may follow
    // the inode, not even a space.
    const Case cases[] = {
        {"unset", std::nullopt, false},
        {"this stream", device + ":" + inode, true},
        {"another inode", device + ":" + std::to_string(state.st_ino + 1), false},
        {"another device", std::to_string(state.st_dev + 1) + ":" + inode, false},
        {"no colon", device + inode, false},
        {"empty", "", false},
        {"words", "dev:ino", false},
        {"text after it", device + ":" + inode + " ", false},
        {"a third number", device + ":" + inode + ":1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalStreamVariable::set(c.value);
        EXPECT_EQ(player::is_journal_stream(fds[1]), c.journal);
    }
    // Both ends of a pipe are one inode; a closed descriptor is no stream.
    JournalStreamVariable::set(device + ":" + inode);
    EXPECT_TRUE(player::is_journal_stream(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
    // The variable still names the pipe here, so the answer can only come from the descriptor,
    // which can no longer be looked up.
    EXPECT_FALSE(player::is_journal_stream(fds[1]));
}

TEST(PlayerOutput, EngineLinesTakeTheirPriorityFromTheirKindThenTheirOpening) {
    struct Case {
        std::string text;
        LogLine::Kind kind;
        Priority priority;
    };
    // The opening has to match exactly: "Error:" and "Error connecting" are errors, but "Errors
    // ahead" stays Info, as does a warning in lower case. Event lines with no known opening are
    // Info.
    const Case cases[] = {
        {"Error: No input ports could be opened.", LogLine::Kind::Event, Priority::Error},
        {"Error connecting: no server", LogLine::Kind::Event, Priority::Error},
        {"Input Error on Pad: unplugged", LogLine::Kind::Event, Priority::Error},
        {"Warning: MIDI input 'Pad' is gone; it will be reconnected when it returns.",
         LogLine::Kind::Event, Priority::Warning},
        {"Started in 'Mix Mode' mode.", LogLine::Kind::Event, Priority::Info},
        {"MIDI input 'Pad' is back.", LogLine::Kind::Event, Priority::Info},
        {"Errors ahead", LogLine::Kind::Event, Priority::Info},
        {"warning: lower case", LogLine::Kind::Event, Priority::Info},
        {"Translated: CC 1 -> CC 2 (Ch:0) [pass]", LogLine::Kind::Message, Priority::Debug},
        // The kind decides before the words do.
        {"Warning: looks like one", LogLine::Kind::Message, Priority::Debug},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(player::priority_of(LogLine{c.text, c.kind}), c.priority);
    }
}

// What a real engine logs over in-memory ports for a start, a message
// cloned, a send that fails, a stop, and a start that finds no input.
void run_engine(Output& output) {
    // Shared with the engine, so the test can make sends fail while the engine is running.
    auto backend = std::make_shared<TestBackend>(std::vector<std::string>{"in"},
                                                 std::vector<std::string>{"out"});
    MidiProcessor engine(output.log_sink(), backend);
    engine.set_flags(true, false);  // Mix Mode
    engine.set_rules(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(1, 7)}))}));
    // ASSERT returns from this function only, which is why it returns void. The caller goes on and
    // then fails on the lines it compares.
    ASSERT_TRUE(engine.start({"in"}, {"out"}));
    // Matches the rule above, so it logs the one Debug line, the clone from channel 0 to channel
    // 1.
    engine.process(cc(0, 7, 100));
    backend->fail_send("out", "unplugged");
    engine.process(cc(0, 8, 1));  // no rule: passes, and fails
    backend->fail_send("out", "");
    engine.stop();
    // The backend has only "in", so this logs the warning for 'pad' and then the error that no
    // input could be opened.
    EXPECT_FALSE(engine.start({"pad"}, {"out"}));
}

TEST(PlayerOutput, EachLogLevelKeepsItsLinesAndTheWeightierOnes) {
    struct Line {
        std::string text;
        Priority priority;  // the lightest level that shows it
    };
    // In the order run_engine causes them, since the comparison below is of whole lists. Of these
    // eight lines Error keeps 1, Warning 3, Info 7 and Debug all 8.
    const std::vector<Line> logged = {
        {"Connected: 1 inputs -> 1 outputs", Priority::Info},
        {"Flags: Pass=True, Full=False", Priority::Info},
        {cloned(cc(0, 7, 100), 1), Priority::Debug},
        {"Warning: Could not send to output 'out': unplugged", Priority::Warning},
        {"PANIC: MIDI Reset sent to all channels.", Priority::Info},
        {"Translation stopped.", Priority::Info},
        {"Warning: Could not open input 'pad': no input port named 'pad'", Priority::Warning},
        {"Error: No input ports could be opened.", Priority::Error},
    };
    for (const Priority level :
         {Priority::Error, Priority::Warning, Priority::Info, Priority::Debug}) {
        for (const bool journal : {false, true}) {
            SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) +
                         (journal ? ", on the journal" : ", on a terminal"));
            std::ostringstream out;
            std::ostringstream err;
            // The first flag of Journal is for standard output, the second for standard error.
            // Streams and Output are new for each run, so no lines carry over.
            Output output(out, err, Output::Journal{journal, false}, level);
            run_engine(output);
            std::vector<std::string> expected;
            for (const Line& line : logged) {
                // A weightier priority has the smaller number: at level Warning (4) an Error (3)
                // is kept and an Info (6) is dropped.
                if (line.priority <= level) {
                    expected.push_back(
                        journal ? "<" + std::to_string(static_cast<int>(line.priority)) + ">" +
                                      line.text
                                : line.text);
                }
            }
            // On a terminal the stamps are taken off before comparing, as the time differs from
            // run to run. On the journal the lines are compared untouched, so a stamp there would
            // fail the test.
            const std::vector<std::string> written = lines_of(out.str());
            // On the journal no stamp: it stamps each line itself.
            EXPECT_EQ(journal ? written : log_texts(written), expected);
            // Engine lines go to standard output whatever their priority, the error included.
            EXPECT_EQ(err.str(), "");
        }
    }
}

// The player's own lines: never stamped, each on its stream, kept by the
// level, with their priority on a stream that is the journal.
TEST(PlayerOutput, PrintedLinesKeepTheirFormAndGoToTheirStream) {
    struct Case {
        const char* name;
        Output::Journal journal;
        Priority level;
        std::string out;
        std::string err;
    };
    // Each stream gets the prefix by its own flag: in the second case "<4>" appears on standard
    // output while standard error stays plain. The level holds for both streams: at Error both
    // warnings go, which leaves standard output empty.
    const Case cases[] = {
        {"terminal, warnings", {false, false}, Priority::Warning, "Rule 1 is ignored: why.\n",
         "Error loading config c.json: Is a directory\n"
         "Warning: Could not list MIDI input ports: none\n"},
        {"journal on standard output, debug", {true, false}, Priority::Debug,
         "<6>Config migrated to v1.7.0\n<4>Rule 1 is ignored: why.\n",
         "Error loading config c.json: Is a directory\n"
         "Warning: Could not list MIDI input ports: none\n"},
        {"journal on standard error, errors", {false, true}, Priority::Error, "",
         "<3>Error loading config c.json: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        std::ostringstream err;
        Output output(out, err, c.journal, c.level);
        output.print("Config migrated to v1.7.0", Priority::Info);
        output.print("Rule 1 is ignored: why.", Priority::Warning);
        // Without a priority print_error takes Error, hence the "<3>" in the last case.
        output.print_error("Error loading config c.json: Is a directory");
        // The stream and the priority are separate choices: this goes to standard error but is
        // dropped at level Error.
        output.print_error("Warning: Could not list MIDI input ports: none", Priority::Warning);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

}  // namespace
}  // namespace ondrel::test
