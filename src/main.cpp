// The entry point: the root window, the one MidiTranslatorApp on it, the
// event loop. File, "Exit" and the window's close button end the loop; the
// engine is then destroyed without stop(), so no reset messages go out.
#include "ui/midi_translator_app.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow root;
    ondrel::MidiTranslatorApp window(&root);
    root.show();
    return QApplication::exec();
}
