// SPDX-License-Identifier: GPL-3.0-or-later
// A clone rule's targets in the edit dialog: one row per target (its number,
// its channel, "Remove"), then "Add Target". A clone rule always keeps a
// target, so the "Remove" of the only row is disabled.
#pragma once

#include "rules/rule_edit.h"
#include "ui/whole_number_box.h"

#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ondrel {

class TargetList : public QWidget {
    Q_OBJECT
  public:
    struct Row {
        WholeNumberBox* num = nullptr;
        WholeNumberBox* chan = nullptr;
        QPushButton* remove = nullptr;
        std::optional<std::size_t> stored;  // as in RuleTarget
    };

    // Rows shown at once; more scroll.
    static constexpr int VISIBLE_ROWS = 4;

    TargetList(const std::vector<RuleTarget>& targets, QWidget* parent);

    // The targets as typed, in row order; nullopt when a box holds no whole
    // number.
    std::optional<std::vector<RuleTarget>> targets() const;
    const std::vector<Row>& rows() const { return rows_; }
    // The highest number the rows' arrows reach, and whether the outputs
    // take a number at all (pitch bend has none); new rows follow.
    void set_number_range(int maximum, bool enabled);

    QScrollArea* scroll = nullptr;
    QPushButton* add_btn = nullptr;

    // "Add Target": a new row 0/0 at the end, with the keyboard in its number.
    void _add_target();
    // The "Remove" of the row at `index`; the keyboard goes to the row that
    // takes its place, or to the new last row.
    void _remove_target(std::size_t index);

  private:
    void _add_row(const RuleTarget& target);
    // Names the rows by their places, keeps the tab order in row order,
    // disables the only row's "Remove" and fits the height to the rows.
    void _update_rows();

    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<Row> rows_;
    int number_max_ = 127;
    bool number_enabled_ = true;
};

}  // namespace ondrel
