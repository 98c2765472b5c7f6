#pragma once

// The temperature log of one module or of several, the same for every face: the
// configuration the temperatures are measured with goes beside it first (a backup file,
// sidecarPath), then the column header, then a line per cycle, each flushed at once.
// A log that holds something is never replaced unasked, and a file that cannot be
// written is refused before anything is replaced. With a rotation, each new file has
// its own header and its own configuration beside it.

#include "session/module/module_config.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace qv52l::session {

// How a log starts: anew, going on in the log there, or replacing it.
enum class LogMode { New, Append, Overwrite };

// When the log starts a new file: never, each day, or once it would grow past a size.
struct LogRotation {
  enum class Kind { None, Daily, Size } kind = Kind::None;
  qint64 bytes = 0;
};
// "daily", or a size in bytes with an optional K, M or G (powers of 1024) of 1K or more;
// nothing for anything else.
[[nodiscard]] std::optional<LogRotation> rotationOf(const QString& text);

// Why a log does not start or go on. Each face says it in its own words.
struct LogRefusal {
  enum class Kind {
    Exists,              // `path` holds a log, and neither appending nor replacing was asked
    Unreadable,          // `path` (the log or its configuration) cannot be read: `reason`
    OtherColumns,        // appending to `path`, whose columns are `found`, not `wanted`
    OtherConfiguration,  // appending to `path`, measured with another configuration
    CannotWrite,         // `path` (the log or its configuration) cannot be written: `reason`
  };
  Kind kind = Kind::CannotWrite;
  QString path;
  QString reason;
  LogColumns found;
  LogColumns wanted;
};

class TemperatureLog {
 public:
  // A log at `path` with these columns (logColumns); nothing is touched yet. `names`
  // (taggedColumns), when given, is a line before the header that names the columns by
  // the plant's tags.
  TemperatureLog(QString path, QStringList columns, LogRotation rotation = {},
                 const QStringList& names = {});
  ~TemperatureLog();
  TemperatureLog(const TemperatureLog&) = delete;
  TemperatureLog& operator=(const TemperatureLog&) = delete;

  // The file written now: with a daily rotation today's, after a rotation the new one.
  [[nodiscard]] QString path() const { return file_.fileName(); }
  [[nodiscard]] QString header() const { return header_; }
  [[nodiscard]] bool isOpen() const { return file_.isOpen(); }

  // Judged without changing anything, before the line is opened: the mode the log will
  // start in (New when nothing is there, whatever was asked), or why it may not start:
  // a log there without Append or Overwrite, one that cannot be read, Append onto other
  // columns, or a log or configuration file that cannot be written.
  [[nodiscard]] std::variant<LogMode, LogRefusal> modeFor(LogMode asked) const;

  // Starts the log with `config` (the text of the configuration file) beside it: kept
  // when appending and it is the same, else written; then the log opened, with its
  // header when it starts anew (a last line cut short is ended when going on in it).
  // The log is opened before the configuration is written, so that a log that cannot be
  // written leaves both files as they were.
  [[nodiscard]] std::optional<LogRefusal> start(const QByteArray& config, LogMode mode);

  // One line of `values` (logValues), flushed at once: a crash or a pulled plug loses
  // nothing that was shown. A new file first when the rotation says so. On a refusal
  // the log is closed.
  [[nodiscard]] std::optional<LogRefusal> append(const QStringList& values);

  void close() { file_.close(); }

  // The day, for a daily rotation: the clock's by default (tests give their own). Given
  // before the log starts, it names the first file.
  void setToday(std::function<QDate()> today);

 private:
  [[nodiscard]] std::optional<QString> nextFile(qint64 lineBytes);

  QString given_;
  QString header_;
  LogRotation rotation_;
  QByteArray config_;
  QFile file_;
  std::function<QDate()> today_;
  QDate day_;
  int part_ = 1;
};

}  // namespace qv52l::session
