// SPDX-License-Identifier: GPL-3.0-or-later
// The real ondrel-player over the JACK server: it translates what a settings
// file says, takes a changed file on SIGHUP without touching its ports, and
// on SIGTERM or SIGINT resets every output and exits. Virtual controllers
// feed it, virtual synths record what it sends.
#include "engine/clock_report.h"
#include "player/player_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <csignal>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// Control Change 15 on channel 0 is cloned onto itself by every file here:
// it comes through in any mode and shows when a connection is live.
const MidiMessage kProbe = cc(0, 15, 127);
Json probe_rule() {
    return clone(endpoint("cc", 0, 15), Json::array({target(0, 15)}));
}

Json shift_and_clone() {
    return Json::array(
        {probe_rule(),
         conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
         clone(endpoint("cc", 0, 7), Json::array({target(1, 7), target(2, 8)}))});
}

std::vector<MidiMessage> resets() {
    std::vector<MidiMessage> out;
    for (int channel = 0; channel < 16; ++channel) {
        out.push_back(cc(channel, 123, 0));
        out.push_back(cc(channel, 121, 0));
    }
    return out;
}

class PlayerJackTest : public ::testing::Test {
  protected:
    void SetUp() override { ONDREL_REQUIRE_JACK(); }

    void write_settings(const Json& document) {
        TempDir::write_file(dir / "cfg.json", document.dump(4));
    }

    // Starts the player on cfg.json and waits until every synth hears the
    // probe; `mode` is the mode it starts in, `extra` more arguments.
    void start(const std::vector<VirtualSynth*>& synths, VirtualController& controller,
               const std::string& mode = "Mix Mode", const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--config", "cfg.json", "--client-name",
                                      unique_name("player")};
        args.insert(args.end(), extra.begin(), extra.end());
        player = std::make_unique<ChildProcess>(kPlayer, args, dir.path());
        ASSERT_TRUE(wait_for_log(*player, "Started in '" + mode + "' mode."))
            << ::testing::PrintToString(player->out_lines());
        settle(synths, controller);
    }

    // New connections go live a cycle or more after they are made.
    void settle(const std::vector<VirtualSynth*>& synths, VirtualController& controller) {
        auto all_heard = [&] {
            for (VirtualSynth* synth : synths) {
                if (synth->count() == 0) {
                    return false;
                }
            }
            return true;
        };
        for (int i = 0; i < 200 && !all_heard(); ++i) {
            controller.send(kProbe);
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(all_heard()) << "no probe came through";
        std::this_thread::sleep_for(50ms);
        for (VirtualSynth* synth : synths) {
            synth->clear();
        }
    }

    TempDir dir;
    std::unique_ptr<ChildProcess> player;
};

TEST_F(PlayerJackTest, TranslatesWhatTheSettingsFileSaysAndLogsTheWindowsLines) {
    VirtualController controller;
    VirtualSynth synth;
    write_settings(settings({controller.listed_name()}, {synth.listed_name()}, shift_and_clone()));
    // The lines of each message are written from the debug level on.
    start({&synth}, controller, "Mix Mode", {"--log-level", "debug"});

    XrunCounter xruns;
    const std::size_t before = player->out_lines().size();
    controller.send(note_on(0, 36, 100));  // the modifier: swallowed
    controller.send(cc(0, 20, 65));        // translated
    controller.send(cc(0, 7, 9));          // cloned twice
    controller.send(cc(0, 99, 3));         // passed on (Mix Mode)
    ASSERT_TRUE(synth.wait_for(4)) << ::testing::PrintToString(synth.messages()) << "\n"
                                   << ::testing::PrintToString(player->out_lines());
    std::this_thread::sleep_for(50ms);
    expect_messages(synth.messages(), {cc(0, 21, 65), cc(1, 7, 9), cc(2, 8, 9), cc(0, 99, 3)},
                    xruns);
    ASSERT_TRUE(wait_for_log(*player, cloned(cc(0, 7, 9), 2), 5s, before));

    // The start logs what the window's GO! logs, in the same order; every
    // line carries the stamp.
    const std::vector<std::string> texts = log_texts(player->out_lines());
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
              (std::vector<std::string>{"Connected: 1 inputs -> 1 outputs",
                                        "Flags: Pass=True, Full=False",
                                        "Started in 'Mix Mode' mode."}));
    const std::vector<std::string> after(texts.begin() + static_cast<long>(before), texts.end());
    EXPECT_NE(std::find(after.begin(), after.end(), translated(cc(0, 20, 65), cc(0, 21, 65))),
              after.end());
    EXPECT_EQ(after.back(), cloned(cc(0, 7, 9), 2));
}

