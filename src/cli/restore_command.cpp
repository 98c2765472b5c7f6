#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "device/register_map.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <map>

namespace qv52l::cli {

namespace {

using session::Difference;
using session::SettingRef;

// Unknown: sent when the line failed, so the module may or may not have taken it.
enum class Status { Pending, Verified, Unverified, Unknown };

QString name(const SettingRef& ref) {
  return QString::fromLatin1(ref.setting->name.data(),
                             static_cast<qsizetype>(ref.setting->name.size()));
}

// "enable CH1, CH3; k CH1-CH16; parity": one group per setting, channel runs joined.
QString describe(const QList<SettingRef>& refs) {
  if (refs.isEmpty()) return QString::fromUtf8(text::kNothing);
  QStringList groups;
  for (qsizetype i = 0; i < refs.size();) {
    const session::Setting* setting = refs[i].setting;
    QStringList runs;
    while (i < refs.size() && refs[i].setting == setting) {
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

QJsonValue jsonOf(const SettingRef& ref, std::optional<std::uint16_t> raw) {
  return raw ? session::toJson(*ref.setting, *raw) : QJsonValue();
}

struct Restore {
  QList<Difference> differences;
  std::map<qsizetype, Status> status;  // by position in differences
  std::map<qsizetype, std::uint16_t> readBack;

  QList<SettingRef> refsWith(Status wanted) const {
    QList<SettingRef> refs;
    for (qsizetype i = 0; i < differences.size(); ++i) {
      if (status.at(i) == wanted) refs.append(differences[i].ref);
    }
    return refs;
  }

  void take(const session::WriteResult& result, qsizetype offset) {
    for (qsizetype i = 0; i < result.outcomes.size(); ++i) {
      const session::WriteOutcome& outcome = result.outcomes[i];
      if (!outcome.written) continue;
      status[offset + i] = outcome.verified() ? Status::Verified : Status::Unverified;
      if (outcome.readBack) readBack[offset + i] = *outcome.readBack;
    }
    if (!result.error || result.error.failure == session::Failure::Exception) return;
    // The request in flight when the line failed may have reached the module: its items
    // are neither written nor not written. A whole all-channel block went as one request.
    const auto first = std::find_if(result.outcomes.begin(), result.outcomes.end(),
                                    [](const auto& outcome) { return !outcome.written; });
    if (first == result.outcomes.end()) return;
    const qsizetype at = first - result.outcomes.begin();
    const session::Setting* setting = first->item.ref.setting;
    const qsizetype sameSetting = std::count_if(
        result.outcomes.begin(), result.outcomes.end(),
        [setting](const auto& outcome) { return outcome.item.ref.setting == setting; });
    const bool wholeBlock = setting->allChannelBlock && sameSetting == device::kChannelCount &&
                            first->item.ref.channel == 0;
    const qsizetype last = wholeBlock ? at + device::kChannelCount - 1 : at;
    for (qsizetype i = at; i <= last && i < result.outcomes.size(); ++i) {
      status[offset + i] = Status::Unknown;
    }
  }

  QJsonArray json() const {
    QJsonArray list;
    for (qsizetype i = 0; i < differences.size(); ++i) {
      const Difference& d = differences[i];
      QJsonObject entry{{QStringLiteral("setting"), name(d.ref)},
                        {QStringLiteral("module"), jsonOf(d.ref, d.current)},
                        {QStringLiteral("file"), jsonOf(d.ref, d.wanted)}};
      if (d.ref.channel != session::kNoChannel)
        entry[QStringLiteral("channel")] = d.ref.channel + 1;
      const Status s = status.at(i);
      entry[QStringLiteral("status")] = s == Status::Verified     ? QStringLiteral("verified")
                                        : s == Status::Unverified ? QStringLiteral("unverified")
                                        : s == Status::Unknown    ? QStringLiteral("unknown")
                                                                  : QStringLiteral("not-written");
      if (readBack.count(i)) entry[QStringLiteral("read-back")] = jsonOf(d.ref, readBack.at(i));
      list.append(entry);
    }
    return list;
  }
};

std::variant<session::RegisterValues, int> readBackupFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kCannotRead).arg(path, file.errorString()));
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kNotJson).arg(path, error.errorString()));
  }
  auto parsed = session::fromBackup(document.object());
  if (const auto* reason = std::get_if<QString>(&parsed)) {
    return CommandLine::usageError(QString::fromUtf8(text::kBadBackup).arg(path, *reason));
  }
  return std::get<session::RegisterValues>(std::move(parsed));
}

}  // namespace

