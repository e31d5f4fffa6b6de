// SPDX-License-Identifier: GPL-3.0-or-later
// The port popup: one check button per listed port (and per selected port
// that is absent right now), DONE hands the checked names to a callback in
// the listed order; or, where no MIDI system lists any port, a line that
// says so in their place. Modal over the main window but
// non-blocking: the constructor shows it and returns.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ondrel {

class MultiSelectPopup : public QWidget {
    Q_OBJECT
  public:
    using Callback = std::function<void(const std::vector<std::string>&)>;

    struct Texts {
        QString title = QStringLiteral("Select MIDI Outputs");
        QString header = QStringLiteral("MIDI OUTPUT DEVICES");
    };
    static Texts output_texts() { return {}; }
    static Texts input_texts() {
        return {QStringLiteral("Select MIDI Inputs"), QStringLiteral("MIDI INPUT DEVICES")};
    }

    // Deletes itself when closed. A `no_ports_text` is shown in place of the
    // listed ports (then none), as a line that cannot be checked; the
    // selected ports still follow it as absent.
    MultiSelectPopup(QWidget* parent, const std::vector<std::string>& available_ports,
                     const std::vector<std::string>& selected_ports, Callback callback,
                     const Texts& texts = output_texts(), const QString& no_ports_text = {});

    // DONE: the checked names, in the listed order, to the callback; then close.
    void _on_accept();

    // One entry per listed port, in the listed order, then one per selected
    // port that is not listed right now (shown as absent, checked).
    const std::vector<std::pair<std::string, QCheckBox*>>& vars() const { return vars_; }
    QCheckBox* check_button(const std::string& port) const;
    QPushButton* done_button() const { return done_btn_; }
    QLabel* header_label() const { return header_; }
    // The line shown in place of the listed ports; nullptr when they are listed.
    QLabel* no_ports_label() const { return no_ports_; }

  private:
    Callback callback;
    std::vector<std::pair<std::string, QCheckBox*>> vars_;
    QLabel* header_ = nullptr;
    QLabel* no_ports_ = nullptr;
    QPushButton* done_btn_ = nullptr;
};

}  // namespace ondrel
