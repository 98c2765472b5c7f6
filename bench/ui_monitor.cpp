// The traffic monitor under a long session: resident memory after start and after
// 100 000 appends of a logged frame, and the time per append over the first and the
// last 10 000 (it must not grow as the monitor fills and starts dropping its oldest lines).

#include "bench_support.h"

#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"
#include "ui/classic/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace qv52l;

int main(int argc, char* argv[]) {
  QV52L_BENCH_APP(argc, argv);

  // No port at all: the monitor is all that is measured.
  bench::pinOnlyPort(QString());
  QtSerialLibrary library;
  frmMain window(library, steadyTickSource());
  window.setMessageSink([](const UserMessage&) {});
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  QCoreApplication::processEvents();
  const long startKiB = bench::residentKiB();

  constexpr int kAppends = 100000;
  constexpr int kSlice = 10000;
  const QString sent = QStringLiteral("发送: \r\n01 03 00 28 00 01 04 02");
  const QString received = QStringLiteral("接收: \r\n01 03 02 00 FA 38 07");
  std::vector<double> sliceUs;
  QElapsedTimer clock;
  for (int i = 0; i < kAppends; ++i) {
    if (i % kSlice == 0) clock.start();
    window.AppendMonitor(i % 2 == 0 ? sent : received);
    // Let the window repaint now and then, as it would between replies.
    if (i % 100 == 99) QCoreApplication::processEvents();
    if (i % kSlice == kSlice - 1) {
      sliceUs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3 / kSlice);
    }
  }
  QCoreApplication::processEvents();
  const long endKiB = bench::residentKiB();

  std::printf("resident after start                 %8ld KiB\n", startKiB);
  std::printf("resident after %d appends        %8ld KiB (+%ld KiB)\n", kAppends, endKiB,
              endKiB - startKiB);
  std::printf("monitor blocks kept                  %8d\n", window.txtMonitor->blockCount());
  for (std::size_t s = 0; s < sliceUs.size(); ++s) {
    std::printf("appends %6zu..%6zu               %8.2f us per append\n", s * kSlice + 1,
                (s + 1) * kSlice, sliceUs[s]);
  }
  std::printf("first 10000 vs last 10000: %.2f us -> %.2f us per append\n", sliceUs.front(),
              sliceUs.back());
  return 0;
}
