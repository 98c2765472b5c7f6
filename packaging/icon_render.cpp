// Writes the window's icon for the desktop's icon theme, so the menu entry shows exactly
// what the window draws:
//   qv52l-icon-render <dir> <size>...   ->  <dir>/scalable/qv52l-tool.svg
//                                           <dir>/<size>x<size>/qv52l-tool.png
#include "ui/app_icon.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[]) {
  // Runs during the build, where there may be no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: qv52l-icon-render <dir> <size>...\n");
    return 2;
  }
  const QString scalable = args[1] + QStringLiteral("/scalable");
  QFile svg(scalable + QStringLiteral("/qv52l-tool.svg"));
  if (!QDir().mkpath(scalable) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      svg.write(qv52l::ui::applicationIconSvg()) < 0 || !svg.flush()) {
    std::fprintf(stderr, "qv52l-icon-render: cannot write the scalable icon\n");
    return 1;
  }
  const QIcon icon = qv52l::ui::applicationIcon();
  for (qsizetype i = 2; i < args.size(); ++i) {
    bool ok = false;
    const int size = args[i].toInt(&ok);
    const QString dir = QStringLiteral("%1/%2x%2").arg(args[1]).arg(size);
    const QPixmap pixmap = ok && size > 0 ? icon.pixmap(size, size) : QPixmap();
    // The icon scales down only; a size it has no drawing for would come out smaller.
    if (pixmap.width() != size || pixmap.height() != size || !QDir().mkpath(dir) ||
        !pixmap.save(dir + QStringLiteral("/qv52l-tool.png"))) {
      std::fprintf(stderr, "qv52l-icon-render: cannot write the %s icon\n", qPrintable(args[i]));
      return 1;
    }
  }
  return 0;
}
