/*
 * Draws the application icon from one list of rounded rectangles in a 64-unit square. The painter
 * uses the list for QIcon pixmaps and an SVG writer uses it too, so both renderings come from the
 * same data. pieces() builds the list once, drawIcon scales it to a pixmap size, and
 * applicationIconSvg emits one rect per piece, with gradient definitions for pieces whose top and
 * bottom colours differ.
 */
#include "ui/app_icon.h"

#include <QPainter>
#include <QPixmap>

#include <vector>

namespace qv52l::ui {

namespace {

constexpr int kSide = 64;  // the picture's own units

// One piece of the picture: a rectangle with rounded corners (a circle is a square whose
// corner radius is half its side), filled with one colour or with a vertical gradient
// across the whole icon, and outlined or not.
struct Piece {
  double x, y, width, height, radius;
  QRgb top;
  QRgb bottom;  // equal to `top` for a flat fill
  // A stroke width of 0 means no outline; both the painter and the SVG writer test the width, not
  // the colour.
  QRgb stroke = 0;
  double strokeWidth = 0;
};

Piece flat(double x, double y, double width, double height, double radius, QRgb colour) {
  return {x, y, width, height, radius, colour, colour};
}

Piece circle(double cx, double cy, double r, QRgb colour) {
  // circle(20.5, 46, 8) becomes a 16 by 16 square at 12.5, 38 with radius 8.
  return flat(cx - r, cy - r, 2 * r, 2 * r, r, colour);
}

// In drawing order.
const std::vector<Piece>& pieces() {
  // Built once on first use and shared by both renderers.
  static const std::vector<Piece> all = [] {
    std::vector<Piece> list;
    // Module body.
    list.push_back({4, 8, 56, 48, 7, 0xff2f6fd0, 0xff123c8a, 0xff0b2557, 2});
    // Terminal row along the top edge.
    for (int i = 0; i < 6; ++i) list.push_back(flat(9 + i * 8, 4, 5, 7, 0, 0xfff2c14e));
    // Thermometer: tube and bulb, then the red column.
    list.push_back(flat(16, 18, 9, 28, 4.5, 0xffffffff));
    // The bulb follows the tube, so it is painted over the tube's lower end.
    list.push_back(circle(20.5, 46, 8, 0xffffffff));
    // The red column and the red bulb follow the white shapes, so they lie on top.
    list.push_back(flat(18.5, 28, 4, 16, 0, 0xffe03a2f));
    list.push_back(circle(20.5, 46, 5.5, 0xffe03a2f));
    // Signal bars: the module's readings going out on the line.
    for (int i = 0; i < 3; ++i) {
      // Heights 10, 18 and 26, all with their bottom at y 48.
      const double h = 10 + i * 8;
      list.push_back(flat(33 + i * 8, 48 - h, 5, h, 1.5, 0xffd8e8ff));
    }
    return list;
  }();
  return all;
}

QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  // Transparent, so anything outside the rounded shapes stays see-through.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Size 16 gives a scale of 0.25, mapping 64 units onto 16 pixels.
  const double scale = size / static_cast<double>(kSide);
  p.scale(scale, scale);
  for (const Piece& piece : pieces()) {
    QLinearGradient fill(0, 0, 0, kSide);
    fill.setColorAt(0, QColor::fromRgb(piece.top));
    fill.setColorAt(1, QColor::fromRgb(piece.bottom));
    // Flat pieces get a plain brush; only pieces whose colours differ use the gradient.
    p.setBrush(piece.top == piece.bottom ? QBrush(QColor::fromRgb(piece.top)) : QBrush(fill));
    p.setPen(piece.strokeWidth > 0 ? QPen(QColor::fromRgb(piece.stroke), piece.strokeWidth)
                                   : QPen(Qt::NoPen));
    p.drawRoundedRect(QRectF(piece.x, piece.y, piece.width, piece.height), piece.radius,
                      piece.radius);
  }
  return pixmap;
}

// Up to six significant digits: 4.5 prints "4.5" and 16 prints "16".
QString number(double value) { return QString::number(value, 'g', 6); }

// HexRgb drops the alpha: 0xff2f6fd0 prints "#2f6fd0".
QString colour(QRgb rgb) { return QColor::fromRgb(rgb).name(QColor::HexRgb); }

}  // namespace

QIcon applicationIcon() {
  QIcon icon;
  // One pixmap per common size, so each size is drawn at its own resolution rather than scaled
  // from another.
  for (const int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(drawIcon(size));
  return icon;
}

QByteArray applicationIconSvg() {
  QString defs;
  QString body;
  // Counts gradients so that each gets a distinct id: fill0, fill1 and so on.
  int gradients = 0;
  for (const Piece& piece : pieces()) {
    QString fill = colour(piece.top);
    if (piece.top != piece.bottom) {
      const QString id = QStringLiteral("fill%1").arg(gradients++);
      // userSpaceOnUse from y 0 to kSide runs the gradient over the whole icon, as the painter's
      // QLinearGradient does.
      defs += QStringLiteral(
                  "    <linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" "
                  "y1=\"0\" x2=\"0\" y2=\"%2\">\n"
                  "      <stop offset=\"0\" stop-color=\"%3\"/>\n"
                  "      <stop offset=\"1\" stop-color=\"%4\"/>\n"
                  "    </linearGradient>\n")
                  .arg(id)
                  .arg(kSide)
                  .arg(colour(piece.top), colour(piece.bottom));
      fill = QStringLiteral("url(#%1)").arg(id);
    }
    body += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"")
                .arg(number(piece.x), number(piece.y), number(piece.width), number(piece.height));
    // A radius of 0 leaves out rx and ry, giving square corners.
    if (piece.radius > 0) {
      body += QStringLiteral(" rx=\"%1\" ry=\"%1\"").arg(number(piece.radius));
    }
    body += QStringLiteral(" fill=\"%1\"").arg(fill);
    if (piece.strokeWidth > 0) {
      body += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\"")
                  .arg(colour(piece.stroke), number(piece.strokeWidth));
    }
    body += QStringLiteral("/>\n");
  }
  QString svg = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!-- The application icon, written by qv52l-icon-render from "
                    "src/ui/app_icon.cpp. -->\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                    "viewBox=\"0 0 %1 %1\">\n")
                    .arg(kSide);
  // The defs block is written only when some piece has a gradient.
  if (!defs.isEmpty()) svg += QStringLiteral("  <defs>\n") + defs + QStringLiteral("  </defs>\n");
  svg += body + QStringLiteral("</svg>\n");
  return svg.toUtf8();
}

}  // namespace qv52l::ui
