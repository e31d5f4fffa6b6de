// SPDX-License-Identifier: GPL-3.0-or-later
// Shaped values through the translator: ranges and curves on Control
// Changes, fader values and velocities, toggles, outputs of another kind,
// 14-bit values assembled from Control Changes and sent as them, pitch bend;
// and none of it allocates.
#include "engine/translator.h"
#include "engine/wide_values.h"
#include "engine_test_util.h"
#include "kept_emit.h"
#include "rules/rule_index.h"
#include "support/alloc_counter.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ondrel::test {
namespace {

using engine::Translator;

// Nothing is clamped here: the casts only narrow, so callers keep the channel within 0-15 and the
// value within the 14 bits of a bend, 0-16383. The value goes whole into value14, so a test can
// compare bends without splitting them into data bytes.
MidiMessage bend(int channel, int value) {
    MidiMessage m;
    m.kind = MidiKind::PitchBend;
    m.channel = static_cast<std::uint8_t>(channel);
    m.value14 = static_cast<std::uint16_t>(value);
    return m;
}

using Messages = std::vector<MidiMessage>;

// GoogleTest builds a fresh fixture for each test, so toggles, fader values and half-received
// pairs never leak from one test to the next. Within a test they do last from one feed() to the
// following one, and several tests depend on that.
class ShapingTest : public ::testing::Test {
  protected:
    // Passthrough is on by default, so a message that no rule takes shows up unchanged in what
    // feed() returns. That is how the tests tell a message that was consumed from one that was
    // merely not translated.
    void use(const Json& rules, bool passthrough = true) {
        translator.set_flags(passthrough, false);
        const auto compiled =
            std::make_shared<const rules::CompiledRules>(rules::compile_rules(rules));
        // A rule that compiles with a warning fails the test here, before it reaches the
        // translator. The assertion returns from use() alone, so the calling test carries on with
        // whatever rules were set before.
        ASSERT_EQ(compiled->warnings, std::vector<std::string>{});
        (void)translator.set_rules(compiled);
    }
    // Only the sink is emptied, never the translator, so the result holds just what this batch
    // caused while the translator's state runs on. The log lines stay in the sink for the test to
    // check until the next call.
    Messages feed(const Messages& messages) {
        sink.sent.clear();
        sink.lines.clear();
        for (const MidiMessage& message : messages) {
            translator.handle(message, nullptr, sink);
        }
        return sink.sent;
    }

