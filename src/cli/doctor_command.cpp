/*
 * Implements the doctor command. It parses --stations, --requests and the line options, then picks
 * the stations to examine: those listed, the explicitly given --station, or whatever a
 * ModuleScanner sweep of stations 1 to 247 finds at the given line settings. It then opens the
 * line and runs a LineDoctor, waiting on each job with await. A cancel hooked to interrupts stops
 * each job, and a progress bar is drawn only for a terminal. The result is printed as a table or
 * as JSON, and the exit code is 8 when there are findings and 0 when there are none.
 */
#include "cli/bus_support.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "session/jobs/line_doctor.h"
#include "session/jobs/module_scanner.h"

#include <QJsonArray>

namespace qv52l::cli {

namespace {

// The number of character cells inside the brackets of the progress bar.
constexpr int kBarWidth = 30;
constexpr int kDefaultRequests = 50;
constexpr int kMaxRequests = 10000;
// 247 is the highest individual station address Modbus allows, and it bounds the sweep.
constexpr int kLastStation = 247;

// The bar fills in proportion to progress, e.g. done 10 of total 40 gives 30*10/40 = 7 '#' and 23
// spaces. done is clamped to total, and a total of 0 gives an empty bar instead of a division by
// zero. "\r" redraws over the same line, and "\x1b[K" erases what a longer earlier label left
// behind.
void drawBar(const QString& what, int done, int total) {
  const int filled = total > 0 ? kBarWidth * std::min(done, total) / total : 0;
  Console::progress(QStringLiteral("\r[%1%2] %3 %4/%5\x1b[K")
                        .arg(QString(filled, QLatin1Char('#')),
                             QString(kBarWidth - filled, QLatin1Char(' ')), what)
                        .arg(done)
                        .arg(total));
}

// Gives each LineDoctor phase its own label. The done and total counts are passed through
// unchanged.
void drawDoctor(const session::DoctorProgress& progress) {
  switch (progress.phase) {
    case session::DoctorPhase::Listen:
      drawBar(QStringLiteral("listening to the idle line"), progress.done, progress.total);
      break;
    case session::DoctorPhase::Read:
      drawBar(QStringLiteral("reading, station %1").arg(progress.station), progress.done,
              progress.total);
      break;
    case session::DoctorPhase::Probe:
      drawBar(QStringLiteral("probing station %1 at other settings").arg(progress.station),
              progress.done, progress.total);
      break;
  }
}

// Formats a time with one decimal, or "-" when there is no value, so the table column is never
// blank.
QString msText(const std::optional<double>& value) {
  return value ? QString::number(*value, 'f', 1) : QStringLiteral("-");
}

QJsonValue msJson(const std::optional<double>& value) {
  // Rounds to a tenth, e.g. 12.345 becomes 123.45, then 123, then 12.3. A missing value becomes
  // JSON null.
  return value ? QJsonValue(std::round(*value * 10.0) / 10.0) : QJsonValue();
}

// Where the station answered: the line's settings, those phase 3 found it at, or nowhere.
std::optional<session::LineSettings> answeredAt(const session::StationMeasurements& s,
                                                const session::LineSettings& line) {
  // Any reply at all, even a garbled one, means the station answered at the line's own settings.
  // Otherwise this is where phase 3 found it, or empty.
  if (s.replies > 0 || s.garbled > 0) return line;
  return s.foundAt;
}

QJsonArray findingsJson(const QList<session::Finding>& findings) {
  QJsonArray all;
  for (const session::Finding& f : findings) {
    all.append(QJsonObject{{QStringLiteral("code"), f.code},
                           {QStringLiteral("text"), f.text},
                           {QStringLiteral("evidence"), f.evidence}});
  }
  return all;
}

// Builds one object per measured station plus one "line" object. Line-wide findings are those with
// station 0, the same rule printTable uses to label a finding "line".
QJsonObject resultJson(const session::DoctorResult& result) {
  const auto& m = result.measurements;
  const auto& d = result.diagnosis;
  QJsonArray stations;
  for (const session::StationMeasurements& s : m.stations) {
    const auto at = answeredAt(s, m.settings);
    stations.append(QJsonObject{
        {QStringLiteral("station"), s.station},
        {QStringLiteral("id"), s.id ? QJsonValue(*s.id) : QJsonValue()},
        {QStringLiteral("requests"), s.requests},
        {QStringLiteral("replies"), s.replies},
        {QStringLiteral("timeouts"), s.timeouts},
        {QStringLiteral("crc-errors"), s.crcErrors},
        {QStringLiteral("late"), s.late},
        {QStringLiteral("exceptions"), s.exceptionCount()},
        {QStringLiteral("min-ms"), msJson(s.minMs)},
        {QStringLiteral("median-ms"), msJson(s.medianMs)},
        {QStringLiteral("p99-ms"), msJson(s.p99Ms)},
        {QStringLiteral("settings"), at ? QJsonValue(session::describeLine(*at)) : QJsonValue()},
        {QStringLiteral("findings"), findingsJson(d.forStation(s.station))},
    });
  }
  const auto round1 = [](double value) { return std::round(value * 10.0) / 10.0; };
  const QJsonObject line{
      {QStringLiteral("findings"), findingsJson(d.forStation(0))},
      {QStringLiteral("recommended-timeout-ms"),
       d.recommendedTimeoutMs > 0 ? QJsonValue(d.recommendedTimeoutMs) : QJsonValue()},
      {QStringLiteral("cycles-per-second"), round1(d.cyclesPerSecond)},
      {QStringLiteral("sweep-turnaround-ms"), d.sweepTurnaroundMs},
      {QStringLiteral("settings"), session::describeLine(m.settings)},
      {QStringLiteral("timeout-ms"), m.timeoutMs},
      {QStringLiteral("fastest-baud"), d.fastestBaud},
      {QStringLiteral("cycles-per-second-at-fastest"), round1(d.cyclesPerSecondAtFastest)},
  };
  return {{QStringLiteral("line"), line}, {QStringLiteral("stations"), stations}};
}

// The field widths in the arg() calls match the header's column widths, so a column added or
// widened must change both.
void printTable(const session::DoctorResult& result) {
  const auto& m = result.measurements;
  const auto& d = result.diagnosis;
  Console::line(
      QStringLiteral("station  id      requests  replies  timeouts  crc  late  "
                     "exceptions  min ms  median ms  p99 ms  settings"));
  for (const session::StationMeasurements& s : m.stations) {
    const auto at = answeredAt(s, m.settings);
    // Chained arg() calls fill the lowest remaining %-number each time, so %10 to %12 are filled
    // last, in order. Positive widths right-align, and -6 left-aligns the id.
    Console::line(QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8  %9  %10  %11  %12")
                      .arg(s.station, 7)
                      .arg(s.id ? QStringLiteral("0x%1").arg(*s.id, 4, 16, QLatin1Char('0'))
                                : QStringLiteral("-"),
                           -6)
                      .arg(s.requests, 8)
                      .arg(s.replies, 7)
                      .arg(s.timeouts, 8)
                      .arg(s.crcErrors, 3)
                      .arg(s.late, 4)
                      .arg(s.exceptionCount(), 10)
                      .arg(msText(s.minMs), 6)
                      .arg(msText(s.medianMs), 9)
                      .arg(msText(s.p99Ms), 6)
                      .arg(at ? session::describeLine(*at) : QStringLiteral("no reply")));
  }
  Console::line(QString());
  if (d.findings.isEmpty()) {
    Console::line(QStringLiteral("No findings."));
  } else {
    Console::line(QStringLiteral("Findings:"));
    for (const session::Finding& f : d.findings) {
      Console::line(
          QStringLiteral("  %1  %2: %3 (%4)")
              .arg(f.station == 0 ? QStringLiteral("line") : QStringLiteral("S%1").arg(f.station),
                   f.code, f.text, f.evidence));
    }
  }
  Console::line(QString());
  Console::line(QStringLiteral("Recommended timeout: %1; sweep turnaround: %2 ms")
                    .arg(d.recommendedTimeoutMs > 0
                             ? QStringLiteral("%1 ms").arg(d.recommendedTimeoutMs)
                             : QStringLiteral("unknown (nothing answered)"))
                    .arg(d.sweepTurnaroundMs));
  Console::line(QStringLiteral("Watch: %1 cycles/s at %2 baud, %3 cycles/s at %4 baud")
                    .arg(QString::number(d.cyclesPerSecond, 'f', 1))
                    .arg(m.settings.baud)
                    .arg(QString::number(d.cyclesPerSecondAtFastest, 'f', 1))
                    .arg(d.fastestBaud));
}

// The stations that answer at the line's settings, as a sweep finds them; an exit code
// when the sweep fails or finds none.
std::variant<QList<int>, int> sweep(const session::SessionOptions& options, bool verbose,
                                    bool bar) {
  session::ScanOptions scan;
  scan.port = options.port;
  scan.rates = {options.line.baud};
  scan.parities = {options.line.parity};
  scan.stopBits = {options.line.stopBits};
  for (int station = 1; station <= kLastStation; ++station) scan.stations.append(station);
  session::ModuleScanner scanner;
  if (verbose) QObject::connect(&scanner, &session::ModuleScanner::frame, &printFrame);
  if (bar) {
    QObject::connect(&scanner, &session::ModuleScanner::progress,
                     [](const session::ScanProgress& progress) {
                       drawBar(QStringLiteral("sweep, station %1").arg(progress.station),
                               progress.done, progress.total);
                     });
  }
  // Ctrl-C cancels the scanner, which then reports through done, so await returns and the checks
  // below decide the exit.
  onInterrupt(&scanner, [&scanner] { scanner.cancel(); });
  const auto result =
      await<session::ScanResult>([&](auto done) { scanner.start(scan, std::move(done)); });
  // The bar line is cleared before any message, so the message does not land on top of it.
  if (bar) Console::progress(QStringLiteral("\r\x1b[K"));
  // A scan error takes precedence over an interruption when both happened.
  if (result.error) return failed(result.error);
  if (interrupted()) return interruptedExit();
  QList<int> stations;
  for (const session::FoundModule& module : result.modules) {
    // Keeps each station once, in the order it was first found.
    if (!stations.contains(module.station)) stations.append(module.station);
  }
  if (stations.isEmpty()) {
    Console::message(QStringLiteral("no module answers at %1 on stations 1-247; give --stations "
                                    "to probe listed stations at other settings too")
                         .arg(session::describeLine(options.line)));
    // Exits 3 (kNoReply), since no module answered the sweep.
    return kNoReply;
  }
  return stations;
}

}  // namespace

int runDoctor(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("doctor"), QStringLiteral("[--stations LIST] [--requests N]"),
      QStringLiteral(
          "Says, station by station, what is wrong with the line and what to check. It listens "
          "to the idle line for a second, reads each station's 16 temperatures N times "
          "round-robin at the line settings given (one attempt each), then probes every listed "
          "station that did not answer at the other rates and parities. Without --stations it "
          "takes the stations a sweep of 1-247 finds at the line settings. Findings: echo, "
          "idle-noise, crc-errors, late-replies, slow, collision, other-settings, no-reply, "
          "refusing. Exit code 8 when there are findings, 0 when there are none."),
      CommandLine::Line::Session);
  addStationsOption(cli);
  cli.addOption(
      {QStringLiteral("requests"),
       QStringLiteral("Reads per station, 1..%1 (%2).").arg(kMaxRequests).arg(kDefaultRequests),
       QStringLiteral("N"), QString::number(kDefaultRequests)});
  // Each check returns its exit code at the first failure, before any port is opened.
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
  auto stationsChoice = stationsOf(cli);
  if (const int* code = std::get_if<int>(&stationsChoice)) return *code;
  const QString requestsText = cli.parser().value(QStringLiteral("requests"));
  const auto requests = wholeNumber(requestsText, 1, kMaxRequests);
  if (!requests) {
    return CommandLine::badValue(QStringLiteral("--requests"), requestsText,
                                 QStringLiteral("a number from 1 to %1").arg(kMaxRequests));
  }
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;

