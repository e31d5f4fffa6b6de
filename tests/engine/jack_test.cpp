// SPDX-License-Identifier: GPL-3.0-or-later
// The engine end to end over real RtMidi ports on the JACK server: a virtual
// controller feeds the engine, virtual synths record what it sends.
//
// With the dummy driver and no real-time scheduling a busy machine misses
// JACK cycles, and around such an xrun JACK itself drops or repeats events
// between clients. Each scenario therefore runs as an attempt: a wrong result
// without an xrun fails at once, one that came with xruns is tried again.
#include "engine_test_util.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// The failures of one attempt, collected rather than asserted so that the
// attempt can be repeated.
class Attempt {
  public:
    // Hands ok back, so a scenario can leave with an early return when going on makes no sense and
    // otherwise carry on and collect further failures. The text in what is built before the call
    // even when the check passes, so it has to be valid to evaluate in both cases.
    bool check(bool ok, const std::string& what) {
        if (!ok) {
            failures_.push_back(what);
        }
        return ok;
    }
    bool ok() const { return failures_.empty(); }
    std::string text() const {
        std::string out;
        for (const auto& f : failures_) {
            // The separator goes in front of every entry but the first: failures "a" and "b"
            // become "a; b".
            out += (out.empty() ? "" : "; ") + f;
        }
        return out;
    }

  private:
    std::vector<std::string> failures_;
};

std::string describe(const std::vector<MidiMessage>& messages) {
    std::ostringstream out;
    out << messages.size() << " messages:";
    for (const auto& m : messages) {
        out << " [" << m.text() << "]";
    }
    return out.str();
}

// An engine over the RtMidi back-end with a recording log sink.
struct Rig {
    // Member order matters: the engine is built last from the sink and the back-end, and destroyed
    // first, while both still exist.
    std::shared_ptr<MidiBackend> backend = make_rtmidi_backend(unique_name("ondrel-engine-test"));
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine = std::make_unique<MidiProcessor>(log.sink(), backend);

    // The name under which the MIDI layer lists a virtual port.
    std::string input_name(const VirtualController& controller) {
        // With no match in the list the JACK name itself is used, so the caller still has a name
        // to hand to start().
        return find_port_name(backend->input_names(), controller.listed_name())
            .value_or(controller.listed_name());
    }
    std::string output_name(const VirtualSynth& synth) {
        return find_port_name(backend->output_names(), synth.listed_name())
            .value_or(synth.listed_name());
    }

    // JACK makes new connections live a cycle or more after they are made,
    // so a message sent at once may find no connection yet. Sends a probe
    // that passes in Mix Mode until every synth has one, then forgets the
    // probes and the log.
    bool settle(Attempt& attempt, const std::vector<VirtualController*>& controllers,
                const std::vector<VirtualSynth*>& synths) {
        // The modes are changed for the probes and put back at the end. When a probe never
        // arrives, the early return leaves Mix Mode on and the log as it is, so callers give up
        // the attempt on false.
        const bool pass = engine->passthrough();
        const bool full = engine->full_passthrough();
        engine->set_flags(true, false);
        for (VirtualController* controller : controllers) {
            for (VirtualSynth* synth : synths) {
                // Emptied for each controller in turn, so that probes counted for the one before
                // do not vouch for this one.
                synth->clear();
            }
            bool all = false;
            // At most 100 probes 20 ms apart, about 2 s per controller. Counts add up over the
            // rounds, so the synths may become reachable at different probes; the loop ends once
            // each has at least one. The probe is CC 127 on channel index 15, which no rule in
            // these scenarios names.
            for (int i = 0; i < 100 && !all; ++i) {
                controller->send(cc(15, 127, 0));
                std::this_thread::sleep_for(20ms);
                all = true;
                for (VirtualSynth* synth : synths) {
                    all = all && synth->count() > 0;
                }
            }
            if (!attempt.check(all, "no probe came through from " + controller->listed_name())) {
                return false;
            }
        }
        // The last probes may still be under way. One that landed after the clear would show up in
        // a scenario's exact comparison.
        std::this_thread::sleep_for(50ms);
        for (VirtualSynth* synth : synths) {
            synth->clear();
        }
        engine->set_flags(pass, full);
        log.clear();
        return true;
    }

