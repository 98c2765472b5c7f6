/*
 * Turns typed station lists such as "1-12,15" into station numbers and back. parseStationList
 * splits the text on commas and each part on hyphens, checks both ends through stationOf, expands
 * the range and skips stations already listed. The first bad part ends parsing with a reason in
 * the chosen wording. stationListText folds runs of consecutive numbers back into ranges.
 */
#include "session/module/station_list.h"

#include "device/register_map.h"

namespace qv52l::session {

namespace {

// A station from one end of a part: one to three ASCII digits after trimming, within
// device::kMinStation..kMaxStation. Anything else gives nothing, including the empty end of "5-".
std::optional<int> stationOf(const QString& text) {
  const QString trimmed = text.trimmed();
  // Digits only: toInt would take "+5" and " 5", and a list is no place for signs.
  if (trimmed.isEmpty() || trimmed.size() > 3) return std::nullopt;
  for (const QChar c : trimmed) {
    if (!c.isDigit() || c.unicode() > 0x7f) return std::nullopt;
  }
  const int station = trimmed.toInt();
  if (station < device::kMinStation || station > device::kMaxStation) return std::nullopt;
  return station;
}

QString outOfRange(const QString& part, Wording wording) {
  return (wording == Wording::Chinese ? QStringLiteral("\"%1\" 不是站地址：站地址为 %2..%3")
                                      : QStringLiteral("\"%1\" is no station: stations are %2..%3"))
      .arg(part.trimmed())
      .arg(device::kMinStation)
      .arg(device::kMaxStation);
}

}  // namespace

std::variant<QList<int>, QString> parseStationList(const QString& text, Wording wording) {
  const bool chinese = wording == Wording::Chinese;
  if (text.trimmed().isEmpty()) {
    return chinese ? QStringLiteral("站地址列表为空") : QStringLiteral("the station list is empty");
  }
  QList<int> stations;
  for (const QString& part : text.split(QLatin1Char(','))) {
    if (part.trimmed().isEmpty()) {
      return (chinese ? QStringLiteral("\"%1\" 的两个逗号之间是空的")
                      : QStringLiteral("\"%1\" has an empty entry between commas"))
          .arg(text.trimmed());
    }
    // A part without a hyphen gives one end that is both first and last, so "7" expands to 7
    // alone; "1-2-3" gives three ends and is refused.
    const QStringList ends = part.split(QLatin1Char('-'));
    if (ends.size() > 2) {
      return (chinese ? QStringLiteral("\"%1\" 不是站地址或范围")
                      : QStringLiteral("\"%1\" is no station or range"))
          .arg(part.trimmed());
    }
    const auto first = stationOf(ends.first());
    const auto last = stationOf(ends.last());
    if (!first) return outOfRange(ends.first(), wording);
    if (!last) return outOfRange(ends.last(), wording);
    if (*last < *first) {
      return (chinese ? QStringLiteral("\"%1\" 顺序颠倒：请先写较小的站地址")
                      : QStringLiteral("\"%1\" runs backwards: write the lower station first"))
          .arg(part.trimmed());
    }
    // First-seen order is kept and repeats are dropped: "3-5,4,1" gives 3,4,5,1.
    for (int station = *first; station <= *last; ++station) {
      if (!stations.contains(station)) stations.append(station);
    }
  }
  return stations;
}

QString stationListText(const QList<int>& stations) {
  QStringList parts;
  for (qsizetype i = 0; i < stations.size();) {
    qsizetype end = i;
    while (end + 1 < stations.size() && stations[end + 1] == stations[end] + 1) ++end;
    parts << (end == i ? QString::number(stations[i])
                       : QStringLiteral("%1-%2").arg(stations[i]).arg(stations[end]));
    i = end + 1;
  }
  return parts.join(QLatin1Char(','));
}

}  // namespace qv52l::session
