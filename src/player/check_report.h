// SPDX-License-Identifier: GPL-3.0-or-later
// The report of --check: what in a file the engine would ignore or read
// otherwise than written, which selected ports are absent now, and whether
// the file can translate anything now.
#pragma once

#include "player/options.h"
#include "player/port_listing.h"
#include "settings/session.h"

#include <functional>
#include <string>
#include <vector>

namespace ondrel::player {

struct CheckLine {
    Priority priority;
    std::string text;
};

struct CheckReport {
    std::vector<CheckLine> lines;
    int status = EXIT_OK;
};

// The lines of --check for a file that was read: one per rule the engine
// would ignore or that holds a value out of range, what else the engine
// reads differently than written, one per selected port that `list` does
// not list now, and a last line with the verdict. `list` is called only for
// a file that selects ports in both directions.
//
// The file is usable (EXIT_OK) when it can translate something now: an
// input and an output it selects are listed, and a rule of it acts, or it
// lists no rules and its mode lets messages through. A file whose every
// rule is ignored is not, whatever its mode: what it was written for never
// happens.
CheckReport check_settings(const Session& settings, const Options& options,
                           const std::function<ListedPorts()>& list);

}  // namespace ondrel::player