    bool has_line_starting(const std::string& prefix) const {
        for (const auto& line : log.lines()) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test that does not search the rest.
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
};

// Runs the scenario up to five times. Each call builds its own rig and ports, so nothing carries
// over from a failed attempt. Success is tested before the xruns: if attempt 1 fails with 2 xruns
// and attempt 2 is right, the test passes and reports nothing, even if attempt 2 had xruns as
// well.
void run_attempts(const std::function<void(Attempt&)>& scenario) {
    constexpr int kAttempts = 5;
    std::string last;
    for (int i = 1; i <= kAttempts; ++i) {
        Attempt attempt;
        // Made before the scenario, so that xruns while ports are opened and connected count too.
        XrunCounter xruns;
        scenario(attempt);
        std::this_thread::sleep_for(100ms);  // late xrun notices
        if (attempt.ok()) {
            return;
        }
        if (xruns.count() == 0) {
            ADD_FAILURE() << attempt.text() << " (no JACK xrun)";
            return;
        }
        last = attempt.text() + " (" + std::to_string(xruns.count()) + " JACK xruns)";
    }
    ADD_FAILURE() << "JACK had xruns in all " << kAttempts << " attempts; last: " << last;
}

class JackEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ONDREL_REQUIRE_JACK(); }
};

TEST_F(JackEngineTest, TranslatesSwallowsPassesAndResetsOnStop) {
    run_attempts([](Attempt& a) {
        Rig rig;
        VirtualController controller;
        VirtualSynth synth_a;
        VirtualSynth synth_b;
        rig.engine->set_flags(true, false);
        // While note 36 is held, CC 20 becomes CC 21; CC 7 is sent on as CC 8 on channel index 1.
        rig.engine->set_rules(Json::array(
            {conditional(endpoint("note", 0, 36), endpoint("cc", 0, 20), endpoint("cc", 0, 21)),
             clone(endpoint("cc", 0, 7), Json::array({target(1, 8)}))}));
        if (!a.check(rig.engine->start({rig.input_name(controller)},
                                       {rig.output_name(synth_a), rig.output_name(synth_b)}),
                     "start failed")) {
            return;
        }
        // Has to come before settle(), which clears the log when it succeeds.
        a.check(rig.log.lines().at(0) == "Connected: 1 inputs -> 2 outputs", rig.log.lines()[0]);
        if (!rig.settle(a, {&controller}, {&synth_a, &synth_b})) {
            return;
        }
        // Four messages go in and three come out. The note is never released, so its modifier is
        // still held when CC 20 arrives with 65 and leaves as CC 21 with 65. CC 7 leaves only as
        // its clone, because full passthrough is off.
        controller.send(cc(0, 7, 5));          // cloned
        controller.send(note_on(0, 36, 100));  // swallowed modifier
        controller.send(cc(0, 20, 65));        // translated
        controller.send(cc(0, 50, 1));         // passed on
        const std::vector<MidiMessage> expected = {cc(1, 8, 5), cc(0, 21, 65), cc(0, 50, 1)};
        for (VirtualSynth* synth : {&synth_a, &synth_b}) {
            // The result of the wait is not needed: after a timeout the comparison below fails and
            // shows what did arrive.
            synth->wait_for(3, kWait);
        }
        std::this_thread::sleep_for(50ms);  // nothing else may follow
        a.check(synth_a.messages() == expected, "synth A got " + describe(synth_a.messages()));
        a.check(synth_b.messages() == expected, "synth B got " + describe(synth_b.messages()));

        // Leaves only the lines that stop() itself writes for the exact comparison at the end.
        rig.log.clear();
        rig.engine->stop();
        a.check(!rig.engine->is_running(), "still running after stop");
        // Every reset reached each synth: none was lost to an output closing early.
        for (VirtualSynth* synth : {&synth_a, &synth_b}) {
            // The synths were not cleared, so the three translated messages still stand in front
            // of the 32 resets.
            synth->wait_for(3 + 32, kWait);
            auto got = synth->messages();
            // The size is compared first: with fewer than three messages, begin() + 3 would lie
            // beyond the end of the vector.
            a.check(got.size() == 3 + 32 &&
                        std::vector<MidiMessage>(got.begin() + 3, got.end()) == reset_messages(),
                    "after stop a synth got " + describe(got));
        }
        a.check(
            rig.log.lines() == std::vector<std::string>{"PANIC: MIDI Reset sent to all channels.",
                                                        "Translation stopped."},
            "stop logged " + ::testing::PrintToString(rig.log.lines()));
    });
}

