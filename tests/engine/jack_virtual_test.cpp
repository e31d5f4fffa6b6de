// SPDX-License-Identifier: GPL-3.0-or-later
// Ondrel's own ports on the native JACK back-end: listed first, made when
// selected, visible to every JACK client, and translating once another
// program connects to them.
#include "engine_test_util.h"
#include "midi/jack/jack_backend.h"
#include "support/jack_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// The names of the MIDI ports whose full name matches `pattern`, as any
// JACK client (jack_lsp among them) sees them.
std::vector<std::string> jack_ports_matching(jack_client_t* client, const std::string& pattern) {
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (const char** p = ports; *p != nullptr; ++p) {
            names.emplace_back(*p);
        }
        jack_free(ports);
    }
    return names;
}

TEST(JackVirtualPorts, OwnPortsAreListedFirstMadeOnStartAndTranslate) {
    ONDREL_REQUIRE_JACK();
    const std::string client = unique_name("ondrel-virtual");
    std::shared_ptr<MidiBackend> backend = make_jack_backend(client);
    ASSERT_NE(backend, nullptr);
    ASSERT_FALSE(backend->input_names().empty());
    EXPECT_EQ(backend->input_names().front(), VIRTUAL_INPUT_NAME);
    EXPECT_EQ(backend->output_names().front(), VIRTUAL_OUTPUT_NAME);

    jack_status_t status{};
    jack_client_t* raw = jack_client_open(unique_name("lsp").c_str(), JackNoStartServer, &status);
    ASSERT_NE(raw, nullptr);
    // Nothing of ours exists before the engine starts.
    EXPECT_TRUE(jack_ports_matching(raw, client + ":Virtual").empty());

    LogRecorder log;
    MidiProcessor engine(log.sink(), backend);
    engine.set_flags(false, false);  // Rules Only
    engine.set_rules(Json::array({clone(endpoint("cc", 0, 7), Json::array({target(3, 70)}))}));
    ASSERT_TRUE(engine.start({VIRTUAL_INPUT_NAME}, {VIRTUAL_OUTPUT_NAME}));
    std::vector<std::string> ours = jack_ports_matching(raw, client + ":Virtual");
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{client + ":Virtual In", client + ":Virtual Out"}));

    // Another program connects to them.
    VirtualController controller;
    VirtualSynth synth;
    ASSERT_EQ(jack_connect(raw, controller.listed_name().c_str(), (client + ":Virtual In").c_str()), 0);
    ASSERT_EQ(jack_connect(raw, (client + ":Virtual Out").c_str(), synth.listed_name().c_str()), 0);
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        controller.send(cc(0, 7, 9));
        std::this_thread::sleep_for(20ms);
        arrived = synth.count() > 0;
    }
    ASSERT_TRUE(arrived) << "nothing came through Ondrel's own ports";
    EXPECT_EQ(synth.messages().front(), cc(3, 70, 9));
    // Never taken for missing: there is no other end to lose.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(engine.missing_inputs().empty());
    EXPECT_TRUE(engine.missing_outputs().empty());

    // STOP sends the resets through the own output too.
    synth.clear();
    engine.stop();
    ASSERT_TRUE(synth.wait_for(32, 5s)) << synth.count();
    EXPECT_EQ(synth.messages().front(), cc(0, 123, 0));
    // PipeWire's JACK tells other clients of a port that went a little
    // after it went.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = jack_ports_matching(raw, client + ":Virtual").empty();
        if (!gone) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(gone) << "Ondrel's own ports are still listed 2 s after STOP";
    jack_client_close(raw);
}

}  // namespace
}  // namespace ondrel::test
