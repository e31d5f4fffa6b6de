// SPDX-License-Identifier: GPL-3.0-or-later
// libjack's own error and info lines, counted instead of printed.
// Internal to the JACK back-end.
#pragma once

#include <cstdint>
#include <string>

namespace ondrel::jack_detail {

// Routes libjack's error and info lines here, once per process.
void route_library_lines();
// The lines since the last call: how many, and the latest.
std::uint64_t take_library_lines(std::string& latest);

}  // namespace ondrel::jack_detail