TEST_F(JackEngineTest, RulesOnlyDropsAndTransparentCopies) {
    run_attempts([](Attempt& a) {
        Rig rig;
        VirtualController controller;
        VirtualSynth synth;
        rig.engine->set_rules(
            Json::array({clone(endpoint("cc", 0, 7), Json::array({target(1, 8)}))}));
        if (!a.check(rig.engine->start({rig.input_name(controller)}, {rig.output_name(synth)}),
                     "start failed") ||
            !rig.settle(a, {&controller}, {&synth})) {
            return;
        }
        // Set after settle(), which ends by restoring the modes it found.
        rig.engine->set_flags(false, false);
        controller.send(cc(0, 50, 1));  // dropped
        controller.send(cc(0, 7, 2));
        // Wait before switching modes. CC 7 was sent after CC 50, so its clone arriving shows that
        // CC 50 was handled under Rules Only; switched too early, CC 50 could pass on or the
        // original CC 7 could appear.
        synth.wait_for(1, kWait);
        rig.engine->set_flags(true, true);
        controller.send(cc(0, 7, 3));
        // One message from Rules Only plus two from the single CC 7 with value 3: with full
        // passthrough the original comes first, then its clone.
        synth.wait_for(3, kWait);
        std::this_thread::sleep_for(50ms);
        a.check(synth.messages() == std::vector<MidiMessage>{cc(1, 8, 2), cc(0, 7, 3), cc(1, 8, 3)},
                "synth got " + describe(synth.messages()));
    });
}

TEST_F(JackEngineTest, PartialOpenWarnsAndTranslatesFromTheRest) {
    run_attempts([](Attempt& a) {
        Rig rig;
        VirtualController controller;
        VirtualSynth synth;
        rig.engine->set_flags(true, false);
        // The bad name stands first, so the good port has to be opened after a failure, and
        // start() must still return true.
        if (!a.check(rig.engine->start({"no such port", rig.input_name(controller)},
                                       {rig.output_name(synth)}),
                     "start failed")) {
            return;
        }
        const auto lines = rig.log.lines();
        // The size guards the two index accesses. The warning is compared only up to the colon, as
        // the reason after it comes from the MIDI layer. The connected line counts the ports that
        // opened, 1 of the 2 asked for.
        a.check(lines.size() >= 2 &&
                    lines[0].rfind("Warning: Could not open input 'no such port': ", 0) == 0 &&
                    lines[1] == "Connected: 1 inputs -> 1 outputs",
                "start logged " + ::testing::PrintToString(lines));
        if (!rig.settle(a, {&controller}, {&synth})) {
            return;
        }
        controller.send(cc(2, 3, 4));
        synth.wait_for(1, kWait);
        a.check(synth.messages() == std::vector<MidiMessage>{cc(2, 3, 4)},
                "synth got " + describe(synth.messages()));
    });
}

