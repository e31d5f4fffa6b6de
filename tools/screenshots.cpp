// Takes the README's pictures of the main window and of the learn dialog,
// with in-memory ports, a few rules and a short activity log, in a fresh
// folder of its own (config.json is written there, not here).
//
//   ondrel_screenshots OUTPUT_FOLDER [WIDTHxHEIGHT]
#include "midi/memory/memory_ports.h"
#include "settings/store.h"
#include "ui/learn_dialog.h"
#include "ui/midi_translator_app.h"
#include "ui/window_probe.h"

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>
#include <QHeaderView>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Stages a main window on made-up ports and rules, starts translation and grabs it to a PNG, then
// opens the learn dialog and grabs that from a timer. CONFIG is written to a temporary working
// folder before the window is built, and its port names match those of the in-memory backend, so
// none is missing. The exit code is 0 when both pictures were saved, 1 when either was not, and 2
// for a missing argument.
const char* const CONFIG = R"({
    "version": "1.7.0",
    "input_ports": ["Launch Control XL:Launch Control XL MIDI 1"],
    "output_ports": ["Resolume Arena:midi_in", "Synth:in"],
    "translation_mode": "Mix Mode",
    "rules": [
        {"type": "conditional", "data": {"modifier": {"type": "note", "chan": 0, "num": 36},
         "input": {"type": "cc", "chan": 0, "num": 20}, "output": {"chan": 0, "num": 20},
         "chan_source": "modifier", "mode": "fader"}},
        {"type": "conditional", "data": {"modifier": {"type": "note", "chan": 0, "num": 37},
         "input": {"type": "cc", "chan": 0, "num": 21}, "output": {"chan": 5, "num": 40},
         "chan_source": "fixed", "mode": "pass"}},
        {"type": "clone", "data": {"input": {"type": "cc", "chan": 1, "num": 7},
         "outputs": [{"chan": 1, "num": 7}, {"chan": 2, "num": 8}], "mode": "pass"}},
        {"type": "clone", "data": {"input": {"type": "note", "chan": 9, "num": 60},
         "outputs": [{"chan": 3, "num": 60}, {"chan": 4, "num": 64}, {"chan": 5, "num": 67}],
         "mode": "pass"}}
    ]
})";

// Renders the widget itself, not the screen, and writes PNG whatever the file's suffix. The size
// printed is in widget units, so the image can have more pixels on a scaled display.
bool save(QWidget* widget, const std::filesystem::path& file) {
    const bool ok = widget->grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "could not write", file.c_str(),
                widget->width(), widget->height());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [WIDTHxHEIGHT]\n", argv[0]);
        return 2;
    }
    // Made absolute before the working folder changes below, or a relative argument such as shots
    // would end up under the temporary folder.
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    int width = 700, height = 800;
    if (argc > 2) {
        // Numbers that don't parse keep their defaults: 900x600 sets both, 900 alone gives
        // 900x800.
        std::sscanf(argv[2], "%dx%d", &width, &height);
    }
    const auto folder = std::filesystem::temp_directory_path() / "ondrel-screenshots";
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the window is built.
    std::ofstream(ondrel::CONFIG_FILE) << CONFIG;

    QApplication application(argc, argv);
    QMainWindow root;
    ondrel::AppServices services;
    // A first run's window: nothing kept from an earlier one, nothing left
    // in the user's settings.
    const auto settings = folder / "window.ini";
    std::filesystem::remove(settings);
    services.settings_file = QString::fromStdString(settings.string());
    services.backend = std::make_shared<ondrel::MemoryBackend>(
        std::vector<std::string>{"Launch Control XL:Launch Control XL MIDI 1"},
        std::vector<std::string>{std::string("Resolume Arena:midi_in"), std::string("Synth:in")});
    auto window = std::make_unique<ondrel::MidiTranslatorApp>(&root, services);
    ondrel::MidiTranslatorAppProbe reach(*window);
    root.show();
    root.resize(width, height);
    window->toggle_translation();
    window->log_event("Preset loaded: /home/vj/presets/club-night.json");
    // Lets pending resize and layout events run before the grab.
    QApplication::processEvents();

    if (qEnvironmentVariableIsSet("ONDREL_SHOT_DEBUG")) {
        std::printf("rows %d widths %d %d %d header %d\n", reach.tree->topLevelItemCount(),
                    reach.tree->columnWidth(0), reach.tree->columnWidth(1),
                    reach.tree->columnWidth(2), reach.tree->header()->isVisible());
    }
    bool ok = save(&root, out / "screenshot-main.png");
    // Set before _start_learn because main never calls exec(): the callback can run only in an
    // event loop that is turning while the dialog is up.
    QTimer::singleShot(300, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<ondrel::LearnDialog*>(widget);
                dialog != nullptr && dialog->isVisible()) {
                // save() stands first so that a failed main picture doesn't stop this one from
                // being taken.
                ok = save(dialog, out / "screenshot-learn.png") && ok;
                dialog->close();
                return;
            }
        }
        // Finding no visible learn dialog after 300 ms counts as a failure.
        ok = false;
    });
    window->_start_learn();
    window.reset();
    return ok ? 0 : 1;
}
