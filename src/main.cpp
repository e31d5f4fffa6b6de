#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Ondrel v1.7.0");
    window.resize(700, 800);
    window.show();
    return app.exec();
}
