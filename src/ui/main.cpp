#include "serial/port_connection.h"
#include "serial/port_map.h"
#include "serial/qt_serial_library.h"
#include "ui/main_window.h"
#include "ui/module_windows.h"
#include "ui/startup.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Lets desktops match the window to its menu entry (qv52l-tool.desktop).
  QGuiApplication::setDesktopFileName(QStringLiteral("qv52l-tool"));
  // The program ends when both the splash and the main window are done, which the
  // startup routine decides: the main window may still be loading, unseen, when the
  // splash closes.
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption moduleOption(QStringLiteral("module"),
                                        QStringLiteral("Open the module window (模块总览) only."));
  parser.addOption(moduleOption);
  parser.process(app);

  qv52l::QtSerialLibrary library(qv52l::PortMap::fromUserSettings());
  qv52l::ui::ModuleWindows moduleWindows(library.portMap());
  if (parser.isSet(moduleOption)) {
    QObject::connect(&moduleWindows, &qv52l::ui::ModuleWindows::allClosed, &app,
                     &QApplication::quit, Qt::QueuedConnection);
    moduleWindows.open();
    return QApplication::exec();
  }

  qv52l::Module1 startup([&library, &moduleWindows] {
    auto window = std::make_unique<qv52l::frmMain>(library, qv52l::steadyTickSource());
    window->setPortDescriber([&library](int port) {
      const qv52l::PortMap& map = library.portMap();
      const auto path = map.devicePath(port);
      if (!path) return QString();
      const QString description = map.description(port);
      return description.isEmpty() ? *path : *path + QStringLiteral("\n") + description;
    });
    window->setModuleWindowOpener([&moduleWindows](const qv52l::ui::PortHandOver& handOver) {
      moduleWindows.open(handOver);
    });
    return window;
  });
  // Module windows opened from the main window keep the program alive after it closes.
  bool startupDone = false;
  const auto quitWhenDone = [&startupDone, &moduleWindows] {
    if (startupDone && moduleWindows.count() == 0) QApplication::quit();
  };
  QObject::connect(
      &startup, &qv52l::Module1::finished, &app,
      [&startupDone, quitWhenDone] {
        startupDone = true;
        quitWhenDone();
      },
      Qt::QueuedConnection);
  QObject::connect(&moduleWindows, &qv52l::ui::ModuleWindows::allClosed, &app, quitWhenDone,
                   Qt::QueuedConnection);
  startup.Main();
  return QApplication::exec();
}
