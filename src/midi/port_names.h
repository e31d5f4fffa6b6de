// SPDX-License-Identifier: GPL-3.0-or-later
// Which listed port a selected port name is reconnected to when the port
// comes back: under its exact name, or under the name JACK, PipeWire or ALSA
// give the same device when it returns as a new client.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ondrel {

// The listed name to open for the selected name `wanted`, skipping the names
// in `taken` (ports already open for other selections):
// - `wanted` itself when it is listed;
// - else the one listed name that differs from it only by an instance
//   suffix of the client name ("-01", "-1", "_1" or " 2": what a duplicate
//   client gets), or by the client:port numbers ALSA puts at the end
//   ("Client:Port 20:0" against "Client:Port 24:0"), or both;
// - else nothing: no such name, or two or more of them (no guessing).
std::optional<std::string> match_port_name(const std::string& wanted,
                                           const std::vector<std::string>& listed,
                                           const std::vector<std::string>& taken = {});

}  // namespace ondrel
