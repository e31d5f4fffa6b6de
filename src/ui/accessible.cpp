// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/accessible.h"

#include <QLabel>
#include <QString>
#include <QWidget>

namespace ondrel {

// Turns label text into a control's accessible name, trimmed and without one final colon, so "
// Port: " gives "Port"; label_control also links the two as buddies.
void name_control(QWidget* control, const QString& label_text) {
    QString name = label_text.trimmed();
    if (name.endsWith(QLatin1Char(':'))) {
        name.chop(1);
    }
    control->setAccessibleName(name);
}

void label_control(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    name_control(control, label->text());
}

}  // namespace ondrel
