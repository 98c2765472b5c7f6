// The module window's trend plot under a long watch: the cost of one update
// with 16 curves of 3600 points each (the reduction and axes fitted, then the
// repaint on its own), and resident memory over 24 hours of samples at one a
// second fed through the plot and the channel table, against the memory after
// the first hour.
//   bench_module_plot [--updates N] [--hours H]

#include "bench_support.h"

#include "ui/module/channel_table_model.h"
#include "ui/module/trend_plot.h"

#include <QApplication>
#include <QChart>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace qv52l;

namespace {

constexpr int kChannels = ui::TrendPlot::kChannels;

// A slow wander per channel in the module's tenths of a degree, as a drifting
// module shows; with `noisy` every sample also jitters by up to 0.3 degrees, so
// that no two neighbours are equal (the worst case for the plot).
std::array<std::optional<double>, kChannels> sample(long second, bool noisy) {
  std::array<std::optional<double>, kChannels> values{};
  for (int ch = 0; ch < kChannels; ++ch) {
    double value =
        20.0 + ch * 1.5 + 2.0 * std::sin(static_cast<double>(second) / (300.0 + ch * 37.0));
    if (noisy) {
      const auto hash = (static_cast<std::uint64_t>(second) * 2654435761U +
                         static_cast<std::uint64_t>(ch) * 40503U) >>
                        11;
      value += 0.1 * static_cast<double>(static_cast<int>(hash % 7) - 3);
    }
    values[static_cast<std::size_t>(ch)] = std::round(value * 10.0) / 10.0;
  }
  return values;
}

std::array<std::optional<std::uint16_t>, kChannels> raw(
    const std::array<std::optional<double>, kChannels>& values) {
  std::array<std::optional<std::uint16_t>, kChannels> out{};
  for (std::size_t ch = 0; ch < values.size(); ++ch) {
    out[ch] = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(*values[ch] * 10)));
  }
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  QV52L_BENCH_APP(argc, argv);
  const int updates = bench::argument(argc, argv, "--updates", 300);
  const int hours = bench::argument(argc, argv, "--hours", 24);

  ui::TrendPlot plot;
  ui::ChannelTableModel model;
  plot.resize(1100, 420);
  plot.show();
  if (!QTest::qWaitForWindowExposed(&plot)) return 1;
  const auto start = static_cast<double>(QDateTime::currentMSecsSinceEpoch());

  long second = 0;
  for (const bool noisy : {false, true}) {
    // A full window first: 3600 samples on every curve.
    plot.clear();
    plot.setPaused(true);
    for (long s = 0; s < static_cast<long>(ui::TrendPlot::kCapacity); ++s, ++second) {
      plot.addSample(start + static_cast<double>(second) * 1000.0, sample(second, noisy));
    }
    plot.setPaused(false);
    QCoreApplication::processEvents();

    std::vector<double> updateUs;
    std::vector<double> paintUs;
    std::size_t drawnPoints = 0;
    QElapsedTimer clock;
    for (int i = 0; i < updates; ++i, ++second) {
      clock.start();
      plot.addSample(start + static_cast<double>(second) * 1000.0, sample(second, noisy));
      updateUs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
      clock.start();
      plot.viewport()->repaint();
      paintUs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
      for (int ch = 0; ch < kChannels; ++ch) {
        drawnPoints += static_cast<std::size_t>(plot.drawnPoints(ch).size());
      }
    }
    const char* kind = noisy ? "noisy" : "drift";
    std::printf(
        "[%s] samples per curve %zu, points drawn of each curve %.0f "
        "(mean), plot "
        "%d px wide\n",
        kind, plot.buffer(0).size(), static_cast<double>(drawnPoints) / updates / kChannels,
        static_cast<int>(plot.chart()->plotArea().width()));
    bench::print(
        noisy ? "[noisy] plot update (16 series, axes)" : "[drift] plot update (16 series, axes)",
        bench::summarize(updateUs), "us");
    bench::print(noisy ? "[noisy] repaint after an update" : "[drift] repaint after an update",
                 bench::summarize(paintUs), "us");
  }

  // A day at one sample a second, through the table and the plot; the picture
  // is painted once a minute (the rest of the time the window would be idle
  // anyway).
  plot.clear();
  model.resetMinMax();
  const long day = static_cast<long>(hours) * 3600;
  long firstHourKiB = 0;
  QElapsedTimer wall;
  wall.start();
  for (long s = 0; s < day; ++s) {
    const auto values = sample(s, false);
    model.takeTemperatures(raw(values));
    plot.addSample(start + static_cast<double>(s) * 1000.0, values);
    if (s % 60 == 59) {
      plot.viewport()->repaint();
      QCoreApplication::processEvents();
    }
    if (s == 3599) firstHourKiB = bench::residentKiB();
    if (s % 21600 == 21599) {
      std::printf("after %5.1f h of samples                       %8ld KiB resident\n",
                  static_cast<double>(s + 1) / 3600.0, bench::residentKiB());
      std::fflush(stdout);
    }
  }
  const long endKiB = bench::residentKiB();
  std::printf("resident after the first hour                 %8ld KiB\n", firstHourKiB);
  std::printf("resident after %d h                           %8ld KiB (%+ld KiB)\n", hours, endKiB,
              endKiB - firstHourKiB);
  std::printf("simulated %ld samples in %.1f s\n", day, static_cast<double>(wall.elapsed()) / 1e3);
  return 0;
}
