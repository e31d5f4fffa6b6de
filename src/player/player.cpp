// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/player.h"

#include "engine/midi_processor.h"
#include "engine/translation.h"
#include "player/check_report.h"
#include "player/output.h"
#include "player/port_listing.h"
#include "player/settings_file.h"
#include "settings/store.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace ondrel::player {

namespace {

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Starts the engine on the file's ports, rules and mode, with the lines a
// start logs. Keeps its own copy of what was read, so a reload never
// changes a start that is under way.
std::function<bool()> start_from(MidiProcessor& engine, const Session& settings) {
    auto kept = std::make_shared<const Session>(settings);
    return [&engine, kept] {
        return start_translation(engine, kept->selected(PortDirection::Input),
                                 kept->selected(PortDirection::Output), kept->rules(),
                                 kept->mode_text());
    };
}

// The file as the run reads it, at the start and on each SIGHUP: an older
// config.json says that it was migrated, as the window says it.
SettingsRead read_for_run(const Options& options, Output& output) {
    SettingsRead read = read_settings(options);
    if (read.migrated) {
        output.print(migrated_line(), Priority::Info);
    }
    return read;
}

// Reads the file again and hands its rules and engine mode over; the ports
// stay as they are while translating. A file that cannot be read leaves
// everything as it was, and the log says so.
void reload(MidiProcessor& engine, const Options& options, Output& output) {
    SettingsRead fresh = read_for_run(options, output);
    if (!fresh.settings) {
        output.log("Kept the running rules: " + options.path + ": " + fresh.error,
                   Priority::Warning);
        return;
    }
    const Session& settings = *fresh.settings;
    // A start still awaited takes the file's ports, rules and mode from now
    // on; one under way ends first, so the rules handed over below win.
    engine.update_awaited(settings.selected(PortDirection::Input),
                          settings.selected(PortDirection::Output), start_from(engine, settings));
    apply_mode(engine, settings.mode_text());
    hand_rules(engine, settings.rules());
    engine.log_event("Reloaded " + options.path + ": " + std::to_string(rule_count(settings)) +
                     " rules.");
}

}  // namespace

// SIGPIPE is ignored so that a closed standard output costs the log, never
// the translation.
void block_signals() {
    const sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void unblock_signals() {
    const sigset_t set = handled_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int run(const Options& options) {
    return run(options, [&](std::uint32_t period) {
        return make_default_backend(options.client_name, period);
    });
}

int run(const Options& options,
        const std::function<std::shared_ptr<MidiBackend>(std::uint32_t period)>& make_backend) {
    // The signals are blocked since main began, before the engine or its
    // back-end started a thread: every thread inherits the mask and only the
    // sigwait below takes them.
    Output output(options.log_level);
    const SettingsRead read = read_for_run(options, output);
    if (!read.settings) {
        output.print_error(load_error_line(options, read.error));
        return EXIT_UNUSABLE;
    }
    const Session& settings = *read.settings;
    if (std::string problem = selection_problem(settings, options.path); !problem.empty()) {
        output.print_error(problem);
        return EXIT_UNUSABLE;
    }
    const PeriodSetting period = read_period(settings.document());
    if (!period.problem.empty()) {
        output.log(setting_warning(options.path, period.problem), Priority::Warning);
    }
    MidiProcessor engine(output.log_sink(), make_backend(period.frames));
    // The engine waits for ports that are missing, at start as while it
    // runs; a start that found no input or no output at all is tried again
    // once the ports it lacked are listed.
    if (!engine.start_or_await(settings.selected(PortDirection::Input),
                               settings.selected(PortDirection::Output),
                               start_from(engine, settings))) {
        engine.log_event("Waiting for the selected ports; translation starts when an input "
                         "and an output are there.");
    }
    // The JACK line after the start's lines, and again whenever the server
    // changes its period or rate; the xruns have a warning line of their own.
    auto shown = std::make_shared<std::optional<ClockInfo>>();
    engine.set_clock_callback([&engine, shown](const ClockStatus& status) {
        if (*shown != status.clock) {
            *shown = status.clock;
            engine.log_event(clock_line(status));
        }
    });

    const sigset_t set = handled_signals();
    const timespec look_again{1, 0};
    for (;;) {
        const int signal_number = sigtimedwait(&set, nullptr, &look_again);
        if (engine.backend().wedged()) {
            // Nothing but a new process reaches the server again; closing
            // the engine would wait on the library too.
            engine.log_event(
                "Error: The JACK library stopped answering; exiting so the service can "
                "restart Ondrel.");
            std::cout.flush();
            std::_Exit(EXIT_LIBRARY_STUCK);
        }
        if (signal_number < 0) {
            continue;  // looked at the library once more
        }
        if (signal_number != SIGHUP) {
            break;
        }
        reload(engine, options, output);
    }
    if (engine.is_running()) {
        engine.stop();
    }
    return EXIT_OK;
}

int check(const Options& options) {
    return check(options, [&] { return make_default_backend(options.client_name); });
}

int check(const Options& options,
          const std::function<std::shared_ptr<MidiBackend>()>& make_backend) {
    Output output(options.log_level);
    const SettingsRead read = read_settings(options);
    if (!read.settings) {
        output.print_error(load_error_line(options, read.error));
        return EXIT_UNUSABLE;
    }
    // Nothing is written, so the migration goes unsaid.
    const CheckReport report =
        check_settings(*read.settings, options, [&] { return list_ports_now(*make_backend()); });
    for (const CheckLine& line : report.lines) {
        output.print(line.text, line.priority);
    }
    return report.status;
}

int list_ports(const Options& options) {
    Output output(options.log_level);
    const ListedPorts listed = list_ports_now(*make_default_backend(options.client_name));
    struct Side {
        const char* heading;
        const PortList& ports;
    };
    // The headings of the window's port popups.
    const Side sides[] = {{"MIDI INPUT DEVICES", listed.inputs},
                          {"MIDI OUTPUT DEVICES", listed.outputs}};
    std::string text;
    for (const Side& side : sides) {
        if (!side.ports.failure.empty()) {
            output.print_error(side.ports.failure, Priority::Warning);
            return EXIT_UNUSABLE;
        }
        text += text.empty() ? "" : "\n";
        text += std::string(side.heading) + "\n";
        for (const std::string& name : side.ports.names) {
            text += name + "\n";
        }
    }
    std::cout << text << std::flush;
    return EXIT_OK;
}

}  // namespace ondrel::player
