#pragma once

// Shared pieces of the benchmarks: private settings, options, the emulator pinned as
// COM1, resident memory, and small statistics.

#include "emulator.h"
#include "serial/user_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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

// The emulator started on a fresh pty and pinned as the only port (COM1); null, with the
// reason on stderr, when it cannot start.
inline std::unique_ptr<emu::Emulator> startPinnedEmulator(emu::EmulatorOptions options = {}) {
  auto emulator = std::make_unique<emu::Emulator>(std::move(options));
  std::string error;
  if (!emulator->start(&error)) {
    std::fprintf(stderr, "emulator: %s\n", error.c_str());
    return nullptr;
  }
  pinOnlyPort(QString::fromStdString(emulator->portPath()));
  return emulator;
}

// The positive whole number after `name` on the command line, or `fallback`.
inline int argument(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  }
  return fallback;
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

// A monitoring cycle of one module on the wire at 9600 bit/s 8N1: the request (station,
// function, address, count, CRC), the reply (station, function, byte count, 16
// temperatures, CRC) and 3.5 characters of silence before the request.
inline double moduleCycleWireMs() {
  constexpr double kRate = 9600;
  constexpr double kBitsPerCharacter = 10;
  constexpr double kCharacters = 8 + (5 + 2 * 16) + 3.5;
  return kCharacters * kBitsPerCharacter * 1000.0 / kRate;
}

// Runs the event loop until `done` holds or `ms` have passed; false on the timeout. The
// loop waits for events rather than sleeping between looks, so that a reply is taken
// when it arrives and not up to a sleep later.
template <typename Done>
bool waitFor(Done done, int ms) {
  if (done()) return true;
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > ms) loop.quit();
  });
  look.start();
  loop.exec();
  return done();
}

// The event loop for `ms`, the same way.
inline void wait(int ms) {
  QElapsedTimer clock;
  clock.start();
  waitFor([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// The cycles a job that interrupted monitoring cost. `clock` started with the job, which
// took `jobMs`; the loop then runs as long again (5 s at least) so that monitoring has
// resumed and run a while, and `cycles()` counts the cycles since the job started. The
// goal: no more cycles lost than the job took at the idle rate.
template <typename Cycles>
void printLost(const char* what, double jobMs, const QElapsedTimer& clock, Cycles cycles,
               double idleRate) {
  wait(static_cast<int>(std::max(jobMs, 5000.0)));
  const auto spanMs = static_cast<double>(clock.elapsed());
  const double expected = spanMs * idleRate / 1000.0;
  const auto seen = static_cast<double>(cycles());
  const double jobCycles = jobMs * idleRate / 1000.0;
  std::printf(
      "%s: the job took %.0f ms (%.1f cycles at the idle rate); over %.0f ms %.0f cycles ran "
      "of %.1f idle: %.1f lost (goal <= %.1f)\n",
      what, jobMs, jobCycles, spanMs, seen, expected, std::max(0.0, expected - seen),
      std::ceil(jobCycles));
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

// Settings in a fresh folder, so that a benchmark never sees or changes the user's.
#define QV52L_BENCH_SETTINGS() \
  QTemporaryDir configHome;    \
  qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8())

// The same, plus a widget application, offscreen unless a platform is asked for.
#define QV52L_BENCH_APP(argc, argv)                                                            \
  QV52L_BENCH_SETTINGS();                                                                      \
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
  QApplication app(argc, argv);                                                                \
  QApplication::setQuitOnLastWindowClosed(false)