    Translator translator{true};
    KeptEmit sink;
};

TEST_F(ShapingTest, RangeAndCurveOnAControlChange) {
    // in 20-100 onto 127-0, exponential: 60 is x 0.5, y 0.25, 127 - 31.75.
    use(Json::array({with_members(
        clone(endpoint("cc", 0, 7), Json::array({target(1, 7)})),
        Json{{"range", {{"in", {20, 100}}, {"out", {127, 0}}}}, {"curve", "exponential"}})}));
    // Input outside 20-100 is held at the nearer end before the curve applies: 0 gives the same
    // 127 as 20, and 127 the same 0 as 100. The middle value, 95.25, rounds to 95.
    EXPECT_EQ(feed({cc(0, 7, 0), cc(0, 7, 20), cc(0, 7, 60), cc(0, 7, 100), cc(0, 7, 127)}),
              (Messages{cc(1, 7, 127), cc(1, 7, 127), cc(1, 7, 95), cc(1, 7, 0), cc(1, 7, 0)}));
}

TEST_F(ShapingTest, TheLogLineShowsTheShapedMessage) {
    // The range has no "in", so the input spans the full 0-127, and the inverted output turns 27
    // into 127 - 27 = 100.
    use(Json::array({with_members(
        conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
        Json{{"range", {{"out", {127, 0}}}}})}));
    // The note that holds the layer is consumed: only the Control Change comes out, although
    // passthrough is on.
    EXPECT_EQ(feed({note_on(0, 36, 100), cc(0, 20, 27)}), (Messages{cc(0, 21, 100)}));
    // Comparing the whole list also shows that the held note writes no line of its own. The line
    // must carry 100, the value sent, and not the 27 that came in.
    EXPECT_EQ(sink.lines, std::vector<std::string>{translated(cc(0, 20, 27), cc(0, 21, 100))});
}

TEST_F(ShapingTest, AFaderSendsItsValueShapedAndKeepsItUnshaped) {
    use(Json::array(
        {with_members(clone(endpoint("cc", 0, 20), Json::array({target(0, 30)}), "fader"),
                      Json{{"range", {{"out", {0, 64}}}}})}));
    // 65 * 64 / 127 = 32.76; 66: 33.26; 127: 64.
    EXPECT_EQ(feed({cc(0, 20, 1), cc(0, 20, 1)}), (Messages{cc(0, 30, 33), cc(0, 30, 33)}));
    // The stored value is the unshaped 66, keyed by the target's channel and number. Were the
    // shaped 33 stored instead, the next step would start from there and the range would be
    // applied again to its own result.
    EXPECT_EQ(translator.virtual_values(), (std::map<std::pair<int, int>, int>{{{0, 30}, 66}}));
    // Up by 7 at a time to the top, 127, which is sent as 64.
    EXPECT_EQ(feed({cc(0, 20, 7), cc(0, 20, 7), cc(0, 20, 7), cc(0, 20, 7), cc(0, 20, 7),
                    cc(0, 20, 7), cc(0, 20, 7), cc(0, 20, 7), cc(0, 20, 7)})
                  .back(),
              cc(0, 30, 64));
    // Nine steps of 7 from 66 would make 129, so the stored value stops at 127. It is the stored
    // value that is held at the top; the 64 sent is only its shaped form.
    EXPECT_EQ(translator.virtual_values(), (std::map<std::pair<int, int>, int>{{{0, 30}, 127}}));
}

TEST_F(ShapingTest, ANoteOnNeverBecomesARelease) {
    // The range reaches down to 0 on purpose: a Note On with velocity 0 means a release in MIDI,
    // so a press shaped to 0 would silence the note it should start.
    use(Json::array({with_members(clone(endpoint("note", 0, 60), Json::array({target(0, 61)})),
                                  Json{{"range", {{"in", {50, 127}}, {"out", {0, 10}}}}})}));
    // Velocity 30 is held at 50 and shaped to 0, then lifted to 1 so that it stays a press.
    // Releases skip the range: the Note Off keeps its 64, and the Note On with velocity 0 remains
    // one.
    EXPECT_EQ(feed({note_on(0, 60, 30), note_on(0, 60, 50), note_on(0, 60, 127),
                    note_off(0, 60, 64), note_on(0, 60, 0)}),
              (Messages{note_on(0, 61, 1), note_on(0, 61, 1), note_on(0, 61, 10),
                        note_off(0, 61, 64), note_on(0, 61, 0)}));
    // The same with the range inverted: the top velocity is the one shaped to 0.
    use(Json::array({with_members(clone(endpoint("note", 0, 60), Json::array({target(0, 61)})),
                                  Json{{"range", {{"out", {127, 0}}}}})}));
    // 127 is shaped to 0 and lifted to 1, while 1 becomes 126 and needs no lift.
    EXPECT_EQ(feed({note_on(0, 60, 127), note_on(0, 60, 1)}),
              (Messages{note_on(0, 61, 1), note_on(0, 61, 126)}));
}

TEST_F(ShapingTest, ToggleOverNotesAndOverACcButton) {
    use(Json::array({
        with_members(clone(endpoint("note", 0, 40), Json::array({target(0, 50)})),
                     Json{{"toggle", true}}),
        with_members(clone(endpoint("cc", 0, 20), Json::array({target(0, 21)})),
                     Json{{"toggle", true}, {"range", {{"out", {10, 100}}}}}),
    }));
    // Each press flips the state, whatever its velocity: 90 turns it on, 5 off and 70 on again.
    // The Note On with velocity 0 counts as a release, so it must not flip anything. Without a
    // range the two states are 127 and 0, and the off state leaves as a Note Off.
    EXPECT_EQ(feed({note_on(0, 40, 90), note_off(0, 40, 0), note_on(0, 40, 5), note_on(0, 40, 0),
                    note_on(0, 40, 70)}),
              (Messages{note_on(0, 50, 127), note_off(0, 50, 0), note_on(0, 50, 127)}));
    // Releases are consumed: no line for them either.
    EXPECT_EQ(sink.lines.size(), 3u);
    // With a range the two states are its output ends, 100 for on and 10 for off. Any value above
    // 0 here is a press, so 100 flips the state just as 127 does, and the zeros between are
    // consumed.
    EXPECT_EQ(feed({cc(0, 20, 127), cc(0, 20, 0), cc(0, 20, 127), cc(0, 20, 0), cc(0, 20, 100),
                    cc(0, 20, 127)}),
              (Messages{cc(0, 21, 100), cc(0, 21, 10), cc(0, 21, 100)}));
}

// The toggle state belongs to the output place, here Control Change 9 on channel 2, and not to the
// rule that reaches it. The three batches must run in this order, as each starts from the state
// the one before left.
TEST_F(ShapingTest, AConditionalLayerAndACloneOnOnePlaceShareTheToggle) {
    use(Json::array({
        with_members(conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20),
                                 endpoint("cc", 2, 9), "fixed"),
                     Json{{"toggle", true}}),
        with_members(clone(endpoint("cc", 0, 20), Json::array({target(2, 9)})),
                     Json{{"toggle", true}}),
    }));
    EXPECT_EQ(feed({cc(0, 20, 127), cc(0, 20, 0)}), (Messages{cc(2, 9, 127)}));
    // The clone has left the place on, so the first press through the layer turns it off and sends
    // 0. With a state of its own the layer would have sent 127.
    EXPECT_EQ(feed({note_on(0, 36, 100), cc(0, 20, 127), cc(0, 20, 0), note_off(0, 36, 0)}),
              (Messages{cc(2, 9, 0)}));
    // With the note released the clone applies again and finds the place off, so this press turns
    // it on.
    EXPECT_EQ(feed({cc(0, 20, 127)}), (Messages{cc(2, 9, 127)}));
}

