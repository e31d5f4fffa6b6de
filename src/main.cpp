// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point: the root window, the one MidiTranslatorApp on it, the
// event loop. File, "Exit" and the window's close button end the loop; the
// engine is then destroyed without stop(), so no reset messages go out, only
// the Note Offs of the notes its rules still hold. SIGTERM, SIGINT and
// SIGHUP end the loop the same way. --version and --help print and exit
// before any window exists; --config-folder moves into the settings folder
// the player's service reads before anything reads config.json (the desktop
// entry starts the window so); every other argument is left to Qt, as before.
#include "ondrel/version.h"
#include "settings/config_folder.h"
#include "ui/midi_translator_app.h"
#include "ui/quit_signals.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    bool in_config_folder = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ondrel %s\n", ONDREL_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: ondrel [--config-folder] [--version] [--help]\n"
                "\n"
                "Opens the Ondrel window. Settings are read from and saved to config.json\n"
                "in the working folder. To run a settings file without a window, see\n"
                "ondrel-player --help.\n"
                "\n"
                "  --config-folder  work in $XDG_CONFIG_HOME/ondrel (default: ~/.config/ondrel),\n"
                "                   made when missing: the folder the ondrel-player service\n"
                "                   reads (the desktop menu entry starts Ondrel with this)\n"
                "  --version        print the version, then exit\n"
                "  --help           print this text, then exit\n");
            return 0;
        }
        in_config_folder = in_config_folder || std::strcmp(argv[i], "--config-folder") == 0;
    }
    if (in_config_folder) {
        if (const std::string problem = ondrel::enter_user_config_folder(); !problem.empty()) {
            std::fprintf(stderr, "ondrel: %s\n", problem.c_str());
            return 1;
        }
    }
    ondrel::install_quit_signals();
    QApplication app(argc, argv);
    // Wayland names the window by this, and the desktop finds its entry and
    // icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.example.ondrel"));
    ondrel::watch_quit_signals();
    QMainWindow root;
    ondrel::MidiTranslatorApp window(&root);
    root.show();
    return QApplication::exec();
}
