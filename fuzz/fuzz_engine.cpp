// SPDX-License-Identifier: GPL-3.0-or-later
// Random messages through the engine's translator under random rules: no crash, and every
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

#include "rules/rule_index.h"
#include "engine/translator.h"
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

// Where the translator sends: every message must survive the wire; every
// capture must name a control in range.
class CheckedEmit final : public ondrel::engine::Emit {
  public:
    void send(const MidiMessage& m) override { check_sent(m); }
    void record(const ondrel::engine::OutRecord& record) override {
        if (record.kind == ondrel::engine::OutRecord::Kind::Capture) {
            check(record.capture_chan <= 15);
            check(record.capture_num <= 127);
        } else {
            check(!ondrel::engine::record_text(record).empty());
        }
    }
};

std::shared_ptr<const ondrel::rules::CompiledRules> compiled(const Json& rules) {
    return std::make_shared<const ondrel::rules::CompiledRules>(
        ondrel::rules::compile_rules(rules));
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
    // The translator alone, as the engine drives it under its lock: rule
    // sets, flags and learning change between any two messages.
    ondrel::engine::Translator translator(true);
    CheckedEmit sink;
    const auto callback = std::make_shared<const ondrel::engine::LearnCallback>(
        [](const std::vector<ondrel::MidiEndpoint>&) {});
    translator.set_flags(in.ConsumeBool(), in.ConsumeBool());
    (void)translator.set_rules(compiled(make_rules(in)));
    const std::string source = "in";
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 31)) {
            case 0:
                (void)translator.set_rules(compiled(make_rules(in)));
                break;
            case 1:
                translator.set_flags(in.ConsumeBool(), in.ConsumeBool());
                break;
            case 2:
                (void)translator.set_learn(in.ConsumeBool(), callback);
                break;
            case 3:
                translator.release_input(ondrel::engine::Places().set(
                                             in.ConsumeIntegralInRange<std::size_t>(0, 2047)),
                                         &source, sink);
                break;
            default: {
                bool ok = false;
                const MidiMessage m = make_message(in, &ok);
                if (ok) {
                    translator.handle(m, in.ConsumeBool() ? &source : nullptr, sink);
                }
                break;
            }
        }
    }
    // Taking the notes left sounding forgets them.
    (void)translator.take_sounding_notes();
    check(translator.take_sounding_notes().none());
    return 0;
}
