// qv52l-report: the program behind `qv52l report`. The report lays out text with fonts,
// which needs Qt's GUI side; it never shows a window, so it runs on the offscreen
// platform and needs no display.

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "serial/user_settings.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication app(argc, argv);
  // The window's port pins, so that COMn is the port the window calls COMn.
  qv52l::shareUserSettingsOf(QStringLiteral("qv52l-tool"));
  qv52l::cli::catchInterrupts();
  return qv52l::cli::runReport(QCoreApplication::arguments().mid(1));
}
