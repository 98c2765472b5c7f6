// The scanner against the emulator on a pseudo-terminal: a module found at the one rate
// it answers at, at a listed station, answers that are no module, settings the port
// refuses, and a port that goes away mid-scan.

#include "device/register_map.h"
#include "emulator_rig.h"
#include "protocol/frame_codec.h"
#include "session/jobs/module_scanner.h"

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
  void twoModulesOnOneLine();
  void moduleRefusingTheProbeIsStillFound();
  void defaultTimeoutsAtTheWireTime_data();
  void defaultTimeoutsAtTheWireTime();
  void answersThatAreNoModule_data();
  void answersThatAreNoModule();
  void lateReplyOfAnAskedStation();
  void replyBeforeItsProbeIsNoModule();
  void settingsThePortRefuses();
  void portMissingOrLost();
};

void TestModuleScanner::findsTheModuleAtItsRate_data() {
  QTest::addColumn<int>("rate");
  // By default the scan tries every rate both ends can run.
  for (const int rate : qv52l::device::pcRates()) QTest::addRow("%d", rate) << rate;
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

  const int probes = static_cast<int>(qv52l::device::pcRates().size());
  QCOMPARE(progress.size(), probes);
  const auto last = progress.last().first().value<ScanProgress>();
  QCOMPARE(last.done, probes);
  QCOMPARE(last.total, probes);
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

// Both answer station 0 at once and garble each other: a collision. Probing each station
// finds both, each with its own ID.
void TestModuleScanner::twoModulesOnOneLine() {
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.stations = {3, 8};
  auto emulator = startEmulator(emulatorOptions);
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  emulator->setModuleReg(0, qv52l::device::RegRandomId, 0x1111);
  emulator->setModuleReg(1, qv52l::device::RegRandomId, 0x2222);

  ModuleScanner scanner;
  ScanOptions options = quickScan();
  options.rates = {9600};
  const auto atZero = scan(scanner, options);
  QVERIFY(atZero);
  QVERIFY(!atZero->error);
  QCOMPARE(atZero->modules.size(), 1);
  QVERIFY(atZero->modules.first().collision);

  options.stations = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const auto each = scan(scanner, options);
  QVERIFY(each);
  QVERIFY(!each->error);
  QCOMPARE(each->modules.size(), 2);
  QCOMPARE(each->modules[0].station, 3);
  QCOMPARE(each->modules[0].id, std::uint16_t{0x1111});
  QCOMPARE(each->modules[1].station, 8);
  QCOMPARE(each->modules[1].id, std::uint16_t{0x2222});
  QVERIFY(!each->modules[0].collision && !each->modules[1].collision);
}

// A firmware that serves one register per read answers the probe with exception 03: the
// module counts as found, and its address and ID are read one by one.
void TestModuleScanner::moduleRefusingTheProbeIsStillFound() {
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.station = 12;
  emulatorOptions.maxReadCount = 1;
  auto emulator = startEmulator(emulatorOptions);
  QVERIFY(emulator);
  pinPort(emulator->portPath());

  ModuleScanner scanner;
  ScanOptions options = quickScan();
  options.rates = {19200};
  const auto result = scan(scanner, options);
  QVERIFY(result);
  QVERIFY(!result->error);
  QCOMPARE(result->modules.size(), 1);
  QCOMPARE(result->modules.first().station, 12);
  QCOMPARE(result->modules.first().id, emulator->reg(qv52l::device::RegRandomId));
  QCOMPARE(emulator->requestsSeen(), 3);
}

// Replies held for their wire time: the default probe timeout, derived from the rate,
// still catches them at the slowest and the fastest rate.
void TestModuleScanner::defaultTimeoutsAtTheWireTime_data() {
  QTest::addColumn<int>("rate");
  QTest::newRow("1200") << 1200;
  QTest::newRow("115200") << 115200;
}

void TestModuleScanner::defaultTimeoutsAtTheWireTime() {
  QFETCH(int, rate);
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.onlyAtBaud = rate;
  emulatorOptions.wireTime = true;
  auto emulator = startEmulator(emulatorOptions);
  QVERIFY(emulator);
  pinPort(emulator->portPath());

  ModuleScanner scanner;
  ScanOptions options;
  options.port = QStringLiteral("COM1");
  const auto result = scan(scanner, options);
  QVERIFY(result);
  QVERIFY(!result->error);
  QCOMPARE(result->modules.size(), 1);
  QCOMPARE(result->modules.first().line.baud, rate);
  QCOMPARE(result->modules.first().station, 1);
}

// What comes back to a probe of station 5 is checked against the probe: a reply of
// another length, from another station or with another function is no module; garbled
// bytes mean several modules answered (a collision), never a module with ID 0.
void TestModuleScanner::answersThatAreNoModule_data() {
  QTest::addColumn<QByteArray>("answer");  // without its CRC
  QTest::addColumn<bool>("goodCrc");
  QTest::addColumn<bool>("collision");
  QTest::newRow("short reply") << QByteArray::fromHex("0503020005") << true << false;
  QTest::newRow("another station")
      << QByteArray::fromHex("06030800050005000000EA") << true << false;
  QTest::newRow("another function")
      << QByteArray::fromHex("05040800050005000000EA") << true << false;
  QTest::newRow("garbled") << QByteArray::fromHex("05030800050005000000EA") << false << true;
}

void TestModuleScanner::answersThatAreNoModule() {
  QFETCH(QByteArray, answer);
  QFETCH(bool, goodCrc);
  QFETCH(bool, collision);
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  emulator->stop();
  qv52l::Bytes frame(answer.begin(), answer.end());
  frame.resize(frame.size() + 2);
  qv52l::GetCRC(frame, static_cast<std::int16_t>(answer.size()), frame[answer.size()],
                frame[answer.size() + 1]);
  if (!goodCrc) frame.back() ^= 0x01;
  const std::string injected(frame.begin(), frame.end());

  ModuleScanner scanner;
  QObject::connect(&scanner, &ModuleScanner::frame, [&](const FrameEvent& f) {
    if (f.sent) emulator->injectRaw(injected);
  });
  ScanOptions options = quickScan();
  options.rates = {9600};
  options.stations = {5};
  const auto result = scan(scanner, options);
  QVERIFY(result);
  QVERIFY(!result->error);
  if (!collision) {
    QVERIFY(result->modules.isEmpty());
    return;
  }
  QCOMPARE(result->modules.size(), 1);
  QVERIFY(result->modules.first().collision);
  QCOMPARE(result->modules.first().station, 5);
}

// A module slow to answer station 5's probe replies while station 6 is asked: the reply
// names it, so it is listed; the same reply from a station not yet asked would be noise.
void TestModuleScanner::lateReplyOfAnAskedStation() {
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  emulator->stop();
  const QByteArray answer = QByteArray::fromHex("05030800050005000000EA");
  qv52l::Bytes frame(answer.begin(), answer.end());
  frame.resize(frame.size() + 2);
  qv52l::GetCRC(frame, static_cast<std::int16_t>(answer.size()), frame[answer.size()],
                frame[answer.size() + 1]);
  const std::string late(frame.begin(), frame.end());

  ModuleScanner scanner;
  QObject::connect(&scanner, &ModuleScanner::frame, [&](const FrameEvent& f) {
    if (f.sent && static_cast<quint8>(f.adu.at(0)) == 6) emulator->injectRaw(late);
  });
  ScanOptions options = quickScan();
  options.rates = {9600};
  options.stations = {5, 6};
  const auto result = scan(scanner, options);
  QVERIFY(result);
  QVERIFY(!result->error);
  QCOMPARE(result->modules.size(), 1);
  QCOMPARE(result->modules.first().station, 5);
  QVERIFY(!result->modules.first().collision);
}

// A reply of station 5 that comes in one piece with station 4's (left from a program that
// gave up on it), before station 5 is probed, is no answer of this sweep: station 5 is
// listed once, from its own reply.
void TestModuleScanner::replyBeforeItsProbeIsNoModule() {
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.station = 5;
  auto emulator = startEmulator(emulatorOptions);
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  const auto withCrc = [](const QByteArray& answer) {
    qv52l::Bytes frame(answer.begin(), answer.end());
    frame.resize(frame.size() + 2);
    qv52l::GetCRC(frame, static_cast<std::int16_t>(answer.size()), frame[answer.size()],
                  frame[answer.size() + 1]);
    return std::string(frame.begin(), frame.end());
  };
  const std::string chunk = withCrc(QByteArray::fromHex("04030800040005000000EA")) +
                            withCrc(QByteArray::fromHex("05030800050005000000EA"));
  ModuleScanner scanner;
  QObject::connect(&scanner, &ModuleScanner::frame, [&](const FrameEvent& f) {
    if (f.sent && static_cast<quint8>(f.adu.at(0)) == 4) emulator->injectRaw(chunk);
  });
  ScanOptions options = quickScan();
  options.rates = {9600};
  options.stations = {4, 5};
  const auto result = scan(scanner, options);
  QVERIFY(result);
  QVERIFY(!result->error);
  QList<int> stations;
  for (const FoundModule& m : result->modules) stations << m.station;
  QCOMPARE(stations, (QList<int>{4, 5}));
}

// A pseudo-terminal cannot keep a parity: those probes are said to be refused, and a scan
// that could probe nothing fails as a port fault instead of finding nothing.
void TestModuleScanner::settingsThePortRefuses() {
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  ModuleScanner scanner;
  ScanOptions options = quickScan();
  options.rates = {9600};
  options.parities = {QSerialPort::NoParity, QSerialPort::EvenParity};
  const auto some = scan(scanner, options);
  QVERIFY(some);
  QVERIFY2(!some->error, qPrintable(some->error.message));
  QCOMPARE(some->modules.size(), 1);
  QCOMPARE(some->refusedSettings.size(), 1);
  QCOMPARE(some->refusedSettings.first().parity, QSerialPort::EvenParity);

  options.parities = {QSerialPort::EvenParity};
  const auto none = scan(scanner, options);
  QVERIFY(none);
  QCOMPARE(none->error.failure, Failure::PortOther);
  QVERIFY2(none->error.message.contains(QStringLiteral("9600 8E1")),
           qPrintable(none->error.message));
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
