/*
 * Paints a group frame by hand: an etched rectangle whose top edge lies half a caption height
 * down, and the title drawn over that edge on a strip of window colour. setHighlightCaption
 * switches the title between the palette's highlight and window-text colours and repaints.
 */
#include "ui/classic/caption_frame.h"

#include "ui/ui_fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace qv52l::ui {

namespace {
constexpr int kCaptionLeft = 6;
constexpr int kCaptionPadding = 2;
}  // namespace

CaptionFrame::CaptionFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

void CaptionFrame::setHighlightCaption(bool on) {
  highlight_ = on;
  update();
}

QColor CaptionFrame::captionColor() const {
  return palette().color(highlight_ ? QPalette::Highlight : QPalette::WindowText);
}

int CaptionFrame::captionHeight() const { return QFontInfo(font()).pixelSize(); }

void CaptionFrame::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const int em = captionHeight();
  // A 12-pixel font puts the top edge at y = 6, through the middle of the caption.
  const int edge = em / 2;
  const int w = width();
  const int h = height();

  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(0, edge, w - 2, h - edge - 2);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(1, edge + 1, w - 3, edge + 1);
  painter.drawLine(1, edge + 1, 1, h - 3);
  painter.drawLine(0, h - 1, w - 1, h - 1);
  painter.drawLine(w - 1, edge, w - 1, h - 1);

  const QString caption = title();
  // An empty title leaves the bare rectangle, with no strip cut out of its top edge.
  if (caption.isEmpty()) return;
  const QFontMetrics metrics(font());
  const int textWidth = metrics.horizontalAdvance(caption);
  // The strip hides the frame line behind the title text.
  painter.fillRect(QRect(kCaptionLeft, 0, textWidth + 2 * kCaptionPadding, em + 1),
                   palette().window());
  painter.setPen(captionColor());
  painter.setFont(font());
  const int baseline = static_cast<int>(std::lround(em * kIdeographicAscent));
  painter.drawText(QPoint(kCaptionLeft + kCaptionPadding, baseline), caption);
}

}  // namespace qv52l::ui
