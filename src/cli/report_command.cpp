/*
 * Produces the commissioning report for one module or a bus. It checks the options, opens one
 * session per station and runs the stability check through a ReportCollector. It then hands the
 * collector's reports, the trim record and the tags to writeReportPdf. The first session opens the
 * port, and every later one opens on that session's line. The PDF is written before any per-module
 * message, and a failed write exits kFileFailed without that summary.
 */
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/tags_support.h"
#include "report/report_document.h"
#include "session/jobs/trim_record.h"
#include "session/module/station_list.h"

#include <QDateTime>
#include <QJsonArray>

#include <memory>

namespace qv52l::cli {

namespace {

// One day in minutes (1440), the top of the --minutes range.
constexpr double kMaxMinutes = 24.0 * 60.0;

}  // namespace

int runReport(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("report"),
      QStringLiteral("-o FILE.pdf [--stations LIST] [--minutes M] [--lang zh|en]"),
      QStringLiteral(
          "The commissioning report as a PDF: one page per module with its identity, the "
          "settings of its 16 channels, a stability check over M minutes (mean, minimum, "
          "maximum, standard deviation and error markers per channel, and a verdict), the "
          "channels' last trims from the trim record, and lines for the engineer's name and "
          "signature. With --stations (not beside --station), one PDF for the bus with a "
          "summary page first and, after the check, a line check page (a short line doctor, "
          "10 reads per station: its table and findings). A cycle of the check that a module does "
          "not answer is counted "
          "as no reply, apart from a sensor's error marker. Exit 3 when a module did not "
          "answer, when read or during its check (its page says so). The PDF is written to a "
          "temporary file and renamed: a failed or stopped report leaves an existing file as "
          "it was. With --tags, the project, the cabinet, the modules' names and the channels' "
          "tags and descriptions from a cabinet file."),
      CommandLine::Line::Session);
  cli.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("The PDF to write."),
                 QStringLiteral("FILE")});
  cli.addOption({QStringLiteral("stations"),
                 QStringLiteral("Several modules of the line, for example 1-12,15."),
                 QStringLiteral("LIST")});
  cli.addOption({QStringLiteral("minutes"),
                 QStringLiteral("Length of the stability check (1; fractions such as 0.1)."),
                 QStringLiteral("M"), QStringLiteral("1")});
  cli.addOption({QStringLiteral("interval"), QStringLiteral("Seconds between two readings (1)."),
                 QStringLiteral("S"), QStringLiteral("1")});
  cli.addOption({QStringLiteral("max-spread"),
                 QStringLiteral("Degrees a channel may spread over the check and pass (1.0)."),
                 QStringLiteral("D"), QStringLiteral("1.0")});
  cli.addOption({QStringLiteral("lang"), QStringLiteral("zh (Chinese, the default) or en."),
                 QStringLiteral("LANG"), QStringLiteral("zh")});
  cli.addOption({QStringLiteral("engineer"),
                 QStringLiteral("The engineer's name, printed on the engineer's line (blank: "
                                "left for a hand)."),
                 QStringLiteral("NAME")});
  cli.addOption({QStringLiteral("record"),
                 QStringLiteral("The trim record to take the last trims from."),
                 QStringLiteral("FILE")});
  addTagsOption(cli);
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
  const QString output = cli.parser().value(QStringLiteral("output"));
  if (output.isEmpty()) return CommandLine::usageError(QStringLiteral("-o FILE.pdf is required"));
  const QString lang = cli.parser().value(QStringLiteral("lang"));
  if (lang != QLatin1String("zh") && lang != QLatin1String("en")) {
    return CommandLine::badValue(QStringLiteral("--lang"), lang, QStringLiteral("zh or en"));
  }
  // Each number is bounded: minutes 0 to 1440, interval 0 to 3600 seconds, spread 0 to 1000
  // degrees; any that yields nothing exits kBadUsage.
  const auto minutes = cli.number(QStringLiteral("minutes"), 0.0, kMaxMinutes);
  if (!minutes) return kBadUsage;
  const auto interval = cli.number(QStringLiteral("interval"), 0.0, 3600.0);
  if (!interval) return kBadUsage;
  const auto spread = cli.number(QStringLiteral("max-spread"), 0.0, 1000.0);
  if (!spread) return kBadUsage;
  auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  // Without --stations the list is the single station of the session options.
  QList<int> stations{options->station};
  const bool bus = cli.parser().isSet(QStringLiteral("stations"));
  // An explicit --station beside --stations is a usage error; a bus takes only the given list.
  if (bus && cli.parser().isSet(QStringLiteral("station"))) {
    return CommandLine::usageError(
        QStringLiteral("--station and --stations do not go together: give the modules with "
                       "--stations alone"));
  }
  if (bus) {
    // A list that does not parse is reported with its text and the parser's reason.
    const auto parsed = session::parseStationList(cli.parser().value(QStringLiteral("stations")));
    if (const QString* reason = std::get_if<QString>(&parsed)) {
      return CommandLine::badValue(QStringLiteral("--stations"),
                                   cli.parser().value(QStringLiteral("stations")), *reason);
    }
    stations = std::get<QList<int>>(parsed);
  }
  const auto tagged = tagsOf(cli);
  if (const int* refused = std::get_if<int>(&tagged)) return *refused;
  const auto& tags = std::get<std::optional<session::CabinetFile>>(tagged);
  if (tags && bus) sayStationsBesides(*tags, stations);
  if (tags && !bus) sayStationMissing(*tags, options->station);

  // The first session opens the port; the others are stations on its line.
  std::vector<std::unique_ptr<session::ModuleSession>> sessions;
  QList<session::ModuleSession*> modules;
  for (const int station : stations) {
    // Each session lives in a unique_ptr, so the raw pointers kept in modules stay valid as the
    // vector grows; sessions is declared before the collector and so outlives it.
    auto moduleSession = std::make_unique<session::ModuleSession>();
    session::SessionOptions moduleOptions = *options;
    moduleOptions.station = station;
    // Only the first station opens the port; a later one opens on the first session's line, and
    // any failure returns at once, destroying the sessions opened so far with the vector.
    if (sessions.empty()) {
      if (const auto code = openSession(*moduleSession, moduleOptions, cli.verbose())) return *code;
    } else if (const session::Error error =
                   moduleSession->open(*sessions.front()->line(), moduleOptions)) {
      return failed(error);
    }
    modules.append(moduleSession.get());
    sessions.push_back(std::move(moduleSession));
  }
  // The interval goes over in whole milliseconds, rounded: 0.25 seconds gives 250.
  session::ReportCollector collector(modules, *minutes,
                                     static_cast<int>(std::lround(*interval * 1000.0)));
  // Progress is drawn only on a terminal: \r returns to the line start and ESC[K clears what a
  // longer earlier text left, so 0.5 shows as stability check 50%.
  if (Console::stderrIsTerminal()) {
    QObject::connect(
        &collector, &session::ReportCollector::progress, &collector, [](double fraction) {
          Console::progress(
              QStringLiteral("\rstability check %1%\x1b[K").arg(std::lround(fraction * 100.0)));
        });
  }
  // Ctrl-C asks the collector to stop; whether it came is checked after the await.
  onInterrupt(&collector, [&collector] { collector.stop(); });
  const auto error = await<session::Error>([&](auto done) { collector.start(std::move(done)); });
  // The progress line is cleared before any error or output is printed.
  Console::clearProgress();
  if (error) return failed(error);
  if (interrupted()) return interruptedExit();

  report::ReportInput input;
  input.modules = collector.reports();
  // --record picks the trim record; otherwise the default trim record path is read.
  input.trims = session::readTrimRecord(cli.parser().isSet(QStringLiteral("record"))
                                            ? cli.parser().value(QStringLiteral("record"))
                                            : session::defaultTrimRecordPath());
  input.port = cli.port();
  input.minutes = *minutes;
  input.maxSpread = *spread;
  input.time = QDateTime::currentDateTime();
  input.language =
      lang == QLatin1String("en") ? report::Language::English : report::Language::Chinese;
  input.summary = bus;
  // Trimmed, so a name of only spaces counts as blank.
  input.engineer = cli.parser().value(QStringLiteral("engineer")).trimmed();
  input.lineCheck = collector.lineCheck();
  input.tags = tags;
  // A write problem exits kFileFailed; as the help says, an existing file is then left as it was.
  if (const auto problem = report::writeReportPdf(output, input)) {
    Console::message(QStringLiteral("cannot write %1").arg(*problem));
    return kFileFailed;
  }
  int code = kDone;
  QJsonArray summary;
  for (const session::ModuleReport& module : input.modules) {
    const bool passes = report::modulePasses(module, input.maxSpread);
    // A module with an error is reported by its error; one that answered but missed cycles, by the
    // count, such as 3 of the 60 cycles.
    if (module.error) {
      Console::message(
          QStringLiteral("station %1: %2").arg(module.station).arg(module.error.message));
    } else if (module.missedCycles > 0) {
      Console::message(QStringLiteral("station %1: did not answer %2 of the %3 cycles of the "
                                      "check")
                           .arg(module.station)
                           .arg(module.missedCycles)
                           .arg(module.cycles));
    }
    // Any module that did not answer turns the whole exit into kNoReply, while every module still
    // gets its summary entry and its pass verdict.
    if (!module.answered()) code = kNoReply;
    summary.append(QJsonObject{{QStringLiteral("station"), module.station},
                               {QStringLiteral("answered"), module.answered()},
                               {QStringLiteral("no-reply"), module.missedCycles},
                               {QStringLiteral("pass"), passes}});
  }
  // JSON gives the file and the per-module summary; plain output gives just the file path.
  if (cli.json()) {
    Console::json({{QStringLiteral("file"), output}, {QStringLiteral("modules"), summary}});
  } else {
    Console::line(output);
  }
  return code;
}

}  // namespace qv52l::cli
