#include "cli/bus_support.h"
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/tags_support.h"
#include "device/register_map.h"
#include "session/jobs/job_runner.h"
#include "session/jobs/monitoring.h"
#include "session/module/station_list.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace qv52l::cli {

namespace {

using Temperatures = std::array<std::optional<std::uint16_t>, device::kChannelCount>;

constexpr double kMaxIntervalS = 86400.0;
constexpr int kColumns = 4;  // channels per row of the live table
constexpr int kBusCellWidth = 6;
// How often a port that went away is tried again: soon enough for a gateway's restart,
// rare enough not to flood the log of a missing adapter.
constexpr int kReopenEveryMs = 3000;
const char kCursorUpAndHome[] = "\x1b[%1F";
const char kClearToEnd[] = "\x1b[K";

// A screen redrawn over itself: the cursor goes back to its first line each time.
class Screen {
 public:
  void draw(const QStringList& lines) {
    QString screen;
    if (drawn_ > 0) screen += QString::fromLatin1(kCursorUpAndHome).arg(drawn_);
    for (const QString& line : lines) screen += line + QString::fromLatin1(kClearToEnd) + '\n';
    Console::out(screen);
    drawn_ = static_cast<int>(lines.size());
  }
  // Lines were printed below the screen (a message on the same terminal): the next
  // drawing starts afresh under them rather than over them.
  void detach() { drawn_ = 0; }

 private:
  LiveTerminal terminal_;  // no echo of typed keys into the table, no cursor
  int drawn_ = 0;
};

QString cellText(const std::optional<std::uint16_t>& raw) {
  return raw ? displayText(*session::findSetting("temperature"), *raw) : QStringLiteral("-");
}

// One module: its 16 channels in rows of four.
class LiveTable {
 public:
  LiveTable(QString port, session::SessionOptions options)
      : port_(std::move(port)), options_(std::move(options)) {}

  void draw(const QDateTime& time, const Temperatures& temperatures, std::optional<double> ms,
            const QString& problem) {
    QStringList lines;
    lines << QString::fromUtf8(text::kWatchTitle)
                     .arg(port_, QString::number(options_.line.baud),
                          QString::number(options_.station),
                          time.toString(QStringLiteral("HH:mm:ss")),
                          ms ? QString::number(*ms, 'f', 1) : QStringLiteral("-")) +
                 (problem.isEmpty() ? QString() : QStringLiteral("  ") + problem);
    for (int row = 0; row < device::kChannelCount / kColumns; ++row) {
      QString line;
      for (int column = 0; column < kColumns; ++column) {
        const int channel = row * kColumns + column;
        line += device::channelEntries().at(channel).leftJustified(5) +
                cellText(temperatures[static_cast<std::size_t>(channel)]).rightJustified(7) +
                QStringLiteral("    ");
      }
      lines << line.trimmed();
    }
    lines << QString::fromUtf8(text::kWatchStopHint);
    screen_.draw(lines);
  }
  void detach() { screen_.detach(); }

