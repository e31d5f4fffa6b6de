// The entry point: the root window, the one MidiTranslatorApp on it, the
// event loop. File, "Exit" and the window's close button end the loop; the
// engine is then destroyed without stop(), so no reset messages go out, only
// the Note Offs of the notes its rules still hold. "--version" prints the
// version and ends, without a window (for packaging checks).
#include "ondrel/version.h"
#include "ui/midi_translator_app.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ondrel %s\n", ONDREL_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QMainWindow root;
    ondrel::MidiTranslatorApp window(&root);
    root.show();
    return QApplication::exec();
}
