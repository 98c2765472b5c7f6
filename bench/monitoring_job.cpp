// The monitoring job alone (what watch --stations and the module window run) over a
// cabinet of 30 modules with a log, against the wire time at 9600 bit/s:
//  1. idle: cycles per second against the wire limit (every module's request, reply and
//     the silence before each request; goal >= 97 %);
//  2. interrupted: a read of the first module's whole configuration run as a job while
//     monitoring goes on. The cycles lost are counted against the cycles the read took
//     at the idle rate (goal: no more lost than it took).
//   bench_monitoring_job [--seconds S] [--modules N]

#include "bench_support.h"

#include "session/jobs/job_runner.h"
#include "session/jobs/monitoring.h"
#include "session/jobs/temperature_log.h"
#include "session/module/module_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace qv52l;

int main(int argc, char* argv[]) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int seconds = bench::argument(argc, argv, "--seconds", 20);
  const int modules = bench::argument(argc, argv, "--modules", 30);

  emu::EmulatorOptions emulated;
  emulated.wireTime = true;
  QList<int> stations;
  for (int s = 1; s <= modules; ++s) {
    emulated.stations.push_back(s);
    stations.append(s);
  }
  auto emulator = bench::startPinnedEmulator(emulated);
  if (!emulator) return 1;

  session::SessionOptions options;
  options.port = QStringLiteral("COM1");
  session::Line line;
  if (const session::Error error = line.open(
          {options.port, options.line, options.timeoutMs, options.retries, options.maxReadCount})) {
    std::fprintf(stderr, "%s\n", qPrintable(error.message));
    return 1;
  }
  QTemporaryDir folder;
  session::TemperatureLog log(folder.filePath(QStringLiteral("cabinet.csv")),
                              session::logColumns(stations));
  if (log.start("{}", session::LogMode::New)) return 1;

  session::JobRunner runner;
  session::Monitoring monitoring(line, stations, options);
  int missed = 0;
  bool logFailed = false;
  // When each cycle ended: the rate is taken between cycle ends, not over a wait that
  // would count a part of a cycle as none.
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> ends;
  QObject::connect(&monitoring, &session::Monitoring::cycleRead,
                   [&](const QDateTime& time, const QList<session::ModuleCycle>& cycle) {
                     ends.push_back(clock.elapsed());
                     for (const session::ModuleCycle& module : cycle) missed += !module.answered;
                     logFailed = logFailed || log.append(session::logValues(time, cycle));
                   });
  monitoring.start(runner, 0);
  if (!bench::waitFor([&] { return monitoring.cycles() >= 2; }, 30000)) {
    std::fprintf(stderr, "monitoring did not start\n");
    return 1;
  }

  // 1. Idle.
  const std::size_t idleFrom = ends.size() - 1;
  bench::wait(seconds * 1000);
  const std::size_t idleTo = ends.size() - 1;
  const double idleRate = static_cast<double>(idleTo - idleFrom) * 1000.0 /
                          static_cast<double>(ends[idleTo] - ends[idleFrom]);
  const double limit = 1000.0 / (modules * bench::moduleCycleWireMs());
  std::printf("monitoring job, %d modules, wire time on, 9600 8N1, a log of every cycle\n",
              modules);
  std::printf("idle: %.3f cycles/s; wire limit %.3f cycles/s: %.1f %% (goal >= 97 %%)\n", idleRate,
              limit, 100.0 * idleRate / limit);

  // 2. A read of a whole module while monitoring: the cycles before, during and after it.
  const int cyclesBefore = monitoring.cycles();
  session::ModuleSession module;
  options.station = 1;
  if (module.open(line, options)) return 1;
  bool readDone = false;
  double readMs = 0;
  QElapsedTimer readClock;
  clock.restart();
  runner.run({session::JobKind::Read,
              [&](const session::JobRunner::Finished& finished) {
                readClock.start();
                module.read(session::backupSettings(), [&, finished](const session::ReadResult&) {
                  readMs = static_cast<double>(readClock.elapsed());
                  readDone = true;
                  finished();
                });
              },
              {}});
  if (!bench::waitFor([&] { return readDone; }, 60000)) {
    std::fprintf(stderr, "the read did not end\n");
    return 1;
  }
  // The job waits for the cycle on the line: up to one cycle more than the read itself.
  std::printf("the read itself took %.0f ms\n", readMs);
  bench::printLost(
      "read all as a job", static_cast<double>(clock.elapsed()), clock,
      [&] { return monitoring.cycles() - cyclesBefore; }, idleRate);
  std::printf("modules missed in all: %d; the log %s\n", missed, logFailed ? "FAILED" : "goes on");
  std::printf("resident %ld KiB\n", bench::residentKiB());
  runner.stopMonitoring();
  bench::waitFor([&] { return !monitoring.running(); }, 30000);
  return missed == 0 && !logFailed ? 0 : 1;
}
