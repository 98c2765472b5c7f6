/*
 * Implements the backup command: it reads every backup setting of one module through a
 * ModuleSession and writes them as JSON to a file or to standard output. With --stations the whole
 * job goes to backupBus instead. The output file is opened through QSaveFile before the line is
 * opened and is committed only after a complete, uninterrupted read, so a failed or stopped backup
 * leaves any earlier file as it was.
 */
#include "cli/bus_support.h"
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/tags_support.h"

#include <QDateTime>
#include <QSaveFile>

namespace qv52l::cli {

namespace {

// The output path that selects standard output instead of a file.
const QString kStdout = QStringLiteral("-");

}  // namespace

int runBackup(const QStringList& arguments) {
  CommandLine cli(QStringLiteral("backup"), QStringLiteral("-o FILE"),
                  QStringLiteral("Reads the whole configuration of the module (station, rate, "
                                 "parity, stop bits, ID; per channel enable, sensor, offset, K, "
                                 "B) into a JSON file that restore writes back."),
                  CommandLine::Line::Session);
  cli.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("The backup file; - for standard output. With --stations a "
                                "folder: one file per module (S001-QV52L-ID-YYYYMMDD.json, "
                                "never replacing an earlier one) and the inventory bus.json."),
                 QStringLiteral("FILE")});
  addStationsOption(cli);
  addTagsOption(cli);
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
  const auto stations = stationsOf(cli);
  // stationsOf yields an exit code on bad use, a station list with --stations, and an empty
  // optional otherwise.
  if (const int* code = std::get_if<int>(&stations)) return *code;
  if (const auto& list = std::get<std::optional<QList<int>>>(stations))
    return backupBus(cli, *list);
  // The tag names only reach the bus inventory, so a one-module backup refuses them.
  if (cli.parser().isSet(QStringLiteral("tags"))) {
    return CommandLine::usageError(QStringLiteral(
        "--tags goes with --stations: the inventory bus.json keeps the modules' names"));
  }
  const QString path = cli.parser().value(QStringLiteral("output"));
  if (path.isEmpty()) return CommandLine::usageError(QString::fromUtf8(text::kOutputRequired));
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  // The file is opened before anything is sent: a backup that cannot be kept is not taken.
  // It replaces an older file only once it is complete.
  QSaveFile file(path);
  // For standard output the save file is never opened and stays unused.
  if (path != kStdout && !file.open(QIODevice::WriteOnly)) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kCannotWrite).arg(path, file.errorString()));
  }

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;
  const auto result = readInSteps(moduleSession, session::backupSettings());
  if (result.error) return failed(result.error);
  // An interrupted backup keeps no file: the one it would replace stays as it was.
  if (interrupted()) return interruptedExit();

  const QJsonObject backup = session::toBackup(result.values, QDateTime::currentDateTime());
  const QByteArray bytes = session::backupFileText(backup);
  if (path == kStdout) {
    Console::out(QString::fromUtf8(bytes));
    return kDone;
  }
  // A short write or a failed commit leaves the file being replaced untouched, since only commit
  // puts the new file in place.
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    // The module was read: this is no usage error, and no claim that nothing was sent.
    Console::message(QString::fromUtf8(text::kCannotWrite).arg(path, file.errorString()));
    return kFileFailed;
  }
  // The ID and station reported come from the backup just made; a missing value reads as 0.
  const QJsonObject module = backup.value(QStringLiteral("module")).toObject();
  const QString id = QString::number(module.value(QStringLiteral("id")).toInt());
  const QString station = QString::number(module.value(QStringLiteral("station")).toInt());
  if (cli.json()) {
    // The JSON summary also counts the requests the session sent.
    Console::json(
        {{QStringLiteral("file"), path},
         {QStringLiteral("module"), module},
         {QStringLiteral("requests"), static_cast<qint64>(moduleSession.counters().requests())}});
  }
  Console::message(QString::fromUtf8(text::kBackupSaved).arg(id, station, path));
  return kDone;
}

}  // namespace qv52l::cli
