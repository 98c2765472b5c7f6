/*
 * Implements the scan command. It turns the rate, parity, stop-bit, station, turnaround and CSV
 * options into a session::ScanOptions, refusing each bad value with its own message before
 * anything is sent. It then runs a session::ModuleScanner until it finishes, through await. While
 * the scanner runs, verbose mode prints its frames, and a terminal without verbose gets a bar
 * redrawn in place; Ctrl-C cancels the scan. Each module found becomes a CSV row, a console line
 * or a JSON entry. The CSV is committed before the exit code is chosen from interruption and from
 * whether anything answered.
 */
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "device/register_map.h"
#include "session/jobs/module_scanner.h"
#include "session/line/port_address.h"
#include "session/module/station_list.h"

#include <QSaveFile>

#include <QJsonArray>

namespace qv52l::cli {

namespace {

// Width of the bar between its brackets; drawProgress fills kBarWidth * done / total of it with
// '#' and pads the rest with spaces.
constexpr int kBarWidth = 30;

// Splits comma-separated text, parses each part with parse and keeps the first occurrence of each
// item in order. Example: "9600,,19200,9600" gives [9600, 19200]. Any part that fails to parse
// makes the whole result nullopt.
template <typename T, typename Parse>
std::optional<QList<T>> listOf(const QString& text, Parse parse) {
  QList<T> items;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const auto item = parse(part);
    if (!item) return std::nullopt;
    // A repeated item is dropped, so a setting listed twice adds no second entry to the list
    // handed to the scanner.
    if (!items.contains(*item)) items.append(*item);
  }
  // Empty parts are skipped by the split, so text of only commas, or no text at all, is refused
  // here like an unparsable part.
  if (items.isEmpty()) return std::nullopt;
  return items;
}

void drawProgress(const session::ScanProgress& progress) {
  // Integer division truncates: done 7 of total 20 gives 30 * 7 / 20 = 10 cells filled. A total of
  // 0 draws an empty bar rather than dividing by zero.
  const int filled = progress.total > 0 ? kBarWidth * progress.done / progress.total : 0;
  const QString bar = QStringLiteral("[") + QString(filled, QLatin1Char('#')) +
                      QString(kBarWidth - filled, QLatin1Char(' ')) + QStringLiteral("]");
  // The leading carriage return puts the cursor back at the start of the line so each call
  // overwrites the last bar. The trailing ESC[K erases what a longer earlier line left to the
  // right.
  Console::progress(QStringLiteral("\r") +
                    QString::fromUtf8(text::kScanProgress)
                        .arg(bar)
                        .arg(progress.done)
                        .arg(progress.total)
                        .arg(progress.line.baud)
                        .arg(parityName(progress.line.parity), stopBitsName(progress.line.stopBits))
                        .arg(progress.station) +
                    QStringLiteral("\x1b[K"));
}

}  // namespace