int runRestore(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("restore"), QStringLiteral("FILE [--dry-run] [--with-comm]"),
      QStringLiteral(
          "Shows where the module differs from a backup file, writes only what differs "
          "(per channel enable, sensor, offset, K, B), reads it back and verifies it. The "
          "station, rate, parity and stop bits stay as they are unless --with-comm is given: "
          "then they are written last (parity, stop bits, rate, station)."),
      CommandLine::Line::Session);
  cli.addOption(
      {QStringLiteral("dry-run"), QStringLiteral("Show the differences; write nothing.")});
  cli.addOption({QStringLiteral("with-comm"),
                 QStringLiteral("Also write parity, stop bits, rate and station address.")});
  if (const auto code = cli.parse(arguments)) return *code;
  const QStringList positional = cli.positional();
  if (positional.isEmpty()) return CommandLine::usageError(QStringLiteral("which backup file?"));
  if (const auto code = cli.positionalAtMost(1)) return *code;
  const QString path = positional.first();
  const bool dryRun = cli.parser().isSet(QStringLiteral("dry-run"));
  const bool withComm = cli.parser().isSet(QStringLiteral("with-comm"));
  const auto wanted = readBackupFile(path);
  if (const int* code = std::get_if<int>(&wanted)) return *code;
  const auto& values = std::get<session::RegisterValues>(wanted);
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;
  const QList<SettingRef> order = session::restoreSettings(withComm);
  const auto current =
      await<session::ReadResult>([&](auto done) { moduleSession.read(order, std::move(done)); });
  if (current.error) return failed(current.error);

  Restore restore;
  restore.differences = session::differences(values, current.values, order);
  for (qsizetype i = 0; i < restore.differences.size(); ++i) restore.status[i] = Status::Pending;
  const auto report = [&](int exitCode) {
    if (cli.json()) {
      Console::json({{QStringLiteral("file"), path},
                     {QStringLiteral("dry-run"), dryRun},
                     {QStringLiteral("differences"), restore.json()}});
    }
    return exitCode;
  };
  if (!cli.json()) {
    for (const Difference& d : restore.differences) {
      Console::line(QString::fromUtf8(text::kDifferenceLine)
                        .arg(settingLabel(d.ref),
                             d.current ? displayText(*d.ref.setting, *d.current)
                                       : QString::fromUtf8(text::kNotRead),
                             displayText(*d.ref.setting, d.wanted)));
    }
  }
  if (restore.differences.isEmpty()) {
    Console::message(QString::fromUtf8(text::kRestoreSame).arg(path));
    return report(kDone);
  }
  if (dryRun) {
    Console::message(QString::fromUtf8(text::kRestoreDryRun).arg(restore.differences.size()));
    return report(kDone);
  }

  // The station goes last and alone: the module answers at the new address from its echo
  // on, so everything else must have been written and read back at the old one.
  QList<session::WriteItem> items;
  std::optional<session::WriteItem> station;
  for (const Difference& d : restore.differences) {
    if (d.ref.setting->encoding == session::Encoding::Station) {
      station = session::WriteItem{d.ref, d.wanted};
    } else {
      items.append({d.ref, d.wanted});
    }
  }
  session::Error error;
  if (!items.isEmpty()) {
    const auto result = await<session::WriteResult>(
        [&](auto done) { moduleSession.write(items, std::move(done)); });
    restore.take(result, 0);
    error = result.error;
  }
  if (!error && station) {
    const auto result = await<session::WriteResult>(
        [&](auto done) { moduleSession.write({*station}, std::move(done)); });
    restore.take(result, items.size());
    error = result.error;
  }

  const QList<SettingRef> verified = restore.refsWith(Status::Verified);
  const QList<SettingRef> unverified = restore.refsWith(Status::Unverified);
  const QList<SettingRef> pending = restore.refsWith(Status::Pending);
  const QList<SettingRef> unknown = restore.refsWith(Status::Unknown);
  int exitCode = kDone;
  if (error) {
    exitCode = exitCodeFor(error.failure);
    Console::message(QString::fromUtf8(text::kRestoreStopped).arg(error.message));
  } else if (!unverified.isEmpty()) {
    exitCode = kVerifyFailed;
  }
  if (exitCode != kDone) {
    Console::message(QString::fromUtf8(text::kWrittenList).arg(describe(verified)));
    if (!unverified.isEmpty()) {
      Console::message(QString::fromUtf8(text::kUnverifiedList).arg(describe(unverified)));
    }
    if (!unknown.isEmpty()) {
      Console::message(QString::fromUtf8(text::kUnknownList).arg(describe(unknown)));
    }
    Console::message(QString::fromUtf8(text::kNotWrittenList).arg(describe(pending)));
  } else {
    Console::message(QString::fromUtf8(text::kRestoreDone).arg(verified.size()));
  }
  if (withComm && exitCode == kDone) {
    // What the module holds now: the file's line settings where they were written, its own
    // where they already matched.
    const auto now = [&](const char* key) {
      const SettingRef ref{session::findSetting(key)};
      return displayText(*ref.setting,
                         values.get(ref).value_or(current.values.get(ref).value_or(0)));
    };
    Console::message(QString::fromUtf8(text::kNowAnswers)
                         .arg(now("station"), now("baud"), now("parity"), now("stop-bits")));
  }
  return report(exitCode);
}

}  // namespace qv52l::cli
