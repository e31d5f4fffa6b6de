// SPDX-License-Identifier: GPL-3.0-or-later
// The font families the layout tests run the windows with: the stacks'
// choice on this machine, and the generic fallback most desktops have,
// which is wider.
#pragma once

#include "test_window_fixture.h"
#include "ui/style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QString>

#include <vector>

namespace ondrel::test {

struct Fonts {
    const char* name;
    QString ui, mono;  // empty: the stacks decide
};

inline std::vector<Fonts> font_cases() {
    std::vector<Fonts> cases{{"font stacks", {}, {}}};
    if (QFontDatabase::hasFamily("DejaVu Sans") && QFontDatabase::hasFamily("DejaVu Sans Mono")) {
        cases.push_back({"DejaVu", "DejaVu Sans", "DejaVu Sans Mono"});
    }
    return cases;
}

// A window test that picks the families; the stacks decide again after it.
class FontsTest : public WindowTest {
  protected:
    void use(const Fonts& fonts) { style::use_families(*qApp, fonts.ui, fonts.mono); }
    void TearDown() override {
        WindowTest::TearDown();
        style::use_families(*qApp, {}, {});
    }
};

}  // namespace ondrel::test
