// SPDX-License-Identifier: GPL-3.0-or-later
// The value shaping of the edit dialog's advanced section: the input's and
// the outputs' types, the input and output range with "Invert", the curve
// with its drawing, and "Toggle".
#pragma once

#include "rules/shape_edit.h"
#include "ui/curve_view.h"
#include "ui/whole_number_box.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;

namespace ondrel {

class ShapeFields : public QWidget {
    Q_OBJECT
  public:
    ShapeFields(const ShapeEdit& initial, QWidget* parent);

    // What the fields hold; nullopt when a range box holds no whole number.
    std::optional<ShapeEdit> shape() const;
    // "Toggle" applies to Pass Through rules on a note or a CC.
    void set_pass_mode(bool pass);

    QComboBox* input_type_combo = nullptr;
    QComboBox* output_type_combo = nullptr;
    WholeNumberBox* in_lo_box = nullptr;
    WholeNumberBox* in_hi_box = nullptr;
    WholeNumberBox* out_lo_box = nullptr;
    WholeNumberBox* out_hi_box = nullptr;
    QCheckBox* invert_check = nullptr;
    QComboBox* curve_combo = nullptr;
    QCheckBox* toggle_check = nullptr;
    CurveView* curve_view = nullptr;

  private:
    // The shape as typed so far, numbers that are none read as the scale's
    // ends, for the drawing.
    ShapeEdit _current() const;
    // A type changed: range boxes at the old full scale move to the new one.
    void _rescale(long long old_in, long long old_out);
    void _update();

    ShapeEdit initial_;
    bool pass_ = true;
    long long in_full_ = 127;
    long long out_full_ = 127;
};

}  // namespace ondrel
