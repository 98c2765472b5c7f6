#pragma once

// The trim record: every trim appended as one JSON line, so that a commissioning report
// can show a channel's last trims and a spreadsheet can read the history.

#include "session/jobs/trim_operation.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace qv52l::session {

// trims.jsonl in the user's data folder of the tool (shared by the window and the
// command line).
[[nodiscard]] QString defaultTrimRecordPath();

// One line: {"time", "module-id", "station", "channel" (1..16), "reference",
// "mean-before", "mean-after", "old-offset", "new-offset" (degrees; null when not
// known), "restored" (the old offset was put back and verified), "offset-may-be" (when
// putting it back failed: the offset the module may hold instead, degrees; else null),
// "verdict"}.
[[nodiscard]] QJsonObject trimRecordEntry(const ChannelTrim& trim, double reference,
                                          std::optional<std::uint16_t> moduleId, int station,
                                          const QDateTime& time);
// What a finished trim puts into the record: one entry per channel it decided or put
// back (a channel the trim never reached changed nothing and is left out).
[[nodiscard]] QList<QJsonObject> trimRecordEntries(const TrimOperation& trim, int station,
                                                   const QDateTime& time);
// The channel belongs in the record.
[[nodiscard]] bool recorded(const ChannelTrim& trim);
// "trimmed", "not-settled", "out-of-range", "not-followed", "not-verified", "failed",
// "switched-off", "stopped".
[[nodiscard]] QString verdictName(TrimVerdict verdict);

// Appends the entries; the reason (naming the file) when it cannot.
[[nodiscard]] std::optional<QString> appendTrimRecord(const QString& path,
                                                      const QList<QJsonObject>& entries);
// The entries of the record (lines that are not JSON objects are passed over), oldest
// first. A missing file is an empty record.
[[nodiscard]] QList<QJsonObject> readTrimRecord(const QString& path);

}  // namespace qv52l::session
