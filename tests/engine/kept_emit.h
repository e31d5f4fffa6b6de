// SPDX-License-Identifier: GPL-3.0-or-later
// An Emit for the translator's own tests: keeps what it sends and the lines
// of what it records.
#pragma once

#include "engine/translator.h"

#include <string>
#include <vector>

namespace ondrel::test {

class KeptEmit final : public engine::Emit {
  public:
    void send(const MidiMessage& message) override { sent.push_back(message); }
    void record(const engine::OutRecord& record) override {
        if (record.kind != engine::OutRecord::Kind::Capture) {
            lines.push_back(engine::record_text(record));
        }
    }

    std::vector<MidiMessage> sent;
    std::vector<std::string> lines;
};

}  // namespace ondrel::test
