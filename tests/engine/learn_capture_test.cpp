// SPDX-License-Identifier: GPL-3.0-or-later
// The learn capture of 14-bit controls: a cc14 pair and an NRPN sequence are
// taken as one control when their parts come within 10 ms; a Control Change
// that opens neither is taken as itself, at the quiet or at the next message.
#include "engine/learn_capture.h"
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace ondrel::test {
namespace {

using engine::Captured;
using engine::CaptureType;
using engine::LearnCapture;
using std::chrono::milliseconds;

// One message fed to the capture, at a time counted from the start of the case, and what must come
// back. When consumed is false, the result belongs to the message that was waiting and the new one
// was not used up.
struct Step {
    MidiMessage message;
    int at_ms;
    std::optional<Captured> captured;
    bool consumed = true;
};

TEST(LearnCapture, SequencesWithinTheWindowAndWithout) {
    const std::optional<Captured> none;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Counted from the start of the case as well, not from the last step.
        int quiet_at_ms;  // then nothing comes until this
        std::optional<Captured> at_quiet;
    };
    // A cc14 pair is a control and the one 32 above it, so 7 goes with 39. An LSB after 9 ms
    // completes it; after 11 ms CC 7 is taken alone. The window runs from the latest part: the
    // NRPN data at 14 ms is 9 ms after the part at 5, and the quiet at 16 ms is 11 ms after it.
    // Exactly 10 ms is not yet quiet.
    const std::vector<Case> cases = {
        {"a note at once", {{note_on(2, 60, 9), 0, Captured{CaptureType::Note, 2, 60}}}, 50, none},
        {"CC 40 at once", {{cc(1, 40, 9), 0, Captured{CaptureType::Cc, 1, 40}}}, 50, none},
        {"pair",
         {{cc(3, 7, 1), 0, none}, {cc(3, 39, 2), 9, Captured{CaptureType::Cc14, 3, 7}}},
         50,
         none},
        {"pair too slow",
         {{cc(3, 7, 1), 0, none}, {cc(3, 39, 2), 11, Captured{CaptureType::Cc, 3, 7}, false}},
         50,
         none},
        {"LSB on another channel",
         {{cc(3, 7, 1), 0, none}, {cc(4, 39, 2), 1, Captured{CaptureType::Cc, 3, 7}, false}},
         50,
         none},
        {"another control after",
         {{cc(3, 7, 1), 0, none}, {note_on(3, 7, 5), 1, Captured{CaptureType::Cc, 3, 7}, false}},
         50,
         none},
        {"MSB alone, at the quiet", {{cc(3, 7, 1), 0, none}}, 11, Captured{CaptureType::Cc, 3, 7}},
        {"MSB alone, not yet quiet", {{cc(3, 7, 1), 0, none}}, 10, none},
        // 2 * 128 + 44 = 300
        {"NRPN",
         {{cc(5, 99, 2), 0, none},
          {cc(5, 98, 44), 5, none},
          {cc(5, 6, 1), 14, Captured{CaptureType::Nrpn, 5, 300}}},
         50,
         none},
        {"NRPN without data: CC 99",
         {{cc(5, 99, 2), 0, none}, {cc(5, 98, 44), 5, none}},
         16,
         Captured{CaptureType::Cc, 5, 99}},
        {"NRPN broken off",
         {{cc(5, 99, 2), 0, none}, {cc(5, 7, 44), 1, Captured{CaptureType::Cc, 5, 99}, false}},
         50,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LearnCapture capture;
        // A made-up time base: the times are passed in, so the test never sleeps and the limits
        // are exact to the millisecond.
        const LearnCapture::Clock::time_point start{};
        for (const Step& step : c.steps) {
            bool consumed = true;
            EXPECT_EQ(capture.step(step.message, start + milliseconds(step.at_ms), &consumed),
                      step.captured);
            EXPECT_EQ(consumed, step.consumed);
        }
        // Where a step has already captured the control, the quiet must not deliver it a second
        // time.
        EXPECT_EQ(capture.quiet(start + milliseconds(c.quiet_at_ms)), c.at_quiet);
        // Once the quiet has given a result, nothing may be left waiting.
        EXPECT_FALSE(capture.waiting() && c.at_quiet.has_value());
    }
}

// Through the engine: the dialog gets the endpoint with its 14-bit type.
class LearnCaptureEngineTest : public StartedEngineTest {
  protected:
    // Turns learn mode on with a new callback, feeds the messages and returns the first buffer
    // that is not empty.
    std::vector<MidiEndpoint> capture(const std::vector<MidiMessage>& messages) {
        std::mutex mutex;
        std::condition_variable delivered;
        std::vector<MidiEndpoint> got;
        engine->set_learn_mode(true, [&](const std::vector<MidiEndpoint>& buffer) {
            std::lock_guard lock(mutex);
            got = buffer;
            delivered.notify_all();
        });
        for (const MidiMessage& message : messages) {
            engine->process(message);
        }
        // Locked only after the messages are fed, since the callback needs the same mutex. A
        // delivery before the wait is not missed, because the predicate looks at got first.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(delivered.wait_for(lock, kWait, [&] { return !got.empty(); }));
        return got;
    }
};

TEST_F(LearnCaptureEngineTest, PairNrpnAndPlainControls) {
    // 33 is 1 + 32, and the endpoint carries the number of the MSB.
    EXPECT_EQ(capture({cc(0, 1, 64), cc(0, 33, 0)}), (std::vector<MidiEndpoint>{{"cc14", 0, 1}}));
    // The number is 2 * 128 + 44 = 300. CC 6 already completes the sequence, so the CC 38 after it
    // must not change the result.
    EXPECT_EQ(capture({cc(2, 99, 2), cc(2, 98, 44), cc(2, 6, 64), cc(2, 38, 0)}),
              (std::vector<MidiEndpoint>{{"nrpn", 2, 300}}));
    // CC 5 could open a pair and no message follows, so the engine itself has to notice the quiet
    // and deliver it.
    EXPECT_EQ(capture({cc(0, 5, 1)}), (std::vector<MidiEndpoint>{{"cc", 0, 5}}));
    EXPECT_EQ(capture({cc(0, 70, 1)}), (std::vector<MidiEndpoint>{{"cc", 0, 70}}));
    EXPECT_EQ(capture({note_on(0, 70, 1)}), (std::vector<MidiEndpoint>{{"note", 0, 70}}));
}

}  // namespace
}  // namespace ondrel::test
