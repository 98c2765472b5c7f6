/*
 * Shared helpers of the multi-module commands and the bus forms of read, backup and restore. Each
 * bus command checks its options, opens one session::Line, builds a BusOperation over the station
 * list and hands runOnBus a step whose per-station callback gathers JSON entries, text lines,
 * missing stations and an exit code. busExit then turns the operation's result, the missing
 * stations and that code into the final exit code. Codes combine through worse, so the first code
 * other than kDone sticks. The log and station-list helpers turn refused options into usage errors
 * before anything is sent.
 */
#include "cli/bus_support.h"

#include "cli/cli_texts.h"
#include "cli/tags_support.h"
#include "device/register_map.h"
#include "session/module/station_list.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace qv52l::cli {

namespace {

constexpr int kBarWidth = 30;

void drawBar(const session::BusProgress& progress) {
  // Integer share of the bar width; e.g. 5 of 12 done gives 30*5/12 = 12 '#' and 18 spaces, and a
  // total of 0 gives an empty bar.
  const int filled = progress.total > 0 ? kBarWidth * progress.done / progress.total : 0;
  // The carriage return redraws on the same line and ESC[K clears what a longer earlier line left
  // behind.
  Console::progress(
      QStringLiteral("\r[%1%2] %3/%4  station %5\x1b[K")
          .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char(' ')))
          .arg(progress.done)
          .arg(progress.total)
          .arg(progress.station));
}

// The worst of two exit codes: a line failure over a module's, a module's over success.
int worse(int a, int b) { return a == kDone ? b : a; }

QString missingText(const QList<int>& missing) {
  return QStringLiteral("no reply from station(s) %1").arg(session::stationListText(missing));
}

}  // namespace

int busExit(const session::BusResult& result, const QList<int>& missing, int code) {
  // A line error outranks a cancel, and a cancel outranks missing stations; the missing list is
  // only reported once the operation ended normally.
  if (result.lineError) return failed(result.lineError);
  if (result.cancelled) return interruptedExit();
  if (missing.isEmpty()) return code;
  Console::message(missingText(missing));
  Console::message(QString::fromUtf8(text::kNoReplyHint));
  // kNoReply replaces the code only when every reached module succeeded.
  return worse(code, kNoReply);
}

namespace {

std::optional<std::uint16_t> idOf(const session::RegisterValues& values) {
  // The module's ID is the id setting read without a channel; it is empty when it was not read.
  return values.get({session::findSetting("id"), session::kNoChannel});
}

bool writeWhole(const QString& path, const QByteArray& bytes, QString* why) {
  // The file replaces an existing one only when it is fully written and committed; otherwise why
  // gets the save file's error text, so why must not be null.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
    return true;
  }
  *why = file.errorString();
  return false;
}

}  // namespace

void addLogOptions(CommandLine& cli) {
  cli.addOption({QStringLiteral("append"),
                 QStringLiteral("Go on in an existing --csv log of the same modules.")});
  cli.addOption({QStringLiteral("overwrite"),
                 QStringLiteral("Replace an existing --csv log and its configuration.")});
}

namespace {

QString logsWhat(const session::LogColumns& columns) {
  // Describes a log's columns for the refusal texts: one module, a station list, or columns that
  // cannot be told.
  if (columns.oneModule) return QString::fromUtf8(text::kLogOneModule);
  if (!columns.stations.isEmpty()) {
    return QString::fromUtf8(text::kLogStations).arg(session::stationListText(columns.stations));
  }
  return QString::fromUtf8(text::kLogUnknownColumns);
}

}  // namespace

