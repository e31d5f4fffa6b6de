// SPDX-License-Identifier: GPL-3.0-or-later
// The optional rule members: encoder formats and step for fader rules,
// pickup (soft takeover) for pass rules, and rules limited to one input.
#include "engine_test_util.h"
#include "rules/rule_index.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::test {
namespace {

const MidiMessage kShift = note_on(0, 36, 100);
const MidiMessage kShiftUp = note_off(0, 36, 0);

Json with(Json rule, const Json& extra) {
    for (const auto& [key, value] : extra.items()) {
        rule["data"][key] = value;
    }
    return rule;
}

// One input, one output; messages handed over on the test's thread.
class RuleOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<TestBackend>(std::vector<std::string>{"in"},
                                                std::vector<std::string>{"out"});
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
        ASSERT_TRUE(engine->start({"in"}, {"out"}));
        engine->set_flags(true, false);  // Mix Mode: what no rule takes passes
        log.clear();
        seen_ = 0;
    }

    void feed(const std::vector<MidiMessage>& messages) {
        for (const auto& m : messages) {
            engine->process(m);
        }
    }

    std::vector<MidiMessage> take_sent() {
        auto sent = backend->sent("out");
        std::vector<MidiMessage> fresh(sent.begin() + static_cast<long>(seen_), sent.end());
        seen_ = sent.size();
        return fresh;
    }

    std::shared_ptr<TestBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
    std::size_t seen_ = 0;
};

TEST_F(RuleOptionsTest, EncoderFormatsAndStepFromAFreshFader) {
    struct Case {
        Json extra;  // members added to the rule's data
        int incoming;
        int sent;  // from the fresh fader value 64
    };
    const Json hybrid = Json::object();
    const Json twos{{"encoder", "twos_complement"}};
    const Json offset{{"encoder", "binary_offset"}};
    const Json sign{{"encoder", "sign_bit"}};
    const std::vector<Case> cases = {
        // No member and "hybrid" both keep the classic table.
        {hybrid, 0, 64}, {hybrid, 1, 65}, {hybrid, 63, 63}, {hybrid, 64, 64},
        {hybrid, 65, 65}, {hybrid, 127, 63}, {hybrid, 32, 32}, {hybrid, 96, 96},
        {Json{{"encoder", "hybrid"}}, 127, 63},
        {twos, 0, 64}, {twos, 1, 65}, {twos, 63, 127}, {twos, 64, 0},
        {twos, 65, 1}, {twos, 127, 63}, {twos, 32, 96}, {twos, 96, 32},
        {offset, 0, 0}, {offset, 1, 1}, {offset, 63, 63}, {offset, 64, 64},
        {offset, 65, 65}, {offset, 127, 127}, {offset, 32, 32}, {offset, 96, 96},
        {sign, 0, 64}, {sign, 1, 65}, {sign, 63, 127}, {sign, 64, 64},
        {sign, 65, 63}, {sign, 127, 1}, {sign, 32, 96}, {sign, 96, 32},
        // The step multiplies the delta; the result is clamped.
        {Json{{"encoder", "twos_complement"}, {"step", 3}}, 1, 67},
        {Json{{"encoder", "twos_complement"}, {"step", 3}}, 127, 61},
        {Json{{"encoder", "twos_complement"}, {"step", 3}}, 63, 127},
        {Json{{"encoder", "twos_complement"}, {"step", 3}}, 65, 0},
        {Json{{"encoder", "binary_offset"}, {"step", 2}}, 65, 66},
        {Json{{"encoder", "sign_bit"}, {"step", 16}}, 1, 80},
        {Json{{"encoder", "sign_bit"}, {"step", 16}}, 67, 16},
        {Json{{"step", 16}}, 127, 48},
        {Json{{"step", 16}}, 7, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.dump() + " incoming " + std::to_string(c.incoming));
        SetUp();
        const Json rule = with(conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20),
                                           endpoint("cc", 0, 30), "modifier", "fader"),
                               c.extra);
        engine->set_rules(Json::array({rule}));
        feed({kShift, cc(0, 20, c.incoming)});
        EXPECT_EQ(take_sent(), std::vector<MidiMessage>{cc(0, 30, c.sent)});
        EXPECT_EQ(log.lines(), std::vector<std::string>{translated(
                                   cc(0, 20, c.incoming), cc(0, 30, c.sent), "fader")});
    }
}

TEST_F(RuleOptionsTest, EncoderAndStepAlsoDriveCloneFaders) {
    engine->set_rules(Json::array({with(
        clone(endpoint("cc", 0, 20), Json::array({target(0, 30), target(1, 30)}), "fader"),
        Json{{"encoder", "binary_offset"}, {"step", 4}})}));
    feed({cc(0, 20, 66), cc(0, 20, 60)});
    EXPECT_EQ(take_sent(), (std::vector<MidiMessage>{cc(0, 30, 72), cc(1, 30, 72),
                                                     cc(0, 30, 56), cc(1, 30, 56)}));
}

