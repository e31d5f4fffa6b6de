// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP end the window program the way File, "Exit"
// does: the event loop returns and everything is closed on the way out
// (ports, the JACK client), instead of the process dying mid-show with
// its client left behind.
#pragma once

namespace ondrel {

// Call before the QApplication is made: the handlers are in place from the
// first instant, and a signal that arrives before the event loop runs is
// kept until it does.
void install_quit_signals();

// Call once the QApplication exists: a kept or later signal then makes the
// event loop exit with status 0.
void watch_quit_signals();

}  // namespace ondrel
