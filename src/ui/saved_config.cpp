/*
 * Reads the port panel's saved numbers with range checks and holds the panel's fixed PC-side rate
 * list, whose positions the saved rate refers to.
 */
#include "ui/saved_config.h"

#include <QVariant>

namespace qv52l::ui {

std::optional<int> savedNumber(const QSettings& settings, const QString& key, int low, int high) {
  const QVariant value = settings.value(key);
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  // The value is read as trimmed text, so " 7 " gives 7, while "7a" or a number outside the range
  // gives nothing.
  const int number = value.toString().trimmed().toInt(&ok);
  if (!ok || number < low || number > high) return std::nullopt;
  return number;
}

const QStringList& pcRateEntries() {
  static const QStringList entries{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                                   "19200", "38400", "43000", "56000", "57600", "115200"};
  return entries;
}

}  // namespace qv52l::ui
