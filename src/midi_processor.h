// The translation engine: owns the open ports, reads each input on its own
// thread, runs every message through the rules and the engine mode, and
// captures one control for learning.
#pragma once

#include "config_manager.h"
#include "midi/midi_message.h"
#include "midi/midi_ports.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ondrel {

class MidiProcessor {
public:
    using LogCallback = std::function<void(const std::string&)>;
    using LearnCallback = std::function<void(const std::vector<MidiEndpoint>&)>;

    static constexpr int CC_THRESHOLD = 64;
    const std::string version = "1.7.0";

    // Opens nothing. A null backend means the RtMidi back-end.
    explicit MidiProcessor(LogCallback log_callback = {},
                           std::shared_ptr<MidiBackend> backend = nullptr);
    ~MidiProcessor();
    MidiProcessor(const MidiProcessor&) = delete;
    MidiProcessor& operator=(const MidiProcessor&) = delete;

    bool start(const std::vector<std::string>& input_names,
               const std::vector<std::string>& output_names);
    void stop();
    void panic();
    bool is_running() const { return running.load(); }

    // Takes the document's rule list (a JSON array; anything else counts as
    // empty), compiles it and swaps it in between two messages.
    void set_rules(const Json& rules);
    void set_learn_mode(bool active, LearnCallback callback = {});
    // Both flags in one hold of the engine lock.
    void set_flags(bool passthrough, bool full_passthrough);
    bool passthrough() const;
    bool full_passthrough() const;

    // One message as a reader thread hands it over: lock, pipeline, unlock,
    // then the log lines and capture delivery it produced.
    void process(const MidiMessage& message);

    void log_event(const std::string& line);

    MidiBackend& backend() { return *backend_; }

    std::atomic<bool> running{false};

private:
    std::shared_ptr<MidiBackend> backend_;
    // (The engine's private state and pipeline steps follow.)
};

}  // namespace ondrel
