// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/multi_select_popup.h"

#include "ui/dialog_keys.h"
#include "ui/style.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

namespace ondrel {

namespace {

// A port's check button: a name too long for the popup is cut with an
// ellipsis and shown whole in the tooltip.
class PortCheckBox : public QCheckBox {
  public:
    PortCheckBox(const QString& name, QWidget* parent) : QCheckBox(name, parent) {
        // Narrower than its name when the popup is: the name is cut instead.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize minimumSizeHint() const override {
        QSize hint = QCheckBox::minimumSizeHint();
        hint.setWidth(std::min(hint.width(), 60));
        return hint;
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QCheckBox::resizeEvent(event);
        setToolTip(shown_text() == text() ? QString() : text());
    }
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text = shown_text();
        painter.drawControl(QStyle::CE_CheckBox, option);
    }

  private:
    QString shown_text() const {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
        return fontMetrics().elidedText(text(), Qt::ElideRight, room.width() - 2);
    }
};

}  // namespace

MultiSelectPopup::MultiSelectPopup(QWidget* parent, const std::vector<std::string>& available_ports,
                                   const std::vector<std::string>& selected_ports,
                                   Callback callback, const Texts& texts,
                                   const QString& no_ports_text)
    : QWidget(parent, Qt::Window | Qt::Dialog), callback(std::move(callback)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Application modal: the main window takes no input while the popup is open.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(texts.title);
    resize(350, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addSpacing(20);
    header_ = new QLabel(texts.header, this);
    style::set_role(header_, style::Role::Header);
    header_->setAlignment(Qt::AlignCenter);
    layout->addWidget(header_);
    layout->addSpacing(20);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget(scroll);
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->setSpacing(0);
    const auto listed = [&](const std::string& port) {
        return std::find(available_ports.begin(), available_ports.end(), port) !=
               available_ports.end();
    };
    const auto add = [&](const std::string& port, const QString& text, bool checked) {
        auto* check = new PortCheckBox(text, list);
        style::set_role(check, style::Role::PortCheck);
        check->setChecked(checked);
        list_layout->addWidget(check);
        vars_.emplace_back(port, check);
    };
    if (!no_ports_text.isEmpty()) {
        no_ports_ = new QLabel(no_ports_text, list);
        no_ports_->setWordWrap(true);
        no_ports_->setContentsMargins(0, 4, 0, 4);
        list_layout->addWidget(no_ports_);
    }
    for (const std::string& port : available_ports) {
        add(port, QString::fromStdString(port),
            std::find(selected_ports.begin(), selected_ports.end(), port) != selected_ports.end());
    }
    // A selected port that is unplugged right now stays in the selection
    // unless the user unchecks it: a cable knocked out during a show must
    // not cost the port its place when DONE is pressed.
    for (const std::string& port : selected_ports) {
        if (!listed(port) && !check_button(port)) {
            add(port, QString::fromStdString(port) + QStringLiteral(" (absent)"), true);
        }
    }
    list_layout->addStretch(1);
    scroll->setWidget(list);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(20, 0, 20, 0);
    middle->addWidget(scroll);
    layout->addLayout(middle, 1);

    layout->addSpacing(20);
    done_btn_ = new QPushButton(QStringLiteral("DONE"), this);
    style::set_role(done_btn_, style::Role::Action);
    done_btn_->setMinimumWidth(120);
    connect(done_btn_, &QPushButton::clicked, this, &MultiSelectPopup::_on_accept);
    layout->addWidget(done_btn_, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    done_btn_->setDefault(true);

    // Enter is DONE, Escape closes as the window's close button does.
    bind_dialog_keys(this, [this] { _on_accept(); });

    // Centred over the main window, where the button that opened it is.
    if (parent) {
        const QRect over = parent->window()->geometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
}

QCheckBox* MultiSelectPopup::check_button(const std::string& port) const {
    for (const auto& [name, check] : vars_) {
        if (name == port) {
            return check;
        }
    }
    return nullptr;
}

void MultiSelectPopup::_on_accept() {
    std::vector<std::string> chosen;
    for (const auto& [name, check] : vars_) {
        // A name listed twice is still one port choice.
        if (check->isChecked() && std::find(chosen.begin(), chosen.end(), name) == chosen.end()) {
            chosen.push_back(name);
        }
    }
    if (callback) {
        callback(chosen);
    }
    close();
}

}  // namespace ondrel
