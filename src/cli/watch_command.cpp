#include "cli/bus_support.h"
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "device/register_map.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

#include <array>
#include <cmath>
#include <limits>

namespace qv52l::cli {

namespace {

using Temperatures = std::array<std::optional<std::uint16_t>, device::kChannelCount>;

constexpr double kMaxIntervalS = 86400.0;
constexpr int kColumns = 4;  // channels per row of the live table
const char kCursorUpAndHome[] = "\x1b[%1F";
const char kClearToEnd[] = "\x1b[K";

// The live table, redrawn over itself: the cursor goes back to its first line each time.
class LiveTable {
 public:
  LiveTable(QString port, session::SessionOptions options)
      : port_(std::move(port)), options_(std::move(options)) {}

  void draw(const QDateTime& time, const Temperatures& temperatures, std::optional<double> ms,
            const QString& problem) {
    const session::Setting& temperature = *session::findSetting("temperature");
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
        const auto& raw = temperatures[static_cast<std::size_t>(channel)];
        line += device::channelEntries().at(channel).leftJustified(5) +
                (raw ? displayText(temperature, *raw) : QStringLiteral("-")).rightJustified(7) +
                QStringLiteral("    ");
      }
      lines << line.trimmed();
    }
    lines << QString::fromUtf8(text::kWatchStopHint);
    QString screen;
    if (drawn_) screen += QString::fromLatin1(kCursorUpAndHome).arg(lines.size());
    for (const QString& line : lines) screen += line + QString::fromLatin1(kClearToEnd) + '\n';
    Console::out(screen);
    drawn_ = true;
  }

 private:
  LiveTerminal terminal_;  // no echo of typed keys into the table, no cursor
  QString port_;
  session::SessionOptions options_;
  bool drawn_ = false;
};

// Why `path` could not be written, judged without changing it: an existing file is opened
// for writing but not truncated, a new one only needs its folder.
std::optional<QString> writeProblem(const QString& path) {
  const QFileInfo info(path);
  if (info.exists()) {
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadWrite)) {
      return info.isDir() ? QStringLiteral("it is a folder") : file.errorString();
    }
    return std::nullopt;
  }
  const QFileInfo folder(info.absolutePath());
  if (!folder.isDir()) return QStringLiteral("no such folder");
  if (!folder.isWritable()) return QStringLiteral("the folder is not writable");
  return std::nullopt;
}

// The log of --csv and the configuration beside it. Both are created, or replace older
// ones, only once the module has answered: a mistyped port never wipes yesterday's log.
class CsvLog {
 public:
  explicit CsvLog(const QString& path) : file_(path) {}

  [[nodiscard]] QString path() const { return file_.fileName(); }
  [[nodiscard]] QString sidecar() const { return session::sidecarPath(path()); }

  // The file and the sidecar it would write that cannot be written, with why.
  [[nodiscard]] std::optional<std::pair<QString, QString>> problem() const {
    for (const QString& target : {path(), sidecar()}) {
      if (auto why = writeProblem(target)) return std::pair{target, *why};
    }
    return std::nullopt;
  }

  // Writes the configuration (or keeps the one of a log it goes on in), then opens the
  // log, with its column header when it starts anew. The exit code (printed) on failure.
  [[nodiscard]] std::optional<int> start(const session::RegisterValues& config, LogMode mode) {
    const QByteArray json =
        session::backupFileText(session::toBackup(config, QDateTime::currentDateTime()));
    if (const auto code = startSidecar(path(), mode, json)) return code;
    return openLog(file_, mode, session::csvHeader());
  }

  // One line, flushed at once: a crash or a pulled plug loses nothing that was shown.
  bool append(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    if (file_.write(bytes) != bytes.size() || !file_.flush()) {
      failedPath_ = path();
      error_ = file_.errorString();
      return false;
    }
    return true;
  }

  [[nodiscard]] int failure() const {
    Console::message(QString::fromUtf8(text::kCannotWrite).arg(failedPath_, error_));
    return kFileFailed;
  }

 private:
  QFile file_;
  QString failedPath_;
  QString error_;
};

// Waits until `deadline` on `clock`, or less when interrupted.
void waitUntil(const QElapsedTimer& clock, qint64 deadlineMs) {
  const qint64 remaining = deadlineMs - clock.elapsed();
  if (remaining <= 0 || interrupted()) return;
  QEventLoop loop;
  QTimer::singleShot(std::chrono::milliseconds(remaining), Qt::PreciseTimer, &loop,
                     &QEventLoop::quit);
  onInterrupt(&loop, [&loop] { loop.quit(); });
  loop.exec();
}

}  // namespace

