#include "player/player.h"

#include "util/log_stamp.h"
#include "engine/midi_processor.h"
#include "engine/translation.h"
#include "player/settings_file.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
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

// The engine's log sink: each line stamped and flushed at once, whole, from
// whichever thread logs it. The store prints through std::cout as well, so
// its lines keep their place among these.
class StdoutLog {
  public:
    MidiProcessor::LogCallback sink() {
        return [this](const std::string& line) {
            const std::string stamped = stamped_line(line);
            std::lock_guard lock(mutex_);
            std::cout << stamped << std::endl;
        };
    }

  private:
    std::mutex mutex_;
};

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

// Reads the file again and hands its rules and engine mode over; the ports
// stay as they are while translating. A file that cannot be read leaves
// everything as it was.
void reload(MidiProcessor& engine, const Options& options) {
    std::string error;
    std::optional<Session> fresh = read_settings(options, &error);
    if (!fresh) {
        engine.log_event(error);
        return;
    }
    // A start still awaited takes the file's ports, rules and mode from now
    // on; one under way ends first, so the rules handed over below win.
    engine.update_awaited(fresh->selected(PortDirection::Input),
                          fresh->selected(PortDirection::Output), start_from(engine, *fresh));
    apply_mode(engine, fresh->mode_text());
    hand_rules(engine, fresh->rules());
    engine.log_event("Reloaded " + options.path + ": " + std::to_string(rule_count(*fresh)) +
                     " rules.");
}

// The file at start-up: a failure is the one line on standard error.
std::optional<Session> read_or_report(const Options& options) {
    std::string error;
    std::optional<Session> settings = read_settings(options, &error);
    if (!settings) {
        std::cerr << error << std::endl;
    }
    return settings;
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
    return run(options, [&] { return make_default_backend(options.client_name); });
}

int run(const Options& options,
        const std::function<std::shared_ptr<MidiBackend>()>& make_backend) {
    // The signals are blocked since main began, before the engine or its
    // back-end started a thread: every thread inherits the mask and only the
    // sigwait below takes them.
    std::optional<Session> settings = read_or_report(options);
    if (!settings) {
        return EXIT_UNUSABLE;
    }
    if (std::string problem = selection_problem(*settings, options.path); !problem.empty()) {
        std::cerr << problem << std::endl;
        return EXIT_UNUSABLE;
    }
    StdoutLog log;
    MidiProcessor engine(log.sink(), make_backend());
    // The engine waits for ports that are missing, at start as while it
    // runs; a start that found no input or no output at all is tried again
    // once the ports it lacked are listed.
    if (!engine.start_or_await(settings->selected(PortDirection::Input),
                               settings->selected(PortDirection::Output),
                               start_from(engine, *settings))) {
        engine.log_event("Waiting for the selected ports; translation starts when an input "
                         "and an output are there.");
    }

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
        reload(engine, options);
    }
    if (engine.is_running()) {
        engine.stop();
    }
    return EXIT_OK;
}

int check(const Options& options) {
    std::optional<Session> settings = read_or_report(options);
    if (!settings) {
        return EXIT_UNUSABLE;
    }
    const CheckReport report = check_settings(*settings, options);
    for (const std::string& line : report.lines) {
        std::cout << line << '\n';
    }
    std::cout.flush();
    return report.status;
}

int list_ports(const Options& options) {
    std::shared_ptr<MidiBackend> backend = make_default_backend(options.client_name);
    struct Side {
        const char* heading;
        const char* failure;
        std::vector<std::string> (MidiBackend::*names)();
    };
    // The headings and failure lines of the window's port popups.
    const Side sides[] = {
        {"MIDI INPUT DEVICES", "Warning: Could not list MIDI input ports: ",
         &MidiBackend::input_names},
        {"MIDI OUTPUT DEVICES", "Warning: Could not list MIDI output ports: ",
         &MidiBackend::output_names},
    };
    std::string text;
    for (const Side& side : sides) {
        std::vector<std::string> names;
        try {
            names = ((*backend).*side.names)();
        } catch (const MidiError& error) {
            std::cerr << side.failure << error.what() << std::endl;
            return EXIT_UNUSABLE;
        }
        text += text.empty() ? "" : "\n";
        text += std::string(side.heading) + "\n";
        for (const std::string& name : names) {
            text += name + "\n";
        }
    }
    std::cout << text << std::flush;
    return EXIT_OK;
}

}  // namespace ondrel::player