 private:
  Screen screen_;
  QString port_;
  session::SessionOptions options_;
};

// What the misses make of the exit code: a silent module over a refusing one, either over
// success. The hint on what to check goes with silence.
int missesExit(const std::map<int, session::Misses>& all) {
  const auto any = [&all](int session::Misses::*kind) {
    return std::any_of(all.begin(), all.end(),
                       [kind](const auto& m) { return m.second.*kind > 0; });
  };
  if (any(&session::Misses::silent)) {
    Console::message(QString::fromUtf8(text::kNoReplyHint));
    return kNoReply;
  }
  return any(&session::Misses::refused) ? kException : kDone;
}

// The live table of --stations: a row per module, a column per channel, the module's
// response time and the cycles it has missed so far.
QStringList busTableLines(const QString& title, const QList<int>& stations,
                          const QList<session::ModuleCycle>& modules,
                          const std::map<int, session::Misses>& missed) {
  QStringList lines{title};
  QString header = QString().leftJustified(5);
  for (int channel = 1; channel <= device::kChannelCount; ++channel) {
    header += QStringLiteral("CH%1").arg(channel).rightJustified(kBusCellWidth + 1);
  }
  lines << header +
               QStringLiteral("%1%2").arg(QStringLiteral("ms"), 9).arg(QStringLiteral("missed"), 8);
  for (qsizetype i = 0; i < stations.size(); ++i) {
    const int station = stations[i];
    const session::ModuleCycle& module = modules.value(i);
    QString line = QStringLiteral("S%1").arg(station).leftJustified(5);
    if (module.answered) {
      for (const auto& raw : module.temperatures) {
        line += cellText(raw).rightJustified(kBusCellWidth + 1);
      }
      line += QString::number(module.responseMs, 'f', 1).rightJustified(9);
    } else {
      // A missed cycle shows as such, not as the last values seen.
      const auto found = missed.find(station);
      const bool refused = found != missed.end() && found->second.lastRefused;
      line += QString::fromUtf8(refused ? text::kWatchRowRefused : text::kWatchRowNoReply)
                  .rightJustified((kBusCellWidth + 1) * device::kChannelCount + 9);
    }
    const auto found = missed.find(station);
    lines << line + QString::number(found == missed.end() ? 0 : found->second.total())
                        .rightJustified(8);
  }
  lines << QString::fromUtf8(text::kWatchStopHint);
  return lines;
}

// One line into the log of --csv; a new file of a rotation is said on stderr.
std::optional<session::LogRefusal> logLine(session::TemperatureLog& log,
                                           const QStringList& values) {
  const QString before = log.path();
  auto refusal = log.append(values);
  if (!refusal && log.path() != before) {
    Console::message(QString::fromUtf8(text::kLogNextFile).arg(log.path()));
  }
  return refusal;
}

// The log of --csv when it is asked for, and the mode it starts in; the exit code
// (printed) when it may not start. Nothing has been sent yet.
std::variant<session::LogMode, int> prepareLog(const CommandLine& cli, const QString& path,
                                               const QList<int>& stations, const QStringList& names,
                                               const session::LogRotation& rotation,
                                               std::optional<session::TemperatureLog>& log) {
  if (path.isEmpty()) return session::LogMode::New;
  log.emplace(path, session::logColumns(stations), rotation, names);
  return logModeOf(cli, *log);
}

QString secondsText(qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1); }

// What watch with one module and with --stations share from the command line.
struct WatchPlan {
  double intervalS = 1;
  int count = 0;
  QString csvPath;
  session::LogRotation rotation;
  std::optional<qint64> giveUpMs;
  std::optional<session::CabinetFile> tags;  // --tags: the log's columns named by tags
};

