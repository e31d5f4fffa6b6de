// SPDX-License-Identifier: GPL-3.0-or-later
// A number box for the edit dialog that takes typed text as it stands.
#pragma once

#include <QAbstractSpinBox>

#include <optional>

namespace ondrel {

// A spin box whose arrows stay within [minimum, maximum] while typed text is
// taken as it stands: a number out of range, a sign, blanks, or no number at
// all. QSpinBox would rewrite such text with its own value when focus leaves,
// so this one keeps no value of its own and reads its text when asked.
class WholeNumberBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    WholeNumberBox(int minimum, int maximum, QWidget* parent = nullptr);

    void set_number(long long value);
    // The range the arrows keep to; the text stays as it is.
    void set_range(int minimum, int maximum);
    // The text as typed, parsed as a whole number; nullopt when it is none.
    std::optional<long long> number() const;

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

  signals:
    // The text changed, typed or set.
    void text_edited();

  protected:
    StepEnabled stepEnabled() const override;

  private:
    int minimum_;
    int maximum_;
};

}  // namespace ondrel
