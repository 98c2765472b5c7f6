// A day's log read back into the trend plot: a log of 16 channels at one line a
// second for 24 hours (86 400 lines) written to a temporary file, then the time
// from opening it to the first drawn picture (read, parse, show, paint), and the
// cost of a redraw (reduction per pixel, new points, repaint) with the whole day
// in view, zoomed to one hour and to one minute.
//   bench_module_log [--hours H] [--redraws N]

#include "bench_support.h"

#include "ui/module/trend_log_file.h"
#include "ui/module/trend_plot.h"

#include <QApplication>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace qv52l;

namespace {

// A wandering temperature per channel with a tenth of jitter, so that neighbours differ
// (the worst case for the reduction).
QByteArray dayLog(long seconds, double startMs) {
  QByteArray text = "time";
  for (int ch = 1; ch <= 16; ++ch) text += ",CH" + QByteArray::number(ch);
  text += ",response ms\n";
  text.reserve(static_cast<qsizetype>(seconds) * 120);
  for (long s = 0; s < seconds; ++s) {
    text += QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(startMs) + s * 1000, Qt::UTC)
                .toString(Qt::ISODateWithMs)
                .toLatin1();
    for (int ch = 0; ch < 16; ++ch) {
      const double wander = 2.0 * std::sin(static_cast<double>(s) / (300.0 + ch * 37.0));
      const double jitter = 0.1 * static_cast<double>((s * 7 + ch * 3) % 5 - 2);
      text += ',' + QByteArray::number(20.0 + ch * 1.5 + wander + jitter, 'f', 1);
    }
    text += ",8.3\n";
  }
  return text;
}

// Redraws of the range in view: each moves the picture by one pixel, as a drag does, so
// that every one reduces the samples afresh and lays out new points (a picture that did
// not change would measure only the paint). Returns the times of the whole redraw, and
// of its two halves: the new points into the series, and the paint.
struct Redraws {
  std::vector<double> total, update, paint;
};

Redraws redraws(ui::TrendPlot& plot, int count) {
  Redraws ms;
  const auto from = static_cast<double>(plot.timeAxis()->min().toMSecsSinceEpoch());
  const auto to = static_cast<double>(plot.timeAxis()->max().toMSecsSinceEpoch());
  const double pixel = (to - from) / plot.chart()->plotArea().width();
  QElapsedTimer clock;
  for (int i = 0; i < count; ++i) {
    const double shift = (i % 2 == 0 ? 1 : -1) * pixel;
    clock.start();
    plot.setTimeRange(from + shift, to + shift);
    const double updated = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    plot.viewport()->repaint();
    const double total = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    ms.total.push_back(total);
    ms.update.push_back(updated);
    ms.paint.push_back(total - updated);
  }
  return ms;
}

void printRedraws(const char* what, const Redraws& ms) {
  bench::print(what, bench::summarize(ms.total), "ms");
  bench::print("  of which new points", bench::summarize(ms.update), "ms");
  bench::print("  of which paint", bench::summarize(ms.paint), "ms");
}

}  // namespace

int main(int argc, char* argv[]) {
  QV52L_BENCH_APP(argc, argv);
  const int hours = bench::argument(argc, argv, "--hours", 24);
  const int count = bench::argument(argc, argv, "--redraws", 30);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("day.csv"));
  const double startMs = 1772352000000.0;
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(dayLog(static_cast<long>(hours) * 3600, startMs));
  }
  std::printf("log of %d h: %lld bytes\n", hours, static_cast<long long>(QFile(path).size()));

  ui::TrendPlot plot;
  plot.resize(1100, 420);
  plot.show();
  if (!QTest::qWaitForWindowExposed(&plot)) return 1;

  QElapsedTimer clock;
  clock.start();
  const auto shown = ui::showLogFile(plot, path);
  const double parsedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  plot.viewport()->repaint();
  const double firstMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  if (const auto* why = std::get_if<QString>(&shown)) {
    std::printf("refused: %s\n", qPrintable(*why));
    return 1;
  }
  std::printf("lines %zu, plot %d px wide\n", std::get<ui::ShownLog>(shown).rows,
              static_cast<int>(plot.chart()->plotArea().width()));
  std::printf("open to shown (read, parse, show)             %8.1f ms\n", parsedMs);
  std::printf("open to the first drawn picture               %8.1f ms\n", firstMs);

  printRedraws("redraw, the whole log in view", redraws(plot, count));
  const double middle = startMs + hours * 1800.0 * 1000.0;
  plot.setTimeRange(middle - 1'800'000, middle + 1'800'000);
  printRedraws("redraw, one hour in view", redraws(plot, count));
  plot.setTimeRange(middle - 30'000, middle + 30'000);
  printRedraws("redraw, one minute in view", redraws(plot, count));
  std::printf("resident                                      %8ld KiB\n", bench::residentKiB());
  return 0;
}
