// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one dark look: the palette, the fonts and the style sheet,
// built in one place. Widgets pick their look by a role (a dynamic property
// that the style sheet selects on), never by colours of their own.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace ondrel::style {

// The palette.
inline constexpr const char* BG = "#121212";
inline constexpr const char* CARD = "#1e1e1e";
inline constexpr const char* ACCENT = "#64ffda";
inline constexpr const char* ACCENT_HOVER = "#52e0c0";
inline constexpr const char* TEXT_HIGH = "#ffffff";
inline constexpr const char* TEXT_MEDIUM = "#b0b0b0";
inline constexpr const char* HEADING_BG = "#2a2a2a";
inline constexpr const char* CONTROL_BG = "#333333";
inline constexpr const char* LOG_BG = "#000000";
// What needs the performer's eye: a selected port that is missing.
inline constexpr const char* WARNING = "#ffb74d";

// The named roles. Set one on a widget before it is first shown; only
// Warning comes and goes on a shown widget (set_role and clear_role
// polish it again).
enum class Role {
    Header,     // "ONDREL", popup and dialog headers: accent, 12 pt bold
    Section,    // the titled sections (QGroupBox): accent 10 pt bold title
    Action,     // GO!/STOP, DONE, SAVE CHANGES: accent background
    Rules,      // the rules table: card rows, white text, 30 px rows
    PortCheck,  // a port's check button in the port popup
    Log,        // the activity log: black, accent monospace text
    Status,     // the status bar label: 8 pt, flat
    OptionBar,  // a card-coloured bar along a dialog's foot
    Warning,    // a push button in the warning colour, enabled or not
};

const char* role_name(Role role);
void set_role(QWidget* widget, Role role);
// Back to the plain look of the widget's type.
void clear_role(QWidget* widget);
// Whether the widget has this role right now.
bool has_role(const QWidget* widget, Role role);

// The font stacks: the designed font first, then fonts with its metrics or
// close to them that Linux desktops carry, then the system's generic family.
// The first installed one is used.
const QStringList& ui_font_stack();
const QStringList& mono_font_stack();
// The families in use: the first installed of each stack, unless
// use_families chose others.
QString ui_font_family();
QString mono_font_family();
QFont ui_font(int point_size = 9, bool bold = false);
QFont mono_font(int point_size = 9);

// The whole style sheet for the given font families.
QString style_sheet(const QString& ui_family, const QString& mono_family);

// Fusion, the dark palette and the style sheet for every window of the
// program. Idempotent: only the first call per application does the work.
void apply(QApplication& app);

// Makes every window use these families from now on (the style sheet, the
// application font and the families above); empty names go back to the
// stacks. For looking at the windows with another font than the installed one.
void use_families(QApplication& app, const QString& ui_family, const QString& mono_family);

}  // namespace ondrel::style
