// SPDX-License-Identifier: GPL-3.0-or-later
// Names for screen readers: a control takes its label's text as its name
// (without the trailing colon), and the label points at it as its buddy.
#pragma once

class QLabel;
class QString;
class QWidget;

namespace ondrel {

void label_control(QLabel* label, QWidget* control);
// The name alone, for a control whose label is no QLabel of its own (a
// group box's title, say).
void name_control(QWidget* control, const QString& label_text);

}  // namespace ondrel
