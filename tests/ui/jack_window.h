// SPDX-License-Identifier: GPL-3.0-or-later
// The main window over the native JACK back-end on a real server, for the
// window's JACK tests: virtual controllers feed it, virtual synths record
// what it sends.
#pragma once

#include "midi/jack/jack_backend.h"
#include "settings/store.h"
#include "support/jack_support.h"
#include "support/temp_dir.h"
#include "ui/midi_translator_app.h"

#include <QMainWindow>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace ondrel::test {

// A client name no other run of the program uses.
inline std::string tagged(const char* prefix) {
    static const std::string tag = std::to_string(std::random_device{}());
    return std::string(prefix) + tag;
}

// The window over the native JACK back-end on the controller and the synth,
// in Mix Mode with these rules, from a config.json in `dir`; `app` stays
// empty when the back-end or the ports are not there.
inline void open_window(const TempDir& dir, const VirtualController& controller,
                        const VirtualSynth& synth, const Json& rules,
                        std::unique_ptr<QMainWindow>& root,
                        std::unique_ptr<MidiTranslatorApp>& app) {
    std::shared_ptr<MidiBackend> backend = make_jack_backend(unique_name(tagged("ondrel-win")));
    ASSERT_NE(backend, nullptr);
    const auto input = find_port_name(backend->input_names(), controller.listed_name());
    const auto output = find_port_name(backend->output_names(), synth.listed_name());
    ASSERT_TRUE(input && output);
    Json config = Json::parse(R"({"version": "1.7.0", "translation_mode": "Mix Mode"})");
    if (!rules.empty()) {
        config["rules"] = rules;
    }
    config["input_ports"] = Json::array({*input});
    config["output_ports"] = Json::array({*output});
    TempDir::write_file(dir / CONFIG_FILE, document_text(config));

    AppServices services;
    services.backend = backend;
    root = std::make_unique<QMainWindow>();
    app = std::make_unique<MidiTranslatorApp>(root.get(), services);
}

}  // namespace ondrel::test