// Returns the process exit code. Usage refusals come first, then a scanner error, then a CSV that
// cannot be committed, then an interruption, then kNoReply when nothing answered; otherwise kDone.
int runScan(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("scan"),
      QStringLiteral("[--rates LIST] [--parity LIST] [--stop-bits LIST] [--stations RANGE]"),
      QStringLiteral("Finds modules on the port: probes station 0 (a module answers it with its "
                     "own address) at every listed rate, parity and stop-bit setting, then reads "
                     "each answering module's station address and ID. With --stations it probes "
                     "each listed address instead, for several modules on one line."),
      CommandLine::Line::Port);
  // The scanner's own default rates, as the option's default text.
  QStringList defaultRates;
  // A default-constructed ScanOptions supplies the rates, so the help text and the option's
  // default list are the scanner's own.
  for (const qint32 rate : session::ScanOptions{}.rates) defaultRates << QString::number(rate);
  const QString defaultList = defaultRates.join(QLatin1Char(','));
  cli.addOption({QStringLiteral("rates"),
                 QStringLiteral("Rates to try, of %1 (%2).").arg(rateList(), defaultList),
                 QStringLiteral("LIST"), defaultList});
  cli.addOption({QStringLiteral("parity"), QStringLiteral("Parities to try (none)."),
                 QStringLiteral("LIST"), QStringLiteral("none")});
  cli.addOption({QStringLiteral("stop-bits"), QStringLiteral("Stop bits to try: 1, 1.5, 2 (1)."),
                 QStringLiteral("LIST"), QStringLiteral("1")});
  cli.addOption({QStringLiteral("stations"),
                 QStringLiteral("Addresses to probe, e.g. 1-247 or 1-10,20 (station 0 only)."),
                 QStringLiteral("RANGE")});
  cli.addOption({QStringLiteral("turnaround"),
                 QStringLiteral("Milliseconds a module may take to turn round, beyond the wire "
                                "time of the probe and its reply: the wait for an absent "
                                "station (%1).")
                     .arg(session::kSweepTurnaroundMs),
                 QStringLiteral("MS"), QString::number(session::kSweepTurnaroundMs)});
  cli.addOption({QStringLiteral("csv"),
                 QStringLiteral("Also write the modules found to FILE as CSV."),
                 QStringLiteral("FILE")});
  // parse and positionalAtMost return a code only when they refuse; scan accepts no positional
  // arguments.
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
  const auto value = [&cli](const char* name) {
    return cli.parser().value(QString::fromLatin1(name));
  };
  session::ScanOptions options;
  options.port = cli.port();
  // The three lists below all go through listOf, so an unknown name, an empty list or a bad part
  // is refused with the option's own expected-value text.
  const auto rates = listOf<qint32>(value("rates"), rateNamed);
  if (!rates) {
    return CommandLine::badValue(
        QStringLiteral("--rates"), value("rates"),
        QStringLiteral("rates of %1, separated by commas").arg(rateList()));
  }
  const auto parities = listOf<QSerialPort::Parity>(value("parity"), parityNamed);
  if (!parities) {
    return CommandLine::badValue(QStringLiteral("--parity"), value("parity"),
                                 QStringLiteral("none, odd, even separated by commas"));
  }
  const auto stopBits = listOf<QSerialPort::StopBits>(value("stop-bits"), stopBitsNamed);
  if (!stopBits) {
    return CommandLine::badValue(QStringLiteral("--stop-bits"), value("stop-bits"),
                                 QStringLiteral("1, 1.5, 2 separated by commas"));
  }
  // Without --stations, options.stations stays at the ScanOptions default.
  if (cli.parser().isSet(QStringLiteral("stations"))) {
    auto stations = session::parseStationList(value("stations"));
    // parseStationList yields either the station list or a reason string; the reason is shown as
    // the bad-value explanation.
    if (const auto* reason = std::get_if<QString>(&stations)) {
      return CommandLine::badValue(QStringLiteral("--stations"), value("stations"), *reason);
    }
    options.stations = std::get<QList<int>>(std::move(stations));
  }
  // Only whole numbers in 0..10000 are accepted; the default text is kSweepTurnaroundMs.
  const auto turnaround = wholeNumber(value("turnaround"), 0, 10000);
  if (!turnaround) {
    return CommandLine::badValue(QStringLiteral("--turnaround"), value("turnaround"),
                                 QStringLiteral("milliseconds, 0..10000"));
  }
  options.turnaroundMs = *turnaround;
  // The CSV file is opened before anything is sent; it replaces an older one only once
  // the scan is done.
  std::optional<QSaveFile> csv;
  if (const QString path = value("csv"); !path.isEmpty()) {
    // QSaveFile writes to a temporary file and replaces path only on commit. Any early return
    // below drops it uncommitted, leaving an older file as it was.
    csv.emplace(path);
    if (!csv->open(QIODevice::WriteOnly)) {
      return CommandLine::usageError(
          QString::fromUtf8(text::kCannotWrite).arg(path, csv->errorString()));
    }
    // The header row names the six columns that each module row below fills.
    csv->write("station,id,baud,parity,stop-bits,collision\n");
  }
  const auto timeout = cli.timeoutMs();
  // timeoutMs gives nullopt for a value it refuses, and the command then ends with kBadUsage.
  if (!timeout) return kBadUsage;
  options.rates = *rates;
  // Behind a network port the server's serial side keeps the settings it was given: one
  // combination is probed there, at 9600 unless rates are named.
  const auto address = session::parsePort(options.port);
  const auto* network = std::get_if<session::PortAddress>(&address);
  if (network != nullptr && network->isNetwork() && !cli.parser().isSet(QStringLiteral("rates"))) {
    options.rates = {9600};
  }
  options.parities = *parities;
  options.stopBits = *stopBits;
  options.timeoutMs = *timeout;

  session::ModuleScanner scanner;
  // Verbose mode also turns the bar off below, so printed frames are not overwritten by the
  // redrawn line.
  if (cli.verbose()) QObject::connect(&scanner, &session::ModuleScanner::frame, &printFrame);
  // The bar is for a person watching; a pipe or a log gets none of it.
  const bool bar = Console::stderrIsTerminal() && !cli.verbose();
  if (bar) QObject::connect(&scanner, &session::ModuleScanner::progress, &drawProgress);
  // Ctrl-C ends the scan after the probe on the line; what was found is still printed.
  onInterrupt(&scanner, [&scanner] { scanner.cancel(); });
  const auto result =
      await<session::ScanResult>([&](auto done) { scanner.start(options, std::move(done)); });
  // Cleared before any result line is printed, so no bar remnant is left on the terminal.
  Console::clearProgress();
  // A scanner error returns before commit, so a CSV named with --csv is not replaced.
  if (result.error) return failed(result.error);

  QJsonArray found;
  for (const session::FoundModule& module : result.modules) {
    if (csv) {
      csv->write(QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                     .arg(module.station)
                     .arg(module.collision ? QString() : QString::number(module.id))
                     .arg(module.line.baud)
                     .arg(parityName(module.line.parity), stopBitsName(module.line.stopBits),
                          module.collision ? QStringLiteral("yes") : QStringLiteral("no"))
                     .toUtf8());
    }
    if (module.collision) {
      if (!cli.json()) {
        Console::line(QStringLiteral("station %1  %2 baud  parity %3  %4 stop bit(s)  collision")
                          .arg(QString::number(module.station), QString::number(module.line.baud),
                               parityName(module.line.parity), stopBitsName(module.line.stopBits)));
      }
      // For station 0, a collision also gets the kScanCollision message through Console::message,
      // and this is said even in JSON mode.
      if (module.station == 0)
        Console::message(QString::fromUtf8(text::kScanCollision)
                             .arg(QString::number(module.line.baud), parityName(module.line.parity),
                                  stopBitsName(module.line.stopBits)));
    } else if (!cli.json()) {
      Console::line(QString::fromUtf8(text::kScanFound)
                        .arg(QString::number(module.station), QString::number(module.line.baud),
                             parityName(module.line.parity), stopBitsName(module.line.stopBits),
                             QString::number(module.id)));
    }
    QJsonObject entry{{QStringLiteral("baud"), module.line.baud},
                      {QStringLiteral("parity"), parityName(module.line.parity)},
                      {QStringLiteral("stop-bits"), stopBitsName(module.line.stopBits).toDouble()},
                      {QStringLiteral("collision"), module.collision}};
    entry[QStringLiteral("station")] = module.station;
    // A collision entry has no id key at all rather than a placeholder.
    if (!module.collision) entry[QStringLiteral("id")] = module.id;
    found.append(entry);
  }
  // All modules are printed as one JSON object after the loop, not one entry at a time.
  if (cli.json()) Console::json({{QStringLiteral("modules"), found}});
  // The commit comes after the results are printed, so a failed commit still ends with kFileFailed
  // even though modules were listed.
  if (csv && !csv->commit()) {
    Console::message(
        QString::fromUtf8(text::kCannotWrite).arg(csv->fileName(), csv->errorString()));
    return kFileFailed;
  }
  // Checked after the commit, so a scan cut short by Ctrl-C still keeps the rows it found in the
  // CSV.
  if (interrupted()) return interruptedExit();
  // Nothing found, interrupted or not, is reported as kNoReply.
  if (result.modules.isEmpty()) {
    Console::message(QString::fromUtf8(text::kScanNone));
    return kNoReply;
  }
  return kDone;
}

}  // namespace qv52l::cli
