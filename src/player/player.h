// SPDX-License-Identifier: GPL-3.0-or-later
// What the player does for each action of its command line.
#pragma once

#include "midi/midi_ports.h"
#include "player/options.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ondrel::player {

// Runs the file's rules until SIGINT or SIGTERM (stop, then 0); SIGHUP reads
// the file again and hands its rules and mode to the running engine. Must be
// called with the signals blocked (block_signals()) before any other thread
// exists; it waits for them on this one, outside any handler. Exits with
// EXIT_LIBRARY_STUCK when the JACK library stops answering.
int run(const Options& options);
// The same over the back-end that `make_backend` makes once the file is read,
// handed the file's "period" (read at the start only: a changed period takes
// effect at the next start of the player, not at a reload).
int run(const Options& options,
        const std::function<std::shared_ptr<MidiBackend>(std::uint32_t period)>& make_backend);
// Blocks SIGINT, SIGTERM and SIGHUP for this thread and every thread started
// later, and ignores SIGPIPE: called first of all, so that a signal at any
// instant of the start waits for run(). Actions other than run() take the
// default actions back with unblock_signals().
void block_signals();
void unblock_signals();
// Prints the report of --check (check_report.h) and returns its status; the
// ports are looked for on the back-end that `make_backend` makes, once the
// file turned out to select some.
int check(const Options& options);
int check(const Options& options,
          const std::function<std::shared_ptr<MidiBackend>()>& make_backend);
int list_ports(const Options& options);

}  // namespace ondrel::player
