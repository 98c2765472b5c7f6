#pragma once

// Shared pieces of the benchmarks: private settings, the emulator pinned as COM1,
// resident memory, and small statistics.

#include "serial/user_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qv52l::bench {

// Pins `path` as COM1 and turns automatic numbering off: the benchmark never opens a
// serial device of the machine.
inline void pinOnlyPort(const QString& path) {
  const auto settings = userSettings();
  settings->remove(QStringLiteral("Ports"));
  settings->setValue(QStringLiteral("Ports/AutoNumber"), false);
  if (!path.isEmpty()) settings->setValue(QStringLiteral("Ports/COM1"), path);
  settings->sync();
}

// Resident set size in KiB (Linux), 0 where unknown.
inline long residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return 0;
}

struct Summary {
  double min = 0, median = 0, max = 0, mean = 0;
};

inline Summary summarize(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  s.median = values[values.size() / 2];
  double total = 0;
  for (const double v : values) total += v;
  s.mean = total / static_cast<double>(values.size());
  return s;
}

inline void print(const char* what, const Summary& s, const char* unit) {
  std::printf("%-44s min %8.3f  median %8.3f  mean %8.3f  max %8.3f %s\n", what, s.min, s.median,
              s.mean, s.max, unit);
}

}  // namespace qv52l::bench

// Settings in a fresh folder, offscreen unless a platform is asked for.
#define QV52L_BENCH_APP(argc, argv)                                                            \
  QTemporaryDir configHome;                                                                    \
  qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());                                      \
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
  QApplication app(argc, argv);                                                                \
  QApplication::setQuitOnLastWindowClosed(false)
