// SPDX-License-Identifier: GPL-3.0-or-later
// Byte streams for the tests of bad, split and oversized input: SysEx of a
// given size, and bytes cut into events.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrel::test {

using Bytes = std::vector<std::uint8_t>;

// F0, then data bytes 1, 2, ... 127, 0, 1, ..., then F7: `size` bytes in all.
inline Bytes sysex_of(std::size_t size) {
    Bytes bytes(size);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    for (std::size_t i = 1; i + 1 < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 128);
    }
    return bytes;
}

// The bytes cut into events of at most `chunk` bytes.
inline std::vector<Bytes> chunks(const Bytes& bytes, std::size_t chunk) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t end = std::min(bytes.size(), at + chunk);
        out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

}  // namespace ondrel::test