TEST_F(RuleOptionsTest, SettingsNotUnderstoodKeepTheDefaultAndAreWarnedAbout) {
    struct Case {
        Json extra;
        std::string named;  // what the warning names
        std::vector<MidiMessage> sent;
    };
    // Incoming 127 through a fader rule: the hybrid table, step 1, gives 63.
    const std::vector<Case> cases = {
        {Json{{"encoder", "gray_code"}}, "encoder \"gray_code\"", {cc(0, 30, 63)}},
        {Json{{"step", 0}}, "step 0", {cc(0, 30, 63)}},
        {Json{{"step", 17}}, "step 17", {cc(0, 30, 63)}},
        {Json{{"step", "2"}}, "step \"2\"", {cc(0, 30, 63)}},
        {Json{{"port", 5}}, "port 5", {cc(0, 30, 63)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        SetUp();
        const Json rule = with(clone(endpoint("cc", 0, 20), Json::array({target(0, 30)}), "fader"),
                               c.extra);
        engine->set_rules(Json::array({rule}));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "Warning: Rule 1 has a setting that is not understood (" +
                                      c.named + "); the default is used.");
        feed({cc(0, 20, 127)});
        EXPECT_EQ(take_sent(), c.sent);
    }
    // Members that belong to the other mode are left alone, without a word.
    SetUp();
    engine->set_rules(Json::array(
        {with(clone(endpoint("cc", 0, 20), Json::array({target(0, 30)})),
              Json{{"encoder", "sign_bit"}, {"step", 4}}),
         with(clone(endpoint("cc", 0, 21), Json::array({target(0, 31)}), "fader"),
              Json{{"takeover", "pickup"}})}));
    EXPECT_TRUE(log.lines().empty());
    feed({cc(0, 20, 127), cc(0, 30, 5), cc(0, 21, 127)});
    EXPECT_EQ(take_sent(), (std::vector<MidiMessage>{cc(0, 30, 127), cc(0, 30, 5), cc(0, 31, 63)}));
}

TEST(RuleOptionsCompile, AFileWithEveryMemberCompilesWithoutAWord) {
    const char* corpus = std::getenv("ONDREL_TEST_CORPUS");
    ASSERT_NE(corpus, nullptr);
    const Json document =
        Json::parse(TempDir::read_file(std::filesystem::path(corpus) / "rule_options.json"));
    const rules::CompiledRules compiled = rules::compile_rules(document["rules"]);
    EXPECT_TRUE(compiled.warnings.empty());
    ASSERT_EQ(compiled.conditional.size(), 1u);
    ASSERT_EQ(compiled.clone.size(), 1u);
    EXPECT_EQ(compiled.conditional[0].options.encoder, rules::Encoder::TwosComplement);
    EXPECT_EQ(compiled.conditional[0].options.step, 4);
    EXPECT_EQ(compiled.conditional[0].options.port, "Left Controller");
    EXPECT_TRUE(compiled.clone[0].options.pickup);
    EXPECT_EQ(compiled.clone[0].options.port, "Right Controller");
    EXPECT_TRUE(compiled.port_scoped);
}

std::string held(const MidiMessage& in) {
    return "Held for pickup: " + in.text() + " (waiting to reach the value last sent)";
}

TEST_F(RuleOptionsTest, PickupWaitsUntilTheIncomingValueReachesOrCrossesTheLastSent) {
    const Json pickup{{"takeover", "pickup"}};
    const Json a = with(clone(endpoint("cc", 0, 20), Json::array({target(0, 30)})), pickup);
    const Json b = with(clone(endpoint("cc", 0, 21), Json::array({target(0, 30)})), pickup);
    engine->set_rules(Json::array({a, b}));
    // A place never sent to takes the first value at once.
    feed({cc(0, 20, 100)});
    EXPECT_EQ(take_sent(), std::vector<MidiMessage>{cc(0, 30, 100)});
    // B below, still below: nothing leaves, and nothing passes through either.
    feed({cc(0, 21, 10), cc(0, 21, 50)});
    EXPECT_TRUE(take_sent().empty());
    // Crossing 100 takes over; from then on B follows.
    feed({cc(0, 21, 101), cc(0, 21, 40)});
    EXPECT_EQ(take_sent(), (std::vector<MidiMessage>{cc(0, 30, 101), cc(0, 30, 40)}));
    // A went from 100 to 90: it did not cross 40.
    feed({cc(0, 20, 90)});
    EXPECT_TRUE(take_sent().empty());
    // From 90 to 30 it does; reaching the value exactly takes over as well.
    feed({cc(0, 20, 30), cc(0, 21, 77), cc(0, 21, 30), cc(0, 21, 31)});
    EXPECT_EQ(take_sent(),
              (std::vector<MidiMessage>{cc(0, 30, 30), cc(0, 30, 30), cc(0, 30, 31)}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               cloned(cc(0, 20, 100), 1), held(cc(0, 21, 10)),
                               held(cc(0, 21, 50)), cloned(cc(0, 21, 101), 1),
                               cloned(cc(0, 21, 40), 1), held(cc(0, 20, 90)),
                               cloned(cc(0, 20, 30), 1), held(cc(0, 21, 77)),
                               cloned(cc(0, 21, 30), 1), cloned(cc(0, 21, 31), 1)}));
}