int runWatch(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("watch"),
      QStringLiteral("[--interval S] [--count N] [--csv FILE [--append|--overwrite]]"),
      QStringLiteral("Live temperatures of all 16 channels, one request per cycle. On a "
                     "terminal a table refreshed in place; otherwise CSV lines (--json: one "
                     "JSON object per line). --csv FILE also logs to FILE: the column header "
                     "(time,CH1,...,CH16,response ms), then one line per cycle (time, 16 "
                     "temperatures, empty for a failed measurement, response time in ms), each "
                     "line flushed. The configuration it was measured with (module ID, station, "
                     "per channel sensor, offset, K, B) goes beside it into FILE.module.json "
                     "(log.csv: log.module.json), a backup file that restore reads. Both are "
                     "created or replaced only once the module has answered. ") +
          QString::fromUtf8(text::kLogFileHelp) +
          QStringLiteral(" Ctrl-C (or SIGTERM) ends it with exit code 0."),
      CommandLine::Line::Session);
  cli.addOption({QStringLiteral("interval"),
                 QStringLiteral("Seconds from one cycle's start to the next (1); 0: no pause."),
                 QStringLiteral("S"), QStringLiteral("1")});
  cli.addOption({QStringLiteral("count"), QStringLiteral("Stop after N cycles (0: never)."),
                 QStringLiteral("N"), QStringLiteral("0")});
  cli.addOption({QStringLiteral("csv"), QStringLiteral("Log the cycles to FILE as CSV."),
                 QStringLiteral("FILE")});
  addStationsOption(cli);
  addLogOptions(cli);
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
  const auto stations = stationsOf(cli);
  if (const int* code = std::get_if<int>(&stations)) return *code;
  const QString intervalText = cli.parser().value(QStringLiteral("interval"));
  bool ok = false;
  const double interval = intervalText.toDouble(&ok);
  if (!ok || !(interval >= 0 && interval <= kMaxIntervalS)) {
    return CommandLine::badValue(QStringLiteral("--interval"), intervalText,
                                 QStringLiteral("seconds, 0..%1").arg(kMaxIntervalS));
  }
  const QString countText = cli.parser().value(QStringLiteral("count"));
  const auto count = wholeNumber(countText, 0, std::numeric_limits<int>::max());
  if (!count) {
    return CommandLine::badValue(QStringLiteral("--count"), countText, QStringLiteral("0 or more"));
  }
  if ((cli.parser().isSet(QStringLiteral("append")) ||
       cli.parser().isSet(QStringLiteral("overwrite"))) &&
      cli.parser().value(QStringLiteral("csv")).isEmpty()) {
    return CommandLine::usageError(QStringLiteral("--append and --overwrite go with --csv FILE"));
  }
  if (const auto& list = std::get<std::optional<QList<int>>>(stations)) {
    return watchBus(cli, *list, interval, *count);
  }
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  std::optional<CsvLog> log;
  LogMode logMode = LogMode::New;
  if (const QString path = cli.parser().value(QStringLiteral("csv")); !path.isEmpty()) {
    const auto mode = logModeOf(cli, path, session::csvHeader());
    if (const int* code = std::get_if<int>(&mode)) return *code;
    logMode = std::get<LogMode>(mode);
    log.emplace(path);
    if (const auto problem = log->problem()) {
      return CommandLine::usageError(
          QString::fromUtf8(text::kCannotWrite).arg(problem->first, problem->second));
    }
  }
  const bool table = Console::stdoutIsTerminal() && !cli.json();
  const bool csvOut = !Console::stdoutIsTerminal() && !cli.json();

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;

  if (log) {
    const auto result = readInSteps(moduleSession, session::backupSettings());
    if (result.error) return failed(result.error);
    if (interrupted()) return kDone;
    if (const auto code = log->start(result.values, logMode)) return *code;
  }
  if (csvOut) Console::out(session::csvHeader());

  std::optional<LiveTable> live;
  if (table) live.emplace(options->port, *options);
  const session::Setting& temperature = *session::findSetting("temperature");
  QElapsedTimer clock;
  clock.start();
  int cycles = 0;
  int missed = 0;
  while (!interrupted() && (*count == 0 || cycles < *count)) {
    const qint64 startMs = clock.elapsed();
    QElapsedTimer response;
    response.start();
    const auto result = await<session::ReadResult>(
        [&](auto done) { moduleSession.readTemperatures(std::move(done)); });
    const double ms = static_cast<double>(response.nsecsElapsed()) / 1e6;
    const QDateTime now = QDateTime::currentDateTime();
    ++cycles;
    if (result.error && result.error.failure != session::Failure::NoReply) {
      live.reset();
      return failed(result.error);
    }
    Temperatures temperatures{};
    for (int n = 0; n < device::kChannelCount; ++n) {
      temperatures[static_cast<std::size_t>(n)] = result.values.get({&temperature, n});
    }
    if (result.error) {
      // One lost cycle does not end a day's log; it shows, and the exit code tells.
      ++missed;
      if (live) {
        live->draw(now, temperatures, std::nullopt, result.error.message);
      } else {
        Console::message(QString::fromUtf8(text::kWatchNoReply)
                             .arg(now.toString(Qt::ISODate), result.error.message));
      }
    } else {
      const QString line = session::csvLine(now, temperatures, ms);
      if (live) live->draw(now, temperatures, ms, {});
      if (csvOut) Console::out(line);
      if (cli.json()) {
        QJsonArray values;
        for (const auto& raw : temperatures) {
          values.append(raw ? session::toJson(temperature, *raw) : QJsonValue());
        }
        Console::json({{QStringLiteral("time"),
                        now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs)},
                       {QStringLiteral("temperature"), values},
                       {QStringLiteral("response-ms"), std::round(ms * 10.0) / 10.0}});
      }
      if (log && !log->append(line)) {
        live.reset();
        return log->failure();
      }
    }
    if (*count == 0 || cycles < *count) {
      waitUntil(clock, startMs + static_cast<qint64>(std::llround(interval * 1000.0)));
    }
  }
  live.reset();
  // Ctrl-C is the normal way to end an endless watch: it is no failure.
  if (missed > 0) {
    Console::message(QString::fromUtf8(text::kWatchMissed).arg(missed).arg(cycles));
    return kNoReply;
  }
  return kDone;
}

}  // namespace qv52l::cli
