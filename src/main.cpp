// The entry point: the root window, the one MidiTranslatorApp on it, the
// event loop. File, "Exit" and the window's close button end the loop; the
// engine is then destroyed without stop(), so no reset messages go out.
// SIGTERM, SIGINT and SIGHUP end the loop the same way.
#include "ui/midi_translator_app.h"
#include "ui/quit_signals.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    ondrel::install_quit_signals();
    QApplication app(argc, argv);
    ondrel::watch_quit_signals();
    QMainWindow root;
    ondrel::MidiTranslatorApp window(&root);
    root.show();
    return QApplication::exec();
}
