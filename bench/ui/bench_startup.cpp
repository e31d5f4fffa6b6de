// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up to the first painted main window, against a bare QMainWindow of
// the same size built the same way. Each run is a fresh process (the style,
// fonts and MIDI layer are set up once per process), timed from main() to the
// first paint of the root window.
//
//   bench_startup [runs=10]          prints medians and the ratio
//   bench_startup --once app|app-no-midi|bare   one timed start, prints milliseconds
#include "bench_window.h"
#include "midi/memory/memory_ports.h"
#include "ui/midi_translator_app.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class FirstPaint : public QObject {
  public:
    explicit FirstPaint(Clock::time_point start) : start_(start) {}
    double ms = -1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && ms < 0) {
            // Measured once the paint has been done: after this event.
            QTimer::singleShot(0, this, [this] {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Clock::time_point start_;
};

// With no ports listed: the window alone, no RtMidi client, no JACK.
using ondrel::MemoryBackend;

enum class Kind { Bare, App, AppNoMidi };

int run_once(int argc, char** argv, Kind kind) {
    const auto start = Clock::now();
    QApplication application(argc, argv);
    QMainWindow root;
    std::unique_ptr<ondrel::MidiTranslatorApp> window;
    if (kind != Kind::Bare) {
        ondrel::AppServices services;
        services.settings_file = QString::fromLatin1(ondrel::bench::WINDOW_SETTINGS);
        if (kind == Kind::AppNoMidi) {
            services.backend = std::make_shared<MemoryBackend>();
        }
        window = std::make_unique<ondrel::MidiTranslatorApp>(&root, services);
    } else {
        root.setWindowTitle(QStringLiteral("Ondrel v" ONDREL_VERSION));
        root.resize(700, 800);
    }
    FirstPaint probe(start);
    root.installEventFilter(&probe);
    root.show();
    QApplication::exec();
    std::printf("%.3f\n", probe.ms);
    return 0;
}

double run_child(const char* self, const char* kind) {
    const std::string command = std::string("'") + self + "' --once " + kind;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    double ms = -1;
    if (std::fscanf(pipe, "%lf", &ms) != 1)
        ms = -1;
    pclose(pipe);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc > 2 && std::strcmp(argv[1], "--once") == 0) {
        const Kind kind = std::strcmp(argv[2], "app") == 0           ? Kind::App
                          : std::strcmp(argv[2], "app-no-midi") == 0 ? Kind::AppNoMidi
                                                                     : Kind::Bare;
        return run_once(1, argv, kind);
    }
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    // No config.json is read from or written to the caller's folder.
    const auto folder = std::filesystem::temp_directory_path() / "ondrel-bench-startup";
    std::filesystem::create_directories(folder);
    const std::string self = std::filesystem::absolute(argv[0]).string();
    std::filesystem::current_path(folder);

    std::vector<double> app_ms, bare_ms, no_midi_ms;
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so drift in machine load hits all alike.
        bare_ms.push_back(run_child(self.c_str(), "bare"));
        app_ms.push_back(run_child(self.c_str(), "app"));
        no_midi_ms.push_back(run_child(self.c_str(), "app-no-midi"));
    }
    const double app = median(app_ms), bare = median(bare_ms), no_midi = median(no_midi_ms);
    std::printf(
        "runs                   %d each, platform %s\n", runs,
        qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("bare QMainWindow       median %.1f ms (min %.1f)\n", bare,
                *std::min_element(bare_ms.begin(), bare_ms.end()));
    std::printf("Ondrel main window     median %.1f ms (min %.1f)\n", app,
                *std::min_element(app_ms.begin(), app_ms.end()));
    std::printf("  without MIDI layer   median %.1f ms (min %.1f)\n", no_midi,
                *std::min_element(no_midi_ms.begin(), no_midi_ms.end()));
    std::printf("ratio                  %.2f (without the MIDI layer %.2f)\n",
                bare > 0 ? app / bare : 0.0, bare > 0 ? no_midi / bare : 0.0);
    return 0;
}