TEST_F(ShapingTest, OutputsOfAnotherKind) {
    use(Json::array({
        clone(endpoint("note", 0, 60), Json::array({typed("cc", 1, 20)})),
        clone(endpoint("cc", 0, 7), Json::array({typed("note", 1, 64)})),
        clone(endpoint("note", 0, 62), Json::array({typed("note", 1, 63)})),
    }));
    // The velocity becomes the controller's value, but any release sends 0: the release velocity
    // 30 must not leave the controller standing at 30.
    EXPECT_EQ(feed({note_on(0, 60, 90), note_off(0, 60, 30), note_on(0, 60, 0)}),
              (Messages{cc(1, 20, 90), cc(1, 20, 0), cc(1, 20, 0)}));
    // In the other direction a value of 0 becomes a real Note Off, and any other value here a Note
    // On with that velocity.
    EXPECT_EQ(feed({cc(0, 7, 100), cc(0, 7, 0)}),
              (Messages{note_on(1, 64, 100), note_off(1, 64, 0)}));
    // A note sent to a note keeps its release velocity, even when the target spells out its type.
    EXPECT_EQ(feed({note_on(0, 62, 90), note_off(0, 62, 30)}),
              (Messages{note_on(1, 63, 90), note_off(1, 63, 30)}));
}

