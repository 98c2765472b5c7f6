// The command line on a bus of 30 modules, against the emulator holding every reply for
// its wire time at 9600 bit/s:
//  1. `qv52l scan --stations 1-247`: seconds with no module answering and with 30
//     (goal <= 12 s); the same sweep over RTU frames on TCP (`rtu+tcp://`, goal <= 15 s)
//     and through a Modbus TCP gateway that answers an absent unit with exception 0B at
//     once (goal: no wait of the tool's own beyond the gateway's replies);
//  2. `qv52l backup --stations 1-30`: wall time against the wire floor of its requests
//     (goal <= 1.1x);
//  3. `qv52l restore TEMPLATE --stations 1-30` with every channel setting different:
//     requests, and wall time against the wire floor (goal <= 1.2x);
//  4. `qv52l watch --stations 1-30 --interval 0`: cycles per second against the wire
//     limit (goal >= 95 %).
// The wire floor of a command is the wire time of every frame it sent and received plus
// the 3.5 characters of silence the line keeps before each request.
//
// Usage: bench_bus [--cycles N]   (run from the build folder)

#include "bench_support.h"
#include "device/register_map.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTime>

#include <optional>

namespace {

using namespace qv52l;

constexpr double kBitsPerCharacter = 10.0;  // start, 8 data, stop
constexpr double kRate = 9600.0;
constexpr int kModules = 30;

double wireMs(double bytes) { return bytes * kBitsPerCharacter * 1000.0 / kRate; }

QString cliPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../qv52l"); }

struct Run {
  double ms = 0;
  int exitCode = -1;
  QByteArray out, err;
};

Run run(const QStringList& arguments) {
  QProcess process;
  QElapsedTimer clock;
  clock.start();
  process.start(cliPath(), arguments);
  process.waitForFinished(600000);
  return {static_cast<double>(clock.nsecsElapsed()) / 1e6, process.exitCode(),
          process.readAllStandardOutput(), process.readAllStandardError()};
}

// From --verbose: "HH:mm:ss.zzz > 01 03 ..." (sent) and "... < ..." (received). Besides
// the floor, where the time beyond it goes: our turnaround (a reply's arrival to the next
// request, which holds the 3.5 characters of silence), the far side's lateness (a reply
// later than the wire time of its request and itself), and what lies before the first
// request and after the last reply (start-up, opening the port, writing files).
struct Floor {
  int requests = 0;
  double ms = 0;
  double turnaroundMs = 0;
  double latenessMs = 0;
  double spanMs = 0;  // first request to last reply
};

Floor floorOf(const QByteArray& err) {
  Floor f;
  std::optional<QTime> first;
  std::optional<QTime> previous;
  bool previousSent = false;
  double requestMs = 0;
  for (const QByteArray& line : err.split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3 || (parts[1] != ">" && parts[1] != "<")) continue;
    const QTime at =
        QTime::fromString(QString::fromLatin1(parts[0]), QStringLiteral("HH:mm:ss.zzz"));
    const bool sent = parts[1] == ">";
    qsizetype bytes = 0;
    for (qsizetype i = 2; i < parts.size() && parts[i].size() == 2; ++i) ++bytes;
    const double frameMs = wireMs(static_cast<double>(bytes));
    f.ms += frameMs;
    if (sent) {
      ++f.requests;
      f.ms += wireMs(3.5);
      if (previous && !previousSent) f.turnaroundMs += previous->msecsTo(at);
      requestMs = frameMs;
    } else if (previous && previousSent) {
      f.latenessMs += previous->msecsTo(at) - requestMs - frameMs;
    }
    if (!first) first = at;
    f.spanMs = first->msecsTo(at);
    previous = at;
    previousSent = sent;
  }
  return f;
}

void printWhere(const Run& run, const Floor& floor) {
  std::printf(
      "  beyond the floor: turnaround %.1f ms a request (3.5 characters: %.2f ms), far side "
      "late %.1f ms a reply, before the first request and after the last reply %.0f ms\n",
      floor.turnaroundMs / floor.requests, wireMs(3.5), floor.latenessMs / floor.requests,
      run.ms - floor.spanMs);
}

