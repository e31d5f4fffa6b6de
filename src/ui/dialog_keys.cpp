#include "ui/dialog_keys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace ondrel {

void bind_dialog_keys(QWidget* dialog, std::function<void()> confirm) {
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QObject::connect(new QShortcut(QKeySequence(key), dialog), &QShortcut::activated, dialog,
                         confirm);
    }
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), dialog), &QShortcut::activated,
                     dialog, &QWidget::close);
}

}  // namespace ondrel