// The pair named by controller 1 arrives on controllers 1 and 33, the low half 32 above the high
// one. Each half sends at once, so one full value gives two outputs. The closing MSB 0 must drop
// the LSB 127 still held: kept, it would make 127 of 16383, which rounds to 1 and not 0.
TEST_F(ShapingTest, Cc14InputAssemblesMsbThenLsbPerChannel) {
    use(Json::array({
        clone(typed("cc14", 0, 1), Json::array({typed("cc", 2, 7)})),
        clone(typed("cc14", 1, 1), Json::array({typed("cc", 3, 7)})),
    }));
    // MSB 127 alone: 16256, 126.02; its LSB 127 completes 16383. The other
    // channel's pair, between them, is its own: 127 of 16383 is 0.98.
    EXPECT_EQ(feed({cc(0, 1, 127), cc(1, 1, 0), cc(0, 33, 127), cc(1, 33, 127), cc(0, 1, 0)}),
              (Messages{cc(2, 7, 126), cc(3, 7, 0), cc(2, 7, 127), cc(3, 7, 1), cc(2, 7, 0)}));
    // An LSB alone completes whatever MSB came last.
    EXPECT_EQ(feed({cc(0, 1, 64), cc(0, 33, 0), cc(0, 33, 127)}),
              (Messages{cc(2, 7, 64), cc(2, 7, 64), cc(2, 7, 64)}));
}

TEST_F(ShapingTest, Cc14ToCc14SendsMsbThenLsb) {
    use(Json::array({clone(typed("cc14", 0, 1), Json::array({typed("cc14", 3, 5)}))}));
    // Each input half sends the whole output pair, high half first: 64 * 128 = 8192 leaves as 64
    // and 0, then 8197 as 64 and 5. The order matters to a receiver that clears its LSB when a new
    // MSB arrives, as this translator's own input does.
    EXPECT_EQ(feed({cc(0, 1, 64), cc(0, 33, 5)}),
              (Messages{cc(3, 5, 64), cc(3, 37, 0), cc(3, 5, 64), cc(3, 37, 5)}));
}

TEST_F(ShapingTest, NrpnInputTakesItsParameterOnly) {
    // 300 = 2 * 128 + 44; 301 another rule's; 302 nobody's.
    use(Json::array({
        clone(typed("nrpn", 0, 300), Json::array({typed("cc", 1, 7)})),
        clone(typed("nrpn", 0, 301), Json::array({typed("cc", 1, 8)})),
    }));
    // Controllers 99 and 98 choose the parameter and pass through; only the data entry on 6 and 38
    // is taken by the rule. The first data byte alone is 127 * 128 = 16256, which scales to 126,
    // and the second completes 16383.
    EXPECT_EQ(feed({cc(0, 99, 2), cc(0, 98, 44), cc(0, 6, 127), cc(0, 38, 127)}),
              (Messages{cc(0, 99, 2), cc(0, 98, 44), cc(1, 7, 126), cc(1, 7, 127)}));
    // Sending only controller 98 changes the low half of the parameter and keeps the high half 2
    // from the batch before, so 45 chooses 301. No rule takes 302, so its data entry passes
    // through unchanged.
    EXPECT_EQ(feed({cc(0, 98, 45), cc(0, 6, 0), cc(0, 98, 46), cc(0, 6, 1)}),
              (Messages{cc(0, 98, 45), cc(1, 8, 0), cc(0, 98, 46), cc(0, 6, 1)}));
    // A data MSB without LSB sends at once; a registered parameter chosen
    // leaves no NRPN chosen.
    EXPECT_EQ(feed({cc(0, 98, 44), cc(0, 6, 64), cc(0, 101, 0), cc(0, 6, 64)}),
              (Messages{cc(0, 98, 44), cc(1, 7, 64), cc(0, 101, 0), cc(0, 6, 64)}));
}

TEST_F(ShapingTest, CcToNrpnAndToPitchBend) {
    use(Json::array({
        clone(endpoint("cc", 0, 7), Json::array({typed("nrpn", 1, 300)})),
        clone(endpoint("cc", 0, 8), Json::array({Json{{"type", "pitchbend"}, {"chan", 2}}})),
    }));
    // 127 is 16383; 64 is 64 * 129 = 8256 = 64 * 128 + 64.
    EXPECT_EQ(feed({cc(0, 7, 127), cc(0, 7, 64)}),
              (Messages{cc(1, 99, 2), cc(1, 98, 44), cc(1, 6, 127), cc(1, 38, 127), cc(1, 99, 2),
                        cc(1, 98, 44), cc(1, 6, 64), cc(1, 38, 64)}));
    // One line is written for each value translated, not for each of the four messages that carry
    // it.
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{cloned(cc(0, 7, 127), 1), cloned(cc(0, 7, 64), 1)}));
    // Both ends of the seven-bit scale must reach both ends of the bend: 0 stays 0 and 127 * 129
    // is 16383.
    EXPECT_EQ(feed({cc(0, 8, 0), cc(0, 8, 127)}), (Messages{bend(2, 0), bend(2, 16383)}));
}

