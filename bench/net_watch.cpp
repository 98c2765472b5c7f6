// The watch of one module over the network, against the emulator holding every reply for
// its wire time at 9600 bit/s: `qv52l watch --interval 0` cycles per second over a
// serial line (the emulator's pty, for comparison), over Modbus TCP (`tcp://`, the
// emulator's own server, which has no line to wait for), over RTU frames on TCP
// (`rtu+tcp://`) to the emulator's own server and through socat as a transparent serial
// server in front of the emulator's pty. No goal: figures only.
//
// Usage: bench_net_watch [--cycles N]   (run from the build folder; needs socat)

#include "bench_support.h"
#include "socat_rig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

using namespace qv52l;

constexpr double kBitsPerCharacter = 10.0;  // start, 8 data, stop
constexpr double kRate = 9600.0;

QString cliPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../qv52l"); }

// Cycles per second from the times of the second and the last CSV line (the first cycle
// also pays for the connection), or a negative number when the watch failed.
double cyclesPerSecond(const QString& port, int cycles) {
  QProcess process;
  process.start(cliPath(), {QStringLiteral("watch"), QStringLiteral("--interval"),
                            QStringLiteral("0"), QStringLiteral("--count"), QString::number(cycles),
                            QStringLiteral("--port"), port});
  process.waitForFinished(600000);
  if (process.exitCode() != 0) {
    std::fprintf(stderr, "watch on %s failed (exit %d): %s\n", qPrintable(port), process.exitCode(),
                 process.readAllStandardError().right(400).constData());
    return -1;
  }
  const QList<QByteArray> rows = process.readAllStandardOutput().trimmed().split('\n');
  if (rows.size() < 4) return -1;
  const auto timeOf = [](const QByteArray& row) {
    return QDateTime::fromString(QString::fromUtf8(row.left(row.indexOf(','))), Qt::ISODateWithMs);
  };
  const auto spanMs = static_cast<double>(timeOf(rows[1]).msecsTo(timeOf(rows.last())));
  return static_cast<double>(rows.size() - 2) * 1000.0 / spanMs;
}

void report(const char* what, double perSecond, double limit) {
  if (perSecond < 0) {
    std::printf("%-44s failed\n", what);
    return;
  }
  std::printf("%-44s %7.2f cycles/s (%5.1f %% of the serial wire limit)\n", what, perSecond,
              100.0 * perSecond / limit);
}

}  // namespace

int main(int argc, char** argv) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int cycles = bench::argument(argc, argv, "--cycles", 100);

  emu::EmulatorOptions options;
  options.wireTime = true;
  options.tcpPort = 0;
  options.rtuTcpPort = 0;
  auto emulator = bench::startPinnedEmulator(options);
  if (!emulator) return 1;
  // One request of 8 bytes, a reply of 37 and 3.5 characters of silence per cycle.
  const double limit = 1000.0 / ((8 + 37 + 3.5) * kBitsPerCharacter * 1000.0 / kRate);
  std::printf("one module, wire time on, 9600 8N1; serial wire limit %.2f cycles/s\n\n", limit);

  report("serial (the emulator's pty)",
         cyclesPerSecond(QString::fromStdString(emulator->portPath()), cycles), limit);
  // Modbus TCP has no serial line behind it: the emulator answers at once, so the many
  // more cycles measure what a cycle of ours costs on the network.
  report(
      "tcp:// (the emulator's Modbus TCP, no line)",
      cyclesPerSecond(QStringLiteral("tcp://127.0.0.1:%1").arg(emulator->tcpPort()), cycles * 20),
      limit);
  report(
      "rtu+tcp:// (the emulator's own RTU over TCP)",
      cyclesPerSecond(QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(emulator->rtuTcpPort()), cycles),
      limit);

  test::SocatSerialServer socat;
  if (!socat.start(emulator->portPath())) {
    std::fprintf(stderr, "socat: %s\n", qPrintable(socat.output()));
    return 1;
  }
  report("rtu+tcp:// (socat in front of the pty)",
         cyclesPerSecond(QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(socat.port()), cycles),
         limit);
  socat.stop();
  return 0;
}
