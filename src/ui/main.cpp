#include "serial/port_connection.h"
#include "serial/port_map.h"
#include "serial/qt_serial_library.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Lets desktops match the window to its menu entry (qv52l-tool.desktop).
  QGuiApplication::setDesktopFileName(QStringLiteral("qv52l-tool"));
  // The program ends when both the splash and the main window are done, which the
  // startup routine decides: the main window may still be loading, unseen, when the
  // splash closes.
  QApplication::setQuitOnLastWindowClosed(false);

  qv52l::QtSerialLibrary library(qv52l::PortMap::fromUserSettings());
  qv52l::Module1 startup([&library] {
    auto window = std::make_unique<qv52l::frmMain>(library, qv52l::steadyTickSource());
    window->setPortDescriber([&library](int port) {
      const qv52l::PortMap& map = library.portMap();
      const auto path = map.devicePath(port);
      if (!path) return QString();
      const QString description = map.description(port);
      return description.isEmpty() ? *path : *path + QStringLiteral("\n") + description;
    });
    return window;
  });
  QObject::connect(&startup, &qv52l::Module1::finished, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  startup.Main();
  return QApplication::exec();
}
