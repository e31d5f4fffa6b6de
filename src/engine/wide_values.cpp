// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/wide_values.h"

namespace ondrel::engine {

namespace {

// Controller numbers from the MIDI standard. Each MSB/LSB pair carries one 14-bit number, 7 bits
// in each half.
constexpr int NRPN_MSB = 99;
constexpr int NRPN_LSB = 98;
constexpr int RPN_MSB = 101;
constexpr int RPN_LSB = 100;
constexpr int DATA_MSB = 6;
constexpr int DATA_LSB = 38;

// The low half becomes 0, so a new MSB drops the old LSB: 1 gives 128.
std::uint16_t with_high(int high) {
    return static_cast<std::uint16_t>((high & 0x7F) << 7);
}

// Keeps bits 7 to 13 and replaces the rest: 128 with low 5 gives 133.
std::uint16_t with_low(std::uint16_t wide, int low) {
    return static_cast<std::uint16_t>((wide & 0x3F80) | (low & 0x7F));
}

}  // namespace

// Controls N and N + 32 share a pair: 7 and 39 both give index 7 on channel 0. Numbers from 64 up
// would fold onto the same pairs.
int WideValues::cc14(int channel, int number, int value) {
    std::uint16_t& pair = pairs_[static_cast<std::size_t>((channel & 0x0F) * 32 + (number & 0x1F))];
    pair = number < 32 ? with_high(value) : with_low(pair, value);
    return pair;
}

// Returns -1 until both parameter halves have come. 99=1 and 98=2 choose parameter 130; then 6=1
// returns 128 and 38=5 returns 133.
int WideValues::nrpn(int channel, int number, int value) {
    Parameter& p = parameters_[static_cast<std::size_t>(channel & 0x0F)];
    switch (number) {
        case NRPN_MSB:
            p.number = static_cast<std::uint16_t>(((value & 0x7F) << 7) | (p.number & 0x7F));
            p.msb = true;
            return -1;
        case NRPN_LSB:
            p.number = static_cast<std::uint16_t>((p.number & 0x3F80) | (value & 0x7F));
            p.lsb = true;
            return -1;
        case RPN_MSB:
        case RPN_LSB:
            // Choosing an RPN ends the NRPN choice, so data entry meant for it is not read as an
            // NRPN value.
            p.msb = p.lsb = false;
            return -1;
        case DATA_MSB:
            p.value = with_high(value);
            break;
        case DATA_LSB:
            p.value = with_low(p.value, value);
            break;
        default:
            return -1;
    }
    return p.msb && p.lsb ? p.value : -1;
}

int WideValues::nrpn_parameter(int channel) const {
    const Parameter& p = parameters_[static_cast<std::size_t>(channel & 0x0F)];
    return p.msb && p.lsb ? p.number : -1;
}

void WideValues::clear() {
    pairs_.fill(0);
    parameters_.fill(Parameter{});
}

}  // namespace ondrel::engine
