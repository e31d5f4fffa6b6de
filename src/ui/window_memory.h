// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window keeps between runs, apart from config.json: its
// geometry, the split between the rules and the log, and the presets used
// last. They live in the user's settings (QSettings in INI format,
// organisation and application "Ondrel"), or in a file of their own where
// the window was given one. Every call opens the settings afresh, so two
// windows of one run, or of two runs, read what the other wrote.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QMainWindow;
class QSettings;
class QSplitter;

namespace ondrel {

class WindowMemory {
  public:
    // How many presets File, "Recent Presets" lists.
    static constexpr int RECENT_PRESETS = 8;

    // `file`: an INI file to use instead of the user's settings.
    explicit WindowMemory(QString file = {});

    // The geometry and split of the last run, if any. A window saved on a
    // bigger screen is brought inside the available area of the screen it
    // opens on. Anything unreadable leaves the window as it is.
    void restore(QMainWindow& root, QSplitter& split) const;
    void store(const QMainWindow& root, const QSplitter& split) const;

    // The most recent first.
    QStringList recent_presets() const;
    // Puts `path` first, once; the oldest beyond RECENT_PRESETS drop out.
    void add_recent_preset(const QString& path) const;
    void remove_recent_preset(const QString& path) const;
    void clear_recent_presets() const;

  private:
    std::unique_ptr<QSettings> open() const;
    void set_recent_presets(const QStringList& paths) const;

    QString file_;
};

}  // namespace ondrel
