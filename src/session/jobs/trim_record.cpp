/*
 * Turns a finished trim into JSON objects, one per channel that recorded admits, and appends them
 * to a file of JSON lines, or reads them back. Offsets held in tenths are written as degrees,
 * means are rounded to hundredths, and values not known become JSON null. Each entry is a compact
 * object ended by a newline, so every line of the file stands alone.
 */
#include "session/jobs/trim_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cmath>

namespace qv52l::session {

namespace {

QJsonValue orNull(std::optional<double> value) {
  // An empty optional becomes JSON null rather than a missing key, so every line has the same
  // keys.
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Means are kept to a hundredth: finer is noise, and the line stays readable.
std::optional<double> rounded(std::optional<double> value) {
  if (!value) return std::nullopt;
  // Example: 19.456 becomes 1945.6, rounds to 1946, and is kept as 19.46.
  return std::round(*value * 100.0) / 100.0;
}

}  // namespace

QString defaultTrimRecordPath() {
  // The folder is not created here; appendTrimRecord makes it before writing.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/qv52l-tool/trims.jsonl");
}

bool recorded(const ChannelTrim& trim) {
  // A switched-off channel was never touched.
  if (trim.verdict == TrimVerdict::SwitchedOff) return false;
  // A Pending channel is kept only when it was put back or given up, which happens after a stop
  // that came once its offset was written.
  return trim.verdict != TrimVerdict::Pending || trim.restored || trim.offsetMayBe.has_value();
}

QList<QJsonObject> trimRecordEntries(const TrimOperation& trim, int station,
                                     const QDateTime& time) {
  QList<QJsonObject> entries;
  for (const ChannelTrim& channel : trim.channels()) {
    if (!recorded(channel)) continue;
    entries.append(trimRecordEntry(channel, trim.reference(), trim.moduleId(), station, time));
  }
  return entries;
}

QString verdictName(TrimVerdict verdict) {
  switch (verdict) {
    case TrimVerdict::Trimmed:
      return QStringLiteral("trimmed");
    case TrimVerdict::NotSettled:
      return QStringLiteral("not-settled");
    case TrimVerdict::OutOfRange:
      return QStringLiteral("out-of-range");
    case TrimVerdict::NotFollowed:
      return QStringLiteral("not-followed");
    case TrimVerdict::NotVerified:
      return QStringLiteral("not-verified");
    case TrimVerdict::Failed:
      return QStringLiteral("failed");
    case TrimVerdict::SwitchedOff:
      return QStringLiteral("switched-off");
    case TrimVerdict::Pending:
      break;
  }
  // Pending, and any value outside the cases, is named "stopped": a Pending channel reaches the
  // record only when a stop left it undecided.
  return QStringLiteral("stopped");
}

QJsonObject trimRecordEntry(const ChannelTrim& trim, double reference,
                            std::optional<std::uint16_t> moduleId, int station,
                            const QDateTime& time) {
  return {
      {QStringLiteral("time"), time.toString(Qt::ISODate)},
      {QStringLiteral("module-id"), moduleId ? QJsonValue(*moduleId) : QJsonValue()},
      {QStringLiteral("station"), station},
      {QStringLiteral("channel"), trim.channel + 1},
      {QStringLiteral("reference"), reference},
      {QStringLiteral("mean-before"), orNull(rounded(trim.meanBefore))},
      {QStringLiteral("mean-after"), orNull(rounded(trim.meanAfter))},
      {QStringLiteral("old-offset"), trim.oldOffset / 10.0},
      {QStringLiteral("new-offset"),
       trim.newOffset ? QJsonValue(*trim.newOffset / 10.0) : QJsonValue()},
      {QStringLiteral("restored"), trim.restored},
      {QStringLiteral("offset-may-be"),
       trim.offsetMayBe ? QJsonValue(*trim.offsetMayBe / 10.0) : QJsonValue()},
      {QStringLiteral("verdict"), verdictName(trim.verdict)},
  };
}

std::optional<QString> appendTrimRecord(const QString& path, const QList<QJsonObject>& entries) {
  // The result of mkpath is not looked at; a folder that cannot be made shows up as the file
  // failing to open.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    return QStringLiteral("%1: %2").arg(path, file.errorString());
  }
  QByteArray text;
  // The whole batch is built first and written with one call, then flushed; a short write or a
  // failed flush returns the reason naming the file.
  for (const QJsonObject& entry : entries) {
    text += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
  }
  if (file.write(text) != text.size() || !file.flush()) {
    return QStringLiteral("%1: %2").arg(path, file.errorString());
  }
  return std::nullopt;
}

QList<QJsonObject> readTrimRecord(const QString& path) {
  QList<QJsonObject> entries;
  QFile file(path);
  // A file that cannot be opened gives an empty list, as a missing one does.
  if (!file.open(QIODevice::ReadOnly)) return entries;
  while (!file.atEnd()) {
    const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
    // Broken, empty or non-object lines are passed over, and the rest keep their order in the
    // file.
    if (line.isObject()) entries.append(line.object());
  }
  return entries;
}

}  // namespace qv52l::session