bool ok(const Run& r, const char* what) {
  if (r.exitCode == 0) return true;
  std::fprintf(stderr, "%s failed (exit %d): %s\n", what, r.exitCode, r.err.right(400).constData());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int cycles = bench::argument(argc, argv, "--cycles", 20);

  emu::EmulatorOptions options;
  options.wireTime = true;
  options.tcpPort = 0;
  options.rtuTcpPort = 0;
  options.faults.gatewayExceptions = true;
  for (int s = 1; s <= kModules; ++s) options.stations.push_back(s);
  auto emulator = bench::startPinnedEmulator(options);
  if (!emulator) return 1;
  const QString port = QString::fromStdString(emulator->portPath());
  const QStringList line{QStringLiteral("--port"), port};
  const QString stations = QStringLiteral("1-%1").arg(kModules);
  std::printf("emulator on %s with %d modules, wire time on, 9600 8N1\n\n", qPrintable(port),
              kModules);

  // 1. The sweep.
  const QStringList sweep = QStringList{"scan", "--rates", "9600", "--stations", "1-247"} + line;
  const Run with = run(sweep);
  if (!ok(with, "scan")) return 1;
  emulator->stop();
  const Run without = run(sweep);  // exit 3: nothing answered
  emulator->start();
  std::printf("scan --stations 1-247: %.2f s with %d modules, %.2f s with none (goal <= 12 s)\n",
              with.ms / 1000, kModules, without.ms / 1000);
  const QStringList overNetwork{"scan", "--stations", "1-247", "--port"};
  const Run rtuTcp =
      run(overNetwork +
          QStringList{QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(emulator->rtuTcpPort())});
  if (!ok(rtuTcp, "scan over rtu+tcp")) return 1;
  const Run gateway =
      run(overNetwork + QStringList{QStringLiteral("tcp://127.0.0.1:%1").arg(emulator->tcpPort())});
  if (!ok(gateway, "scan through the gateway")) return 1;
  std::printf(
      "scan --stations 1-247 over rtu+tcp://: %.2f s (goal <= 15 s); through a gateway that "
      "answers 0B: %.2f s\n",
      rtuTcp.ms / 1000, gateway.ms / 1000);

  // 2. Backup of every module.
  QTemporaryDir out;
  const Run backup = run(
      QStringList{"backup", "--verbose", "--stations", stations, "-o", out.filePath("bus")} + line);
  if (!ok(backup, "backup")) return 1;
  const Floor backupFloor = floorOf(backup.err);
  std::printf(
      "backup --stations %s: %.0f ms, %d requests, wire floor %.0f ms: %.2fx "
      "(goal <= 1.1x)\n",
      qPrintable(stations), backup.ms, backupFloor.requests, backupFloor.ms,
      backup.ms / backupFloor.ms);
  printWhere(backup, backupFloor);

  // 3. A template that differs from every module in every channel setting.
  QFile first(QDir(out.filePath("bus")).filePath(QStringLiteral("S001-QV52L-%1.json").arg(0x5201)));
  if (!first.open(QIODevice::ReadOnly)) return 1;
  QJsonObject templ = QJsonDocument::fromJson(first.readAll()).object();
  QJsonArray channels = templ[QStringLiteral("channels")].toArray();
  for (qsizetype i = 0; i < channels.size(); ++i) {
    QJsonObject c = channels[i].toObject();
    c[QStringLiteral("enable")] = !c[QStringLiteral("enable")].toBool();
    c[QStringLiteral("sensor")] = QStringLiteral("NTC");
    c[QStringLiteral("offset")] = 12.3;
    c[QStringLiteral("k")] = 4321;
    c[QStringLiteral("b")] = 1234;
    channels[i] = c;
  }
  templ[QStringLiteral("channels")] = channels;
  const QString templPath = out.filePath(QStringLiteral("template.json"));
  QFile templFile(templPath);
  if (!templFile.open(QIODevice::WriteOnly)) return 1;
  templFile.write(QJsonDocument(templ).toJson());
  templFile.close();
  const Run restore =
      run(QStringList{"restore", templPath, "--verbose", "--stations", stations} + line);
  if (!ok(restore, "restore")) return 1;
  const Floor restoreFloor = floorOf(restore.err);
  std::printf(
      "restore --stations %s: %.0f ms, %d requests (%.1f a module), wire floor %.0f ms: "
      "%.2fx (goal <= 1.2x)\n",
      qPrintable(stations), restore.ms, restoreFloor.requests,
      restoreFloor.requests / double(kModules), restoreFloor.ms, restore.ms / restoreFloor.ms);
  printWhere(restore, restoreFloor);

  // 4. Watch: cycles per second from the first and last line's time.
  const Run watch = run(QStringList{"watch", "--interval", "0", "--count", QString::number(cycles),
                                    "--stations", stations} +
                        line);
  if (!ok(watch, "watch")) return 1;
  const QList<QByteArray> rows = watch.out.trimmed().split('\n');
  const auto timeOf = [](const QByteArray& row) {
    return QDateTime::fromString(QString::fromUtf8(row.left(row.indexOf(','))), Qt::ISODateWithMs);
  };
  const double spanMs = static_cast<double>(timeOf(rows[1]).msecsTo(timeOf(rows.last())));
  const double perSecond = static_cast<double>(rows.size() - 2) * 1000.0 / spanMs;
  // One module: an 8-byte request, a 37-byte reply, 3.5 characters of silence.
  const double limit = 1000.0 / (kModules * wireMs(8 + 37 + 3.5));
  std::printf(
      "watch --stations %s --interval 0: %.3f cycles/s; wire limit %.3f cycles/s: "
      "%.1f %% (goal >= 95 %%)\n",
      qPrintable(stations), perSecond, limit, 100.0 * perSecond / limit);
  return 0;
}