// A controller or a synth whose JACK client closes mid-run: the ports that
// stay go on translating, and the engine keeps running.
TEST_F(JackEngineTest, PortThatDisappearsLeavesTheOthersTranslating) {
    struct Case {
        const char* what;
        bool input;  // the controller goes, else the synth
    };
    for (const Case c : {Case{"a controller goes", true}, Case{"a synth goes", false}}) {
        SCOPED_TRACE(c.what);
        // Capturing c by reference is fine here, as run_attempts() calls the scenario only before
        // it returns.
        run_attempts([&c](Attempt& a) {
            Rig rig;
            // Only one of gone_controller and gone_synth is made, depending on the case; the other
            // stays null.
            auto gone_controller = c.input ? std::make_unique<VirtualController>()
                                           : std::unique_ptr<VirtualController>();
            VirtualController controller;
            auto gone_synth =
                c.input ? std::unique_ptr<VirtualSynth>() : std::make_unique<VirtualSynth>();
            VirtualSynth synth;
            std::vector<VirtualController*> controllers{&controller};
            std::vector<VirtualSynth*> synths{&synth};
            if (c.input) {
                // The port that will go is put first, so the one that stays sits behind it in the
                // list given to start().
                controllers.insert(controllers.begin(), gone_controller.get());
            } else {
                synths.insert(synths.begin(), gone_synth.get());
            }
            std::vector<std::string> inputs;
            std::vector<std::string> outputs;
            for (const VirtualController* each : controllers) {
                inputs.push_back(rig.input_name(*each));
            }
            for (const VirtualSynth* each : synths) {
                outputs.push_back(rig.output_name(*each));
            }
            rig.engine->set_flags(true, false);
            // settle() probes every pairing, which shows that the port about to go was really
            // connected.
            if (!a.check(rig.engine->start(inputs, outputs), "start failed") ||
                !rig.settle(a, controllers, synths)) {
                return;
            }
            // Its JACK client closes mid-run.
            gone_controller.reset();
            // Resetting the pointer that is already null does nothing, so both cases share these
            // lines.
            gone_synth.reset();
            std::this_thread::sleep_for(100ms);
            std::vector<MidiMessage> expected;
            // The values 0 to 9 make each message distinct, so the comparison finds a lost,
            // repeated or reordered one.
            for (int i = 0; i < 10; ++i) {
                controller.send(cc(0, 2, i));
                expected.push_back(cc(0, 2, i));
            }
            synth.wait_for(10, kWait);
            a.check(synth.messages() == expected, "synth got " + describe(synth.messages()));
            a.check(rig.engine->is_running(), "the engine stopped");
            // Losing a synth must not disturb the readers. When a controller goes, an input error
            // line is accepted.
            if (!c.input) {
                a.check(!rig.has_line_starting("Input Error on "), "a reader failed");
            }
            rig.engine->stop();
            // Ten translated messages and 32 resets: the synth that stayed gets its full reset
            // although another port has gone.
            a.check(synth.wait_for(10 + 32, kWait), "resets missing: " + describe(synth.messages()));
        });
    }
}

TEST_F(JackEngineTest, DestroyingTheEngineDuringAFloodSendsNoResets) {
    run_attempts([](Attempt& a) {
        Rig rig;
        VirtualController controller;
        VirtualSynth synth;
        rig.engine->set_flags(true, false);
        // CC 1 turns into two messages and CC 2 passes on as it is, so every two messages sent
        // give three.
        rig.engine->set_rules(
            Json::array({clone(endpoint("cc", 0, 1), Json::array({target(1, 1), target(2, 2)}))}));
        if (!a.check(rig.engine->start({rig.input_name(controller)}, {rig.output_name(synth)}),
                     "start failed") ||
            !rig.settle(a, {&controller}, {&synth})) {
            return;
        }
        // Atomic because the flood thread reads it while this thread writes it.
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            for (int i = 0; flooding; ++i) {
                // Alternates CC 1 and CC 2 with values that wrap at 128: i = 129 sends CC 2 with
                // value 1.
                controller.send(cc(0, 1 + i % 2, i % 128));
                if (i % 16 == 0) {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
        // Shows that translation is in full flow before the engine goes. A failure does not return
        // here, because the flood thread must still be joined: destroying a joinable std::thread
        // ends the program.
        a.check(synth.wait_for(200, kWait), "the flood did not come through");
        rig.engine.reset();  // the program ending while translating
        std::this_thread::sleep_for(100ms);
        // Cleared only now, so the controller keeps sending during the engine's destruction and
        // for 100 ms after it.
        flooding = false;
        flood.join();
        std::this_thread::sleep_for(50ms);
        // The flood and its rule produce only CC 1 and CC 2, so a CC 121 (reset all controllers)
        // or CC 123 (all notes off) can come only from a reset. The first one found is enough.
        for (const auto& m : synth.messages()) {
            if (!a.check(
                    !(m.kind == MidiKind::ControlChange && (m.number == 121 || m.number == 123)),
                    "a reset was sent: " + m.text())) {
                break;
            }
        }
    });
}

}  // namespace
}  // namespace ondrel::test
