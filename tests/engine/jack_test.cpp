// The engine end to end over real RtMidi ports on the JACK server: a virtual
// controller feeds the engine, virtual synths record what it sends.
#include "engine_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

class JackEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ONDREL_REQUIRE_JACK();
        backend = make_rtmidi_backend(unique_name("ondrel-engine-test"));
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
    }

    void TearDown() override { engine.reset(); }

    // The name under which the MIDI layer lists a virtual port.
    std::string input_name(const VirtualController& controller) {
        return listed(backend->input_names(), controller.listed_name());
    }
    std::string output_name(const VirtualSynth& synth) {
        return listed(backend->output_names(), synth.listed_name());
    }

    static std::string listed(const std::vector<std::string>& names, const std::string& part) {
        auto name = find_port_name(names, part);
        EXPECT_TRUE(name.has_value()) << part << " is not listed";
        return name.value_or(part);
    }

    // JACK makes new connections live a cycle or more after they are made, so
    // a message sent at once may find no connection yet. Sends a probe that
    // passes in Mix Mode until every synth has one, then forgets the probes.
    void settle(std::initializer_list<VirtualController*> controllers,
                std::initializer_list<VirtualSynth*> synths) {
        const bool pass = engine->passthrough();
        const bool full = engine->full_passthrough();
        engine->set_flags(true, false);
        for (VirtualController* controller : controllers) {
            for (VirtualSynth* synth : synths) {
                synth->clear();
            }
            bool all = false;
            for (int i = 0; i < 250 && !all; ++i) {
                controller->send(cc(15, 127, 0));
                std::this_thread::sleep_for(20ms);
                all = true;
                for (VirtualSynth* synth : synths) {
                    all = all && synth->count() > 0;
                }
            }
            if (!all) {
                std::system("jack_lsp -c >&2");
            }
            ASSERT_TRUE(all) << "the probe never came through from " << controller->listed_name();
        }
        std::this_thread::sleep_for(50ms);
        for (VirtualSynth* synth : synths) {
            synth->clear();
        }
        engine->set_flags(pass, full);
        log.clear();
    }

    bool has_line_starting(const std::string& prefix) const {
        for (const auto& line : log.lines()) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<MidiBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
};

TEST_F(JackEngineTest, TranslatesSwallowsPassesAndResetsOnStop) {
    VirtualController controller;
    VirtualSynth synth_a;
    VirtualSynth synth_b;
    engine->set_flags(true, false);
    engine->set_rules(Json::array(
        {conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
         clone(endpoint("cc", 0, 7), Json::array({target(1, 8)}))}));
    ASSERT_TRUE(
        engine->start({input_name(controller)}, {output_name(synth_a), output_name(synth_b)}));
    EXPECT_EQ(log.lines().at(0), "Connected: 1 inputs -> 2 outputs");
    settle({&controller}, {&synth_a, &synth_b});

    controller.send(cc(0, 7, 5));          // cloned
    controller.send(note_on(0, 36, 100));  // swallowed modifier
    controller.send(cc(0, 20, 65));        // translated
    controller.send(cc(0, 50, 1));         // passed on
    const std::vector<MidiMessage> expected = {cc(1, 8, 5), cc(0, 21, 65), cc(0, 50, 1)};
    for (VirtualSynth* synth : {&synth_a, &synth_b}) {
        ASSERT_TRUE(synth->wait_for(3, kWait));
    }
    std::this_thread::sleep_for(50ms);  // nothing else may follow
    EXPECT_EQ(synth_a.messages(), expected);
    EXPECT_EQ(synth_b.messages(), expected);

    log.clear();
    engine->stop();
    EXPECT_FALSE(engine->is_running());
    // Every reset reached each synth: none was lost to an output closing early.
    for (VirtualSynth* synth : {&synth_a, &synth_b}) {
        ASSERT_TRUE(synth->wait_for(3 + 32, kWait)) << synth->count();
        auto got = synth->messages();
        EXPECT_EQ(std::vector<MidiMessage>(got.begin() + 3, got.end()), reset_messages());
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PANIC: MIDI Reset sent to all channels.",
                                                     "Translation stopped."}));
}