TEST_F(ShapingTest, PitchBendInputShapedAndRewritten) {
    // The first target names no type and so stays a pitch bend. The one range serves both outputs,
    // each on its own scale.
    use(Json::array({
        with_members(clone(Json{{"type", "pitchbend"}, {"chan", 0}},
                           Json::array({Json{{"chan", 1}}, typed("cc", 2, 1)})),
                     Json{{"range", {{"out", {16383, 0}}}}}),
    }));
    // Inverted onto 16383-0 for the bend; on the CC the bound past its
    // scale is 127: 8192 is 127 - 63.504.
    EXPECT_EQ(feed({bend(0, 0), bend(0, 8192)}),
              (Messages{bend(1, 16383), cc(2, 1, 127), bend(1, 8191), cc(2, 1, 63)}));
}

TEST_F(ShapingTest, WithoutTheMembersNothingChanges) {
    // The same rules as before the members existed, bend and all: pitch
    // bend passes untouched when nothing names it.
    use(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(1, 8)})),
                     clone(endpoint("note", 0, 60), Json::array({target(1, 61)}))}));
    // A rule without a range or curve must be an identity, so the batch takes both ends of the
    // controller's scale, the smallest velocity and a release velocity other than 0.
    EXPECT_EQ(
        feed({cc(0, 7, 0), cc(0, 7, 127), note_on(0, 60, 1), note_off(0, 60, 9), bend(0, 77)}),
        (Messages{cc(1, 8, 0), cc(1, 8, 127), note_on(1, 61, 1), note_off(1, 61, 9), bend(0, 77)}));
}

TEST(ShapingCompile, AFileWithEveryMemberCompilesWithoutAWord) {
    const char* corpus = std::getenv("ONDREL_TEST_CORPUS");
    // The corpus directory comes from the environment. Without it the test fails rather than
    // skips, and it stops here because a path cannot be built from a null pointer.
    ASSERT_NE(corpus, nullptr);
    const Json document =
        Json::parse(TempDir::read_file(std::filesystem::path(corpus) / "shaping.json"));
    const rules::CompiledRules compiled = rules::compile_rules(document["rules"]);
    EXPECT_EQ(compiled.warnings, std::vector<std::string>{});
    EXPECT_TRUE(rules::rule_faults(document["rules"]).empty());
    // The sizes are fatal checks because the lines below index into both lists.
    ASSERT_EQ(compiled.conditional.size(), 1u);
    ASSERT_EQ(compiled.clone.size(), 4u);
    EXPECT_EQ(compiled.conditional[0].shape.type, rules::Endpoint::Type::Nrpn);
    EXPECT_EQ(compiled.conditional[0].options.shape.curve, rules::Curve::SCurve);
    EXPECT_EQ(compiled.clone[0].input.type, rules::Endpoint::Type::Cc14);
    EXPECT_EQ(compiled.clone[1].options.toggle, true);
    EXPECT_EQ(compiled.clone[2].input.type, rules::Endpoint::Type::PitchBend);
    // 16383 is 127 * 128 + 127, the highest number that two seven-bit halves can name.
    EXPECT_EQ(compiled.clone[3].input.num, 16383);
}