int logRefused(const session::LogRefusal& refusal, int cannotWriteCode) {
  using Kind = session::LogRefusal::Kind;
  // Every refusal kind but CannotWrite is a usage error, naming the log and, where relevant, its
  // configuration sidecar.
  switch (refusal.kind) {
    case Kind::Exists:
      return CommandLine::usageError(QString::fromUtf8(text::kLogExists)
                                         .arg(refusal.path, session::sidecarPath(refusal.path)));
    case Kind::Unreadable:
      return CommandLine::usageError(
          QString::fromUtf8(text::kLogUnreadable).arg(refusal.path, refusal.reason));
    case Kind::OtherColumns:
      return CommandLine::usageError(
          QString::fromUtf8(text::kLogOtherColumns)
              .arg(refusal.path, logsWhat(refusal.found), logsWhat(refusal.wanted)));
    case Kind::OtherConfiguration:
      return CommandLine::usageError(QString::fromUtf8(text::kLogOtherConfig)
                                         .arg(refusal.path, session::sidecarPath(refusal.path)));
    case Kind::CannotWrite:
      break;
  }
  const QString said = QString::fromUtf8(text::kCannotWrite).arg(refusal.path, refusal.reason);
  // A write failure is a usage error only when the caller passes kBadUsage; otherwise it is
  // printed and the caller's code is returned.
  if (cannotWriteCode == kBadUsage) return CommandLine::usageError(said);
  Console::message(said);
  return cannotWriteCode;
}

std::variant<session::LogMode, int> logModeOf(const CommandLine& cli,
                                              const session::TemperatureLog& log) {
  const bool append = cli.parser().isSet(QStringLiteral("append"));
  const bool overwrite = cli.parser().isSet(QStringLiteral("overwrite"));
  // --append and --overwrite exclude each other; with neither, a new log is asked for.
  if (append && overwrite) return CommandLine::usageError(QString::fromUtf8(text::kLogModeTwice));
  // modeFor checks the asked mode against what already exists at the log's path and returns either
  // the mode or a refusal.
  const auto mode = log.modeFor(append      ? session::LogMode::Append
                                : overwrite ? session::LogMode::Overwrite
                                            : session::LogMode::New);
  if (const auto* refusal = std::get_if<session::LogRefusal>(&mode)) {
    return logRefused(*refusal, kBadUsage);
  }
  return std::get<session::LogMode>(mode);
}

void addStationsOption(CommandLine& cli) {
  cli.addOption({QStringLiteral("stations"),
                 QStringLiteral("Several modules on the line: stations 1..247 and ranges, e.g. "
                                "1-12,15 (instead of --station)."),
                 QStringLiteral("LIST")});
}

std::variant<std::optional<QList<int>>, int> stationsOf(const CommandLine& cli) {
  // Without --stations the command goes on as a one-module command.
  if (!cli.parser().isSet(QStringLiteral("stations"))) return std::optional<QList<int>>{};
  if (cli.parser().isSet(QStringLiteral("station"))) {
    return CommandLine::usageError(QStringLiteral("give either --station or --stations"));
  }
  const QString text = cli.parser().value(QStringLiteral("stations"));
  // parseStationList gives either the stations or the reason the text was refused.
  auto parsed = session::parseStationList(text);
  if (const auto* reason = std::get_if<QString>(&parsed)) {
    return CommandLine::badValue(QStringLiteral("--stations"), text, *reason);
  }
  return std::optional<QList<int>>(std::get<QList<int>>(std::move(parsed)));
}

std::optional<int> openLine(session::Line& line, const session::SessionOptions& options,
                            bool verbose) {
  // With --verbose every frame on the line is printed.
  if (verbose) QObject::connect(&line, &session::Line::frame, &printFrame);
  if (const session::Error error = line.open(
          {options.port, options.line, options.timeoutMs, options.retries, options.maxReadCount})) {
    // A failed open is turned into its exit code; nullopt means the line is open.
    return failed(error);
  }
  return std::nullopt;
}

