// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/learn_capture.h"

namespace ondrel::engine {

const char* capture_word(CaptureType type) {
    switch (type) {
        case CaptureType::Note:
            return "note";
        case CaptureType::Cc:
            return "cc";
        case CaptureType::Cc14:
            return "cc14";
        case CaptureType::Nrpn:
            return "nrpn";
    }
    return "cc";
}

std::optional<Captured> LearnCapture::step(const MidiMessage& message, Clock::time_point now,
                                           bool* consumed) {
    *consumed = true;
    const bool cc = message.kind == MidiKind::ControlChange;
    const int chan = message.channel;
    const int num = message.number;
    if (stage_ != Stage::None) {
        const bool goes_on = cc && chan == chan_ && now - last_ <= kWindow;
        const Stage stage = stage_;
        // Cleared before the tests, so each way out but the NRPN's CC 98 leaves the capture idle.
        stage_ = Stage::None;
        // CC 7 followed by CC 39 on the same channel gives cc14 number 7; the values play no part.
        if (goes_on && stage == Stage::PairMsb && num == first_ + 32) {
            return Captured{CaptureType::Cc14, chan, first_};
        }
        if (goes_on && stage == Stage::NrpnMsb && num == 98) {
            // CC 99 brought the upper seven bits: 1 there and 8 here make 1 * 128 + 8 = 136.
            parameter_ = (parameter_ << 7) | (message.value & 0x7F);
            stage_ = Stage::NrpnLsb;
            last_ = now;
            return std::nullopt;
        }
        if (goes_on && stage == Stage::NrpnLsb && num == 6) {
            return Captured{CaptureType::Nrpn, chan, parameter_};
        }
        *consumed = false;
        // plain() answers with the opening control, not this message: a broken NRPN gives CC 99.
        return plain();
    }
    // Only CC 0 to 31 have a partner 32 higher, so other controls but 99, and notes, are captured
    // at once.
    if (cc && (num < 32 || num == 99)) {
        stage_ = num == 99 ? Stage::NrpnMsb : Stage::PairMsb;
        chan_ = chan;
        first_ = num;
        parameter_ = message.value & 0x7F;
        last_ = now;
        return std::nullopt;
    }
    return Captured{cc ? CaptureType::Cc : CaptureType::Note, chan, num};
}

std::optional<Captured> LearnCapture::quiet(Clock::time_point now) {
    // Same bound as in step(): at exactly 10 ms a sequence may still go on, so nothing is taken
    // yet.
    if (stage_ == Stage::None || now - last_ <= kWindow) {
        return std::nullopt;
    }
    stage_ = Stage::None;
    return plain();
}

}  // namespace ondrel::engine
