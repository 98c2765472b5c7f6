#pragma once

// The qv52l program run as a process against the module emulator on a pinned pty, with
// settings of its own in a temporary folder. Header-only: used by the command-line tests,
// which link the emulator.

#include "emulator.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace qv52l::test {

inline constexpr int kCliWaitMs = 60000;

struct CliRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;

  [[nodiscard]] QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
  [[nodiscard]] QString errText() const { return QString::fromUtf8(err); }
  // For failure messages.
  [[nodiscard]] QString describe() const {
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
        .arg(exitCode)
        .arg(QString::fromUtf8(out), errText());
  }
};

class CliRig {
 public:
  CliRig() {
    // Only the pins below exist: the program can open nothing but the emulator's pty.
    pin(QString());
  }

  [[nodiscard]] QString configHome() const { return home_.path(); }

  // Pins COM1 to `path` in the window's settings file, which the command line shares.
  void pin(const QString& path, int number = 1) const {
    QSettings settings(home_.filePath(QStringLiteral("qv52l-tool/qv52l-tool.conf")),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("Ports/AutoNumber"), false);
    if (!path.isEmpty()) settings.setValue(QStringLiteral("Ports/COM%1").arg(number), path);
    settings.sync();
  }

  [[nodiscard]] QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path());
    return env;
  }

  // Starts qv52l with `arguments`; the caller waits.
  void start(QProcess& process, const QStringList& arguments) const {
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(QV52L_CLI_PATH), arguments);
  }

  [[nodiscard]] CliRun run(const QStringList& arguments) const {
    QProcess process;
    start(process, arguments);
    return finish(process);
  }

  static CliRun finish(QProcess& process) {
    CliRun result;
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(kCliWaitMs)) {
      process.kill();
      process.waitForFinished();
      qWarning("qv52l did not finish");
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (qEnvironmentVariableIsSet("QV52L_CLI_VERBOSE")) {
      qDebug("%s", result.err.constData());
    }
    return result;
  }

 private:
  QTemporaryDir home_;
};

// "read k --json" -> its words and "--port COM<port>".
inline QStringList arguments(const QString& text, int port = 1) {
  return text.split(QLatin1Char(' '), Qt::SkipEmptyParts)
         << QStringLiteral("--port") << QStringLiteral("COM%1").arg(port);
}

inline std::unique_ptr<emu::Emulator> startCliEmulator(emu::EmulatorOptions options = {}) {
  auto emulator = std::make_unique<emu::Emulator>(std::move(options));
  std::string error;
  if (!emulator->start(&error)) {
    qWarning("emulator: %s", error.c_str());
    return nullptr;
  }
  return emulator;
}

// Waits until `process` has written `count` lines containing `needle` to stderr, keeping
// what it read in `seen`.
inline bool waitForStderr(QProcess& process, QByteArray& seen, const QByteArray& needle, int count,
                          int timeoutMs = kCliWaitMs) {
  return QTest::qWaitFor(
      [&] {
        process.waitForReadyRead(5);
        seen += process.readAllStandardError();
        return seen.count(needle) >= count;
      },
      timeoutMs);
}

}  // namespace qv52l::test
