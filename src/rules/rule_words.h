// SPDX-License-Identifier: GPL-3.0-or-later
// The words a rule's optional settings are written with, each in one place:
// the compiler reads them, the edit dialog writes them, both through these
// enums. A word that is not here is not understood.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ondrel::rules {

// How a relative encoder's value stands for a step (mode "fader"). Hybrid is
// the default, the format of a rule without the member.
enum class Encoder : std::uint8_t { Hybrid, TwosComplement, BinaryOffset, SignBit };

// How a "pass" rule's value takes over its output: at once (the default, also
// written as an empty text), or only once it reaches the value last sent.
enum class Takeover : std::uint8_t { Immediate, Pickup };

// What a rule does with the value: pass it on, or drive a virtual fader.
enum class Mode : std::uint8_t { Pass, Fader };

// How a shaped value's place between the ends of its input range becomes its
// place between the ends of its output range. Linear is the default.
enum class Curve : std::uint8_t { Linear, Exponential, Logarithmic, SCurve };

// The optional members of a rule's data, beyond the basic ones.
enum class OptionMember : std::uint8_t { Encoder, Step, Takeover, Port, Range, Curve, Toggle };

std::string_view word(Encoder encoder);
std::string_view word(Takeover takeover);
std::string_view word(Mode mode);
std::string_view word(Curve curve);
std::string_view word(OptionMember option);

// The value a word stands for, exactly as written (case counts); nullopt for
// any other text.
std::optional<Encoder> encoder_from_word(std::string_view text);
std::optional<Takeover> takeover_from_word(std::string_view text);
std::optional<Mode> mode_from_word(std::string_view text);
std::optional<Curve> curve_from_word(std::string_view text);

// The member name as a key for the JSON readers and writers.
const char* member_key(OptionMember option);

}  // namespace ondrel::rules