// The event loop a watch runs in: the monitoring job on the job runner until Ctrl-C (or
// SIGTERM), --count or --give-up-after. A port that went away is ridden out as a job of
// its own, which the monitoring gives way to: it is tried again every few seconds until
// it is back, and the cycles go on. What it says goes to stderr; the log simply has no
// cycles for the time the port was away.
class WatchLoop {
 public:
  // `reopen` closes the port and opens it again, and gives the failure when it is not back.
  WatchLoop(session::Monitoring& monitoring, const WatchPlan& plan,
            std::function<session::Error()> reopen)
      : monitoring_(monitoring), plan_(plan), reopen_(std::move(reopen)) {
    retry_.setSingleShot(true);
    retry_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&retry_, &QTimer::timeout, &loop_, [this] { tryAgain(); });
    QObject::connect(&monitoring_, &session::Monitoring::lineLost, &loop_,
                     [this](const session::Error& error) { rideOut(error); });
    QObject::connect(&monitoring_, &session::Monitoring::cycleEnded, &loop_,
                     [this] { quitWhenDone(); });
  }

  // Called before a ride begins: a live table lets the messages stand under it.
  void onLost(std::function<void()> lost) { lost_ = std::move(lost); }

  // Runs the cycles until the end; the exit code when the log refused a line (said),
  // which ends the watch. Connected after the command's own handlers, --count is judged
  // once the cycle has been shown and logged.
  std::optional<int> run() {
    QObject::connect(&monitoring_, &session::Monitoring::cycleRead, &loop_, [this] {
      if (plan_.count > 0 && monitoring_.cycles() >= plan_.count) end();
    });
    onInterrupt(&loop_, [this] { end(); });
    if (interrupted()) return std::nullopt;
    monitoring_.start(runner_, static_cast<int>(std::llround(plan_.intervalS * 1000.0)));
    while (!ended_) loop_.exec();
    return refused_;
  }

  // One cycle's line into the log; a log that cannot be written ends the watch, with
  // the terminal put back first (`release`) so that the reason stands below the table.
  void log(session::TemperatureLog& log, const QStringList& values,
           const std::function<void()>& release) {
    if (const auto refusal = logLine(log, values)) {
      release();
      refused_ = logRefused(*refusal, kFileFailed);
      end();
    }
  }

  // No further cycle; the request on the line ends first (a cycle with every module read
  // is still shown), as does a ride under way.
  void end() {
    if (ending_) return;
    ending_ = true;
    monitoring_.stop();
    runner_.finish([this] { quitWhenDone(); });
  }

  // Said at the end: the log has gaps, and the exit code tells (kPortFailed).
  [[nodiscard]] std::optional<int> summary() const {
    if (drops_ == 0) return std::nullopt;
    Console::message(QString::fromUtf8(text::kWatchDrops).arg(drops_).arg(secondsText(awayMs_)));
    return kPortFailed;
  }

 private:
  void quitWhenDone() {
    if (!ending_ || runner_.finishing() || monitoring_.running()) return;
    ended_ = true;
    loop_.quit();
  }

  void rideOut(const session::Error& lost) {
    if (ending_) return;
    if (lost_) lost_();
    ++drops_;
    Console::message(
        QString::fromUtf8(text::kWatchPortLost).arg(lost.message, secondsText(kReopenEveryMs)));
    runner_.run({session::JobKind::Connect,
                 [this](const session::JobRunner::Finished& finished) {
                   riding_ = finished;
                   away_.start();
                   nextTryMs_ = kReopenEveryMs;
                   tryLater();
                 },
                 [this] { endRide(); }});
  }

  void tryLater() {
    const qint64 at = plan_.giveUpMs ? std::min(nextTryMs_, *plan_.giveUpMs) : nextTryMs_;
    retry_.start(static_cast<int>(std::max<qint64>(0, at - away_.elapsed())));
  }

  void tryAgain() {
    if (!reopen_()) {
      Console::message(QString::fromUtf8(text::kWatchPortBack).arg(secondsText(away_.elapsed())));
      // The cycle the drop cut short is read again at once, not counted.
      endRide();
      return;
    }
    if (plan_.giveUpMs && away_.elapsed() >= *plan_.giveUpMs) {
      Console::message(QString::fromUtf8(text::kWatchGaveUp).arg(secondsText(away_.elapsed())));
      end();
      return;
    }
    nextTryMs_ += kReopenEveryMs;
    tryLater();
  }

  void endRide() {
    retry_.stop();
    if (!riding_) return;
    awayMs_ += away_.elapsed();
    std::exchange(riding_, {})();
  }

  session::Monitoring& monitoring_;
  const WatchPlan& plan_;
  std::function<session::Error()> reopen_;
  std::function<void()> lost_;
  session::JobRunner runner_;
  QEventLoop loop_;
  QTimer retry_;
  QElapsedTimer away_;
  qint64 nextTryMs_ = kReopenEveryMs;
  session::JobRunner::Finished riding_;
  std::optional<int> refused_;
  bool ending_ = false;
  bool ended_ = false;
  int drops_ = 0;
  qint64 awayMs_ = 0;
};

