// SPDX-License-Identifier: GPL-3.0-or-later
// A small drawing of a rule's mapping from input to output: the whole input
// scale across, the whole output scale up, the points from curve_polyline.
#pragma once

#include "rules/shape_edit.h"

#include <QWidget>

#include <vector>

namespace ondrel {

class CurveView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int SIDE = 84;
    static constexpr int STEPS = 32;

    explicit CurveView(QWidget* parent = nullptr);

    void show_shape(const ShapeEdit& shape);
    const std::vector<CurvePoint>& points() const { return points_; }

    QSize sizeHint() const override { return {SIDE, SIDE}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<CurvePoint> points_;
};

}  // namespace ondrel