TEST_F(RuleOptionsTest, PickupAcrossAShiftLayerSharingOneFader) {
    // One physical fader (CC 7): plain it drives (0, 30) through a clone
    // rule, with shift held through a conditional rule; both pick up.
    const Json pickup{{"takeover", "pickup"}};
    const Json plain = with(clone(endpoint("cc", 0, 7), Json::array({target(0, 30)})), pickup);
    const Json shifted = with(conditional(endpoint("note", 0, 36), endpoint("cc", 0, 7),
                                          endpoint("cc", 0, 30)),
                              pickup);
    engine->set_flags(false, false);  // Rules Only: the shift note stays in
    engine->set_rules(Json::array({shifted, plain}));
    feed({cc(0, 7, 100)});
    EXPECT_EQ(take_sent(), std::vector<MidiMessage>{cc(0, 30, 100)});
    // Shift: the layer waits for the fader to come back to 100.
    feed({kShift, cc(0, 7, 95), cc(0, 7, 100), cc(0, 7, 60)});
    EXPECT_EQ(take_sent(), (std::vector<MidiMessage>{cc(0, 30, 100), cc(0, 30, 60)}));
    // Back to the plain layer: its last incoming value was 100, the place
    // holds 60; 62 has not crossed it, 58 has.
    feed({kShiftUp, cc(0, 7, 62), cc(0, 7, 58), cc(0, 7, 20)});
    EXPECT_EQ(take_sent(), (std::vector<MidiMessage>{cc(0, 30, 58), cc(0, 30, 20)}));
}

TEST_F(RuleOptionsTest, PickupRulesStartAfreshWhenTheRulesChange) {
    const Json pickup{{"takeover", "pickup"}};
    const Json a = with(clone(endpoint("cc", 0, 20), Json::array({target(0, 30)})), pickup);
    engine->set_rules(Json::array({a}));
    feed({cc(0, 20, 100)});
    // The same rule in a new list no longer leads the place: no jump.
    engine->set_rules(Json::array({a}));
    feed({cc(0, 20, 10), cc(0, 20, 99), cc(0, 20, 100), cc(0, 20, 10)});
    EXPECT_EQ(take_sent(),
              (std::vector<MidiMessage>{cc(0, 30, 100), cc(0, 30, 100), cc(0, 30, 10)}));
}

// Two controllers on the same channel, told apart by their port.
TEST(RulePortScope, RulesLimitedToOneInputIgnoreTheOther) {
    auto backend = std::make_shared<TestBackend>(std::vector<std::string>{"Left", "Right"},
                                                 std::vector<std::string>{"out"});
    LogRecorder log;
    MidiProcessor engine(log.sink(), backend);
    ASSERT_TRUE(engine.start({"Left", "Right"}, {"out"}));
    engine.set_flags(true, false);
    const Json left_only = with(clone(endpoint("cc", 0, 20), Json::array({target(0, 30)})),
                                Json{{"port", "Left"}});
    const Json any = clone(endpoint("cc", 0, 20), Json::array({target(0, 40)}));
    const Json right_shift = with(conditional(endpoint("cc", 0, 64), endpoint("cc", 0, 21),
                                              endpoint("cc", 0, 50)),
                                  Json{{"port", "Right"}});
    engine.set_rules(Json::array({left_only, any, right_shift}));

    std::size_t count = 0;
    const auto send_and_wait = [&](const std::string& input, const MidiMessage& message,
                                   std::size_t expected) {
        backend->push(input, message);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (backend->sent("out").size() < count + expected &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto sent = backend->sent("out");
        EXPECT_EQ(sent.size(), count + expected) << input << " " << message.text();
        std::vector<MidiMessage> fresh(sent.begin() + static_cast<long>(count), sent.end());
        count = sent.size();
        return fresh;
    };
    EXPECT_EQ(send_and_wait("Left", cc(0, 20, 5), 1), std::vector<MidiMessage>{cc(0, 30, 5)});
    EXPECT_EQ(send_and_wait("Right", cc(0, 20, 6), 1), std::vector<MidiMessage>{cc(0, 40, 6)});
    // The shift (CC 64) is held on both inputs; only Right's rule is open,
    // and only to Right's CC 21. The shift's own messages are swallowed.
    EXPECT_TRUE(send_and_wait("Left", cc(0, 64, 127), 0).empty());
    EXPECT_TRUE(send_and_wait("Right", cc(0, 64, 127), 0).empty());
    EXPECT_EQ(send_and_wait("Right", cc(0, 21, 7), 1), std::vector<MidiMessage>{cc(0, 50, 7)});
    // Left's CC 21 matches no rule of its own and passes through (Mix Mode).
    EXPECT_EQ(send_and_wait("Left", cc(0, 21, 8), 1), std::vector<MidiMessage>{cc(0, 21, 8)});
    engine.stop();
}

}  // namespace
}  // namespace ondrel::test
