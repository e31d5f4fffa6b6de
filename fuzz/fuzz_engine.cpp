// Random messages through the engine under random rules: no crash, and every
// message the engine sends is a valid MIDI message with its channel, number
// and value in range, whatever the rules hold (channels and numbers out of
// range, wrong JSON types, missing members).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/midi_processor.h"
#include "midi/memory/memory_ports.h"
#include "midi/midi_message.h"
#include "settings/document.h"

namespace {

using ondrel::Json;
using ondrel::MidiKind;
using ondrel::MidiMessage;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// What every output port does with a message: it must survive the wire.
void check_sent(const MidiMessage& m) {
    check(m.channel <= 15);
    check(m.number <= 127);
    check(m.value <= 127);
    check(m.value14 <= 0x3FFF);
    check(!m.is_realtime());
    const std::vector<std::uint8_t> bytes = m.to_bytes();
    std::string error;
    const auto decoded = MidiMessage::from_bytes(bytes, &error);
    check(decoded.has_value());
    check(decoded->to_bytes() == bytes);
    check(decoded->kind == m.kind);
}

// In-memory ports whose outputs check every message the engine sends. Only
// counted, not kept: one run sends many.
std::shared_ptr<ondrel::MemoryBackend> make_backend() {
    auto backend = std::make_shared<ondrel::MemoryBackend>(
        std::vector<std::string>{"in"}, std::vector<std::string>{"out 1", "out 2"});
    backend->set_recording(false);
    backend->set_send_hook([](const std::string&, const MidiMessage& m) { check_sent(m); });
    return backend;
}

// A channel or number as a hand-edited file might hold it: usually in range,
// sometimes out of it, of another type, or missing.
void put_field(Json& object, const char* key, FuzzedDataProvider& in, int max) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            return;  // missing
        case 1:
            object[key] = in.ConsumeIntegralInRange(-3, max + 3);
            return;
        case 2:
            object[key] = std::to_string(in.ConsumeIntegralInRange(0, max));
            return;
        case 3:
            object[key] = in.ConsumeIntegralInRange(0, max) + 0.5;
            return;
        case 4:
            object[key] = in.ConsumeBool();
            return;
        default:
            object[key] = in.ConsumeIntegralInRange(0, max);
            return;
    }
}

Json make_endpoint(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        return in.ConsumeBool() ? Json() : Json::array();
    }
    Json endpoint = Json::object();
    static const char* const types[] = {"cc", "note", "pitch", ""};
    const int type = in.ConsumeIntegralInRange(0, 4);
    if (type < 4) {
        endpoint["type"] = types[type];
    }
    put_field(endpoint, "chan", in, 15);
    put_field(endpoint, "num", in, 127);
    return endpoint;
}

Json make_rule(FuzzedDataProvider& in) {
    Json rule = Json::object();
    Json data = Json::object();
    const int kind = in.ConsumeIntegralInRange(0, 5);
    rule["type"] = kind < 3 ? "conditional" : kind < 5 ? "clone" : "other";
    static const char* const modes[] = {"pass", "fader", "smooth"};
    static const char* const sources[] = {"modifier", "input", "fixed", "elsewhere"};
    if (kind < 3) {
        data["modifier"] = make_endpoint(in);
        data["input"] = make_endpoint(in);
        data["output"] = make_endpoint(in);
        if (in.ConsumeBool()) {
            data["chan_source"] = sources[in.ConsumeIntegralInRange(0, 3)];
        }
    } else {
        data["input"] = make_endpoint(in);
        Json outputs = Json::array();
        const int count = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count; ++i) {
            outputs.push_back(make_endpoint(in));
        }
        data["outputs"] = outputs;
    }
    if (in.ConsumeBool()) {
        data["mode"] = modes[in.ConsumeIntegralInRange(0, 2)];
    }
    rule["data"] = data;
    return rule;
}

Json make_rules(FuzzedDataProvider& in) {
    Json rules = Json::array();
    const int count = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count; ++i) {
        rules.push_back(make_rule(in));
    }
    return rules;
}

// Mostly the small set of controls the rules name, so that rules fire.
MidiMessage make_message(FuzzedDataProvider& in, bool* ok) {
    const int how = in.ConsumeIntegralInRange(0, 9);
    std::vector<std::uint8_t> bytes;
    if (how < 6) {
        static const std::uint8_t statuses[] = {0x80, 0x90, 0xB0, 0xA0};
        bytes.push_back(static_cast<std::uint8_t>(statuses[in.ConsumeIntegralInRange(0, 3)] |
                                                  in.ConsumeIntegralInRange(0, 3)));
        bytes.push_back(in.ConsumeIntegralInRange<std::uint8_t>(0, 127));
        bytes.push_back(in.ConsumeIntegralInRange<std::uint8_t>(0, 127));
    } else if (how < 9) {
        bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, 6));
    } else {
        // A message built by hand rather than decoded, fields unchecked.
        MidiMessage m;
        m.kind = static_cast<MidiKind>(
            in.ConsumeIntegralInRange<int>(0, static_cast<int>(MidiKind::SystemReset)));
        m.channel = in.ConsumeIntegral<std::uint8_t>();
        m.number = in.ConsumeIntegral<std::uint8_t>();
        m.value = in.ConsumeIntegral<std::uint8_t>();
        m.value14 = in.ConsumeIntegral<std::uint16_t>();
        *ok = m.kind != MidiKind::SystemExclusive;
        return m;
    }
    auto decoded = MidiMessage::from_bytes(bytes);
    *ok = decoded.has_value();
    return decoded.value_or(MidiMessage{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    ondrel::MidiProcessor engine([](const std::string&) {}, make_backend());
    engine.set_flags(in.ConsumeBool(), in.ConsumeBool());
    engine.set_rules(make_rules(in));
    check(engine.start({"in"}, {"out 1", "out 2"}));
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 31)) {
            case 0:
                engine.set_rules(make_rules(in));
                break;
            case 1:
                engine.set_flags(in.ConsumeBool(), in.ConsumeBool());
                break;
            case 2:
                engine.set_learn_mode(in.ConsumeBool(), [](const auto& captured) {
                    check(captured.size() == 1);
                    check(captured[0].chan >= 0 && captured[0].chan <= 15);
                    check(captured[0].num >= 0 && captured[0].num <= 127);
                });
                break;
            default: {
                bool ok = false;
                const MidiMessage m = make_message(in, &ok);
                if (ok) {
                    engine.process(m);
                }
                break;
            }
        }
    }
    engine.stop();
    return 0;
}