int watchBus(const CommandLine& cli, const QList<int>& stations, const WatchPlan& plan) {
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  const QStringList names = logNames(stations, plan.tags);
  if (plan.tags) sayStationsBesides(*plan.tags, stations);
  std::optional<session::TemperatureLog> log;
  const auto mode = prepareLog(cli, plan.csvPath, stations, names, plan.rotation, log);
  if (const int* code = std::get_if<int>(&mode)) return *code;
  session::Line line;
  if (const auto code = openLine(line, *options, cli.verbose())) return *code;
  const session::LineOptions lineOptions{options->port, options->line, options->timeoutMs,
                                         options->retries, options->maxReadCount};

  if (log) {
    // Every module's configuration beside the log; both only once the line has answered.
    QList<QJsonObject> configs;
    session::BusOperation reading(line, stations, *options);
    const auto keep = [&configs](int station, const session::ReadResult& result) {
      configs.append(result.error ? session::missingModule(station)
                                  : session::toBackup(result.values, QDateTime::currentDateTime()));
    };
    const auto read =
        runOnBus(reading, session::readStep(reading, session::backupSettings(), keep), true);
    if (read.lineError) return failed(read.lineError);
    if (read.cancelled) return kDone;
    if (const auto refusal =
            log->start(session::busSidecarText(configs), std::get<session::LogMode>(mode))) {
      return logRefused(*refusal, kFileFailed);
    }
  }
  // On a terminal a table in place of the CSV; a pipe gets the CSV, header first.
  const bool csvOut = !Console::stdoutIsTerminal();
  std::optional<Screen> screen;
  if (csvOut) {
    Console::out(logHeader(session::busCsvHeader(stations), plan.tags));
  } else {
    screen.emplace();
  }

  session::Monitoring monitoring(line, stations, *options);
  WatchLoop watch(monitoring, plan, [&line, &lineOptions] {
    line.close();
    return line.open(lineOptions);
  });
  watch.onLost([&screen] {
    if (screen) screen->detach();
  });
  QObject::connect(
      &monitoring, &session::Monitoring::cycleRead, &monitoring,
      [&](const QDateTime& now, const QList<session::ModuleCycle>& modules) {
        const QStringList values = session::logValues(now, modules);
        if (csvOut) Console::out(session::csvRow(values));
        if (screen) {
          screen->draw(busTableLines(
              QString::fromUtf8(text::kWatchBusTitle)
                  .arg(options->port, QString::number(options->line.baud),
                       session::stationListText(stations), now.toString(QStringLiteral("HH:mm:ss")))
                  .arg(monitoring.cycles()),
              stations, modules, monitoring.misses()));
        }
        if (log) watch.log(*log, values, [&screen] { screen.reset(); });
      });
  if (const auto refused = watch.run()) return *refused;
  screen.reset();
  for (const auto& [station, missed] : monitoring.misses()) {
    if (missed.silent > 0) {
      Console::message(
          QString::fromUtf8(text::kWatchStationMissed).arg(station).arg(missed.silent));
    }
    if (missed.refused > 0) {
      Console::message(QString::fromUtf8(text::kWatchStationRefused)
                           .arg(station)
                           .arg(missed.refused)
                           .arg(missed.refusal));
    }
  }
  // As for one module: Ctrl-C is no failure; a module that missed cycles is, and a port
  // that went away (the log has a gap) more so.
  const int code = missesExit(monitoring.misses());
  if (const auto dropped = watch.summary()) return *dropped;
  return code;
}

}  // namespace

