// The line doctor on a bus of 30 modules at 9600 bit/s, against the emulator holding every
// reply for its wire time: seconds for the whole run (listening, IDs, 50 reads of the 16
// temperatures per module) against the wire time of those reads (goal <= 1.2x), and the
// same for the reading phase alone. A clean line must give no finding.
//
// Usage: bench_doctor [--requests N] [--modules N]   (run from the build folder)

#include "emulator.h"
#include "session/jobs/line_doctor.h"
#include "session/line/line.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace qv52l;

int argument(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int requests = argument(argc, argv, "--requests", 50);
  const int modules = argument(argc, argv, "--modules", 30);

  emu::EmulatorOptions options;
  for (int station = 1; station <= modules; ++station) options.stations.push_back(station);
  options.wireTime = true;
  emu::Emulator emulator(options);
  std::string error;
  if (!emulator.start(&error)) {
    std::fprintf(stderr, "emulator: %s\n", error.c_str());
    return 1;
  }

  session::Line line;
  session::LineOptions lineOptions;
  lineOptions.port = QString::fromStdString(emulator.portPath());
  if (const session::Error opened = line.open(lineOptions)) {
    std::fprintf(stderr, "line: %s\n", qPrintable(opened.message));
    return 1;
  }
  session::LineDoctor doctor(line);
  QElapsedTimer clock;
  std::optional<qint64> readStartNs;
  std::optional<qint64> readEndNs;
  QObject::connect(&doctor, &session::LineDoctor::progress,
                   [&](const session::DoctorProgress& progress) {
                     if (progress.phase != session::DoctorPhase::Read) return;
                     if (!readStartNs && progress.done == 1) readStartNs = clock.nsecsElapsed();
                     if (progress.done == progress.total) readEndNs = clock.nsecsElapsed();
                   });
  session::DoctorOptions doctorOptions;
  for (int station = 1; station <= modules; ++station) doctorOptions.stations.append(station);
  doctorOptions.requests = requests;
  std::optional<session::DoctorResult> result;
  QEventLoop loop;
  clock.start();
  doctor.start(doctorOptions, [&](session::DoctorResult r) {
    result = std::move(r);
    loop.quit();
  });
  loop.exec();
  const double totalS = static_cast<double>(clock.nsecsElapsed()) / 1e9;

  // One read: the request (8 bytes) and its reply (37), 10 bits a character.
  const double readWireMs = session::wireTimeMs(8 + 37, line.options().settings);
  const double wireS = readWireMs * modules * requests / 1000.0;
  const int reads = modules * requests;
  // The first progress comes after the first reply: count that read in too.
  const double readS = readStartNs && readEndNs ? static_cast<double>(*readEndNs - *readStartNs) /
                                                      1e9 * reads / (reads - 1)
                                                : 0;
  std::printf("line doctor, %d modules x %d reads at 9600 8N1\n", modules, requests);
  std::printf("  wire time of the reads       %8.2f s\n", wireS);
  std::printf("  whole run                    %8.2f s  %.3fx  (goal <= 1.2x)\n", totalS,
              totalS / wireS);
  std::printf("    of it listening            %8.2f s\n", result->measurements.listenedMs / 1000.0);
  std::printf("  reading phase                %8.2f s  %.3fx\n", readS, readS / wireS);
  std::printf("  findings on a clean line     %8lld   (must be 0)\n",
              static_cast<long long>(result->diagnosis.findings.size()));
  std::printf("  recommended timeout          %8d ms, sweep turnaround %d ms\n",
              result->diagnosis.recommendedTimeoutMs, result->diagnosis.sweepTurnaroundMs);
  std::printf("  watch                        %8.2f cycles/s at 9600, %.2f at %d\n",
              result->diagnosis.cyclesPerSecond, result->diagnosis.cyclesPerSecondAtFastest,
              result->diagnosis.fastestBaud);
  const bool clean = result->diagnosis.findings.isEmpty() && !result->error;
  for (const auto& finding : result->diagnosis.findings) {
    std::printf("  finding: %s %s\n", qPrintable(finding.code), qPrintable(finding.text));
  }
  return clean ? 0 : 1;
}
