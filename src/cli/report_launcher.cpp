// `qv52l report` hands over to the report's own program, so that the other commands
// never load Qt's GUI side.

#include "cli/cli_support.h"
#include "cli/commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#else
#include <QProcess>
#endif

namespace qv52l::cli {

namespace {

// Beside qv52l in a build tree; in the library-executable folder once installed.
QString reportProgram() {
  const QDir here(QCoreApplication::applicationDirPath());
  const QString name = QStringLiteral("qv52l-report");
  for (const QString& path :
       {here.filePath(name),
        here.filePath(
            QStringLiteral("../%1/%2").arg(QStringLiteral(QV52L_REPORT_LIBEXEC), name))}) {
    if (QFileInfo(path).isExecutable()) return QDir::cleanPath(path);
  }
  return {};
}

}  // namespace

int runReport(const QStringList& arguments) {
  const QString program = reportProgram();
  if (program.isEmpty()) {
    Console::message(QStringLiteral("report: its program qv52l-report is not installed beside %1")
                         .arg(QCoreApplication::applicationFilePath()));
    return kNotInstalled;
  }
#ifdef Q_OS_UNIX
  std::vector<QByteArray> texts{program.toLocal8Bit()};
  for (const QString& argument : arguments) texts.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (QByteArray& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  Console::message(QStringLiteral("report: cannot start %1: %2")
                       .arg(program, QString::fromLocal8Bit(std::strerror(errno))));
  return kNotInstalled;
#else
  return QProcess::execute(program, arguments);
#endif
}

}  // namespace qv52l::cli
