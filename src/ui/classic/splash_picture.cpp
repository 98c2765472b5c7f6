/*
 * Paints the splash picture once into a pixmap of kSplashPictureWidth by kSplashPictureHeight.
 * splashPicture runs four helpers in a fixed order on one antialiased painter: sky and grid, then
 * a wavy trace, then the module with its rail and thermometer, then the titles. Each layer covers
 * the ones before it. Only drawBackground takes its size from the area; the other helpers draw at
 * fixed pixel positions laid out for the 800 by 641 picture.
 */
#include "ui/classic/splash_picture.h"

#include "ui/ui_fonts.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace qv52l::ui {

namespace {

const QColor kNight(0x0a, 0x1f, 0x44);
const QColor kDeep(0x12, 0x3c, 0x8a);
const QColor kAccent(0xf2, 0xc1, 0x4e);
const QColor kHot(0xe0, 0x3a, 0x2f);

void drawBackground(QPainter& p, const QRectF& area) {
  QLinearGradient sky(area.topLeft(), area.bottomRight());
  sky.setColorAt(0, kNight);
  sky.setColorAt(1, kDeep);
  p.fillRect(area, sky);

  // The glow's centre and radius are fixed pixels, not taken from the area. Its alpha falls from
  // 120 at the centre to 0 at 330 px out.
  QRadialGradient glow(QPointF(590, 330), 330);
  glow.setColorAt(0, QColor(0x3f, 0x86, 0xe8, 120));
  glow.setColorAt(1, QColor(0x3f, 0x86, 0xe8, 0));
  p.fillRect(area, glow);

  // A faint measurement grid.
  p.setPen(QPen(QColor(255, 255, 255, 18), 1));
  // Grid lines stand 40 px apart. At 800 by 641, x runs 0 to 800 for 21 vertical lines, and y
  // stops at 640 for 17 horizontal ones.
  for (int x = 0; x <= area.width(); x += 40) p.drawLine(x, 0, x, static_cast<int>(area.height()));
  for (int y = 0; y <= area.height(); y += 40) p.drawLine(0, y, static_cast<int>(area.width()), y);
}

void drawTemperatureTrace(QPainter& p) {
  QPainterPath trace;
  // At x = 0 the formula gives y = 540, so the path opens with a 20 px vertical step up from 560.
  trace.moveTo(0, 560);
  for (int x = 0; x <= 800; x += 8) {
    // Two sines plus a slope: the -0.06x term lifts the curve by 48 px at x = 800. With a step of
    // 8 the path has 101 points.
    const double y = 540 - 36 * std::sin(x / 70.0) - 18 * std::sin(x / 23.0) - x * 0.06;
    trace.lineTo(x, y);
  }
  p.setPen(QPen(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 150), 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(trace);
}

void drawModule(QPainter& p) {
  // DIN rail.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x9a, 0xa6, 0xb8));
  p.drawRect(QRectF(440, 318, 330, 26));
  p.setBrush(QColor(0x6c, 0x78, 0x8c));
  p.drawRect(QRectF(440, 338, 330, 6));

  // Housing.
  const QRectF body(470, 150, 270, 360);
  QLinearGradient shell(body.topLeft(), body.topRight());
  shell.setColorAt(0, QColor(0xe9, 0xed, 0xf3));
  shell.setColorAt(1, QColor(0xc4, 0xcc, 0xd8));
  p.setPen(QPen(QColor(0x3a, 0x46, 0x5c), 2));
  p.setBrush(shell);
  p.drawRoundedRect(body, 14, 14);

  // Terminal blocks, eight screws along the top and eight along the bottom.
  for (int row = 0; row < 2; ++row) {
    // The top strip sits at y 162 and the bottom strip at 462. With a height of 36 the bottom
    // strip ends at 498, inside the housing, which ends at 510.
    const double y = row == 0 ? 162 : 462;
    p.setPen(QPen(QColor(0x1e, 0x5c, 0x2e), 1.5));
    p.setBrush(QColor(0x2e, 0x8b, 0x46));
    p.drawRoundedRect(QRectF(486, y, 238, 36), 5, 5);
    for (int i = 0; i < 8; ++i) {
      // The pitch is 29.5 px, so screw centres run from 501 to 501 + 7 × 29.5 = 707.5, inside the
      // strip's span of 486 to 724.
      const QPointF centre(501 + i * 29.5, y + 18);
      p.setPen(QPen(QColor(0x55, 0x5f, 0x6e), 1.2));
      p.setBrush(QColor(0xd9, 0xdd, 0xe3));
      p.drawEllipse(centre, 9, 9);
      p.drawLine(centre + QPointF(-6, 0), centre + QPointF(6, 0));
    }
  }

  // Front label with the model and the status LEDs.
  const QRectF plate(500, 222, 210, 220);
  p.setPen(QPen(QColor(0x20, 0x2a, 0x3c), 1.5));
  p.setBrush(QColor(0x1b, 0x2a, 0x46));
  p.drawRoundedRect(plate, 8, 8);
  QFont model(QStringLiteral("DejaVu Sans"));
  model.setPixelSize(30);
  model.setBold(true);
  p.setFont(model);
  p.setPen(Qt::white);
  p.drawText(QRectF(plate.left(), plate.top() + 16, plate.width(), 40), Qt::AlignCenter,
             QStringLiteral("QV52-L"));
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPixelSize(13);
  p.setFont(small);
  p.setPen(QColor(0xb8, 0xc8, 0xe4));
  p.drawText(QRectF(plate.left(), plate.top() + 56, plate.width(), 20), Qt::AlignCenter,
             QStringLiteral("16 × RTD / TC  →  RS-485"));
  for (int i = 0; i < 16; ++i) {
    const int column = i % 8;
    const int row = i / 8;
    const QPointF led(524 + column * 23, 318 + row * 26);
    // An LED is dark only where i × 7 mod 5 is 0, that is at i = 0, 5, 10 and 15, so 12 of the 16
    // are lit.
    const bool on = (i * 7 % 5) != 0;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? QColor(0x4c, 0xe0, 0x7a) : QColor(0x2d, 0x4a, 0x3a));
    p.drawEllipse(led, 6, 6);
  }
  p.setFont(small);
  p.setPen(QColor(0x8a, 0x9c, 0xbc));
  p.drawText(QRectF(plate.left(), plate.top() + 178, plate.width(), 20), Qt::AlignCenter,
             QStringLiteral("CH1  ·  ·  ·  CH16"));

  // Thermometer beside the module.
  QPainterPath tube;
  tube.addRoundedRect(QRectF(386, 170, 26, 230), 13, 13);
  tube.addEllipse(QPointF(399, 408), 24, 24);
  p.setPen(QPen(QColor(255, 255, 255, 210), 3));
  p.setBrush(QColor(255, 255, 255, 40));
  // simplified() merges the tube and the bulb into one outline, so their overlap is not stroked.
  p.drawPath(tube.simplified());
  p.setPen(Qt::NoPen);
  p.setBrush(kHot);
  p.drawRoundedRect(QRectF(392, 250, 14, 160), 7, 7);
  p.drawEllipse(QPointF(399, 408), 17, 17);
  p.setPen(QPen(QColor(255, 255, 255, 160), 2));
  // The ticks alternate in length: at even i they end at x 430 (12 px), at odd i at x 424 (6 px).
  for (int i = 0; i < 8; ++i) p.drawLine(418, 190 + i * 26, 430 - (i % 2) * 6, 190 + i * 26);
}

void drawTitles(QPainter& p) {
  QFont name(QStringLiteral("DejaVu Sans"));
  name.setPixelSize(76);
  name.setBold(true);
  p.setFont(name);
  p.setPen(Qt::white);
  p.drawText(QPointF(48, 150), QStringLiteral("QV52-L"));

  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawRect(QRectF(52, 172, 110, 6));

  p.setFont(songFont(24));
  p.setPen(QColor(0xe6, 0xee, 0xfa));
  p.drawText(QPointF(50, 232), QStringLiteral("温度变送模块调试软件"));

  QFont line(QStringLiteral("DejaVu Sans"));
  line.setPixelSize(17);
  p.setFont(line);
  p.setPen(QColor(0xa9, 0xbd, 0xdf));
  p.drawText(QPointF(52, 272), QStringLiteral("16-channel temperature transmitter"));
  p.drawText(QPointF(52, 298), QStringLiteral("Modbus RTU configuration and test"));
}

}  // namespace

QPixmap splashPicture() {
  // The pixmap's first content is undefined; drawBackground's full-area fill covers all of it.
  QPixmap pixmap(kSplashPictureWidth, kSplashPictureHeight);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  drawBackground(p, QRectF(pixmap.rect()));
  drawTemperatureTrace(p);
  drawModule(p);
  drawTitles(p);
  return pixmap;
}

}  // namespace qv52l::ui
