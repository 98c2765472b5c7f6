/*
 * Converts between port numbers and their COM names, and finds the /dev/serial/by-id link that
 * names a device. portNumber parses the digits by hand and rejects anything that is not a plain
 * number. byIdPath compares canonical targets, so a link matches whichever path spelling leads to
 * the same device.
 */
#include "serial/port_name.h"

#include <QDir>
#include <QFileInfo>

namespace qv52l {

namespace {
constexpr QLatin1String kPrefix("COM");
constexpr qsizetype kMaxDigits = 6;

QString canonical(const QString& path) {
  const QString resolved = QFileInfo(path).canonicalFilePath();
  // When the file cannot be resolved (for example, it does not exist), canonicalFilePath gives an
  // empty string, so the path itself is compared instead.
  return resolved.isEmpty() ? path : resolved;
}
}  // namespace

QString portName(int number) { return kPrefix + QString::number(number); }

std::optional<int> portNumber(QStringView name) {
  if (!name.startsWith(kPrefix, Qt::CaseInsensitive)) return std::nullopt;
  const QStringView digits = name.mid(kPrefix.size());
  // At most six digits keeps the number below 1,000,000, so the int cannot overflow. A leading
  // zero rejects "COM0" and "COM01". For "COM12", the digits "12" give 1*10+2 = 12.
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

QString byIdPath(const QString& path) {
  const QString folder = QStringLiteral("/dev/serial/by-id");
  if (QFileInfo(path).absolutePath() == folder) return path;
  const QString target = canonical(path);
  const QFileInfoList links =
      QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& link : links) {
    if (canonical(link.absoluteFilePath()) == target) return link.absoluteFilePath();
  }
  return {};
}

}  // namespace qv52l
