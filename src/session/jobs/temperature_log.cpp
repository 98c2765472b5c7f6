#include "session/jobs/temperature_log.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace qv52l::session {

namespace {

// "log.csv" with a part before the suffix: "log-20261214.csv", "log-2.csv".
QString withPart(const QString& path, const QString& part) {
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  const QString base = suffix.isEmpty() ? path : path.chopped(suffix.size() + 1);
  return suffix.isEmpty() ? base + QLatin1Char('-') + part
                          : QStringLiteral("%1-%2.%3").arg(base, part, suffix);
}

QString dayPart(const QDate& day) { return day.toString(QStringLiteral("yyyyMMdd")); }

// Why `path` could not be written, judged without changing it: an existing file is opened
// for writing but not truncated, a new one only needs its folder.
std::optional<QString> writeProblem(const QString& path) {
  const QFileInfo info(path);
  if (info.exists()) {
    if (info.isDir()) return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return file.errorString();
    return std::nullopt;
  }
  const QFileInfo folder(info.absolutePath());
  if (!folder.isDir()) return QStringLiteral("no such folder");
  if (!folder.isWritable()) return QStringLiteral("the folder is not writable");
  return std::nullopt;
}

bool isEmptyOrMissing(const QString& path) {
  const QFileInfo info(path);
  return !info.exists() || (info.isFile() && info.size() == 0);
}

// The first of the names `next` gives that holds nothing yet, nor its configuration.
QString freeName(const std::function<QString()>& next) {
  QString name = next();
  while (!isEmptyOrMissing(name) || !isEmptyOrMissing(sidecarPath(name))) name = next();
  return name;
}

LogRefusal cannotWrite(const QString& path, const QString& why) {
  return {LogRefusal::Kind::CannotWrite, path, why, {}, {}};
}

}  // namespace

std::optional<LogRotation> rotationOf(const QString& text) {
  if (text.compare(QStringLiteral("daily"), Qt::CaseInsensitive) == 0) {
    return LogRotation{LogRotation::Kind::Daily, 0};
  }
  static const QRegularExpression size(QStringLiteral("^([0-9]{1,12})([KMG]?)B?$"),
                                       QRegularExpression::CaseInsensitiveOption);
  const auto match = size.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  const QString unit = match.captured(2).toUpper();
  const int shift = unit == QLatin1String("K")   ? 10
                    : unit == QLatin1String("M") ? 20
                    : unit == QLatin1String("G") ? 30
                                                 : 0;
  const qint64 bytes = match.captured(1).toLongLong() << shift;
  // Smaller than a line would start a file for every cycle.
  if (bytes < 1024) return std::nullopt;
  return LogRotation{LogRotation::Kind::Size, bytes};
}

TemperatureLog::TemperatureLog(QString path, QStringList columns, LogRotation rotation,
                               const QStringList& names)
    : given_(std::move(path)),
      header_((names.isEmpty() ? QString() : csvRow(names)) + csvRow(std::move(columns))),
      rotation_(rotation) {
  setToday([] { return QDate::currentDate(); });
}

TemperatureLog::~TemperatureLog() = default;

void TemperatureLog::setToday(std::function<QDate()> today) {
  today_ = std::move(today);
  day_ = today_();
  if (!file_.isOpen()) {
    file_.setFileName(rotation_.kind == LogRotation::Kind::Daily ? withPart(given_, dayPart(day_))
                                                                 : given_);
  }
}

std::variant<LogMode, LogRefusal> TemperatureLog::modeFor(LogMode asked) const {
  LogMode mode = LogMode::New;
  if (const ExistingLog existing = examineLog(path(), header_); existing.holdsData) {
    if (!existing.error.isEmpty()) {
      return LogRefusal{LogRefusal::Kind::Unreadable, path(), existing.error, {}, {}};
    }
    if (asked == LogMode::New) return LogRefusal{LogRefusal::Kind::Exists, path(), {}, {}, {}};
    if (asked == LogMode::Append && !existing.matches) {
      return LogRefusal{
          LogRefusal::Kind::OtherColumns, path(), {}, existing.columns, columnsOf(header_)};
    }
    mode = asked;
  }
  for (const QString& target : {path(), sidecarPath(path())}) {
    if (auto why = writeProblem(target)) return cannotWrite(target, *why);
  }
  return mode;
}

