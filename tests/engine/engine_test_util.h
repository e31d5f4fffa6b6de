// SPDX-License-Identifier: GPL-3.0-or-later
// Small builders shared by the engine tests: messages, rule documents, and an
// engine wired to in-memory ports with a log sink that records every line.
#pragma once

#include "engine/midi_processor.h"
#include "midi/midi_message.h"
#include "settings/document.h"
#include "support/test_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrel {
// Failures show messages in their text form rather than as raw bytes.
inline void PrintTo(const MidiMessage& message, std::ostream* os) {
    *os << message.text();
}
}  // namespace ondrel

namespace ondrel::test {

inline MidiMessage cc(int channel, int control, int value) {
    return MidiMessage::control_change(channel, control, value);
}
inline MidiMessage note_on(int channel, int note, int velocity) {
    return MidiMessage::note_on(channel, note, velocity);
}
inline MidiMessage note_off(int channel, int note, int velocity) {
    return MidiMessage::note_off(channel, note, velocity);
}
inline MidiMessage bytes(std::vector<std::uint8_t> data) {
    auto message = MidiMessage::from_bytes(data);
    if (!message) {
        throw std::invalid_argument("test bytes form no message");
    }
    return *message;
}

// A Control Change built by hand rather than decoded, its channel, number
// and value beyond their 4 and 7 bits: the wire carries it as CC 1 on
// channel 3 with value 72.
inline MidiMessage wide_cc() {
    MidiMessage wide = cc(0, 1, 1);
    wide.channel = 0x13;
    wide.number = 0x81;
    wide.value = 200;
    return wide;
}

inline Json endpoint(const std::string& type, int chan, int num) {
    return Json{{"type", type}, {"chan", chan}, {"num", num}};
}
// An endpoint of any kind, the 14-bit ones included.
inline Json typed(const std::string& type, int chan, int num) {
    return endpoint(type, chan, num);
}
// The rule with `extra`'s members added to its data.
inline Json with_members(Json rule, const Json& extra) {
    for (const auto& [key, value] : extra.items()) {
        rule["data"][key] = value;
    }
    return rule;
}
inline Json target(int chan, int num) {
    return Json{{"chan", chan}, {"num", num}};
}
inline Json conditional(Json modifier, Json input, Json output,
                        const std::string& chan_source = "modifier",
                        const std::string& mode = "pass") {
    return Json{{"type", "conditional"},
                {"data",
                 {{"modifier", std::move(modifier)},
                  {"input", std::move(input)},
                  {"output", std::move(output)},
                  {"chan_source", chan_source},
                  {"mode", mode}}}};
}
inline Json clone(Json input, Json outputs, const std::string& mode = "pass") {
    return Json{
        {"type", "clone"},
        {"data", {{"input", std::move(input)}, {"outputs", std::move(outputs)}, {"mode", mode}}}};
}

inline std::string translated(const MidiMessage& in, const MidiMessage& out,
                              const std::string& mode = "pass") {
    return "Translated: " + in.text() + " -> " + out.text() +
           " (Ch:" + std::to_string(out.channel) + ") [" + mode + "]";
}
inline std::string cloned(const MidiMessage& in, int count) {
    return "Cloned: " + in.text() + " -> " + std::to_string(count) + " targets";
}

// Every line the engine logs, from any thread.
class LogRecorder {
  public:
    MidiProcessor::LogCallback sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    bool wait_for(std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    }
    // How many lines are exactly `line`.
    std::size_t count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    // Waits until `times` lines are exactly `line`; false on timeout.
    bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout,
                       std::size_t times = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >=
                   times;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

inline constexpr auto kWait = std::chrono::seconds(5);

// An engine started on one input ("in") and two outputs ("out 1", "out 2")
// of in-memory ports, its log recorded and emptied after the start.
class StartedEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_shared<TestBackend>(std::vector<std::string>{"in"},
                                                std::vector<std::string>{"out 1", "out 2"});
        engine = std::make_unique<MidiProcessor>(log.sink(), backend);
        ASSERT_TRUE(engine->start({"in"}, {"out 1", "out 2"}));
        log.clear();
    }

    std::shared_ptr<TestBackend> backend;
    LogRecorder log;
    std::unique_ptr<MidiProcessor> engine;
};

}  // namespace ondrel::test
