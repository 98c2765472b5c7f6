// The scanner against the emulator on a pseudo-terminal: a module found at the one rate
// it answers at, at a listed station, and a port that goes away mid-scan.

#include "device/register_map.h"
#include "emulator_rig.h"
#include "session/module_scanner.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace qv52l::session;
using qv52l::test::pinPort;
using qv52l::test::startEmulator;

namespace {

constexpr int kWaitMs = 60000;

std::optional<ScanResult> scan(ModuleScanner& scanner, const ScanOptions& options) {
  auto result = std::make_shared<std::optional<ScanResult>>();
  scanner.start(options, [result](ScanResult r) { *result = std::move(r); });
  if (!QTest::qWaitFor([&] { return result->has_value(); }, kWaitMs)) return std::nullopt;
  return *result;
}

ScanOptions quickScan() {
  ScanOptions options;
  options.port = QStringLiteral("COM1");
  options.timeoutMs = 100;
  return options;
}

}  // namespace

class TestModuleScanner : public QObject {
  Q_OBJECT

 private slots:
  void findsTheModuleAtItsRate_data();
  void findsTheModuleAtItsRate();
  void probesListedStations();
  void portMissingOrLost();
};

void TestModuleScanner::findsTheModuleAtItsRate_data() {
  QTest::addColumn<int>("rate");
  for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
    QTest::addRow("%d", rate) << rate;
  }
}

void TestModuleScanner::findsTheModuleAtItsRate() {
  QFETCH(int, rate);
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.station = 9;
  emulatorOptions.onlyAtBaud = rate;
  auto emulator = startEmulator(emulatorOptions);
  QVERIFY(emulator);
  pinPort(emulator->portPath());

  ModuleScanner scanner;
  QSignalSpy progress(&scanner, &ModuleScanner::progress);
  const auto result = scan(scanner, quickScan());
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  QCOMPARE(result->modules.size(), 1);
  const FoundModule& found = result->modules.first();
  QCOMPARE(found.line.baud, rate);
  QCOMPARE(found.station, 9);
  QCOMPARE(found.id, emulator->reg(qv52l::device::RegRandomId));
  QVERIFY(!found.collision);

  QCOMPARE(progress.size(), 8);
  const auto last = progress.last().first().value<ScanProgress>();
  QCOMPARE(last.done, 8);
  QCOMPARE(last.total, 8);
}

void TestModuleScanner::probesListedStations() {
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.station = 5;
  auto emulator = startEmulator(emulatorOptions);
  QVERIFY(emulator);
  pinPort(emulator->portPath());

  ModuleScanner scanner;
  QList<FrameEvent> frames;
  QObject::connect(&scanner, &ModuleScanner::frame, [&](const FrameEvent& f) { frames.append(f); });
  ScanOptions options = quickScan();
  options.rates = {9600};
  options.stopBits = {QSerialPort::OneStop, QSerialPort::TwoStop};
  options.stations = {4, 5, 6};
  const auto result = scan(scanner, options);
  QVERIFY(result);
  QVERIFY(!result->error);
  // A pseudo-terminal ignores the stop bits: the module answers under both settings.
  QCOMPARE(result->modules.size(), 2);
  for (const FoundModule& found : result->modules) QCOMPARE(found.station, 5);
  QCOMPARE(result->modules[0].line.stopBits, QSerialPort::OneStop);
  QCOMPARE(result->modules[1].line.stopBits, QSerialPort::TwoStop);
  QCOMPARE(emulator->requestsSeen(), 6);
  QCOMPARE(frames.first().adu.toHex(' '), QByteArray("04 03 00 1e 00 04 24 5a"));
}

void TestModuleScanner::portMissingOrLost() {
  ModuleScanner scanner;
  ScanOptions missing = quickScan();
  missing.port = QStringLiteral("/dev/qv52l-no-such-port");
  const auto none = scan(scanner, missing);
  QVERIFY(none);
  QCOMPARE(none->error.failure, Failure::PortMissing);

  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  emulator->stop();
  QObject::connect(&scanner, &ModuleScanner::progress, [&](const ScanProgress& p) {
    if (p.done == 2) emulator->closeLine();
  });
  const auto lost = scan(scanner, quickScan());
  QVERIFY(lost);
  QCOMPARE(lost->error.failure, Failure::DeviceLost);
  QVERIFY(lost->modules.isEmpty());
}

QTEST_GUILESS_MAIN(TestModuleScanner)
#include "tst_module_scanner.moc"