std::optional<LogRefusal> TemperatureLog::start(const QByteArray& config, LogMode mode) {
  config_ = config;
  const QString sidecar = sidecarPath(path());
  for (const QString& target : {path(), sidecar}) {
    if (auto why = writeProblem(target)) return cannotWrite(target, *why);
  }
  const ExistingLog existing = examineLog(path(), header_);
  // Going on in a log that is not there is starting one.
  const bool append = mode == LogMode::Append && existing.holdsData;
  // Opened without cutting it short: what it holds goes only once the configuration
  // beside it has been written.
  const bool created = !QFileInfo::exists(path());
  if (!file_.open(QIODevice::ReadWrite)) {
    const QString why = file_.errorString();
    return cannotWrite(path(), why);
  }
  const auto refuse = [this, created](LogRefusal refusal) {
    file_.close();
    if (created) file_.remove();
    return refusal;
  };
  QFile kept(sidecar);
  if (append && kept.exists()) {
    if (!kept.open(QIODevice::ReadOnly)) {
      return refuse({LogRefusal::Kind::Unreadable, sidecar, kept.errorString(), {}, {}});
    }
    // The log's own record of what it was measured with stays as it is.
    if (!sameConfiguration(kept.readAll(), config)) {
      return refuse({LogRefusal::Kind::OtherConfiguration, path(), {}, {}, {}});
    }
  } else {
    QSaveFile written(sidecar);
    if (!written.open(QIODevice::WriteOnly) || written.write(config) != config.size() ||
        !written.commit()) {
      return refuse(cannotWrite(sidecar, written.errorString()));
    }
  }
  // A last line cut short (a crash, a full disk) is ended, so that the next cycle is a
  // line of its own.
  const QByteArray first =
      append ? QByteArray(existing.endsWithLineBreak ? "" : "\n") : header_.toUtf8();
  const bool placed = append ? file_.seek(file_.size()) : file_.resize(0);
  if (!placed || (!first.isEmpty() && (file_.write(first) != first.size() || !file_.flush()))) {
    return refuse(cannotWrite(path(), file_.errorString()));
  }
  return std::nullopt;
}

std::optional<LogRefusal> TemperatureLog::append(const QStringList& values) {
  const QByteArray bytes = csvRow(values).toUtf8();
  if (const auto next = nextFile(bytes.size())) {
    file_.close();
    file_.setFileName(*next);
    if (auto refusal = start(config_, LogMode::New)) return refusal;
  }
  if (file_.write(bytes) != bytes.size() || !file_.flush()) {
    const QString why = file_.errorString();
    file_.close();
    return cannotWrite(path(), why);
  }
  return std::nullopt;
}

std::optional<QString> TemperatureLog::nextFile(qint64 lineBytes) {
  switch (rotation_.kind) {
    case LogRotation::Kind::None:
      return std::nullopt;
    case LogRotation::Kind::Daily: {
      const QDate today = today_();
      if (today == day_) return std::nullopt;
      day_ = today;
      return freeName([this, today, n = 0]() mutable {
        return ++n == 1 ? withPart(given_, dayPart(today))
                        : withPart(given_, dayPart(today) + QLatin1Char('-') + QString::number(n));
      });
    }
    case LogRotation::Kind::Size:
      // A file holds at least one cycle, whatever its size.
      if (file_.size() + lineBytes <= rotation_.bytes || file_.size() <= header_.toUtf8().size()) {
        return std::nullopt;
      }
      return freeName([this] { return withPart(given_, QString::number(++part_)); });
  }
  return std::nullopt;
}

}  // namespace qv52l::session