TEST_F(JackEngineTest, RulesOnlyDropsAndTransparentCopies) {
    VirtualController controller;
    VirtualSynth synth;
    engine->set_rules(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(1, 8)}))}));
    ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(synth)}));
    settle({&controller}, {&synth});

    engine->set_flags(false, false);
    controller.send(cc(0, 50, 1));  // dropped
    controller.send(cc(0, 7, 2));
    ASSERT_TRUE(synth.wait_for(1, kWait));
    engine->set_flags(true, true);
    controller.send(cc(0, 7, 3));
    ASSERT_TRUE(synth.wait_for(3, kWait));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(synth.messages(), (std::vector<MidiMessage>{cc(1, 8, 2), cc(0, 7, 3), cc(1, 8, 3)}));
}

TEST_F(JackEngineTest, PartialOpenWarnsAndTranslatesFromTheRest) {
    VirtualController controller;
    VirtualSynth synth;
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({"no such port", input_name(controller)}, {output_name(synth)}));
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].rfind("Warning: Could not open input 'no such port': ", 0), 0u)
        << log.lines()[0];
    EXPECT_EQ(log.lines()[1], "Connected: 1 inputs -> 1 outputs");
    settle({&controller}, {&synth});
    controller.send(cc(2, 3, 4));
    ASSERT_TRUE(synth.wait_for(1, kWait));
    EXPECT_EQ(synth.messages().front(), cc(2, 3, 4));
}

TEST_F(JackEngineTest, ControllerThatDisappearsLeavesTheOthersTranslating) {
    auto gone = std::make_unique<VirtualController>();
    VirtualController stays;
    VirtualSynth synth;
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({input_name(*gone), input_name(stays)}, {output_name(synth)}));
    settle({gone.get(), &stays}, {&synth});
    gone->send(cc(0, 1, 1));
    ASSERT_TRUE(synth.wait_for(1, kWait));
    gone.reset();  // its JACK client closes mid-run
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 10; ++i) {
        stays.send(cc(0, 2, i));
    }
    ASSERT_TRUE(synth.wait_for(11, kWait));
    EXPECT_TRUE(engine->is_running());
    const auto got = synth.messages();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(got[1 + i], cc(0, 2, i));
    }
    engine->stop();
    EXPECT_TRUE(synth.wait_for(11 + 32, kWait)) << synth.count() << " messages; log:\n"
                                                 << ::testing::PrintToString(log.lines());
}

TEST_F(JackEngineTest, OutputThatDisappearsLeavesTheOthersTranslating) {
    VirtualController controller;
    auto gone = std::make_unique<VirtualSynth>();
    VirtualSynth stays;
    engine->set_flags(true, false);
    ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(*gone), output_name(stays)}));
    settle({&controller}, {gone.get(), &stays});
    controller.send(cc(0, 1, 1));
    ASSERT_TRUE(stays.wait_for(1, kWait));
    gone.reset();
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 10; ++i) {
        controller.send(cc(0, 2, i));
    }
    ASSERT_TRUE(stays.wait_for(11, kWait));
    EXPECT_TRUE(engine->is_running());
    EXPECT_FALSE(has_line_starting("Input Error on "));
    engine->stop();
    EXPECT_TRUE(stays.wait_for(11 + 32, kWait));
}

TEST_F(JackEngineTest, DestroyingTheEngineDuringAFloodSendsNoResets) {
    VirtualController controller;
    VirtualSynth synth;
    engine->set_flags(true, false);
    engine->set_rules(
        Json::array({clone(endpoint("cc", 0, 1), Json::array({target(1, 1), target(2, 2)}))}));
    ASSERT_TRUE(engine->start({input_name(controller)}, {output_name(synth)}));
    settle({&controller}, {&synth});
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int i = 0; flooding; ++i) {
            controller.send(cc(0, 1 + i % 2, i % 128));
            if (i % 16 == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    ASSERT_TRUE(synth.wait_for(200, kWait));
    engine.reset();
    std::this_thread::sleep_for(100ms);
    flooding = false;
    flood.join();
    std::this_thread::sleep_for(50ms);
    for (const auto& m : synth.messages()) {
        ASSERT_FALSE(m.kind == MidiKind::ControlChange && (m.number == 121 || m.number == 123))
            << m.text();
    }
}

}  // namespace
}  // namespace ondrel::test
