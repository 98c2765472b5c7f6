#include "build_config.h"
#include "serial/port_connection.h"
#include "serial/port_map.h"
#include "serial/qt_serial_library.h"
#include "ui/classic/main_window.h"
#include "ui/module/module_windows.h"
#include "ui/startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace {

const QString kProgram = QStringLiteral("qv52l-tool");

// The program's own options. Help and version are ours too: the parser's own help
// option would add "--help-all", which lists the toolkit's options rather than ours.
struct Options {
  QCommandLineParser parser;
  QCommandLineOption module{QStringLiteral("module"),
                            QStringLiteral("Open the module window (模块总览) only.")};
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Show this help and exit.")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Show the version and exit.")};

  Options() {
    parser.setApplicationDescription(
        QStringLiteral("Configuration and test tool for the QV52-L temperature module.\n"
                       "Without options: the classic window, after its splash."));
    parser.addOptions({module, help, version});
  }
};

QStringList arguments(int argc, char* argv[]) {
  QStringList list;
  for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
  return list;
}

// The toolkit's own texts (buttons, the file dialog) in the windows' language. Missing
// translations leave them as they are.
void loadToolkitTranslations(QApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                       QStringLiteral("_"), folder)) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Help and version are answered before the toolkit starts, so that they work without
  // a display.
  {
    Options early;
    early.parser.parse(arguments(argc, argv));
    if (early.parser.isSet(early.help)) {
      std::fputs(qPrintable(early.parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                            kProgram)),
                 stdout);
      return 0;
    }
    if (early.parser.isSet(early.version)) {
      std::printf("%s %s\n", qPrintable(kProgram), qv52l::build::kVersion);
      return 0;
    }
  }

  QApplication app(argc, argv);
  // Lets desktops match the window to its menu entry (qv52l-tool.desktop).
  QGuiApplication::setDesktopFileName(kProgram);
  // The program ends when both the splash and the main window are done, which the
  // startup routine decides: the main window may still be loading, unseen, when the
  // splash closes.
  QApplication::setQuitOnLastWindowClosed(false);

  // The toolkit has taken its own options (-platform, -style, ...) out of argv by now.
  // Parsed before the windows' language comes in: the command line speaks English.
  Options options;
  if (!options.parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(kProgram),
                 qPrintable(options.parser.errorText()), qPrintable(kProgram));
    return 2;
  }
  loadToolkitTranslations(app);

  qv52l::QtSerialLibrary library(qv52l::PortMap::fromUserSettings());
  qv52l::ui::ModuleWindows moduleWindows(library.portMap());
  if (options.parser.isSet(options.module)) {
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
