#include "serial/port_name.h"

namespace qv52l {

namespace {
constexpr QLatin1String kPrefix("COM");
constexpr qsizetype kMaxDigits = 6;
}  // namespace

QString portName(int number) { return kPrefix + QString::number(number); }

std::optional<int> portNumber(QStringView name) {
  if (!name.startsWith(kPrefix, Qt::CaseInsensitive)) return std::nullopt;
  const QStringView digits = name.mid(kPrefix.size());
  if (digits.isEmpty() || digits.size() > kMaxDigits || digits.front() == u'0') {
    return std::nullopt;
  }
  int number = 0;
  for (const QChar c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    number = number * 10 + (c.unicode() - u'0');
  }
  return number;
}

}  // namespace qv52l