session::BusResult runOnBus(session::BusOperation& operation, session::BusOperation::Step step,
                            bool bar) {
  // The bar is drawn only on a terminal, so redirected output gets no control sequences.
  bar = bar && Console::stderrIsTerminal();
  QMetaObject::Connection drawing;
  if (bar) drawing = QObject::connect(&operation, &session::BusOperation::progress, &drawBar);
  // An interrupt cancels the operation, which then ends through done with its cancelled result.
  onInterrupt(&operation, [&operation] { operation.cancel(); });
  auto result = await<session::BusResult>(
      [&](auto done) { operation.start(std::move(step), std::move(done)); });
  if (bar) {
    // The drawing is disconnected before the bar is cleared, so no late progress redraws it.
    QObject::disconnect(drawing);
    Console::clearProgress();
  }
  return result;
}

int readBus(const CommandLine& cli, const QList<int>& stations) {
  const auto chosen = settingAndChannels(cli, false);
  if (const int* code = std::get_if<int>(&chosen)) return *code;
  const session::Setting& setting = *std::get<SettingChoice>(chosen).setting;
  const ChannelChoice& choice = std::get<SettingChoice>(chosen).channels;
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  session::Line line;
  if (const auto code = openLine(line, *options, cli.verbose())) return *code;

  QList<session::SettingRef> refs;
  // One reference per chosen channel of the one setting.
  for (const int channel : choice.channels) refs.append({&setting, channel});
  QJsonObject all;
  QList<int> missing;
  session::BusOperation operation(line, stations, *options);
  // Called once per station; a failed station becomes missing and null in the JSON, whatever the
  // failure.
  const auto each = [&](int station, const session::ReadResult& result) {
    const QString key = QString::number(station);
    if (result.error) {
      missing.append(station);
      all.insert(key, QJsonValue::Null);
      if (!cli.json()) Console::line(QStringLiteral("S%1  %2").arg(key, result.error.message));
      return;
    }
    QJsonArray values;
    QStringList texts;
    for (const session::SettingRef& ref : refs) {
      // A value that was not read shows as 0.
      const std::uint16_t raw = result.values.get(ref).value_or(0);
      values.append(session::toJson(setting, raw));
      texts << displayText(setting, raw);
    }
    // A single channel not asked for as all is stored as one value rather than an array.
    const bool one = refs.size() == 1 && !choice.all;
    all.insert(key, QJsonObject{{settingName(setting), one ? values.first() : QJsonValue(values)}});
    if (!cli.json())
      Console::line(QStringLiteral("S%1  %2").arg(key, texts.join(QLatin1Char(' '))));
  };
  const auto result = runOnBus(operation, session::readStep(operation, refs, each), true);
  if (cli.json()) Console::json(all);
  return busExit(result, missing, kDone);
}

