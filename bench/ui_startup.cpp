// From the splash's 15th tick to the main window on screen: creating the window, its
// load with the probe of port numbers 1..100, and showing it. The probe runs over the
// Qt serial library with one pty pinned as COM1 (the emulator) and automatic numbering
// off, so the other 99 numbers are probed and found unmapped.

#include "bench_support.h"

#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"
#include "ui/classic/main_window.h"
#include "ui/classic/splash_window.h"
#include "ui/startup.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace qv52l;

int main(int argc, char* argv[]) {
  QV52L_BENCH_APP(argc, argv);

  const auto emulator = bench::startPinnedEmulator();
  if (!emulator) return 1;
  QtSerialLibrary library;
  const MessageSink quiet = [](const UserMessage&) {};

  // The window alone, many times: creation + load + show until exposed.
  constexpr int kRounds = 30;
  std::vector<double> loadMs;
  std::vector<double> shownMs;
  for (int i = 0; i < kRounds; ++i) {
    QElapsedTimer clock;
    clock.start();
    frmMain window(library, steadyTickSource());
    window.setMessageSink(quiet);
    window.show();
    loadMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    shownMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    if (window.ComboPort->count() != 1) return 1;
    window.close();
  }
  bench::print("tick 15 -> show() returned (load incl. probe)", bench::summarize(loadMs), "ms");
  bench::print("tick 15 -> main window exposed", bench::summarize(shownMs), "ms");

  // Once through the real start: the splash's own tick 15 to the window exposed.
  QElapsedTimer clock;
  double startMs = 0;
  double exposedMs = 0;
  Module1 startup([&] {
    clock.start();
    auto window = std::make_unique<frmMain>(library, steadyTickSource());
    window->setMessageSink(quiet);
    return window;
  });
  startup.Main();
  QElapsedTimer total;
  total.start();
  while (!(startup.mainWindow() && startup.mainWindow()->isVisible()) && total.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  if (!startup.mainWindow() || !QTest::qWaitForWindowExposed(startup.mainWindow())) return 1;
  exposedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  startMs = static_cast<double>(total.elapsed());
  std::printf("%-44s %8.3f ms (splash up %.0f ms before)\n",
              "start: splash tick 15 -> main exposed", exposedMs, startMs);
  startup.mainWindow()->close();
  return 0;
}
