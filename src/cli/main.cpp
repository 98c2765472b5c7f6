// qv52l: whole-module work on the command line. Data goes to stdout, messages to stderr,
// and the exit code tells a script what happened.

#include "build_config.h"
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "serial/user_settings.h"

#include <QCoreApplication>

namespace {

using namespace qv52l::cli;

int help() {
  QString commands;
  for (const Command& command : kCommands) {
    commands += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(command.name).leftJustified(8),
                         QString::fromUtf8(command.summary));
  }
  Console::out(QString::fromUtf8(text::kMainHelp)
                   .arg(commands, settingsHelp() + QLatin1Char('\n') +
                                      QString::fromUtf8(text::kExitCodesHelp)));
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  // The window's port pins, so that COMn is the port the window calls COMn.
  qv52l::shareUserSettingsOf(QStringLiteral("qv52l-tool"));
  QStringList arguments = QCoreApplication::arguments().mid(1);
  if (arguments.isEmpty()) {
    Console::message(QString::fromUtf8(text::kNoCommand));
    return kBadUsage;
  }
  const QString name = arguments.takeFirst();
  if (name == QLatin1String("--version")) {
    Console::line(QStringLiteral("qv52l %1").arg(QString::fromLatin1(qv52l::build::kVersion)));
    return kDone;
  }
  if (name == QLatin1String("help") || name == QLatin1String("--help") ||
      name == QLatin1String("-h")) {
    if (!arguments.isEmpty()) {
      for (const Command& command : kCommands) {
        if (arguments.first() == QLatin1String(command.name)) {
          return command.run({QStringLiteral("--help")});
        }
      }
    }
    return help();
  }
  catchInterrupts();
  for (const Command& command : kCommands) {
    if (name == QLatin1String(command.name)) return command.run(arguments);
  }
  Console::message(QString::fromUtf8(text::kUnknownCommand).arg(name));
  return kBadUsage;
}
