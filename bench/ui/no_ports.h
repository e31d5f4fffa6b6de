// A MIDI back-end without ports, for benchmarks that measure the window
// alone (no RtMidi clients, no JACK).
#pragma once

#include "midi/midi_ports.h"

#include <memory>
#include <string>
#include <vector>

namespace ondrel::bench {

class NoPorts : public MidiBackend {
  public:
    std::vector<std::string> input_names() override { return {}; }
    std::vector<std::string> output_names() override { return {}; }
    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override {
        throw MidiError("no port " + name);
    }
    std::unique_ptr<MidiOutputPort> open_output(const std::string& name) override {
        throw MidiError("no port " + name);
    }
};

}  // namespace ondrel::bench
