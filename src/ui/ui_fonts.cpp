#include "ui/ui_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

namespace qv52l::ui {

namespace {

const QStringList& songFamilies() {
  static const QStringList families = [] {
    QStringList list{QStringLiteral("宋体"),
                     QStringLiteral("SimSun"),
                     QStringLiteral("NSimSun"),
                     QStringLiteral("Noto Serif CJK SC"),
                     QStringLiteral("Source Han Serif SC"),
                     QStringLiteral("AR PL UMing CN"),
                     QStringLiteral("Noto Sans CJK SC"),
                     QStringLiteral("Source Han Sans SC"),
                     QStringLiteral("WenQuanYi Zen Hei")};
    const QStringList known = QFontDatabase::families();
    for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
      if (!list.contains(family)) list.append(family);
    }
    // Keep the named faces only where they exist, so the first real one is used.
    QStringList present;
    for (const QString& family : list) {
      if (known.contains(family)) present.append(family);
    }
    if (present.isEmpty()) present.append(list.first());
    return present;
  }();
  return families;
}

}  // namespace

QFont songFont(double points, bool bold) {
  QFont font;
  font.setFamilies(songFamilies());
  font.setPixelSize(static_cast<int>(std::lround(points * 96.0 / 72.0)));
  font.setBold(bold);
  return font;
}

void centreIdeographs(QLineEdit& box) {
  const int em = QFontInfo(box.font()).pixelSize();
  // An ideograph's em box spans kIdeographicAscent of the em above the baseline.
  const auto baseline =
      static_cast<int>(std::lround(box.height() / 2.0 + (kIdeographicAscent - 0.5) * em));
  QStyleOptionFrame option;
  option.initFrom(&box);
  option.rect = box.rect();
  option.lineWidth =
      box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
  const QRect contents = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
  // Top-aligned, the box starts its line one pixel below the top of its text area; a
  // negative top margin moves that area, and with it the baseline, up.
  constexpr int kLineEditTopMargin = 1;
  const int top =
      contents.top() + kLineEditTopMargin + QFontMetrics(box.font()).ascent() - baseline;
  box.setAlignment((box.alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
  box.setTextMargins(0, -top, 0, 0);
}

}  // namespace qv52l::ui