int runWatch(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("watch"),
      QStringLiteral("[--interval S] [--count N] [--csv FILE [--append|--overwrite] "
                     "[--rotate daily|SIZE]] [--give-up-after S]"),
      QStringLiteral(
          "Live temperatures of all 16 channels, one request per cycle. On a terminal a "
          "table refreshed in place (with --stations a row per module, a column per "
          "channel and its missed cycles); otherwise CSV lines (--json: one JSON object per "
          "line, one module). --csv FILE also logs to FILE: the column header "
          "(time,CH1,...,CH16,response ms), then one line per cycle (time, 16 temperatures, "
          "empty for a failed measurement, response time in ms), each line flushed. The "
          "configuration it was measured with (module ID, station, per channel sensor, "
          "offset, K, B) goes beside it into FILE.module.json (log.csv: log.module.json), a "
          "backup file that restore reads. Both are created or replaced only once the module "
          "has answered. ") +
          QString::fromUtf8(text::kLogFileHelp) +
          QStringLiteral(
              " --rotate daily logs into FILE-YYYYMMDD.csv, a new file each day; --rotate "
              "SIZE (e.g. 10M) starts FILE-2.csv, FILE-3.csv, ... once a file would grow "
              "past SIZE. Each file has its header and its configuration file; a file that "
              "holds something is never replaced by a rotation (-2, -3 ... are added). When "
              "the port goes away (a pulled adapter, a gateway that restarts), watch tries "
              "it again every 3 s and goes on once it is back: no lines for the time it was "
              "away, a line on stderr, exit code 6 at the end. It ends only on Ctrl-C, "
              "--count or --give-up-after S. Ctrl-C (or SIGTERM) ends it with exit code 0. "
              "With --tags FILE, a line before the column header names each tagged channel's "
              "column by its tag (TT-101 for S2.CH1); the header stays on the second line."),
      CommandLine::Line::Session);
  cli.addOption({QStringLiteral("interval"),
                 QStringLiteral("Seconds from one cycle's start to the next (1); 0: no pause."),
                 QStringLiteral("S"), QStringLiteral("1")});
  cli.addOption({QStringLiteral("count"), QStringLiteral("Stop after N cycles (0: never)."),
                 QStringLiteral("N"), QStringLiteral("0")});
  cli.addOption({QStringLiteral("csv"), QStringLiteral("Log the cycles to FILE as CSV."),
                 QStringLiteral("FILE")});
  cli.addOption({QStringLiteral("rotate"),
                 QStringLiteral("A new log file each day (daily) or past SIZE bytes (K, M, G: "
                                "e.g. 10M)."),
                 QStringLiteral("daily|SIZE")});
  cli.addOption({QStringLiteral("give-up-after"),
                 QStringLiteral("End with exit code 6 when the port has been away S seconds "
                                "(default: keep trying)."),
                 QStringLiteral("S")});
  addStationsOption(cli);
  addLogOptions(cli);
  addTagsOption(cli);
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
  const auto stations = stationsOf(cli);
  if (const int* code = std::get_if<int>(&stations)) return *code;
  WatchPlan plan;
  const QString intervalText = cli.parser().value(QStringLiteral("interval"));
  bool ok = false;
  plan.intervalS = intervalText.toDouble(&ok);
  if (!ok || !(plan.intervalS >= 0 && plan.intervalS <= kMaxIntervalS)) {
    return CommandLine::badValue(QStringLiteral("--interval"), intervalText,
                                 QStringLiteral("seconds, 0..%1").arg(kMaxIntervalS));
  }
  const QString countText = cli.parser().value(QStringLiteral("count"));
  const auto count = wholeNumber(countText, 0, std::numeric_limits<int>::max());
  if (!count) {
    return CommandLine::badValue(QStringLiteral("--count"), countText, QStringLiteral("0 or more"));
  }
  plan.count = *count;
  plan.csvPath = cli.parser().value(QStringLiteral("csv"));
  if ((cli.parser().isSet(QStringLiteral("append")) ||
       cli.parser().isSet(QStringLiteral("overwrite")) ||
       cli.parser().isSet(QStringLiteral("rotate"))) &&
      plan.csvPath.isEmpty()) {
    return CommandLine::usageError(
        QStringLiteral("--append, --overwrite and --rotate go with --csv FILE"));
  }
  if (cli.parser().isSet(QStringLiteral("rotate"))) {
    const QString text = cli.parser().value(QStringLiteral("rotate"));
    const auto rotation = session::rotationOf(text);
    if (!rotation) {
      return CommandLine::badValue(QStringLiteral("--rotate"), text,
                                   QStringLiteral("daily, or a size of 1K or more (10M)"));
    }
    plan.rotation = *rotation;
  }
  if (cli.parser().isSet(QStringLiteral("give-up-after"))) {
    const QString text = cli.parser().value(QStringLiteral("give-up-after"));
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds >= 0 && seconds <= kMaxIntervalS * 365)) {
      return CommandLine::badValue(QStringLiteral("--give-up-after"), text,
                                   QStringLiteral("seconds, 0 or more"));
    }
    plan.giveUpMs = static_cast<qint64>(std::llround(seconds * 1000.0));
  }
  const auto tagged = tagsOf(cli);
  if (const int* code = std::get_if<int>(&tagged)) return *code;
  plan.tags = std::get<std::optional<session::CabinetFile>>(tagged);
  if (const auto& list = std::get<std::optional<QList<int>>>(stations)) {
    return watchBus(cli, *list, plan);
  }
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  const QStringList names = logNames({}, plan.tags, options->station);
  if (plan.tags) sayStationMissing(*plan.tags, options->station);
  std::optional<session::TemperatureLog> log;
  const auto logMode = prepareLog(cli, plan.csvPath, {}, names, plan.rotation, log);
  if (const int* code = std::get_if<int>(&logMode)) return *code;
  const bool table = Console::stdoutIsTerminal() && !cli.json();
  const bool csvOut = !Console::stdoutIsTerminal() && !cli.json();

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;

  if (log) {
    const auto result = readInSteps(moduleSession, session::backupSettings());
    if (result.error) return failed(result.error);
    if (interrupted()) return kDone;
    if (const auto refusal = log->start(
            session::backupFileText(session::toBackup(result.values, QDateTime::currentDateTime())),
            std::get<session::LogMode>(logMode))) {
      return logRefused(*refusal, kFileFailed);
    }
  }
  if (csvOut) Console::out(logHeader(session::csvHeader(), plan.tags, options->station));

  std::optional<LiveTable> live;
  if (table) live.emplace(options->port, *options);
  const session::Setting& temperature = *session::findSetting("temperature");
  session::Monitoring monitoring(*moduleSession.line(), {options->station}, *options);
  WatchLoop watch(monitoring, plan, [&] {
    moduleSession.close();
    session::Error error = moduleSession.open(*options);
    if (!error) monitoring.setLine(*moduleSession.line());
    return error;
  });
  watch.onLost([&live] {
    if (live) live->detach();
  });
  QObject::connect(
      &monitoring, &session::Monitoring::cycleRead, &monitoring,
      [&](const QDateTime& now, const QList<session::ModuleCycle>& modules,
          const QList<session::Error>& errors) {
        const session::ModuleCycle& module = modules.first();
        if (const session::Error& error = errors.first()) {
          // One lost cycle, silent or refused, does not end a day's log; it shows, and the
          // exit code tells.
          if (live) {
            live->draw(now, module.temperatures, std::nullopt, error.message);
          } else {
            Console::message(QString::fromUtf8(text::kWatchNoReply)
                                 .arg(now.toString(Qt::ISODate), error.message));
          }
          return;
        }
        const QStringList cells = session::logValues(now, modules);
        if (live) live->draw(now, module.temperatures, module.responseMs, {});
        if (csvOut) Console::out(session::csvRow(cells));
        if (cli.json()) {
          QJsonArray values;
          for (const auto& raw : module.temperatures) {
            values.append(raw ? session::toJson(temperature, *raw) : QJsonValue());
          }
          Console::json(
              {{QStringLiteral("time"),
                now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs)},
               {QStringLiteral("temperature"), values},
               {QStringLiteral("response-ms"), std::round(module.responseMs * 10.0) / 10.0}});
        }
        if (log) watch.log(*log, cells, [&live] { live.reset(); });
      });
  if (const auto refused = watch.run()) return *refused;
  live.reset();
  // Ctrl-C is the normal way to end an endless watch: it is no failure. A port that
  // went away is (the log has a gap), and so are missed cycles.
  const int cycles = monitoring.cycles();
  const auto found = monitoring.misses().find(options->station);
  const session::Misses missed =
      found == monitoring.misses().end() ? session::Misses{} : found->second;
  if (missed.silent > 0) {
    Console::message(QString::fromUtf8(text::kWatchMissed).arg(missed.silent).arg(cycles));
  }
  if (missed.refused > 0) {
    Console::message(
        QString::fromUtf8(text::kWatchRefused).arg(missed.refused).arg(cycles).arg(missed.refusal));
  }
  const int code = missesExit(monitoring.misses());
  if (const auto dropped = watch.summary()) return *dropped;
  return code;
}

}  // namespace qv52l::cli
