#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "device/register_map.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTimer>

#include <array>
#include <cmath>

namespace qv52l::cli {

namespace {

using Temperatures = std::array<std::optional<std::uint16_t>, device::kChannelCount>;

constexpr double kMaxIntervalS = 86400.0;
constexpr int kColumns = 4;  // channels per row of the live table
const char kCursorUpAndHome[] = "\x1b[%1F";
const char kClearToEnd[] = "\x1b[K";
const char kHideCursor[] = "\x1b[?25l";
const char kShowCursor[] = "\x1b[?25h";

// The live table, redrawn over itself: the cursor goes back to its first line each time.
class LiveTable {
 public:
  LiveTable(QString port, const session::SessionOptions& options)
      : port_(std::move(port)), options_(options) {
    Console::out(QString::fromLatin1(kHideCursor));
  }
  ~LiveTable() { Console::out(QString::fromLatin1(kShowCursor)); }
  LiveTable(const LiveTable&) = delete;
  LiveTable& operator=(const LiveTable&) = delete;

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
    QString screen;
    if (drawn_) screen += QString::fromLatin1(kCursorUpAndHome).arg(lines.size());
    for (const QString& line : lines) screen += line + QString::fromLatin1(kClearToEnd) + '\n';
    Console::out(screen);
    drawn_ = true;
  }

 private:
  QString port_;
  session::SessionOptions options_;
  bool drawn_ = false;
};

// Waits until `deadline` on `clock`, or less when interrupted.
void waitUntil(const QElapsedTimer& clock, qint64 deadlineMs) {
  const qint64 remaining = deadlineMs - clock.elapsed();
  if (remaining <= 0 || interrupted()) return;
  QEventLoop loop;
  QTimer::singleShot(std::chrono::milliseconds(remaining), Qt::PreciseTimer, &loop,
                     &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int runWatch(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("watch"), QStringLiteral("[--interval S] [--count N] [--csv FILE]"),
      QStringLiteral("Live temperatures of all 16 channels, one request per cycle. On a "
                     "terminal a table refreshed in place; otherwise CSV lines (--json: one "
                     "JSON object per line). --csv FILE also logs to FILE: a header with the "
                     "module ID, station, and per channel sensor, K, B and offset, then one line "
                     "per cycle (time, 16 temperatures, empty for a failed measurement, response "
                     "time in ms), each line flushed. Ctrl-C ends it."),
      CommandLine::Line::Session);
  cli.addOption({QStringLiteral("interval"),
                 QStringLiteral("Seconds from one cycle's start to the next (1); 0: no pause."),
                 QStringLiteral("S"), QStringLiteral("1")});
  cli.addOption({QStringLiteral("count"), QStringLiteral("Stop after N cycles (0: never)."),
                 QStringLiteral("N"), QStringLiteral("0")});
  cli.addOption({QStringLiteral("csv"), QStringLiteral("Log the cycles to FILE as CSV."),
                 QStringLiteral("FILE")});
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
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
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  const QString csvPath = cli.parser().value(QStringLiteral("csv"));
  QFile csvFile(csvPath);
  if (!csvPath.isEmpty() && !csvFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kCannotWrite).arg(csvPath, csvFile.errorString()));
  }
  const bool table = Console::stdoutIsTerminal() && !cli.json();
  const bool csvOut = !Console::stdoutIsTerminal() && !cli.json();

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;
  quitOnInterrupt();

  // The CSV header records what the temperatures were measured with.
  if (csvOut || csvFile.isOpen()) {
    QList<session::SettingRef> config{{session::findSetting("id")},
                                      {session::findSetting("station")}};
    for (const char* name : {"sensor", "k", "b", "offset"}) {
      for (int n = 0; n < device::kChannelCount; ++n)
        config.append({session::findSetting(name), n});
    }
    const auto result =
        await<session::ReadResult>([&](auto done) { moduleSession.read(config, std::move(done)); });
    if (result.error) return failed(result.error);
    const QString header = session::csvHeader(result.values);
    if (csvOut) Console::out(header);
    if (csvFile.isOpen()) {
      csvFile.write(header.toUtf8());
      csvFile.flush();
    }
  }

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
      if (csvFile.isOpen()) {
        csvFile.write(line.toUtf8());
        csvFile.flush();
      }
    }
    if (*count == 0 || cycles < *count) {
      waitUntil(clock, startMs + static_cast<qint64>(std::llround(interval * 1000.0)));
    }
  }
  live.reset();
  if (missed > 0) {
    Console::message(QString::fromUtf8(text::kWatchMissed).arg(missed).arg(cycles));
    return kNoReply;
  }
  return kDone;
}

}  // namespace qv52l::cli
