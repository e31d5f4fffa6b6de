// SPDX-License-Identifier: GPL-3.0-or-later
// Time per message through the engine's pipeline, over in-memory ports, for
// rule lists of 10, 100 and 10,000 rules. The rules mix conditional shift
// layers (some in fader mode) and clone rules; the message stream hits rule
// inputs in the same proportion whatever the list length, so the numbers
// compare the cost of finding the rules, not the amount of work they do.
//
// Targets: under 1 us per message at 100 rules; 10,000 rules no more than
// twice the cost of 10.
#include "engine/midi_processor.h"
#include "midi/memory/memory_ports.h"
#include "settings/document.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using ondrel::Json;
using ondrel::MidiMessage;

Json endpoint(const char* type, int chan, int num) {
    return Json{{"type", type}, {"chan", chan}, {"num", num}};
}

struct Workload {
    Json rules = Json::array();
    std::vector<MidiMessage> hold;    // presses every modifier once
    std::vector<MidiMessage> stream;  // what the benchmark feeds
};

// Rule i: even rules are conditional (a note modifier 36-43 on one of the
// 16 channels, a CC or note input, a CC output; every fourth in fader mode),
// odd rules clone a CC to two targets.
Workload make_workload(int count) {
    Workload w;
    std::mt19937 random(42);
    std::vector<MidiMessage> inputs;
    for (int i = 0; i < count; ++i) {
        const int chan = i % 16;
        if (i % 2 == 0) {
            const int modifier = 36 + (i / 16) % 8;
            const bool note_input = i % 6 == 0;
            const int number = (i / 2 + 5) % 128;
            w.rules.push_back(Json{{"type", "conditional"},
                                   {"data",
                                    {{"modifier", endpoint("note", chan, modifier)},
                                     {"input", endpoint(note_input ? "note" : "cc", chan, number)},
                                     {"output", endpoint("cc", chan, (number + 64) % 128)},
                                     {"chan_source", i % 8 == 0 ? "fixed" : "modifier"},
                                     {"mode", i % 4 == 0 ? "fader" : "pass"}}}});
            w.hold.push_back(MidiMessage::note_on(chan, modifier, 100));
            inputs.push_back(note_input ? MidiMessage::note_on(chan, number, 90)
                                        : MidiMessage::control_change(chan, number, 65));
        } else {
            const int number = (i * 7) % 128;
            const int in_chan = (chan + 7) % 16;
            w.rules.push_back(
                Json{{"type", "clone"},
                     {"data",
                      {{"input", endpoint("cc", in_chan, number)},
                       {"outputs", Json::array({Json{{"chan", chan}, {"num", number}},
                                                Json{{"chan", (chan + 1) % 16}, {"num", number}}})},
                       {"mode", "pass"}}}});
            inputs.push_back(MidiMessage::control_change(in_chan, number, 10));
        }
    }
    // 70% rule inputs, 20% messages no rule takes (passed on), 10% channel
    // pressure and pitch bend.
    for (int i = 0; i < 4096; ++i) {
        const int pick = static_cast<int>(random() % 10);
        if (pick < 7) {
            w.stream.push_back(inputs[random() % inputs.size()]);
        } else if (pick < 9) {
            auto m = *MidiMessage::from_bytes({static_cast<std::uint8_t>(0xA0 | (random() % 16)),
                                               static_cast<std::uint8_t>(random() % 128), 10});
            w.stream.push_back(m);
        } else {
            auto m = *MidiMessage::from_bytes(
                {static_cast<std::uint8_t>(0xE0 | (random() % 16)), 0, 64});
            w.stream.push_back(m);
        }
    }
    return w;
}

void run(benchmark::State& state, bool with_log) {
    const int count = static_cast<int>(state.range(0));
    const Workload w = make_workload(count);
    auto backend = std::make_shared<ondrel::MemoryBackend>(std::vector<std::string>{"in"},
                                                           std::vector<std::string>{"out"});
    backend->set_recording(false);
    std::size_t lines = 0;
    ondrel::MidiProcessor::LogCallback sink;
    if (with_log) {
        sink = [&lines](const std::string& line) { lines += line.size() != 0; };
    }
    ondrel::MidiProcessor engine(sink, backend);
    engine.set_flags(true, false);
    engine.set_rules(w.rules);
    if (!engine.start({"in"}, {"out"})) {
        state.SkipWithError("engine did not start");
        return;
    }
    for (const auto& m : w.hold) {
        engine.process(m);
    }
    const std::size_t sent_before = backend->sent_count("out");
    std::size_t i = 0;
    for (auto _ : state) {
        engine.process(w.stream[i++ & 4095]);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sent/msg"] =
        static_cast<double>(backend->sent_count("out") - sent_before) / state.iterations();
    state.counters["lines/msg"] = static_cast<double>(lines) / state.iterations();
    engine.stop();
}

void BM_Pipeline(benchmark::State& state) {
    run(state, true);
}
void BM_PipelineNoLogSink(benchmark::State& state) {
    run(state, false);
}

void BM_SetRules(benchmark::State& state) {
    const Workload w = make_workload(static_cast<int>(state.range(0)));
    ondrel::MidiProcessor engine({}, std::make_shared<ondrel::MemoryBackend>());
    for (auto _ : state) {
        engine.set_rules(w.rules);
    }
}

}  // namespace

BENCHMARK(BM_Pipeline)->Arg(10)->Arg(100)->Arg(10000);
// A fixed number of messages, for counting instructions per message under
// callgrind (scripts/bench.sh engine-instructions): one run, no estimation.
BENCHMARK(BM_Pipeline)->Name("BM_PipelineCounted")->Arg(100)->Arg(10000)->Iterations(100000);
BENCHMARK(BM_PipelineNoLogSink)->Arg(10)->Arg(100)->Arg(10000);
BENCHMARK(BM_SetRules)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
