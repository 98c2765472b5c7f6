#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qv52l::ui {

namespace {

QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);

  // Module body.
  QLinearGradient body(0, 0, 0, 64);
  body.setColorAt(0, QColor(0x2f, 0x6f, 0xd0));
  body.setColorAt(1, QColor(0x12, 0x3c, 0x8a));
  p.setPen(QPen(QColor(0x0b, 0x25, 0x57), 2));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(4, 8, 56, 48), 7, 7);

  // Terminal row along the top edge.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf2, 0xc1, 0x4e));
  for (int i = 0; i < 6; ++i) p.drawRect(QRectF(9 + i * 8, 4, 5, 7));

  // Thermometer.
  p.setBrush(Qt::white);
  QPainterPath tube;
  tube.addRoundedRect(QRectF(16, 18, 9, 28), 4.5, 4.5);
  tube.addEllipse(QPointF(20.5, 46), 8, 8);
  p.drawPath(tube.simplified());
  p.setBrush(QColor(0xe0, 0x3a, 0x2f));
  p.drawRect(QRectF(18.5, 28, 4, 16));
  p.drawEllipse(QPointF(20.5, 46), 5.5, 5.5);

  // Signal bars: the module's readings going out on the line.
  p.setBrush(QColor(0xd8, 0xe8, 0xff));
  for (int i = 0; i < 3; ++i) {
    const double h = 10 + i * 8;
    p.drawRoundedRect(QRectF(33 + i * 8, 48 - h, 5, h), 1.5, 1.5);
  }
  return pixmap;
}

}  // namespace

QIcon applicationIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(drawIcon(size));
  return icon;
}

}  // namespace qv52l::ui
