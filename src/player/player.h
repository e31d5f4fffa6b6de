// What the player does for each action of its command line.
#pragma once

#include "player/options.h"

namespace ondrel::player {

// Runs the file's rules until SIGINT or SIGTERM (stop, then 0); SIGHUP reads
// the file again and hands its rules and mode to the running engine. Expects
// SIGINT, SIGTERM and SIGHUP blocked in every thread (block_signals, before
// any thread starts); this thread waits for them.
int run(const Options& options);
int check(const Options& options);
int list_ports(const Options& options);

// Blocks the three signals in the calling thread, and so in every thread it
// starts later; ignores SIGPIPE, so a closed standard output costs the log,
// never the translation.
void block_signals();

}  // namespace ondrel::player
