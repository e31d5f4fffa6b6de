// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

namespace ondrel::style {

namespace {

// Turns the colours and font choices into one dark look for the whole application. `apply`
// installs the Fusion style, the palette, the font and the sheet, and marks the application object
// with the property named here so that a later call returns at once. `use_families` stores two
// families for the whole process, runs `apply`, then sets font and sheet again. Widgets are told
// apart by a "role" property whose text comes from `role_name`, and the selectors in the sheet
// must spell the same words. A role changed after a widget was polished takes effect by polishing
// it again.
constexpr const char* STYLED_PROPERTY = "ondrel_styled";

// The order of the stack is the order of preference. If the first two families of the UI stack are
// missing and Liberation Sans is installed, that name is returned and DejaVu Sans is not asked
// for. With none installed, or an empty stack, the family of the system font for `fallback` is
// used, so callers need no fallback of their own.
QString first_installed(const QStringList& stack, QFontDatabase::SystemFont fallback) {
    for (const QString& family : stack) {
        if (QFontDatabase::hasFamily(family)) {
            return family;
        }
    }
    return QFontDatabase::systemFont(fallback).family();
}

// Chosen by use_families; empty: the stacks decide.
QString& chosen_ui() {
    // Built on the first call, so no string has to be constructed while the program loads. The
    // reference lets `use_families` assign to it, and the value then holds for the whole process,
    // not for one application object.
    static QString family;
    return family;
}
// Kept apart from the UI family, so either one can be chosen while the other stays empty and
// follows its stack.
QString& chosen_mono() {
    static QString family;
    return family;
}

// Setting a colour without a group sets it for the active, inactive and disabled states alike. The
// palette uses the same constants as the sheet, so what is painted from the palette matches what
// the sheet styles.
QPalette dark_palette() {
    QPalette p;
    const QColor bg(BG), card(CARD), accent(ACCENT), high(TEXT_HIGH), medium(TEXT_MEDIUM);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, medium);
    p.setColor(QPalette::Base, card);
    p.setColor(QPalette::AlternateBase, card);
    p.setColor(QPalette::Text, high);
    p.setColor(QPalette::PlaceholderText, high);
    p.setColor(QPalette::Button, bg);
    p.setColor(QPalette::ButtonText, medium);
    p.setColor(QPalette::BrightText, accent);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, bg);
    p.setColor(QPalette::ToolTipBase, card);
    p.setColor(QPalette::ToolTipText, high);
    p.setColor(QPalette::Link, accent);
    const QColor disabled("#555555");
    // These must come after the general colours, which would otherwise overwrite the disabled
    // ones. The grey is the one the sheet uses for disabled buttons; changing one calls for
    // changing the other.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    return p;
}

}  // namespace

