// The end of the program while translating, over the native JACK back-end on
// a real server: the synth hears a Note Off for the note that a rule started
// and still holds, and no reset message.
#include "midi/jack_backend.h"
#include "settings/store.h"
#include "support/jack_support.h"
#include "support/temp_dir.h"
#include "ui/midi_translator_app.h"
#include "window_probe.h"

#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

std::string tagged(const char* prefix) {
    static const std::string tag = std::to_string(std::random_device{}());
    return std::string(prefix) + tag;
}

TEST(ExitJackTest, ClosingWhileTranslatingReleasesTheNotesRulesHold) {
    ONDREL_REQUIRE_JACK();
    TempDir dir{true};
    XrunCounter xruns;
    VirtualController controller{tagged("exitctrl")};
    VirtualSynth synth{tagged("exitsynth")};
    std::shared_ptr<MidiBackend> backend = make_jack_backend(unique_name(tagged("ondrel-exit")));
    ASSERT_NE(backend, nullptr);
    const auto input = find_port_name(backend->input_names(), controller.listed_name());
    const auto output = find_port_name(backend->output_names(), synth.listed_name());
    ASSERT_TRUE(input && output);

    Json config = Json::parse(R"({"version": "1.7.0", "translation_mode": "Rules Only",
        "rules": [{"type": "clone", "data": {"input": {"type": "note", "chan": 0, "num": 60},
                   "outputs": [{"chan": 1, "num": 61}], "mode": "pass"}}]})");
    config["input_ports"] = Json::array({*input});
    config["output_ports"] = Json::array({*output});
    TempDir::write_file(dir / CONFIG_FILE, document_text(config));

    AppServices services;
    services.backend = backend;
    auto root = std::make_unique<QMainWindow>();
    auto app = std::make_unique<MidiTranslatorApp>(root.get(), services);
    MidiTranslatorAppProbe(*app).toggle_btn->click();
    ASSERT_TRUE(MidiTranslatorAppProbe(*app).processor->is_running());

    // The key goes down until the synth hears the rule's note: a fresh
    // connection goes live a cycle or more after it is made.
    bool heard = false;
    for (int i = 0; i < 500 && !heard; ++i) {
        controller.send(MidiMessage::note_on(0, 60, 100));
        heard = synth.wait_for(1, 20ms);
    }
    if (!heard) {
        if (xruns.count() > 0) {
            GTEST_SKIP() << "nothing came through during " << xruns.count() << " JACK xruns";
        }
        FAIL() << "the synth heard nothing without any JACK xrun";
    }
    std::this_thread::sleep_for(100ms);  // repeats still on their way
    synth.clear();

    app.reset();  // the end of the program, as after File, Exit or the close button
    root.reset();
    ASSERT_TRUE(synth.wait_for(1, 2s)) << "no Note Off after " << xruns.count() << " xruns";
    std::this_thread::sleep_for(200ms);
    std::vector<MidiMessage> heard_after;
    for (const MidiMessage& message : synth.messages()) {
        if (!(message.kind == MidiKind::NoteOn && message.value > 0)) {
            heard_after.push_back(message);
        }
    }
    // The Note Off and nothing else; JACK's dummy driver on a loaded machine
    // repeats an event now and then at an xrun, and only then may it come twice.
    ASSERT_FALSE(heard_after.empty());
    for (const MidiMessage& message : heard_after) {
        EXPECT_EQ(message, MidiMessage::note_off(1, 61, 0)) << message.text();
    }
    if (xruns.count() == 0) {
        EXPECT_EQ(heard_after.size(), 1u);
    }
}

}  // namespace
}  // namespace ondrel::test