int backupBus(const CommandLine& cli, const QList<int>& stations) {
  const QString dir = cli.parser().value(QStringLiteral("output"));
  // Standard output cannot hold one file per module, so a folder is required.
  if (dir.isEmpty() || dir == QStringLiteral("-")) {
    return CommandLine::usageError(
        QStringLiteral("backup --stations needs -o DIR: a folder for one file per module"));
  }
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  const auto tagged = tagsOf(cli);
  if (const int* refused = std::get_if<int>(&tagged)) return *refused;
  const auto& tags = std::get<std::optional<session::CabinetFile>>(tagged);
  if (tags) sayStationsBesides(*tags, stations);
  // The folder is made before anything is sent: a backup that cannot be kept is not taken.
  if (!QDir().mkpath(dir)) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kCannotWrite).arg(dir, QStringLiteral("cannot create the folder")));
  }
  session::Line line;
  if (const auto code = openLine(line, *options, cli.verbose())) return *code;

  const QDateTime now = QDateTime::currentDateTime();
  QJsonArray inventory;
  QList<int> missing;
  int code = kDone;
  session::BusOperation operation(line, stations, *options);
  const auto each = [&](int station, const session::ReadResult& result) {
    QJsonObject entry{{QStringLiteral("station"), station}};
    // No error but a cancelled operation means the module was stopped part way.
    if (!result.error && operation.cancelled()) {
      // Stopped part way through this module: no file, which the inventory says.
      entry[QStringLiteral("status")] = QStringLiteral("not read");
      inventory.append(entry);
      return;
    }
    if (result.error) {
      // No reply only lists the station as missing, for busExit to report; any other failure also
      // worsens the code through exitCodeFor.
      if (result.error.failure == session::Failure::NoReply) missing.append(station);
      entry[QStringLiteral("status")] = result.error.failure == session::Failure::NoReply
                                            ? QStringLiteral("missing")
                                            : QStringLiteral("failed");
      if (result.error) entry[QStringLiteral("error")] = result.error.message;
      if (result.error.failure != session::Failure::NoReply) {
        code = worse(code, exitCodeFor(result.error.failure));
      }
      inventory.append(entry);
      return;
    }
    // An unread ID is taken as 0 for the file name and the inventory.
    const int id = idOf(result.values).value_or(0);
    // The option text promises a name that never replaces an earlier file; the date is the one the
    // whole run started on.
    const QString path =
        session::freeBackupPath(dir, station, static_cast<std::uint16_t>(id), now.date());
    const QString name = QFileInfo(path).fileName();
    QString why;
    if (!writeWhole(path, session::backupFileText(session::toBackup(result.values, now)), &why)) {
      Console::message(QString::fromUtf8(text::kCannotWrite).arg(path, why));
      entry[QStringLiteral("status")] = QStringLiteral("failed");
      entry[QStringLiteral("error")] = why;
      code = worse(code, kFileFailed);
    } else {
      entry[QStringLiteral("status")] = QStringLiteral("saved");
      entry[QStringLiteral("file")] = name;
    }
    entry[QStringLiteral("id")] = id;
    inventory.append(entry);
  };
  // Every module's backup file takes the same time, now, taken once before the run.
  const auto result =
      runOnBus(operation, session::readStep(operation, session::backupSettings(), each), true);
  // Stations the operation never reached are listed too: the inventory says what is
  // not in the folder.
  for (const int station : stations) {
    // A station is listed when the callback already made an entry for it; e.g. a scan stopped
    // after station 3 of 1-5 adds 4 and 5 as not read.
    const bool listed = std::any_of(inventory.begin(), inventory.end(), [station](const auto& e) {
      return e.toObject().value(QStringLiteral("station")).toInt() == station;
    });
    if (!listed) {
      inventory.append(QJsonObject{{QStringLiteral("station"), station},
                                   {QStringLiteral("status"), QStringLiteral("not read")}});
    }
  }
  // The modules' names from the tag file go with them, whatever became of their backups.
  const QJsonObject bus =
      session::nameInventory(session::busInventory(now, options->port, inventory), tags);
  QString why;
  const QString busPath = QDir(dir).filePath(QString::fromLatin1(session::kInventoryName));
  // A failed inventory write worsens the code but keeps the module files already saved.
  if (!writeWhole(busPath, QJsonDocument(bus).toJson(QJsonDocument::Indented), &why)) {
    Console::message(QString::fromUtf8(text::kCannotWrite).arg(busPath, why));
    code = worse(code, kFileFailed);
  }
  if (cli.json()) Console::json(bus);
  const auto counted = [&inventory](const char* status) {
    return std::count_if(inventory.begin(), inventory.end(), [status](const auto& e) {
      return e.toObject().value(QStringLiteral("status")).toString() == QLatin1String(status);
    });
  };
  // Counts come from the inventory statuses, so saved plus failed, missing and not read equals the
  // stations.
  const qsizetype saved = counted("saved");
  QString summary =
      QStringLiteral("saved %1 of %2 modules to %3").arg(saved).arg(stations.size()).arg(dir);
  // Every module that is not in the folder is counted by why.
  if (saved < stations.size()) {
    summary += QStringLiteral(": %1 failed, %2 missing, %3 not read")
                   .arg(counted("failed"))
                   .arg(counted("missing"))
                   .arg(counted("not read"));
  }
  Console::message(summary);
  return busExit(result, missing, code);
}

