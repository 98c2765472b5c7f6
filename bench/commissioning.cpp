// The commissioning work of qv52l against the emulator holding every reply for its wire
// time at 9600 bit/s:
//  1. `qv52l trim --channel all` of 16 channels against a steady reference with +-0.1
//     degrees of noise (each reading plus its offset): requests and wall time;
//  2. `qv52l report --stations 1-30 --minutes M`: wall time and the PDF's size.
//
// Usage: bench_commissioning [--minutes M] (whole minutes, 1 by default; run from the
// build folder)

#include "bench_support.h"
#include "device/register_map.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace {

using namespace qv52l;

QString cliPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../qv52l"); }

struct Timed {
  double seconds = 0;
  int exitCode = -1;
  QByteArray err;
};

Timed timedRun(const QStringList& arguments) {
  QProcess process;
  QElapsedTimer clock;
  clock.start();
  process.start(cliPath(), arguments);
  process.waitForFinished(-1);
  Timed t;
  t.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  t.exitCode = process.exitCode();
  t.err = process.readAllStandardError();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int minutes = bench::argument(argc, argv, "--minutes", 1);
  QTemporaryDir folder;

  {
    emu::EmulatorOptions options;
    options.wireTime = true;
    options.offsetApplies = true;
    options.noiseTenths = 1;
    emu::Emulator emulator(options);
    std::string error;
    if (!emulator.start(&error)) {
      std::fprintf(stderr, "emulator: %s\n", error.c_str());
      return 1;
    }
    // Every channel in the reference: the error marker of the last channel would only
    // measure the settling timeout.
    for (int n = 0; n < device::kChannelCount; ++n) {
      emulator.setReg(device::RegChannelTemp + n, static_cast<std::uint16_t>(200 + n));
    }
    const Timed trim =
        timedRun({QStringLiteral("trim"), QStringLiteral("--channel"), QStringLiteral("all"),
                  QStringLiteral("--reference"), QStringLiteral("20"), QStringLiteral("--verbose"),
                  QStringLiteral("--record"), folder.filePath(QStringLiteral("trims.jsonl")),
                  QStringLiteral("--port"), QString::fromStdString(emulator.portPath())});
    std::printf(
        "trim of 16 channels (--noise 1, 9600 wire time, defaults: 10 samples, 0.5 s): "
        "exit %d, %lld requests, %.1f s\n",
        trim.exitCode, static_cast<long long>(trim.err.count(" > ")), trim.seconds);
  }

  {
    emu::EmulatorOptions options;
    options.wireTime = true;
    for (int station = 1; station <= 30; ++station) options.stations.push_back(station);
    emu::Emulator emulator(options);
    std::string error;
    if (!emulator.start(&error)) {
      std::fprintf(stderr, "emulator: %s\n", error.c_str());
      return 1;
    }
    const QString pdf = folder.filePath(QStringLiteral("bus.pdf"));
    const Timed report =
        timedRun({QStringLiteral("report"), QStringLiteral("-o"), pdf, QStringLiteral("--stations"),
                  QStringLiteral("1-30"), QStringLiteral("--minutes"), QString::number(minutes),
                  QStringLiteral("--port"), QString::fromStdString(emulator.portPath())});
    std::printf("report of 30 modules, --minutes %d: exit %d, %.1f s, PDF %lld bytes, %s\n",
                minutes, report.exitCode, report.seconds,
                static_cast<long long>(QFileInfo(pdf).size()), report.err.constData());
  }
  return 0;
}
