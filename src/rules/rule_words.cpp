// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/rule_words.h"

#include <cstddef>
#include <utility>

namespace ondrel::rules {

namespace {

// Keeps one table of enum and text pairs for each setting and translates in both directions from
// it. text_of uses the enum's value as the index of its row, while value_of searches the rows for
// a text, so an edit to a table changes reading and writing together. The static_asserts guard the
// indexing when the program is built. The texts are string literals, so the views and pointers
// handed out stay valid for the whole run.
template <class Enum>
using Words = std::pair<Enum, const char*>;

constexpr Words<Encoder> ENCODER_WORDS[] = {
    {Encoder::Hybrid, "hybrid"},
    {Encoder::TwosComplement, "twos_complement"},
    {Encoder::BinaryOffset, "binary_offset"},
    {Encoder::SignBit, "sign_bit"},
};

constexpr Words<Takeover> TAKEOVER_WORDS[] = {
    {Takeover::Immediate, ""},
    {Takeover::Pickup, "pickup"},
};

constexpr Words<Mode> MODE_WORDS[] = {
    {Mode::Pass, "pass"},
    {Mode::Fader, "fader"},
};

constexpr Words<Curve> CURVE_WORDS[] = {
    {Curve::Linear, "linear"},
    {Curve::Exponential, "exponential"},
    {Curve::Logarithmic, "logarithmic"},
    {Curve::SCurve, "s_curve"},
};

constexpr Words<OptionMember> MEMBER_WORDS[] = {
    {OptionMember::Encoder, "encoder"},   {OptionMember::Step, "step"},
    {OptionMember::Takeover, "takeover"}, {OptionMember::Port, "port"},
    {OptionMember::Range, "range"},       {OptionMember::Curve, "curve"},
    {OptionMember::Toggle, "toggle"},
};

// Each table lists its enum's values once, in declaration order, so a value
// is its own index.
template <class Enum, std::size_t N>
constexpr bool in_order(const Words<Enum> (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        // Encoder::SignBit has the value 3 and so must stand in row 3. If two rows were swapped,
        // this would fail the build, where text_of would otherwise return the wrong word.
        if (static_cast<std::size_t>(table[i].first) != i) {
            return false;
        }
    }
    return true;
}
static_assert(in_order(ENCODER_WORDS));
static_assert(in_order(TAKEOVER_WORDS));
static_assert(in_order(MODE_WORDS));
static_assert(in_order(CURVE_WORDS));
static_assert(in_order(MEMBER_WORDS));

template <class Enum, std::size_t N>
const char* text_of(const Words<Enum> (&table)[N], Enum value) {
    const auto index = static_cast<std::size_t>(value);
    // A value past the last row gives an empty text, not a read beyond the table, so the result is
    // never null.
    return index < N ? table[index].second : "";
}

template <class Enum, std::size_t N>
std::optional<Enum> value_of(const Words<Enum> (&table)[N], std::string_view text) {
    for (const auto& [value, word] : table) {
        // With a string_view on the left this compares whole texts, not pointers: "Pass" and
        // "passing" both miss "pass" and end in nullopt.
        if (text == word) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view word(Encoder encoder) {
    return text_of(ENCODER_WORDS, encoder);
}

std::string_view word(Takeover takeover) {
    return text_of(TAKEOVER_WORDS, takeover);
}

std::string_view word(Mode mode) {
    return text_of(MODE_WORDS, mode);
}

std::string_view word(Curve curve) {
    return text_of(CURVE_WORDS, curve);
}

// Goes through member_key so that the word and the JSON key of a member cannot drift apart.
std::string_view word(OptionMember option) {
    return member_key(option);
}

const char* member_key(OptionMember option) {
    return text_of(MEMBER_WORDS, option);
}

std::optional<Encoder> encoder_from_word(std::string_view text) {
    return value_of(ENCODER_WORDS, text);
}

std::optional<Takeover> takeover_from_word(std::string_view text) {
    return value_of(TAKEOVER_WORDS, text);
}

std::optional<Mode> mode_from_word(std::string_view text) {
    return value_of(MODE_WORDS, text);
}

std::optional<Curve> curve_from_word(std::string_view text) {
    return value_of(CURVE_WORDS, text);
}

}  // namespace ondrel::rules
