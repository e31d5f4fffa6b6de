// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialog_keys.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace ondrel {

namespace {

bool is_dialog_key(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// A dialog's Enter and Escape are shortcuts, and Qt tries shortcuts before
// the widget with the keyboard sees the key, also while a drop-down list is
// open over the dialog (the list closes itself on the way, so the dialog
// cannot tell afterwards). This filter, on the whole application, claims
// those keys for an open list before any shortcut is tried: the list then
// picks or closes, and the dialog stays as it is.
class OpenListKeysFirst : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride &&
            is_dialog_key(static_cast<QKeyEvent*>(event)->key()) && drop_down_list_open()) {
            event->accept();  // the focused list takes the key itself
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static bool drop_down_list_open() {
        QWidget* popup = QApplication::activePopupWidget();
        for (QWidget* up = popup; up != nullptr; up = up->parentWidget()) {
            if (qobject_cast<QComboBox*>(up) != nullptr) {
                return true;
            }
        }
        return false;
    }
};

void claim_keys_for_open_lists() {
    static OpenListKeysFirst* const filter = [] {
        auto* made = new OpenListKeysFirst(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    (void)filter;
}

void bind_key(QWidget* dialog, int key, std::function<void()> action) {
    claim_keys_for_open_lists();
    QObject::connect(new QShortcut(QKeySequence(key), dialog), &QShortcut::activated, dialog,
                     std::move(action));
}

}  // namespace

void bind_dialog_keys(QWidget* dialog, std::function<void()> confirm) {
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        bind_key(dialog, key, confirm);
    }
    bind_dialog_escape(dialog, [dialog] { dialog->close(); });
}

void bind_dialog_escape(QWidget* dialog, std::function<void()> cancel) {
    bind_key(dialog, Qt::Key_Escape, std::move(cancel));
}

}  // namespace ondrel