namespace {

// Brings every module of `stations` to its station's file of `files`; `source` is what the
// files came from. `saved` holds the ID each station's file was saved from (a cabinet's
// inventory): a module with another ID is a replacement, restored from the file of its
// station all the same, and said so.
int restoreModules(const CommandLine& cli, const QList<int>& stations,
                   std::map<int, session::RegisterValues> files, const QString& source,
                   const std::map<int, std::uint16_t>& saved) {
  // In a dry run the differences are listed but nothing is written, and no summary line is
  // printed.
  const bool dryRun = cli.parser().isSet(QStringLiteral("dry-run"));
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  session::Line line;
  if (const auto code = openLine(line, *options, cli.verbose())) return *code;

  QJsonArray modules;
  QList<int> missing;
  int code = kDone;
  session::BusOperation operation(line, stations, *options);
  // Called once per station with the finished restore and its error, if any.
  const auto each = [&](int station, const session::RestoreOperation& restore,
                        const session::Error& error) {
    const auto id = idOf(restore.module());
    const session::RestoreSummary s = session::summarize(restore);
    QJsonObject entry{{QStringLiteral("station"), station}};
    if (id) entry[QStringLiteral("id")] = *id;
    const auto backupId = saved.find(station);
    // A module whose ID differs from the one its file was saved from is a replacement, still
    // restored from its station's file.
    if (id && backupId != saved.end() && backupId->second != *id) {
      entry[QStringLiteral("backup-id")] = backupId->second;
      if (!cli.json()) {
        Console::line(QStringLiteral("S%1  replacement: ID %2 where the backup is of ID %3; "
                                     "restored from the backup of station %1")
                          .arg(station)
                          .arg(*id)
                          .arg(backupId->second));
      }
    }
    // Only a station that never answered, with nothing compared, counts as missing; a reply lost
    // later is an error on the module.
    if (error.failure == session::Failure::NoReply && restore.items().isEmpty()) {
      missing.append(station);
      entry[QStringLiteral("status")] = QStringLiteral("missing");
      if (!cli.json()) Console::line(QStringLiteral("S%1  missing").arg(station));
      modules.append(entry);
      return;
    }
    if (error) {
      entry[QStringLiteral("error")] = error.message;
      code = worse(code, exitCodeFor(error.failure));
    }
    // Any setting that read back other than written makes the exit code kVerifyFailed unless an
    // earlier code sticks.
    if (s.mismatched > 0) code = worse(code, kVerifyFailed);
    QJsonArray differences;
    for (const session::RestoreItem& item : restore.items()) {
      const session::Difference& d = item.difference;
      QJsonObject row{{QStringLiteral("setting"), settingLabel(d.ref)},
                      {QStringLiteral("file"), session::toJson(*d.ref.setting, d.wanted)}};
      // The module's value appears only when it was read.
      if (d.current) row[QStringLiteral("module")] = session::toJson(*d.ref.setting, *d.current);
      differences.append(row);
      if (dryRun && !cli.json()) {
        Console::line(
            QStringLiteral("S%1  %2: %3 -> %4")
                .arg(QString::number(station), settingLabel(d.ref),
                     d.current ? displayText(*d.ref.setting, *d.current) : QStringLiteral("?"),
                     displayText(*d.ref.setting, d.wanted)));
      }
    }
    entry[QStringLiteral("different")] = s.different;
    entry[QStringLiteral("written")] = s.written;
    entry[QStringLiteral("verified")] = s.verified;
    entry[QStringLiteral("mismatched")] = s.mismatched;
    entry[QStringLiteral("failed")] = s.failed;
    entry[QStringLiteral("differences")] = differences;
    modules.append(entry);
    if (!cli.json()) {
      Console::line(
          QStringLiteral("S%1  ID %2  different %3  written %4  verified %5  "
                         "mismatched %6  failed %7%8")
              .arg(QString::number(station), id ? QString::number(*id) : QStringLiteral("?"))
              .arg(s.different)
              .arg(s.written)
              .arg(s.verified)
              .arg(s.mismatched)
              .arg(s.failed)
              .arg(error ? QStringLiteral("  (%1)").arg(error.message) : QString()));
    }
  };
  const auto result =
      runOnBus(operation, session::restoreStep(operation, std::move(files), dryRun, each), true);
  if (cli.json()) {
    Console::json({{QStringLiteral("dry-run"), dryRun}, {QStringLiteral("modules"), modules}});
  }
  if (!dryRun) {
    // Brought to the file: every difference written and verified, the module answering
    // to the end. Every other module counted by why.
    qsizetype done = 0;
    qsizetype failedModules = 0;
    for (const auto& value : std::as_const(modules)) {
      const QJsonObject entry = value.toObject();
      // Only the missing entries carry a status, so they are counted separately.
      if (entry.contains(QStringLiteral("status"))) continue;  // missing
      // e.g. different 3 and verified 3 counts as done; verified 2 counts as failed.
      const bool whole = !entry.contains(QStringLiteral("error")) &&
                         entry.value(QStringLiteral("verified")).toInt() ==
                             entry.value(QStringLiteral("different")).toInt();
      ++(whole ? done : failedModules);
    }
    QString summary =
        QStringLiteral("brought %1 of %2 modules to %3").arg(done).arg(stations.size()).arg(source);
    if (done < stations.size()) {
      // Stations that got no entry at all were not reached, e.g. after a cancel.
      summary += QStringLiteral(": %1 failed, %2 missing, %3 not reached")
                     .arg(failedModules)
                     .arg(missing.size())
                     .arg(stations.size() - modules.size());
    }
    Console::message(summary);
  }
  return busExit(result, missing, code);
}

// The refusal text for --with-comm on any several-module restore.
QString withCommRefusal() {
  return QStringLiteral(
      "--with-comm writes one module's station and line settings: a restore of several "
      "modules carries channel settings only");
}

}  // namespace