// After the start's lines, the JACK server's period, rate, latency and
// xruns; a "period" it does not understand is said before them.
TEST_F(PlayerJackTest, TheStartShowsTheJackPeriodAndAPeriodNotUnderstood) {
    VirtualController controller;
    VirtualSynth synth;
    Json document = settings({controller.listed_name()}, {synth.listed_name()}, Json::array());
    document["period"] = "fast";
    write_settings(document);
    start({&synth}, controller);
    jack_status_t status{};
    jack_client_t* look = jack_client_open(unique_name("look").c_str(), JackNoStartServer, &status);
    ASSERT_NE(look, nullptr);
    const std::string line =
        "JACK: " + std::to_string(jack_get_buffer_size(look)) + " frames at " +
        std::to_string(jack_get_sample_rate(look)) + " Hz (" +
        latency_ms_text(jack_get_buffer_size(look), jack_get_sample_rate(look)) + " ms), 0 xruns";
    jack_client_close(look);
    ASSERT_TRUE(wait_for_log(*player, line, 5s)) << ::testing::PrintToString(player->out_lines());
    const std::vector<std::string> texts = log_texts(player->out_lines());
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
              (std::vector<std::string>{
                  "Warning: cfg.json has a setting that is not understood (period \"fast\"); the "
                  "default is used.",
                  "Connected: 1 inputs -> 1 outputs", "Flags: Pass=True, Full=False",
                  "Started in 'Mix Mode' mode.", line}));
    // Once: the period did not change since.
    std::this_thread::sleep_for(1500ms);
    const std::vector<std::string> later = log_texts(player->out_lines());
    EXPECT_EQ(std::count(later.begin(), later.end(), line), 1);
}

TEST_F(PlayerJackTest, SighupHandsChangedRulesAndModeOverWithoutAReset) {
    VirtualController controller;
    VirtualSynth synth;
    const Json first = settings({controller.listed_name()}, {synth.listed_name()},
                                Json::array({probe_rule(), clone(endpoint("cc", 0, 7),
                                                                 Json::array({target(1, 7)}))}));
    write_settings(first);
    start({&synth}, controller);

    struct Step {
        const char* name;
        std::string file;           // what cfg.json holds at the SIGHUP
        std::string line;           // the log line the reload ends with (a prefix)
        std::vector<MidiMessage> expected;  // for cc 7, cc 99, then the probe
    };
    const std::vector<Step> steps = {
        {"changed rule and Rules Only",
         settings({"ports", "are not"}, {"reconnected"},
                  Json::array({probe_rule(), clone(endpoint("cc", 0, 7),
                                                   Json::array({target(5, 50)}))}),
                  "Rules Only")
             .dump(),
         "Reloaded cfg.json: 2 rules.",
         {cc(5, 50, 9), kProbe}},
        {"unreadable file keeps the rules", "{\"rules\": [",
         "Kept the running rules: cfg.json: line 1, column ",
         {cc(5, 50, 9), kProbe}},
        {"back to Mix Mode", first.dump(), "Reloaded cfg.json: 2 rules.",
         {cc(1, 7, 9), cc(0, 99, 3), kProbe}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        TempDir::write_file(dir / "cfg.json", step.file);
        const std::size_t before = player->out_lines().size();
        player->send_signal(SIGHUP);
        ASSERT_TRUE(player->wait_for_line(
            [&](const std::string& line) {
                const auto text = unstamped(line);
                return text && text->rfind(step.line, 0) == 0;
            },
            10s, before));
        synth.clear();
        XrunCounter xruns;
        controller.send(cc(0, 7, 9));
        controller.send(cc(0, 99, 3));
        controller.send(kProbe);
        ASSERT_TRUE(synth.wait_for(step.expected.size()));
        std::this_thread::sleep_for(100ms);
        // No reset message and no reconnection: only what the rules send.
        expect_messages(synth.messages(), step.expected, xruns);
        for (const std::string& text : log_texts(player->out_lines())) {
            EXPECT_EQ(text.find("PANIC"), std::string::npos) << text;
        }
        EXPECT_EQ(TempDir::read_file(dir / "cfg.json"), step.file) << "the player wrote the file";
    }
    const std::vector<std::string> texts = log_texts(player->out_lines());
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) { return text.rfind("Connected:", 0) == 0; }),
              1);
    EXPECT_EQ(player->wait(0ms), std::nullopt) << "the player ended";
}

TEST_F(PlayerJackTest, TheModeGivenOnTheCommandLineOutlastsAReload) {
    VirtualController controller;
    VirtualSynth synth;
    const Json file = settings({controller.listed_name()}, {synth.listed_name()},
                               Json::array({probe_rule()}), "Rules Only");
    write_settings(file);
    start({&synth}, controller, "Transparent", {"--mode", "Transparent"});
    EXPECT_TRUE(wait_for_log(*player, "Flags: Pass=True, Full=True", 0ms));

    const std::size_t before = player->out_lines().size();
    player->send_signal(SIGHUP);
    ASSERT_TRUE(wait_for_log(*player, "Reloaded cfg.json: 1 rules.", 10s, before));
    XrunCounter xruns;
    controller.send(cc(0, 99, 3));  // passed on in Transparent, dropped in Rules Only
    ASSERT_TRUE(synth.wait_for(1));
    std::this_thread::sleep_for(100ms);
    expect_messages(synth.messages(), {cc(0, 99, 3)}, xruns);
}