  // The bar is for a person watching; a pipe, a log or --verbose gets none of it.
  const bool bar = Console::stderrIsTerminal() && !cli.verbose();
  QList<int> stations;
  // --stations wins over an explicit --station. isSet tells an explicit --station apart from its
  // default, and a sweep runs only when neither is given.
  if (const auto& listed = std::get<std::optional<QList<int>>>(stationsChoice)) {
    stations = *listed;
  } else if (cli.parser().isSet(QStringLiteral("station"))) {
    stations = {options->station};
  } else {
    auto found = sweep(*options, cli.verbose(), bar);
    if (const int* code = std::get_if<int>(&found)) return *code;
    stations = std::get<QList<int>>(std::move(found));
  }

  session::Line line;
  // Returns early with a code when the port cannot be opened. No job has started at that point.
  if (const auto code = openLine(line, *options, cli.verbose())) return *code;
  session::LineDoctor doctor(line);
  // Without the bar nothing is connected, so the progress signals go unused.
  if (bar) QObject::connect(&doctor, &session::LineDoctor::progress, &drawDoctor);
  onInterrupt(&doctor, [&doctor] { doctor.cancel(); });
  session::DoctorOptions doctorOptions;
  doctorOptions.stations = stations;
  doctorOptions.requests = *requests;
  const auto result = await<session::DoctorResult>(
      [&](auto done) { doctor.start(doctorOptions, std::move(done)); });
  // Clears the bar before the table or any error text is printed.
  if (bar) Console::progress(QStringLiteral("\r\x1b[K"));
  if (result.error) return failed(result.error);
  // Stopped part way, the figures describe only part of the line: no verdict from them.
  if (result.cancelled || interrupted()) return interruptedExit();
  if (cli.json()) {
    Console::json(resultJson(result));
  } else {
    printTable(result);
  }
  // Any single finding, even one about the line alone, gives exit 8.
  return result.diagnosis.findings.isEmpty() ? kDone : kFindings;
}

}  // namespace qv52l::cli
