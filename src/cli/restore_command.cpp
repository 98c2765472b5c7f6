/*
 * Restores one module from a backup file. A RestoreOperation first compares the file with the
 * module, and the differences are shown as a table grouped by channel. Unless it is a dry run,
 * only those differences are then written, read back and verified. A station list goes to
 * restoreBus and a bus inventory file to restoreCabinet before any of this. After the compare,
 * every way out passes through one report lambda, which prints the JSON summary when asked and
 * passes the exit code through.
 */
#include "cli/bus_support.h"
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "device/register_map.h"
#include "session/jobs/restore_operation.h"

#include <QJsonArray>

#include <algorithm>

namespace qv52l::cli {

namespace {

using session::ItemStatus;
using session::RestoreItem;
using session::SettingRef;

QString name(const SettingRef& ref) { return settingName(*ref.setting); }

// "enable CH1, CH3; k CH1-CH16; parity": one group per setting, channel runs joined.
QString describe(const QList<SettingRef>& refs) {
  // An empty list reads as the nothing text, so every list message below has something to show.
  if (refs.isEmpty()) return QString::fromUtf8(text::kNothing);
  QStringList groups;
  // Only adjacent references to one setting share a group, so a setting that reappears after
  // another starts a second group. Within a group, consecutive channel numbers merge into a run:
  // channels 0, 1, 2 and 5 give CH1-CH3, CH5.
  for (qsizetype i = 0; i < refs.size();) {
    const session::Setting* setting = refs[i].setting;
    QStringList runs;
    while (i < refs.size() && refs[i].setting == setting) {
      // A module-wide reference has no channel and adds no run; a group made only of such
      // references prints the bare setting name.
      if (refs[i].channel == session::kNoChannel) {
        ++i;
        continue;
      }
      qsizetype last = i;
      while (last + 1 < refs.size() && refs[last + 1].setting == setting &&
             refs[last + 1].channel == refs[last].channel + 1) {
        ++last;
      }
      const QString& first = device::channelEntries().at(refs[i].channel);
      runs << (last == i
                   ? first
                   : first + QLatin1Char('-') + device::channelEntries().at(refs[last].channel));
      i = last + 1;
    }
    groups << (runs.isEmpty() ? name(SettingRef{setting})
                              : name(SettingRef{setting}) + QLatin1Char(' ') +
                                    runs.join(QStringLiteral(", ")));
  }
  return groups.join(QStringLiteral("; "));
}

// An absent raw value becomes JSON null rather than a number.
QJsonValue jsonOf(const SettingRef& ref, std::optional<std::uint16_t> raw) {
  return raw ? session::toJson(*ref.setting, *raw) : QJsonValue();
}

// The names used in JSON; Pending appears as not-written.
QString statusName(ItemStatus status) {
  switch (status) {
    case ItemStatus::Pending:
      return QStringLiteral("not-written");
    case ItemStatus::Verified:
      return QStringLiteral("verified");
    case ItemStatus::Different:
      return QStringLiteral("different");
    case ItemStatus::Written:
      return QStringLiteral("written");
    case ItemStatus::Failed:
      return QStringLiteral("failed");
    case ItemStatus::Unknown:
      return QStringLiteral("unknown");
  }
  return {};
}

QJsonArray itemsJson(const QList<RestoreItem>& items) {
  QJsonArray list;
  for (const RestoreItem& item : items) {
    const session::Difference& d = item.difference;
    QJsonObject entry{{QStringLiteral("setting"), name(d.ref)},
                      {QStringLiteral("module"), jsonOf(d.ref, d.current)},
                      {QStringLiteral("file"), jsonOf(d.ref, d.wanted)},
                      {QStringLiteral("status"), statusName(item.status)}};
    // Channels are 0-based inside and 1-based in JSON; module-wide settings carry no channel key,
    // and read-back appears only when there is one.
    if (d.ref.channel != session::kNoChannel) entry[QStringLiteral("channel")] = d.ref.channel + 1;
    if (item.readBack) entry[QStringLiteral("read-back")] = jsonOf(d.ref, item.readBack);
    list.append(entry);
  }
  return list;
}

std::optional<std::uint16_t> valueOf(const session::RegisterValues& values, const char* setting) {
  // Looks up a module-wide setting by its key, such as id or station, in a set of register values.
  return values.get(SettingRef{session::findSetting(setting)});
}

QString numberOr(std::optional<std::uint16_t> value) {
  return value ? QString::number(*value) : QStringLiteral("?");
}

// The differences grouped by channel, the module's settings last, in columns:
//   CH1     sensor  PT100  ->  RES
//           offset  0.0    ->  0.7
//   module  parity  none   ->  odd
QStringList differenceTable(const QList<RestoreItem>& items) {
  // Sorting pointers leaves the items untouched; the stable sort keeps each group's items in their
  // original order, and module-wide settings rank as kChannelCount so they follow the channels.
  QList<const RestoreItem*> ordered;
  for (const RestoreItem& item : items) ordered.append(&item);
  const auto group = [](const RestoreItem* item) {
    const int channel = item->difference.ref.channel;
    return channel == session::kNoChannel ? device::kChannelCount : channel;
  };
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&group](const auto* a, const auto* b) { return group(a) < group(b); });
  QList<QStringList> rows;
  for (qsizetype i = 0; i < ordered.size(); ++i) {
    const session::Difference& d = ordered[i]->difference;
    // The label is printed only on a group's first row, as in the example above.
    const bool first = i == 0 || group(ordered[i - 1]) != group(ordered[i]);
    const QString label = d.ref.channel == session::kNoChannel
                              ? QString::fromUtf8(text::kModuleGroup)
                              : device::channelEntries().at(d.ref.channel);
    // A value the compare did not read shows the not-read text in the module's column.
    rows.append(
        {first ? label : QString(), name(d.ref),
         d.current ? displayText(*d.ref.setting, *d.current) : QString::fromUtf8(text::kNotRead),
         QStringLiteral("->"), displayText(*d.ref.setting, d.wanted)});
  }
  // Five columns; each but the last is padded to its widest cell plus two spaces.
  QList<qsizetype> widths(5, 0);
  for (const QStringList& row : rows) {
    for (qsizetype c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  QStringList lines;
  for (const QStringList& row : rows) {
    QString line;
    for (qsizetype c = 0; c + 1 < row.size(); ++c) {
      line += row[c].leftJustified(widths[c]) + QStringLiteral("  ");
    }
    lines << line + row.last();
  }
  return lines;
}

}  // namespace

int runRestore(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("restore"), QStringLiteral("FILE [--dry-run] [--with-comm]"),
      QStringLiteral(
          "Shows where the module differs from a backup file (grouped by channel: the module's "
          "value, then the file's), writes only what differs (per channel enable, sensor, "
          "offset, K, B), reads it back and verifies it. A file saved from another module is "
          "said so, and restored all the same: that is how a module is cloned. The station, "
          "rate, parity and stop bits stay as they are unless --with-comm is given: then they "
          "are written last (parity, stop bits, rate, station); a station another module "
          "answers is not written (exit 2). Given a bus backup's inventory (bus.json), "
          "every module listed is brought to its own file at its station; a module there "
          "with another ID (a replacement) gets that station's file, and is said so. "
          "Ctrl-C stops after the request on the line and reports what the module holds."),
      CommandLine::Line::Session);
  cli.addOption(
      {QStringLiteral("dry-run"), QStringLiteral("Show the differences; write nothing.")});
  cli.addOption({QStringLiteral("with-comm"),
                 QStringLiteral("Also write parity, stop bits, rate and station address.")});
  addStationsOption(cli);
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(1)) return *code;
  const auto stations = stationsOf(cli);
  if (const int* code = std::get_if<int>(&stations)) return *code;
  // A station list sends the whole restore to restoreBus.
  if (const auto& list = std::get<std::optional<QList<int>>>(stations)) {
    return restoreBus(cli, *list);
  }
  const QStringList positional = cli.positional();
  if (positional.isEmpty()) {
    return CommandLine::usageError(QString::fromUtf8(text::kBackupFileMissing));
  }
  if (const auto code = cli.positionalAtMost(1)) return *code;
  const QString& path = positional.first();
  // A bus inventory goes to restoreCabinet, which brings each listed module to its own file.
  if (session::isBusFile(path)) return restoreCabinet(cli, path);
  const bool dryRun = cli.parser().isSet(QStringLiteral("dry-run"));
  const bool withComm = cli.parser().isSet(QStringLiteral("with-comm"));
  auto read = session::readBackupFile(path);
  // An unreadable or invalid file is a usage error carrying the reader's reason.
  if (const auto* reason = std::get_if<QString>(&read)) return CommandLine::usageError(*reason);
  const session::BackupFile backup = std::get<session::BackupFile>(std::move(read));
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;
  // withComm decides whether parity, stop bits, rate and station are among the items.
  session::RestoreOperation restore(moduleSession, backup.values, withComm);
  onInterrupt(&restore, [&restore] { restore.stop(); });
  // The compare reads the module and builds the items; a failure here exits before anything is
  // shown.
  if (const auto error =
          await<session::Error>([&](auto done) { restore.compare(std::move(done)); })) {
    return failed(error);
  }

  const QJsonObject source{
      {QStringLiteral("id"), jsonOf({session::findSetting("id")}, valueOf(backup.values, "id"))},
      {QStringLiteral("station"),
       jsonOf({session::findSetting("station")}, valueOf(backup.values, "station"))},
      {QStringLiteral("saved"), backup.saved}};
  // Every exit after the compare goes through this, so JSON output always carries the file, both
  // modules' IDs, the interrupted flag and the items as they stand.
  const auto report = [&](int exitCode) {
    if (cli.json()) {
      Console::json({{QStringLiteral("file"), path},
                     {QStringLiteral("file-module"), source},
                     {QStringLiteral("module-id"),
                      jsonOf({session::findSetting("id")}, valueOf(restore.module(), "id"))},
                     {QStringLiteral("dry-run"), dryRun},
                     {QStringLiteral("interrupted"), interrupted()},
                     {QStringLiteral("differences"), itemsJson(restore.items())}});
    }
    return exitCode;
  };
  // Cloning is the point of a restore: another module's file is said, and restored.
  if (const auto note = session::otherModuleNote(backup.values, restore.module())) {
    Console::message(*note);
  }
  if (restore.stopped()) {
    // Cut short while reading: the list is not complete, so it is not shown as one.
    Console::message(QString::fromUtf8(text::kInterruptedReading));
    return report(interruptedExit());
  }
  if (!cli.json() && !restore.items().isEmpty()) {
    Console::line(QString::fromUtf8(text::kFileSource)
                      .arg(path, numberOr(valueOf(backup.values, "id")),
                           numberOr(valueOf(backup.values, "station")),
                           backup.saved.isEmpty() ? QStringLiteral("?") : backup.saved));
    for (const QString& line : differenceTable(restore.items())) Console::line(line);
  }
  if (restore.items().isEmpty()) {
    Console::message(QString::fromUtf8(text::kRestoreSame).arg(path));
    // Nothing differs, so nothing is written; the exit is still the interrupted one if Ctrl-C
    // came.
    return report(interrupted() ? interruptedExit() : kDone);
  }
  if (dryRun) {
    // A dry run stops here after the table, giving only the count of differing items.
    Console::message(QString::fromUtf8(text::kRestoreDryRun).arg(restore.items().size()));
    return report(interrupted() ? interruptedExit() : kDone);
  }
  // An interrupt after the compare but before the write writes nothing and lists every item as not
  // written.
  if (interrupted()) {
    Console::message(QString::fromUtf8(text::kNotWrittenList)
                         .arg(describe(restore.refsWith(ItemStatus::Pending))));
    return report(interruptedExit());
  }

  const auto error = await<session::Error>([&](auto done) { restore.write(std::move(done)); });
  const QList<SettingRef> verified = restore.refsWith(ItemStatus::Verified);
  const QList<SettingRef> different = restore.refsWith(ItemStatus::Different);
  int exitCode = kDone;
  // The exit is chosen in order: a write error first, then a stop, then any item that read back
  // different; a complete write with one mismatch gives kVerifyFailed.
  if (error) {
    exitCode = exitCodeFor(error.failure);
    Console::message(QString::fromUtf8(text::kRestoreStopped).arg(error.message));
  } else if (restore.stopped()) {
    exitCode = kInterrupted;
    Console::message(QString::fromUtf8(text::kRestoreInterrupted));
  } else if (!different.isEmpty()) {
    exitCode = kVerifyFailed;
  }
  if (exitCode == kDone) {
    Console::message(QString::fromUtf8(text::kRestoreDone).arg(verified.size()));
  } else {
    // Every item's fate, so that nobody has to guess what the module holds now.
    Console::message(QString::fromUtf8(text::kWrittenList).arg(describe(verified)));
    // Each remaining status is listed only when it has items; the not-written list always follows,
    // reading the nothing text when empty.
    const std::pair<ItemStatus, const char*> lists[] = {
        {ItemStatus::Different, text::kDifferentList},
        {ItemStatus::Written, text::kUnverifiedList},
        {ItemStatus::Failed, text::kFailedList},
        {ItemStatus::Unknown, text::kUnknownList}};
    for (const auto& [status, pattern] : lists) {
      const QList<SettingRef> refs = restore.refsWith(status);
      if (!refs.isEmpty()) Console::message(QString::fromUtf8(pattern).arg(describe(refs)));
    }
    Console::message(QString::fromUtf8(text::kNotWrittenList)
                         .arg(describe(restore.refsWith(ItemStatus::Pending))));
  }
  // Printed only after a clean write with --with-comm, giving the station and line settings the
  // module now answers on.
  if (withComm && exitCode == kDone) {
    // What the module holds now: the file's line settings where they were written, its own
    // where they already matched.
    const auto now = [&](const char* key) {
      const SettingRef ref{session::findSetting(key)};
      // A setting in neither the file nor the module's read shows as the value 0.
      return displayText(*ref.setting,
                         backup.values.get(ref).value_or(restore.module().get(ref).value_or(0)));
    };
    Console::message(QString::fromUtf8(text::kNowAnswers)
                         .arg(now("station"), now("baud"), now("parity"), now("stop-bits")));
  }
  return report(exitCode);
}

}  // namespace qv52l::cli