TEST_F(PlayerJackTest, SigtermAndSigintResetEveryOutputAndExitWithinASecond) {
#ifdef ONDREL_UNDER_SANITIZER
    // The second is the stage's bound; under a sanitizer the same steps run
    // several times slower, and a slip past it there says nothing of the
    // program's own speed.
    constexpr auto kExitWithin = std::chrono::seconds(3);
#else
    constexpr auto kExitWithin = std::chrono::seconds(1);
#endif
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
        VirtualController controller;
        VirtualSynth first;
        VirtualSynth second;
        write_settings(settings({controller.listed_name()},
                                {first.listed_name(), second.listed_name()}, shift_and_clone()));
        start({&first, &second}, controller);
        XrunCounter xruns;

        const auto sent = std::chrono::steady_clock::now();
        player->send_signal(signal_number);
        const std::optional<int> status = player->wait(5s);
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(status, 0);
        EXPECT_LT(took, kExitWithin)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

        for (VirtualSynth* synth : {&first, &second}) {
            ASSERT_TRUE(synth->wait_for(32, 2s))
                << ::testing::PrintToString(synth->messages()) << "\n"
                << ::testing::PrintToString(player->out_lines()) << " xruns " << xruns.count();
            std::this_thread::sleep_for(50ms);
            // The player's client closes right after the resets; their
            // buffer is emptied first, so each arrives once.
            expect_messages(synth->messages(), resets(), xruns);
        }
        const std::vector<std::string> texts = log_texts(player->out_lines());
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "PANIC: MIDI Reset sent to all channels."),
                  1);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], "PANIC: MIDI Reset sent to all channels.");
        EXPECT_EQ(texts.back(), "Translation stopped.");
        EXPECT_TRUE(player->err_lines().empty()) << ::testing::PrintToString(player->err_lines());
        player.reset();
    }
}

// However the SIGTERM falls in the cycle, every output hears each of the
// 32 resets exactly once before the player's ports go.
TEST_F(PlayerJackTest, FiftyStopsEachSendEveryResetExactlyOncePerOutput) {
    VirtualController controller;
    VirtualSynth first;
    VirtualSynth second;
    write_settings(settings({controller.listed_name()},
                            {first.listed_name(), second.listed_name()},
                            Json::array({probe_rule()})));
    int checked = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round + 1));
        start({&first, &second}, controller);
        XrunCounter xruns;
        player->send_signal(SIGTERM);
        ASSERT_EQ(player->wait(5s), 0);
        for (VirtualSynth* synth : {&first, &second}) {
            ASSERT_TRUE(synth->wait_for(32, 2s)) << ::testing::PrintToString(synth->messages());
        }
        std::this_thread::sleep_for(30ms);
        const bool clean = xruns.count() == 0;  // JACK may repeat a cycle at an xrun
        for (VirtualSynth* synth : {&first, &second}) {
            if (clean) {
                EXPECT_EQ(synth->messages(), resets());
            }
            synth->clear();
        }
        checked += clean ? 1 : 0;
        player.reset();
    }
    if (checked == 0) {
        GTEST_SKIP() << "every stop had xruns";
    }
}

TEST_F(PlayerJackTest, AMissingPortDoesNotEndThePlayer) {
    VirtualSynth synth;
    const std::string absent = unique_name("absent") + ":out";
    write_settings(settings({absent}, {synth.listed_name()}, shift_and_clone()));
    player = std::make_unique<ChildProcess>(
        kPlayer, std::vector<std::string>{"--config", "cfg.json"}, dir.path());
    ASSERT_TRUE(player->wait_for_line(
        [&](const std::string& line) {
            return unstamped(line).value_or("").rfind("Warning: Could not open input '" + absent +
                                                          "'",
                                                      0) == 0;
        },
        10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(player->wait(0ms), std::nullopt) << "the player ended";
    player->send_signal(SIGTERM);
    EXPECT_EQ(player->wait(5s), 0);
}

TEST_F(PlayerJackTest, ListPortsShowsTheServersPortsUnderTwoHeadings) {
    VirtualController controller;
    VirtualSynth synth;
    const Finished listed = run_to_end(kPlayer, {"--list-ports"}, dir.path());
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(listed.err.empty()) << ::testing::PrintToString(listed.err);
    const auto& out = listed.out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "MIDI INPUT DEVICES");
    const auto outputs = std::find(out.begin(), out.end(), "MIDI OUTPUT DEVICES");
    ASSERT_NE(outputs, out.end());
    const std::vector<std::string> inputs_part(out.begin() + 1, outputs);
    const std::vector<std::string> outputs_part(outputs + 1, out.end());
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(has(inputs_part, controller.listed_name())) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(outputs_part, synth.listed_name())) << ::testing::PrintToString(out);
    EXPECT_FALSE(has(outputs_part, controller.listed_name()));
    EXPECT_FALSE(has(inputs_part, synth.listed_name()));
}

}  // namespace
}  // namespace ondrel::test