TEST(WideValues, PairsAndParametersAsTheyArrive) {
    engine::WideValues wide;
    EXPECT_EQ(wide.cc14(0, 5, 1), 128);
    EXPECT_EQ(wide.cc14(0, 37, 3), 131);
    // Channel 1 has had no MSB yet, so its high half counts as 0 and the LSB stands alone.
    EXPECT_EQ(wide.cc14(1, 37, 3), 3) << "another channel's pair";
    EXPECT_EQ(wide.cc14(0, 5, 2), 256) << "a new MSB clears the LSB";
    // -1 stands for no value, since 0 is a valid one.
    EXPECT_EQ(wide.nrpn(4, 6, 10), -1) << "no parameter chosen";
    EXPECT_EQ(wide.nrpn(4, 99, 1), -1);
    EXPECT_EQ(wide.nrpn_parameter(4), -1) << "half a parameter";
    EXPECT_EQ(wide.nrpn(4, 98, 2), -1);
    EXPECT_EQ(wide.nrpn_parameter(4), 130);
    // The data MSB alone already gives a value, 10 * 128 = 1280, and the LSB then adds 1.
    EXPECT_EQ(wide.nrpn(4, 6, 10), 1280);
    EXPECT_EQ(wide.nrpn(4, 38, 1), 1281);
    EXPECT_EQ(wide.nrpn(4, 7, 1), -1) << "no data entry";
    // Controller 100 belongs to the registered parameters, so it drops the NRPN chosen before;
    // data entry after it must not reach parameter 130.
    EXPECT_EQ(wide.nrpn(4, 100, 0), -1);
    EXPECT_EQ(wide.nrpn_parameter(4), -1);
    wide.clear();
    // Without the clear, the MSB 2 held for this pair would make this 256.
    EXPECT_EQ(wide.cc14(0, 37, 0), 0);
}

// Counting emit that keeps nothing, so only the translator can allocate.
class CountingEmit final : public engine::Emit {
  public:
    void send(const MidiMessage&) override { ++sent; }
    void record(const engine::OutRecord&) override { ++records; }
    int sent = 0;
    int records = 0;
};

// The flag is per thread, so allocations made by any other thread while the loop runs are not
// counted against the translator.
thread_local bool counting = false;
bool count_here() noexcept {
    return counting;
}

TEST(ShapingAllocations, ShapingTogglesAndWideValuesAllocateNothing) {
    Translator translator{true};
    translator.set_flags(true, false);
    (void)translator.set_rules(
        std::make_shared<const rules::CompiledRules>(rules::compile_rules(Json::array(
            {with_members(clone(endpoint("cc", 0, 7), Json::array({target(1, 7)})),
                          Json{{"range", {{"in", {10, 100}}}}, {"curve", "s_curve"}}),
             with_members(clone(endpoint("note", 0, 40), Json::array({target(0, 50)})),
                          Json{{"toggle", true}}),
             clone(typed("cc14", 0, 1), Json::array({typed("nrpn", 1, 300)})),
             clone(typed("nrpn", 0, 300), Json::array({Json{{"type", "pitchbend"}, {"chan", 3}}})),
             clone(Json{{"type", "pitchbend"}, {"chan", 0}},
                   Json::array({typed("cc14", 2, 3)}))}))));
    CountingEmit sink;
    // The rules, the sink and this list are all built before counting starts, so their own
    // allocations stay out of the result.
    const Messages messages = {cc(0, 7, 50), note_on(0, 40, 9), note_off(0, 40, 0), cc(0, 1, 3),
                               cc(0, 33, 4), cc(0, 99, 2),      cc(0, 98, 44),      cc(0, 6, 5),
                               cc(0, 38, 6), bend(0, 100)};
    set_alloc_probe(&count_here);
    reset_counted_allocations();
    // Counting starts before the first message, so memory taken once on first use would count too.
    counting = true;
    for (int round = 0; round < 50; ++round) {
        for (const MidiMessage& message : messages) {
            translator.handle(message, nullptr, sink);
        }
    }
    // Counting ends before the expectations, which may allocate themselves.
    counting = false;
    set_alloc_probe(nullptr);
    EXPECT_EQ(counted_allocations(), 0u);
    // Sent each round: 1, the toggle's 1 (its release none), the NRPN's 4
    // twice, the parameter choice passed through (2), the bend's 1 twice,
    // the pair's 2.
    EXPECT_EQ(sink.sent, 50 * 16);
    // Records must have been made as well, or the zero above would say nothing about logging.
    EXPECT_GT(sink.records, 0);
}

}  // namespace
}  // namespace ondrel::test
