// The module window monitoring a cabinet of 30 modules with a log, against the wire time
// at 9600 bit/s:
//  1. idle: cycles per second against the wire limit (every module's request, reply and
//     the silence before each request; goal >= 97 %);
//  2. interrupted: "读取全部" of the connected module while monitoring goes on. The cycles
//     lost are counted against the cycles the read took at the idle rate (goal: no more
//     lost than it took), and the log must go on through it.
//   bench_module_monitor [--seconds S] [--modules N]

#include "bench_support.h"

#include "serial/port_map.h"
#include "ui/module/bus_panel.h"
#include "ui/module/module_window.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace qv52l;

namespace {

qsizetype logLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readAll().count('\n');
}

}  // namespace

int main(int argc, char* argv[]) {
  QV52L_BENCH_APP(argc, argv);
  const int seconds = bench::argument(argc, argv, "--seconds", 20);
  const int modules = bench::argument(argc, argv, "--modules", 30);

  emu::EmulatorOptions options;
  options.wireTime = true;
  for (int s = 1; s <= modules; ++s) options.stations.push_back(s);
  auto emulator = bench::startPinnedEmulator(options);
  if (!emulator) return 1;
  {
    const auto settings = userSettings();
    settings->setValue(QStringLiteral("Config/ComPort"), QStringLiteral("1"));
    settings->setValue(QStringLiteral("Config/Baudrate"), QStringLiteral("5"));  // 9600
    settings->sync();
  }
  QTemporaryDir folder;
  const QString log = folder.filePath(QStringLiteral("cabinet.csv"));

  PortMap ports = PortMap::fromUserSettings();
  ui::ModuleWindow window(ports);
  window.setMessageSink([](const UserMessage& message) {
    std::fprintf(stderr, "said: %s\n", qPrintable(message.text));
  });
  ui::FileDialogs dialogs;
  dialogs.saveFile = [&log](QWidget*, const QString&, const QString&, const QString&) {
    return log;
  };
  window.setFileDialogs(dialogs);
  window.setConfirm([](const QString&, const QString&) { return true; });
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  // The cabinet: swept, every module ticked, the first one connected.
  ui::BusPanel* bus = window.busPanel();
  QSignalSpy operations(&window, &ui::ModuleWindow::operationDone);
  bus->stationsEdit->setText(QStringLiteral("1-%1").arg(modules));
  QTest::mouseClick(bus->sweepButton, Qt::LeftButton);
  if (!bench::waitFor([&] { return !operations.isEmpty(); }, 120000) ||
      bus->tickedStations().size() != modules) {
    std::fprintf(stderr, "the sweep found %lld of %d modules\n",
                 static_cast<long long>(bus->tickedStations().size()), modules);
    return 1;
  }
  operations.clear();
  bus->list->selectRow(bus->rowOf(1));
  if (!bench::waitFor([&] { return !operations.isEmpty(); }, 30000)) return 1;

  // 1. Idle.
  window.intervalBox->setValue(0);
  QSignalSpy cycles(&window, &ui::ModuleWindow::cycleDone);
  QTest::mouseClick(window.logButton, Qt::LeftButton);
  if (!bench::waitFor([&] { return window.logging() && cycles.size() >= 2; }, 30000)) {
    std::fprintf(stderr, "monitoring with a log did not start\n");
    return 1;
  }
  const qsizetype idleFrom = cycles.size();
  QElapsedTimer clock;
  clock.start();
  bench::wait(seconds * 1000);
  const double idleRate =
      static_cast<double>(cycles.size() - idleFrom) * 1000.0 / static_cast<double>(clock.elapsed());
  const double limit = 1000.0 / (modules * bench::moduleCycleWireMs());
  std::printf("%d modules, wire time on, 9600 8N1, a log of every cycle\n", modules);
  std::printf("idle: %.3f cycles/s; wire limit %.3f cycles/s: %.1f %% (goal >= 97 %%)\n", idleRate,
              limit, 100.0 * idleRate / limit);

  // 2. "读取全部" while monitoring: the cycles before, during and after it.
  const qsizetype linesBefore = logLines(log);
  const qsizetype cyclesBefore = cycles.size();
  operations.clear();
  clock.restart();
  QTest::mouseClick(window.readAllButton, Qt::LeftButton);
  if (!bench::waitFor([&] { return !operations.isEmpty(); }, 60000)) {
    std::fprintf(stderr, "the read did not end\n");
    return 1;
  }
  bench::printLost(
      "read all while monitoring", static_cast<double>(clock.elapsed()), clock,
      [&] { return cycles.size() - cyclesBefore; }, idleRate);
  std::printf("monitoring %s, the log %s: %lld lines more\n",
              window.monitoring() ? "goes on" : "ENDED", window.logging() ? "goes on" : "ENDED",
              static_cast<long long>(logLines(log) - linesBefore));
  std::printf("resident %ld KiB\n", bench::residentKiB());
  return window.monitoring() && window.logging() ? 0 : 1;
}
