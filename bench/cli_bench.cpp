// The qv52l command line against the emulator holding every reply for its wire time at
// 9600 bit/s, measured side by side in one run:
//  1. `qv52l read temperature --channel all`, whole process, against mbpoll reading the
//     same 16 registers (goal: ratio <= 0.95);
//  2. `qv52l backup`: requests (goal <= 6) and wall time against the summed wire time of
//     those requests and replies plus 10 ms turnaround each (goal <= 1.5x);
//  3. `qv52l watch --interval 0`: cycles per second against the protocol limit, the wire
//     time of request and reply plus 3.5 characters of silence per cycle (goal >= 97 %).
//
// Usage: bench_cli [--runs N] [--cycles N]   (run from the build folder; needs mbpoll)

#include "bench_support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <QElapsedTimer>

namespace {

using namespace qv52l;

constexpr double kBitsPerCharacter = 10.0;  // start, 8 data, stop
constexpr double kRate = 9600.0;
constexpr double kTurnaroundMs = 10.0;

double wireMs(qsizetype bytes) {
  return static_cast<double>(bytes) * kBitsPerCharacter * 1000.0 / kRate;
}

QString cliPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../qv52l"); }

struct Timed {
  double ms = 0;
  int exitCode = -1;
  QByteArray out, err;
};

Timed timedRun(const QString& program, const QStringList& arguments) {
  QProcess process;
  QElapsedTimer clock;
  clock.start();
  process.start(program, arguments);
  process.waitForFinished(60000);
  Timed t;
  t.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  t.exitCode = process.exitCode();
  t.out = process.readAllStandardOutput();
  t.err = process.readAllStandardError();
  return t;
}

// The frames --verbose printed: "HH:mm:ss.zzz > 01 03 ..." and "... < ...".
struct Frames {
  int requests = 0;
  double wireMs = 0;
};

Frames framesOf(const QByteArray& err) {
  Frames f;
  for (const QByteArray& line : err.split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3 || (parts[1] != ">" && parts[1] != "<")) continue;
    if (parts[1] == ">") ++f.requests;
    qsizetype bytes = 0;
    for (qsizetype i = 2; i < parts.size() && parts[i].size() == 2; ++i) ++bytes;
    f.wireMs += wireMs(bytes);
  }
  f.wireMs += kTurnaroundMs * f.requests;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int runs = bench::argument(argc, argv, "--runs", 20);
  const int cycles = bench::argument(argc, argv, "--cycles", 100);
  const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
  if (mbpoll.isEmpty()) {
    std::fprintf(stderr, "mbpoll is not installed (Debian package mbpoll)\n");
    return 1;
  }

  emu::EmulatorOptions options;
  options.wireTime = true;
  auto emulator = bench::startPinnedEmulator(options);
  if (!emulator) return 1;
  const QString port = QString::fromStdString(emulator->portPath());
  const QString cli = cliPath();
  std::printf("emulator on %s, wire time on, 9600 8N1; %d runs each\n\n", qPrintable(port), runs);

  // 1. One block of 16 registers, whole process, alternating so that both see the same
  // machine load.
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    const Timed a = timedRun(
        cli, {QStringLiteral("read"), QStringLiteral("temperature"), QStringLiteral("--channel"),
              QStringLiteral("all"), QStringLiteral("--port"), port});
    const Timed b =
        timedRun(mbpoll, {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-a"),
                          QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("9600"),
                          QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-t"),
                          QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("41"),
                          QStringLiteral("-c"), QStringLiteral("16"), QStringLiteral("-1"), port});
    if (a.exitCode != 0 || b.exitCode != 0) {
      std::fprintf(stderr, "run failed: qv52l %d %s / mbpoll %d %s\n", a.exitCode,
                   a.err.constData(), b.exitCode, b.out.constData());
      return 1;
    }
    ours.push_back(a.ms);
    theirs.push_back(b.ms);
  }
  const auto a = bench::summarize(ours);
  const auto b = bench::summarize(theirs);
  bench::print("qv52l read temperature --channel all", a, "ms");
  bench::print("mbpoll, the same 16 registers", b, "ms");
  std::printf("ratio of medians qv52l / mbpoll: %.2f (goal <= 0.95)\n", a.median / b.median);
  // What the process costs before it touches the line: loading Qt and its libraries.
  std::vector<double> ourStart, theirStart;
  for (int i = 0; i < runs; ++i) {
    ourStart.push_back(timedRun(cli, {QStringLiteral("help")}).ms);
    theirStart.push_back(timedRun(mbpoll, {QStringLiteral("-h")}).ms);
  }
  bench::print("start only: qv52l help", bench::summarize(ourStart), "ms");
  bench::print("start only: mbpoll -h", bench::summarize(theirStart), "ms");
  std::printf("\n");

  // 2. Backup.
  QTemporaryDir out;
  std::vector<double> walls;
  Frames frames;
  for (int i = 0; i < runs; ++i) {
    const Timed t = timedRun(cli, {QStringLiteral("backup"), QStringLiteral("-o"),
                                   out.filePath(QStringLiteral("b.json")),
                                   QStringLiteral("--verbose"), QStringLiteral("--port"), port});
    if (t.exitCode != 0) {
      std::fprintf(stderr, "backup failed: %s\n", t.err.constData());
      return 1;
    }
    walls.push_back(t.ms);
    frames = framesOf(t.err);
  }
  const auto w = bench::summarize(walls);
  bench::print("qv52l backup, whole process", w, "ms");
  std::printf(
      "requests: %d (goal <= 6); wire time + 10 ms each: %.1f ms; "
      "wall / wire: %.2f (goal <= 1.5)\n\n",
      frames.requests, frames.wireMs, w.median / frames.wireMs);

  // 3. Watch back to back.
  const Timed t =
      timedRun(cli, {QStringLiteral("watch"), QStringLiteral("--interval"), QStringLiteral("0"),
                     QStringLiteral("--count"), QString::number(cycles), QStringLiteral("--json"),
                     QStringLiteral("--port"), port});
  const QList<QByteArray> lines = t.out.trimmed().split('\n');
  if (t.exitCode != 0 || lines.size() != cycles) {
    std::fprintf(stderr, "watch failed: %s\n", t.err.constData());
    return 1;
  }
  const auto timeOf = [](const QByteArray& line) {
    return QDateTime::fromString(
        QJsonDocument::fromJson(line).object().value(QStringLiteral("time")).toString(),
        Qt::ISODateWithMs);
  };
  const double spanS =
      static_cast<double>(timeOf(lines.front()).msecsTo(timeOf(lines.back()))) / 1000.0;
  const double perSecond = (cycles - 1) / spanS;
  // One cycle: an 8-byte request and a 37-byte reply on the wire; a master must also
  // leave 3.5 characters of silence before its next request.
  const double limit = 1000.0 / wireMs(8 + 37);
  const double limitWithGap = 1000.0 / (wireMs(8 + 37) + wireMs(1) * 3.5);
  std::printf(
      "qv52l watch --interval 0: %.2f cycles/s; wire limit %.2f cycles/s: %.1f %%; protocol "
      "limit (with the 3.5-character silence) %.2f cycles/s: %.1f %% (goal >= 97 %%)\n",
      perSecond, limit, 100.0 * perSecond / limit, limitWithGap, 100.0 * perSecond / limitWithGap);
  return 0;
}
