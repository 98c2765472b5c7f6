#include "serial/port_connection.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The program ends when both the splash and the main window are done, which the
  // startup routine decides: the main window may still be loading, unseen, when the
  // splash closes.
  QApplication::setQuitOnLastWindowClosed(false);

  // Placeholder until the serial library lands.
  return 0;
}
