// Renders the trend of a cabinet for the README: N modules of wandering temperatures
// (one channel switched off in each), ten minutes of them, and the cursor over the
// middle of the plot. With --empty: the plot before its first sample.
//   qv52l-trend-shot OUTPUT.png [--modules N] [--empty]

#include "ui/module/trend_plot.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace qv52l;

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: qv52l-trend-shot OUTPUT.png [--modules N] [--empty]\n");
    return 2;
  }
  int modules = 12;
  bool empty = false;
  for (int i = 2; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--modules" && i + 1 < argc) modules = std::atoi(argv[i + 1]);
    if (QByteArray(argv[i]) == "--empty") empty = true;
  }
  QStringList names;
  for (int m = 0; m < std::clamp(modules, 1, 247); ++m) names << QStringLiteral("S%1").arg(m + 1);

  ui::TrendPlot plot;
  plot.resize(1100, 560);
  plot.setModules(names);
  plot.show();
  if (!QTest::qWaitForWindowExposed(&plot)) return 1;
  const auto now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  if (!empty) {
    plot.setPaused(true);
    for (int s = -600; s <= 0; ++s) {
      for (int m = 0; m < names.size(); ++m) {
        ui::TrendPlot::Sample values{};
        for (int ch = 0; ch < 16; ++ch) {
          if (ch == (m + 3) % 16) continue;  // switched off: no value
          const double base = 18.0 + m * 0.9 + ch * 0.35;
          values[static_cast<std::size_t>(ch)] =
              std::round((base + 0.8 * std::sin((s + ch * 40 + m * 7) / (45.0 + ch * 6))) * 10) /
              10;
        }
        plot.addModuleSample(m, now + s * 1000.0, values);
      }
    }
    plot.setPaused(false);
    plot.refresh();
    const QRectF area = plot.chart()->plotArea();
    const QPointF middle = plot.chart()->mapToValue(area.center());
    plot.showCursorAt(middle.x(), middle.y());
  }
  QTest::qWait(100);
  const QImage image = plot.grab().toImage();
  if (!image.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "wrote %s (%dx%d)\n", argv[1], image.width(), image.height());
  return 0;
}
