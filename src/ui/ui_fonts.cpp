#include "ui/ui_fonts.h"

#include <QFontDatabase>
#include <QStringList>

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

}  // namespace qv52l::ui
