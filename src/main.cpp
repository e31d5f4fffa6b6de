// The entry point: the root window, the one MidiTranslatorApp on it, the
// event loop. File, "Exit" and the window's close button end the loop; the
// engine is then destroyed without stop(), so no reset messages go out, only
// the Note Offs of the notes its rules still hold. SIGTERM, SIGINT and
// SIGHUP end the loop the same way. --version and --help print and exit
// before any window exists; every other argument is left to Qt, as before.
#include "ondrel/version.h"
#include "ui/midi_translator_app.h"
#include "ui/quit_signals.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ondrel %s\n", ONDREL_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: ondrel [--version] [--help]\n"
                "\n"
                "Opens the Ondrel window. Settings are read from and saved to config.json\n"
                "in the working folder. To run a settings file without a window, see\n"
                "ondrel-player --help.\n");
            return 0;
        }
    }
    ondrel::install_quit_signals();
    QApplication app(argc, argv);
    ondrel::watch_quit_signals();
    QMainWindow root;
    ondrel::MidiTranslatorApp window(&root);
    root.show();
    return QApplication::exec();
}