// These words are both the property value and the selector text, as in QLabel[role="header"]. A
// word changed here alone leaves its widgets with the plain look of their type, without any error.
// A new role needs a case here and, to look different, a rule in the sheet.
const char* role_name(Role role) {
    switch (role) {
        case Role::Header:
            return "header";
        case Role::Section:
            return "section";
        case Role::Action:
            return "action";
        case Role::Rules:
            return "rules";
        case Role::PortCheck:
            return "portcheck";
        case Role::Log:
            return "log";
        case Role::Status:
            return "status";
        case Role::OptionBar:
            return "optionbar";
        case Role::Warning:
            return "warning";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new role has no case.
    return "";
}

namespace {

// Shared by setting and clearing, since both need the same refresh. On a widget not yet polished
// the property alone is enough: the selectors are matched when it is polished for the first time.
void set_role_property(QWidget* widget, const QVariant& value) {
    widget->setProperty("role", value);
    // A widget that was polished already must be polished again for the
    // property selector to take.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        // Unpolish comes first, so that the style drops what it set up for the old role before it
        // looks at the new one.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

}  // namespace

void set_role(QWidget* widget, Role role) {
    set_role_property(widget, QString::fromLatin1(role_name(role)));
}

void clear_role(QWidget* widget) {
    // An invalid variant removes a dynamic property altogether, so no role selector matches any
    // more and the rules for the widget's type apply again.
    set_role_property(widget, QVariant());
}

bool has_role(const QWidget* widget, Role role) {
    // A widget without a role yields an invalid variant, which reads as an empty string and so
    // equals none of the role words. The answer comes from the property itself, so it is right
    // even before the widget is polished.
    return widget->property("role").toString() == QLatin1String(role_name(role));
}

const QStringList& ui_font_stack() {
    // Selawik is the open font made with Segoe UI's metrics; Liberation Sans
    // (Arial's metrics) comes closest to its widths among the fonts Debian
    // packages; DejaVu Sans, wider still, is what most desktops fall back to.
    static const QStringList stack{QStringLiteral("Segoe UI"), QStringLiteral("Selawik"),
                                   QStringLiteral("Liberation Sans"),
                                   QStringLiteral("DejaVu Sans")};
    return stack;
}

const QStringList& mono_font_stack() {
    // No free font has Consolas' metrics; Liberation Mono (Courier New's) and
    // DejaVu Sans Mono are both a little wider.
    static const QStringList stack{QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"),
                                   QStringLiteral("DejaVu Sans Mono")};
    return stack;
}

QString ui_font_family() {
    // The stack is searched on each call, not remembered, so clearing the chosen name is enough to
    // go back to it.
    return chosen_ui().isEmpty() ? first_installed(ui_font_stack(), QFontDatabase::GeneralFont)
                                 : chosen_ui();
}

QString mono_font_family() {
    return chosen_mono().isEmpty() ? first_installed(mono_font_stack(), QFontDatabase::FixedFont)
                                   : chosen_mono();
}

QFont ui_font(int point_size, bool bold) {
    QFont font(ui_font_family(), point_size);
    font.setBold(bold);
    return font;
}

QFont mono_font(int point_size) {
    QFont font(mono_font_family(), point_size);
    // If the family cannot be used, the hint steers Qt's substitution towards another fixed-width
    // font, so that columns of text still line up.
    font.setStyleHint(QFont::Monospace);
    return font;
}

QString style_sheet(const QString& ui_family, const QString& mono_family) {
    // Rules are ordered from general to specific; property selectors win
    // over type selectors by specificity, so role rules override defaults.
    QString sheet = QStringLiteral(R"(
QWidget { background-color: @BG; color: @MEDIUM; font-family: "@UI"; font-size: 9pt; }
QToolTip { background-color: @CARD; color: @HIGH; border: 1px solid @CONTROL; }

QLabel { background-color: @BG; color: @MEDIUM; }
QLabel[role="header"] { color: @ACCENT; font-family: "@UI"; font-size: 12pt; font-weight: bold; }
QLabel[role="status"] { font-size: 8pt; padding: 2px 10px; }

QGroupBox[role="section"] {
    background-color: @BG; border: 1px solid @HEADING; margin-top: 0.7em; padding-top: 0.3em;
    font-family: "@UI"; font-size: 10pt; font-weight: bold; }
QGroupBox[role="section"]::title {
    subcontrol-origin: margin; subcontrol-position: top left; left: 8px; top: 0px; padding: 0px;
    color: @ACCENT; background-color: @BG; }

QPushButton {
    background-color: @BG; color: @MEDIUM; border: 1px solid @CONTROL;
    font-family: "@UI"; font-size: 9pt; font-weight: bold; padding: 5px 10px; }
QPushButton:hover { background-color: @CARD; color: @HIGH; }
QPushButton:pressed { background-color: @HEADING; color: @HIGH; }
QPushButton:disabled { color: #555555; border-color: #262626; background-color: @BG; }
QPushButton[role="action"] { background-color: @ACCENT; color: @BG; border: none; }
QPushButton[role="action"]:hover, QPushButton[role="action"]:pressed {
    background-color: @ACCENT_HOVER; color: @BG; }
QPushButton[role="warning"], QPushButton[role="warning"]:disabled {
    color: @WARNING; border-color: @WARNING; }

QComboBox, QAbstractSpinBox {
    background-color: @CARD; color: @HIGH; border: 1px solid @CONTROL; padding: 3px 6px; }
QComboBox:!editable, QComboBox:!editable:on { background-color: @CARD; color: @HIGH; }
QComboBox::drop-down { background-color: @CONTROL; border: none; width: 18px; }
QComboBox::down-arrow {
    width: 0px; height: 0px; border-left: 4px solid @CONTROL; border-right: 4px solid @CONTROL;
    border-top: 5px solid @HIGH; }
QComboBox QAbstractItemView {
    background-color: @CARD; color: @HIGH; border: 1px solid @CONTROL;
    selection-background-color: @ACCENT; selection-color: @BG; outline: 0px; }
QAbstractSpinBox { padding-right: 20px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: border; background-color: @CONTROL; border: none; width: 18px; }
QAbstractSpinBox::up-button { subcontrol-position: top right; border-bottom: 1px solid @CARD; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; }
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover { background-color: #4a4a4a; }
QAbstractSpinBox::up-arrow {
    width: 0px; height: 0px; border-left: 4px solid transparent; border-right: 4px solid transparent;
    border-bottom: 5px solid @HIGH; }
QAbstractSpinBox::down-arrow {
    width: 0px; height: 0px; border-left: 4px solid transparent; border-right: 4px solid transparent;
    border-top: 5px solid @HIGH; }
QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off { border-bottom-color: #555555; }
QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off { border-top-color: #555555; }

QTreeView[role="rules"] {
    background-color: @CARD; alternate-background-color: @CARD; color: @HIGH; border: none;
    font-family: "@UI"; font-size: 9pt; outline: 0px; }
QTreeView[role="rules"]::item { height: 30px; color: @HIGH; border: none; }
QTreeView[role="rules"]::item:selected { background-color: @ACCENT; color: @BG; }
QTreeView[role="rules"] QHeaderView { background-color: @HEADING; border: none; }
QTreeView[role="rules"] QHeaderView::section {
    background-color: @HEADING; color: @HIGH; border: none; padding: 4px 6px;
    font-family: "@UI"; font-size: 9pt; font-weight: bold; }

QAbstractScrollArea[role="log"] {
    background-color: @LOG; color: @ACCENT; border: none;
    font-family: "@MONO"; font-size: 9pt; }

QScrollArea { border: none; background-color: @BG; }
QCheckBox[role="portcheck"] {
    background-color: @BG; color: @MEDIUM; padding: 4px 0px; spacing: 8px;
    font-family: "@UI"; font-size: 9pt; }
QCheckBox[role="portcheck"]:hover { background-color: @BG; color: @ACCENT; }
QCheckBox::indicator { width: 13px; height: 13px; background-color: @CONTROL; border: 1px solid #555555; }
QCheckBox::indicator:checked { background-color: @ACCENT; border-color: @ACCENT; }

QFrame[role="optionbar"], QFrame[role="optionbar"] QLabel { background-color: @CARD; }

/* The keyboard focus: an accent outline on dark controls, a white one on
   the accent-coloured buttons. */
QPushButton:focus, QComboBox:focus, QAbstractSpinBox:focus { border: 1px solid @ACCENT; }
QPushButton[role="action"]:focus { border: 2px solid @HIGH; }
QTreeView[role="rules"]:focus { border: 1px solid @ACCENT; }
QCheckBox:focus { color: @HIGH; }
QCheckBox::indicator:focus { border: 1px solid @ACCENT; }

QMenuBar { background-color: @CARD; color: @HIGH; }
QMenuBar::item { background-color: transparent; padding: 4px 10px; }
QMenuBar::item:selected { background-color: @CONTROL; }
QMenu { background-color: @CARD; color: @HIGH; border: 1px solid @CONTROL; }
QMenu::item { padding: 5px 24px 5px 20px; }
QMenu::item:selected { background-color: @ACCENT; color: @BG; }
QMenu::separator { height: 1px; background-color: @CONTROL; margin: 4px 8px; }

QScrollBar:vertical { background-color: @BG; width: 12px; margin: 0px; border: none; }
QScrollBar:horizontal { background-color: @BG; height: 12px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background-color: @CONTROL; min-height: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:horizontal { background-color: @CONTROL; min-width: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:hover { background-color: #4a4a4a; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
    // The order matters where one key begins another. With "@ACCENT" first, "@ACCENT_HOVER" would
    // turn into "#64ffda_HOVER", which is no colour. A new key that is the start of another has to
    // come after the longer one.
    const std::pair<const char*, QString> values[] = {
        {"@ACCENT_HOVER", QString::fromLatin1(ACCENT_HOVER)},
        {"@ACCENT", QString::fromLatin1(ACCENT)},
        {"@BG", QString::fromLatin1(BG)},
        {"@CARD", QString::fromLatin1(CARD)},
        {"@HIGH", QString::fromLatin1(TEXT_HIGH)},
        {"@MEDIUM", QString::fromLatin1(TEXT_MEDIUM)},
        {"@HEADING", QString::fromLatin1(HEADING_BG)},
        {"@CONTROL", QString::fromLatin1(CONTROL_BG)},
        {"@LOG", QString::fromLatin1(LOG_BG)},
        {"@WARNING", QString::fromLatin1(WARNING)},
        {"@UI", ui_family},
        {"@MONO", mono_family},
    };
    for (const auto& [key, value] : values) {
        // This is a plain text replacement of every occurrence, letter case included. The sheet
        // already has quotes around @UI and @MONO, so a family name with spaces, such as
        // Liberation Sans, goes in without quotes of its own. Keys that are not in the table stay
        // in the sheet as they are.
        sheet.replace(QLatin1String(key), value);
    }
    return sheet;
}

void apply(QApplication& app) {
    // A property that was never set reads as false, so the first call goes on. The mark is on the
    // application object, so a second application created later in the same process is styled
    // anew.
    if (app.property(STYLED_PROPERTY).toBool()) {
        return;
    }
    app.setProperty(STYLED_PROPERTY, true);
    // Fusion honours the palette and the sheet on every platform, unlike the
    // native styles, so the windows look the same everywhere.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        // The application takes ownership of the style. If Fusion cannot be created, the current
        // style stays and the palette, font and sheet are still applied.
        QApplication::setStyle(fusion);
    }
    QApplication::setPalette(dark_palette());
    // The size agrees with the 9pt that the sheet gives to QWidget, so code that asks for the
    // application font gets the same one.
    QApplication::setFont(ui_font(9));
    app.setStyleSheet(style_sheet(ui_font_family(), mono_font_family()));
}

void use_families(QApplication& app, const QString& ui_family, const QString& mono_family) {
    // Both names are stored before `apply` runs, because the font and the sheet are built from
    // `ui_font_family` and `mono_font_family`, which read them.
    chosen_ui() = ui_family;
    chosen_mono() = mono_family;
    apply(app);
    // When `apply` has run before, it returned at once and these two lines make the change. On a
    // first call they repeat its last steps with the same values. Style and palette do not depend
    // on the families and need no second setting.
    QApplication::setFont(ui_font(9));
    app.setStyleSheet(style_sheet(ui_font_family(), mono_font_family()));
}

}  // namespace ondrel::style
