// The module window's event loop while it connects to a host that never answers (a
// loopback listener whose queue is full: the kernel drops every SYN, as for a host that
// is off): the longest gap between the ticks of a 1 ms timer from the click to the end
// of the attempt (the connect timeout), for "连接" to an address, to a name (looked up
// on a worker thread), and for a sweep. For comparison, how long the command line's
// synchronous open blocks, which is what the window used to stall for. Goal: the
// window's longest stall < 50 ms.
//
// Usage: bench_net_connect   (offscreen unless QT_QPA_PLATFORM says otherwise)

#include "bench_support.h"
#include "blackhole.h"
#include "loop_ticker.h"

#include "serial/port_map.h"
#include "session/line/line.h"
#include "ui/module/bus_panel.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace qv52l;

namespace {

constexpr double kGoalMs = 50.0;
constexpr int kWaitMs = 20000;

// The longest gap between ticks of a 1 ms timer while `start` runs and until the window
// says its operation is done; negative when it never did.
double longestStallMs(ui::ModuleWindow& window, const std::function<void()>& start) {
  QSignalSpy done(&window, &ui::ModuleWindow::operationDone);
  const test::LoopTicker ticker(1);
  start();
  const bool ended = done.wait(kWaitMs);
  return ended ? ticker.longestGapMs() : -1.0;
}

double idleStallMs() {
  const test::LoopTicker ticker(1);
  QTest::qWait(1000);
  return ticker.longestGapMs();
}

void report(const char* what, double ms, bool goal) {
  if (ms < 0) {
    std::printf("%-58s never ended\n", what);
    return;
  }
  std::printf("%-58s %8.1f ms%s\n", what, ms,
              goal ? (ms < kGoalMs ? "  (goal < 50 ms: met)" : "  (goal < 50 ms: MISSED)") : "");
}

}  // namespace

int main(int argc, char* argv[]) {
  QV52L_BENCH_APP(argc, argv);
  bench::pinOnlyPort({});

  const test::Blackhole host;
  if (host.port() == 0) {
    std::fprintf(stderr, "cannot set up a loopback listener\n");
    return 1;
  }
  PortMap ports = PortMap::fromUserSettings();
  ui::ModuleWindow window(ports);
  window.setMessageSink(
      [](const UserMessage& m) { std::fprintf(stderr, "box: %s\n", qPrintable(m.text)); });
  window.show();
  QTest::qWait(200);

  report("event loop idle, longest gap between 1 ms ticks", idleStallMs(), false);

  const QString byAddress = host.address();
  const QString byName = QStringLiteral("tcp://localhost:%1").arg(host.port());
  bool met = true;
  const auto connectTo = [&](const QString& port) {
    window.bar()->portBox->setEditText(port);
    return longestStallMs(window,
                          [&] { QTest::mouseClick(window.bar()->connectButton, Qt::LeftButton); });
  };
  const double address = connectTo(byAddress);
  report("\"连接\" to an address that never answers: longest stall", address, true);
  const double name = connectTo(byName);
  report("\"连接\" to a name that never answers: longest stall", name, true);
  window.bar()->portBox->setEditText(byAddress);
  window.busPanel()->stationsEdit->setText(QStringLiteral("1-247"));
  const double sweep = longestStallMs(
      window, [&] { QTest::mouseClick(window.busPanel()->sweepButton, Qt::LeftButton); });
  report("sweep of a host that never answers: longest stall", sweep, true);
  for (const double ms : {address, name, sweep}) met = met && ms >= 0 && ms < kGoalMs;

  session::Line line;
  session::LineOptions options;
  options.port = byAddress;
  QElapsedTimer blocked;
  blocked.start();
  const session::Error error = line.open(options);
  report("for comparison: the synchronous open (command line) blocks",
         static_cast<double>(blocked.nsecsElapsed()) / 1e6, false);
  if (!error) std::fprintf(stderr, "the blackhole answered: the figures say nothing\n");
  return met && error ? 0 : 1;
}
