// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/curve_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace ondrel {

// Computes the curve's points once per show_shape call and keeps them, so a repaint only scales
// and strokes what is stored. Before the first call just the empty frame is drawn.
CurveView::CurveView(QWidget* parent) : QWidget(parent) {
    setFixedSize(SIDE, SIDE);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Curve drawing"));
}

void CurveView::show_shape(const ShapeEdit& shape) {
    points_ = curve_polyline(shape, STEPS);
    setAccessibleDescription(QString::fromStdString(shape.curve));
    update();
}

void CurveView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With SIDE 84 the frame runs from 1.5 to 82.5, leaving room for the half of the 2-pixel curve
    // that falls outside it.
    const QRectF frame = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRect(frame);
    if (points_.empty()) {
        return;
    }
    // Values typed beyond the scales are drawn at its edge.
    const auto at = [&frame](const CurvePoint& point) {
        // Widget y grows downward, so output is taken off the bottom: 0.25 lands at 82.5 - 20.25 =
        // 62.25.
        return QPointF(frame.left() + std::clamp(point.x, 0.0, 1.0) * frame.width(),
                       frame.bottom() - std::clamp(point.y, 0.0, 1.0) * frame.height());
    };
    QPainterPath path(at(points_.front()));
    for (const CurvePoint& point : points_) {
        path.lineTo(at(point));
    }
    // drawPath would otherwise fill the open curve with the frame's Base brush.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawPath(path);
}

}  // namespace ondrel
