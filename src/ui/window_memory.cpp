// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_memory.h"

#include <QByteArray>
#include <QEvent>
#include <QMainWindow>
#include <QMargins>
#include <QScreen>
#include <QSettings>
#include <QSplitter>

#include <algorithm>
#include <utility>

namespace ondrel {

namespace {

// Keeps a main window's geometry, splitter state and recent presets in QSettings, through an
// object that each call opens and drops again. Restoring applies the saved geometry first and, for
// a window neither maximized nor full screen, leaves an event filter behind that corrects the
// position at the first show. Adding or removing a preset reads the cleaned list, edits that copy
// and writes it back whole.
constexpr const char* ORGANISATION = "Ondrel";
constexpr const char* APPLICATION = "Ondrel";
constexpr const char* GEOMETRY_KEY = "window/geometry";
constexpr const char* SPLIT_KEY = "window/split";
constexpr const char* RECENT_KEY = "presets/recent";

// `frame` moved and shrunk as little as needed to lie inside `room`.
QRect fit_into(QRect frame, const QRect& room) {
    // The size is cut first: std::clamp needs its lower bound not above its upper one, and a frame
    // wider than the room would turn them round.
    frame.setSize(frame.size().boundedTo(room.size()));
    // QRect::right() is left + width - 1, hence the + 1: in a room from 0 to 1919, a frame 800
    // wide may start at 1120 at most.
    frame.moveLeft(std::clamp(frame.left(), room.left(), room.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), room.top(), room.bottom() + 1 - frame.height()));
    return frame;
}

// Brings a restored window, frame and all, inside the available area of the
// screen it opens on. Both the screen and the frame are known only once the
// window is about to show, so this waits for the first show, then goes.
class FitOnFirstShow : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && window != nullptr) {
            if (const QScreen* screen = window->screen()) {
                const QRect frame = window->frameGeometry();
                const QRect client = window->geometry();
                // setGeometry() takes the area inside the frame, so the borders measured here are
                // taken off the fitted frame again.
                const QMargins border(client.left() - frame.left(), client.top() - frame.top(),
                                      frame.right() - client.right(),
                                      frame.bottom() - client.bottom());
                const QRect fitted = fit_into(frame, screen->availableGeometry());
                if (fitted != frame) {
                    window->setGeometry(fitted.marginsRemoved(border));
                }
            }
            window->removeEventFilter(this);
            // The filter is still running here, so it must not be deleted at once.
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

WindowMemory::WindowMemory(QString file) : file_(std::move(file)) {}

std::unique_ptr<QSettings> WindowMemory::open() const {
    if (!file_.isEmpty()) {
        return std::make_unique<QSettings>(file_, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromLatin1(ORGANISATION),
                                       QString::fromLatin1(APPLICATION));
}

void WindowMemory::restore(QMainWindow& root, QSplitter& split) const {
    const std::unique_ptr<QSettings> settings = open();
    // A missing key gives an empty array, which restoreGeometry() refuses, so a first run installs
    // no filter.
    if (root.restoreGeometry(settings->value(GEOMETRY_KEY).toByteArray()) && !root.isMaximized() &&
        !root.isFullScreen()) {
        root.installEventFilter(new FitOnFirstShow(&root));
    }
    split.restoreState(settings->value(SPLIT_KEY).toByteArray());
}

void WindowMemory::store(const QMainWindow& root, const QSplitter& split) const {
    const std::unique_ptr<QSettings> settings = open();
    settings->setValue(GEOMETRY_KEY, root.saveGeometry());
    settings->setValue(SPLIT_KEY, split.saveState());
}

QStringList WindowMemory::recent_presets() const {
    QStringList paths = open()->value(RECENT_KEY).toStringList();
    paths.removeAll(QString());
    paths.removeDuplicates();
    // Cutting comes last, so blanks and duplicates use up none of the places.
    return paths.mid(0, RECENT_PRESETS);
}

void WindowMemory::add_recent_preset(const QString& path) const {
    QStringList paths = recent_presets();
    // Removing first moves a known path up instead of listing it twice: A, B, C with C added
    // becomes C, A, B.
    paths.removeAll(path);
    paths.prepend(path);
    set_recent_presets(paths.mid(0, RECENT_PRESETS));
}

void WindowMemory::remove_recent_preset(const QString& path) const {
    QStringList paths = recent_presets();
    paths.removeAll(path);
    set_recent_presets(paths);
}

void WindowMemory::clear_recent_presets() const {
    open()->remove(RECENT_KEY);
}

void WindowMemory::set_recent_presets(const QStringList& paths) const {
    open()->setValue(RECENT_KEY, paths);
}

}  // namespace ondrel
