// The module session against the emulator holding every reply for its wire time:
// a backup's reads (requests, wall time against the wire time plus 10 ms turnaround per
// request), live-temperature cycles against the wire limit, and the memory of the
// response-time counters after many samples.
//
//   bench_session [--rate BPS] [--backups N] [--cycles N] [--samples N]

#include "bench_support.h"
#include "session/line/session_counters.h"
#include "session/module/module_session.h"
#include "session/module/settings_table.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <optional>
#include <vector>

using namespace qv52l::session;

namespace {

// Added once per request to the wire time to give the budget a backup is judged against.
constexpr double kTurnaroundMs = 10.0;

// Five module-wide settings with no channel, then five per-channel settings for each of the 16
// channels: 5 + 5 × 16 = 85 references per backup.
QList<SettingRef> backupRefs() {
  QList<SettingRef> refs;
  for (const auto* name : {"station", "baud", "parity", "stop-bits", "id"}) {
    refs.append({findSetting(name), kNoChannel});
  }
  for (const auto* name : {"enable", "sensor", "offset", "k", "b"}) {
    for (int n = 0; n < 16; ++n) refs.append({findSetting(name), n});
  }
  return refs;
}

// Turns a callback-style session call into a blocking one by spinning a local event loop until the
// callback has stored a result.
ReadResult wait(const std::function<void(std::function<void(ReadResult)>)>& start) {
  std::optional<ReadResult> result;
  QEventLoop loop;
  start([&](ReadResult r) {
    result = std::move(r);
    loop.quit();
  });
  // The callback may already have run inside `start`; its `quit()` then came before any loop was
  // running, so `exec()` would never return and is skipped.
  if (!result) loop.exec();
  return *result;
}

}  // namespace

int main(int argc, char** argv) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int rate = qv52l::bench::argument(argc, argv, "--rate", 9600);
  const int backups = qv52l::bench::argument(argc, argv, "--backups", 10);
  const int cycles = qv52l::bench::argument(argc, argv, "--cycles", 100);
  const int samples = qv52l::bench::argument(argc, argv, "--samples", 10'000'000);

  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.wireTime = true;
  auto emulator = qv52l::bench::startPinnedEmulator(emulatorOptions);
  if (!emulator) return 1;

  ModuleSession session;
  SessionOptions options;
  options.port = QStringLiteral("COM1");
  options.line.baud = rate;
  if (const Error error = session.open(options)) {
    std::fprintf(stderr, "open: %s\n", qPrintable(error.message));
    return 1;
  }
  // Wire time of the backup's requests and replies: the module block (6 registers) and
  // five channel blocks (16 registers each), each read with an 8-byte request.
  const double wireMs =
      wireTimeMs(8 + 5 + 12, options.line) + 5 * wireTimeMs(8 + 5 + 32, options.line);

  std::vector<double> backupMs;
  std::uint64_t requestsBefore = 0;
  int requestsPerBackup = 0;
  // Each backup is timed on its own so the summary shows the spread across runs, not just a total.
  for (int i = 0; i < backups; ++i) {
    QElapsedTimer clock;
    clock.start();
    const ReadResult r = wait([&](auto done) { session.read(backupRefs(), done); });
    backupMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    if (r.error) {
      std::fprintf(stderr, "backup: %s\n", qPrintable(r.error.message));
      return 1;
    }
    // The session counter is cumulative, so the requests of one backup are the difference from the
    // previous reading; the last backup's count is the one printed.
    requestsPerBackup = static_cast<int>(session.counters().requests() - requestsBefore);
    requestsBefore = session.counters().requests();
  }
  const auto backup = qv52l::bench::summarize(backupMs);
  // Example: with 6 requests per backup the budget is the wire time plus 6 × 10 = 60 ms.
  const double budgetMs = wireMs + kTurnaroundMs * requestsPerBackup;
  std::printf("backup at %d bit/s: %d requests, wire %.1f ms, wire + turnaround %.1f ms\n", rate,
              requestsPerBackup, wireMs, budgetMs);
  qv52l::bench::print("backup wall time", backup, "ms");
  std::printf("backup median / (wire + turnaround): %.2f\n", backup.median / budgetMs);

  QElapsedTimer clock;
  clock.start();
  // Cycles run back to back, each waiting for its reply, so the rate includes every turnaround.
  for (int i = 0; i < cycles; ++i) {
    if (wait([&](auto done) { session.readTemperatures(done); }).error) return 1;
  }
  const double perSecond = cycles / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
  // One temperature cycle is an 8-byte request and a 5 + 32 byte reply, the same size as one
  // channel block of the backup.
  const double wireLimit = 1000.0 / wireTimeMs(8 + 5 + 32, options.line);
  std::printf("temperature cycles: %.2f/s, wire limit %.2f/s (%.1f %%)\n", perSecond, wireLimit,
              100.0 * perSecond / wireLimit);
  const auto& c = session.counters();
  std::printf("response ms min %.2f median %.2f max %.2f, timeouts %llu, crc errors %llu\n",
              *c.minMs(), *c.medianMs(), *c.maxMs(), static_cast<unsigned long long>(c.timeouts()),
              static_cast<unsigned long long>(c.crcErrors()));

  // A separate counter object is fed synthetic samples so that only its own growth shows in
  // resident memory.
  const long before = qv52l::bench::residentKiB();
  SessionCounters counters;
  // Values step by 0.5 ms from 0 up to 99 999.5 ms and repeat every 200 000 samples; for example,
  // i = 200 001 gives 0.5 ms again.
  for (int i = 0; i < samples; ++i) counters.replyReceived((i % 200000) * 0.5);
  std::printf("counters: %d samples over 0..100 s, resident +%ld KiB, median %.1f ms\n", samples,
              qv52l::bench::residentKiB() - before, *counters.medianMs());
  return 0;
}