// Restores one backup file to every listed station.
int restoreBus(const CommandLine& cli, const QList<int>& stations) {
  const QStringList positional = cli.positional();
  if (positional.isEmpty()) {
    return CommandLine::usageError(QString::fromUtf8(text::kBackupFileMissing));
  }
  if (cli.parser().isSet(QStringLiteral("with-comm"))) {
    return CommandLine::usageError(withCommRefusal());
  }
  auto read = session::readBackupFile(positional.first());
  if (const auto* reason = std::get_if<QString>(&read)) return CommandLine::usageError(*reason);
  const session::BackupFile backup = std::get<session::BackupFile>(std::move(read));
  std::map<int, session::RegisterValues> files;
  // Each station gets its own copy of the same values.
  for (const int station : stations) files[station] = backup.values;
  // No saved IDs, so no module is called a replacement.
  return restoreModules(cli, stations, std::move(files), positional.first(), {});
}

// Restores each module of a cabinet's inventory from its own station's file.
int restoreCabinet(const CommandLine& cli, const QString& inventory) {
  if (cli.parser().isSet(QStringLiteral("with-comm"))) {
    return CommandLine::usageError(withCommRefusal());
  }
  auto read = session::readCabinet(inventory);
  if (const auto* reason = std::get_if<QString>(&read)) return CommandLine::usageError(*reason);
  QList<int> stations;
  std::map<int, session::RegisterValues> files;
  std::map<int, std::uint16_t> saved;
  for (const session::CabinetModule& module : std::get<QList<session::CabinetModule>>(read)) {
    // A station listed twice is refused before the line is opened.
    if (files.count(module.station) != 0) {
      return CommandLine::usageError(
          QStringLiteral("%1 lists station %2 twice").arg(inventory).arg(module.station));
    }
    stations.append(module.station);
    files[module.station] = module.values;
    // A module whose entry has no ID is never called a replacement.
    if (module.id) saved[module.station] = *module.id;
  }
  return restoreModules(cli, stations, std::move(files), inventory, saved);
}

}  // namespace qv52l::cli
