// SPDX-License-Identifier: GPL-3.0-or-later
// The player: an Ondrel settings file or preset run without a window, for a
// machine with no screen or a service manager.
#include "player/options.h"
#include "player/output.h"
#include "player/player.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Runs once the program is loaded, before any constructor of its libraries
// and before main: a SIGTERM that comes while the player is still starting
// waits for the run loop, which stops cleanly.
void block_at_load(int, char**, char**) {
    ondrel::player::block_signals();
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const block_signals_at_load)(
    int, char**, char**) = &block_at_load;

}  // namespace

int main(int argc, char** argv) {
    using namespace ondrel::player;
    Output errors(Priority::Error);
    try {
        const ParseResult parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
        if (!parsed.error.empty()) {
            errors.print_error("ondrel-player: " + parsed.error + " (see --help)");
            return EXIT_BAD_USAGE;
        }
        const Options& options = parsed.options;
        if (options.action != Action::Run) {
            unblock_signals();  // nothing to stop cleanly: the default actions
        }
        switch (options.action) {
            case Action::Help:
                std::cout << usage_text() << std::flush;
                return EXIT_OK;
            case Action::Version:
                std::cout << version_text() << std::flush;
                return EXIT_OK;
            case Action::Check:
                return check(options);
            case Action::ListPorts:
                return list_ports(options);
            case Action::Run:
                return run(options);
        }
    } catch (const std::exception& error) {
        errors.print_error(std::string("ondrel-player: ") + error.what());
    } catch (...) {
        errors.print_error("ondrel-player: unexpected failure");
    }
    return EXIT_UNUSABLE;
}
