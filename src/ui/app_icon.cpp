// SPDX-License-Identifier: GPL-3.0-or-later
// The window icon, drawn from the SVG files that are installed for the
// desktop (built in as resources under :/icons).
#include "ui/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

namespace ondrel {

namespace {

struct Drawing {
    int size;
    const char* file;
};

// On X11 the window carries the icon at every size it offers and the window
// manager scales the nearest one, so each size is a pixmap of its own, drawn
// from the file made for it. Qt's SVG icon engine would keep only the last
// file added for a mode and state, and the small drawings would be lost.
constexpr Drawing DRAWINGS[] = {
    {16, ":/icons/ondrel-16.svg"}, {24, ":/icons/ondrel-24.svg"}, {32, ":/icons/ondrel.svg"},
    {48, ":/icons/ondrel.svg"},    {64, ":/icons/ondrel.svg"},    {128, ":/icons/ondrel.svg"},
    {256, ":/icons/ondrel.svg"},
};

QPixmap render(const Drawing& drawing) {
    QPixmap pixmap(drawing.size, drawing.size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QString::fromLatin1(drawing.file));
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

}  // namespace

QIcon app_icon() {
    QIcon icon;
    for (const Drawing& drawing : DRAWINGS) {
        icon.addPixmap(render(drawing));
    }
    return icon;
}

}  // namespace ondrel
