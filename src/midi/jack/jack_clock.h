// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK server's clock: which server answers (jackd, or PipeWire's JACK),
// the period Ondrel asks PipeWire's graph for, and the period and rate as
// the server's callbacks report them. Internal to the JACK back-end.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ondrel::jack_detail {

// True for the version text of PipeWire's libjack ("3.0.0.0 (using PipeWire
// 0.3.65)"); jackd's own reads "1.9.21".
bool names_pipewire(std::string_view version);
// Whether the libjack this process runs on is PipeWire's: pw-jack, or a
// system whose libjack.so.0 is PipeWire's, puts it in jackd's place.
bool library_is_pipewire();

// The node latency to ask PipeWire for, "128/48000": `period` at the
// graph's `rate`, when it is shorter than the `frames` the graph runs now;
// empty when there is nothing to ask (no period, no rate, or a graph that
// runs as short already, which the request must never lengthen).
std::string latency_request(std::uint32_t period, std::uint32_t frames, std::uint32_t rate);

// A client named `name`, never starting a server; nullptr when none
// answers. On PipeWire's JACK, with a `period` shorter than the graph runs,
// the client is opened a second time with that period asked for: PipeWire
// reads the request only as a client opens, and only an open client learns
// the graph's period and rate. The first one has no port yet, so nothing is
// lost with it.
jack_client_t* open_client(const std::string& name, std::uint32_t period);

struct Core;
// Waits a few periods at most for the first cycle of a client just
// activated, so that its period is the one the graph runs, not the one the
// client asked for.
void await_first_cycle(const Core& core);

}  // namespace ondrel::jack_detail
