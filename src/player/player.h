// What the player does for each action of its command line.
#pragma once

#include "player/options.h"

namespace ondrel::player {

// Runs the file's rules until SIGINT or SIGTERM (stop, then 0); SIGHUP reads
// the file again and hands its rules and mode to the running engine. Must be
// called before any other thread exists: it blocks the three signals for
// every thread and waits for them on this one, outside any handler.
int run(const Options& options);
int check(const Options& options);
int list_ports(const Options& options);

}  // namespace ondrel::player
