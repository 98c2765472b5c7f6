// The module session against the emulator on a pseudo-terminal and over its TCP
// servers: block reads, writes with the classic window's function codes and their
// read-back, a write of the line settings that finds the module where it answers,
// exceptions, a silent module, a pulled adapter mid-read and mid-write, a dropped
// connection, CRC errors, and open failures.

#include "device/register_map.h"
#include "emulator_rig.h"
#include "modbus_tcp_peer_rig.h"
#include "session/module/module_session.h"
#include "session/module/settings_table.h"
#include "socat_rig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

using namespace qv52l::session;
using namespace qv52l::device;
using qv52l::test::pinPort;
using qv52l::test::startEmulator;

namespace {

constexpr int kWaitMs = qv52l::test::kRigWaitMs;

const Setting& row(std::string_view name) {
  const Setting* setting = findSetting(name);
  Q_ASSERT(setting);
  return *setting;
}

SettingRef ref(std::string_view name, int channel = kNoChannel) { return {&row(name), channel}; }

QList<SettingRef> allChannels(std::string_view name) {
  QList<SettingRef> refs;
  for (int n = 0; n < kChannelCount; ++n) refs.append(ref(name, n));
  return refs;
}

// What a backup reads: the module's line settings, station and ID, and five settings of
// every channel.
QList<SettingRef> backupRefs() {
  QList<SettingRef> refs{ref("station"), ref("baud"), ref("parity"), ref("stop-bits"), ref("id")};
  for (const auto* name : {"enable", "sensor", "offset", "k", "b"}) refs += allChannels(name);
  return refs;
}

template <typename Result>
std::optional<Result> waitFor(const std::function<void(std::function<void(Result)>)>& start) {
  auto result = std::make_shared<std::optional<Result>>();
  start([result](Result r) { *result = std::move(r); });
  if (!QTest::qWaitFor([&] { return result->has_value(); }, kWaitMs)) return std::nullopt;
  return *result;
}

std::optional<ReadResult> readNow(ModuleSession& session, const QList<SettingRef>& refs) {
  return waitFor<ReadResult>([&](auto done) { session.read(refs, done); });
}

std::optional<WriteResult> writeNow(ModuleSession& session, const QList<WriteItem>& items) {
  return waitFor<WriteResult>([&](auto done) { session.write(items, done); });
}

// The function codes of the requests sent, in order.
QList<int> sentFunctions(const QList<FrameEvent>& frames) {
  QList<int> functions;
  for (const FrameEvent& f : frames) {
    if (f.sent) functions.append(static_cast<std::uint8_t>(f.adu.at(1)));
  }
  return functions;
}

struct Rig {
  std::unique_ptr<qv52l::emu::Emulator> emulator;
  ModuleSession session;
  QList<FrameEvent> frames;

  explicit Rig(qv52l::emu::EmulatorOptions emulatorOptions = {}) {
    emulator = startEmulator(emulatorOptions);
    if (!emulator) return;
    pinPort(emulator->portPath());
    QObject::connect(&session, &ModuleSession::frame,
                     [this](const FrameEvent& event) { frames.append(event); });
  }

  Error open(SessionOptions options = {}) {
    if (options.port.isEmpty()) options.port = QStringLiteral("COM1");
    return session.open(options);
  }
};

SessionOptions quick() {
  SessionOptions options;
  options.timeoutMs = 150;
  return options;
}

}  // namespace

class TestModuleSession : public QObject {
  Q_OBJECT

 private slots:
  void backupReadsInSixRequests();
  void temperaturesInOneRequest();
  void refusedBlockIsSplitAndRemembered();
  void longReadsRefusedDownToSingleRegisters_data();
  void longReadsRefusedDownToSingleRegisters();
  void unmappedRegisterFailsTheRead();
  void backupAtTheWireTimeWithTheDefaultTimeout();
  void writeUsesTheClassicFunctionCodesAndReadsBack();
  void stationWriteMovesTheSession();
  void stationWrittenOnlyWhenFree_data();
  void stationWrittenOnlyWhenFree();
  void exceptionReply_data();
  void exceptionReply();
  void silentModuleGivesNoReplyAfterRetries();
  void silentModuleDuringABlockWrite();
  void unplugMidRead();
  void unplugMidWrite();
  void badCrcIsCountedAndRetried();
  void unplugWhileIdle();
  void closeEndsQueuedOperations();
  void openFailures();
  void lineSettingWriteFindsTheModule_data();
  void lineSettingWriteFindsTheModule();
  void moduleGoneAfterItsAcknowledgement();
  void overTheNetwork_data();
  void overTheNetwork();
  void independentPeers_data();
  void independentPeers();
};

void TestModuleSession::backupReadsInSixRequests() {
  Rig rig;
  QVERIFY(rig.emulator);
  rig.emulator->setReg(RegKValue + 7, 0xBEEF);
  rig.emulator->setReg(RegOffset + 12, 0xFF80);
  QVERIFY(!rig.open());
  QCOMPARE(rig.session.devicePath(), QString::fromStdString(rig.emulator->portPath()));

  const auto result = readNow(rig.session, backupRefs());
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  for (const SettingRef& r : backupRefs()) {
    QCOMPARE(result->values.get(r), std::optional(rig.emulator->reg(r.address())));
  }
  QCOMPARE(result->values.get(ref("k", 7)), std::optional<std::uint16_t>(0xBEEF));
  // The module block (station..parity, the module temperature read through), and one
  // block per channel setting.
  QCOMPARE(rig.session.counters().requests(), std::uint64_t{6});
  QCOMPARE(rig.emulator->requestsSeen(), 6);
  QCOMPARE(rig.session.counters().replies(), std::uint64_t{6});
  QVERIFY(rig.session.counters().medianMs());

  // Every frame is reported: six requests, six replies, all with a good CRC.
  QCOMPARE(rig.frames.size(), 12);
  for (const FrameEvent& f : std::as_const(rig.frames)) QVERIFY(f.crcOk);
  QCOMPARE(rig.frames[0].adu.toHex(' '), QByteArray("01 03 00 1e 00 06 a5 ce"));
}

void TestModuleSession::temperaturesInOneRequest() {
  Rig rig;
  QVERIFY(rig.emulator);
  rig.emulator->setReg(RegChannelTemp + 3, static_cast<std::uint16_t>(-125));
  QVERIFY(!rig.open());

  const auto result = waitFor<ReadResult>([&](auto done) { rig.session.readTemperatures(done); });
  QVERIFY(result);
  QVERIFY(!result->error);
  for (int n = 0; n < kChannelCount; ++n) {
    QCOMPARE(result->values.get(ref("temperature", n)),
             std::optional(rig.emulator->reg(RegChannelTemp + n)));
  }
  QCOMPARE(result->values.get(ref("temperature", 3)), std::optional<std::uint16_t>(0xFF83));
  QCOMPARE(rig.emulator->requestsSeen(), 1);
}

// Reading through the unmapped hole between the B and K blocks is refused (exception
// 02): the session reads the two blocks apart and does not try the long block again.
void TestModuleSession::refusedBlockIsSplitAndRemembered() {
  Rig rig;
  QVERIFY(rig.emulator);
  SessionOptions options;
  options.maxGap = 8;
  QVERIFY(!rig.open(options));
  const QList<SettingRef> refs = allChannels("b") + allChannels("k");

  const auto first = readNow(rig.session, refs);
  QVERIFY(first);
  QVERIFY2(!first->error, qPrintable(first->error.message));
  for (const SettingRef& r : refs) {
    QCOMPARE(first->values.get(r), std::optional(rig.emulator->reg(r.address())));
  }
  QCOMPARE(rig.session.counters().requests(), std::uint64_t{3});
  QCOMPARE(rig.session.counters().exceptions().at(2), std::uint64_t{1});

  QVERIFY(readNow(rig.session, refs));
  QCOMPARE(rig.session.counters().requests(), std::uint64_t{5});
  QCOMPARE(rig.session.counters().exceptionCount(), std::uint64_t{1});
}

// A module that serves shorter reads than asked refuses the block with exception 03: the
// session halves the block until the module serves it, down to single registers, and
// plans later reads with what it learnt.
void TestModuleSession::longReadsRefusedDownToSingleRegisters_data() {
  QTest::addColumn<int>("maxRead");
  QTest::addColumn<int>("firstRequests");
  QTest::addColumn<int>("laterRequests");

  QTest::newRow("serves 16") << 16 << 1 << 1;
  QTest::newRow("serves 5: 16, 8, then 4 x 4") << 5 << 6 << 4;
  QTest::newRow("serves 4") << 4 << 6 << 4;
  QTest::newRow("serves 1: 16, 8, 4, 2, then 16 x 1") << 1 << 20 << 16;
}

void TestModuleSession::longReadsRefusedDownToSingleRegisters() {
  QFETCH(int, maxRead);
  QFETCH(int, firstRequests);
  QFETCH(int, laterRequests);

  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.maxReadCount = maxRead;
  Rig rig(emulatorOptions);
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open());
  const QList<SettingRef> refs = allChannels("temperature");

  const auto first = readNow(rig.session, refs);
  QVERIFY(first);
  QVERIFY2(!first->error, qPrintable(first->error.message));
  for (const SettingRef& r : refs) {
    QCOMPARE(first->values.get(r), std::optional(rig.emulator->reg(r.address())));
  }
  QCOMPARE(int(rig.session.counters().requests()), firstRequests);
  QCOMPARE(rig.emulator->requestsSeen(), firstRequests);

  const auto later = waitFor<ReadResult>([&](auto done) { rig.session.readTemperatures(done); });
  QVERIFY(later);
  QVERIFY(!later->error);
  QCOMPARE(int(rig.session.counters().requests()), firstRequests + laterRequests);
  QCOMPARE(later->values.get(refs.last()), std::optional(rig.emulator->reg(refs.last().address())));
}

void TestModuleSession::unmappedRegisterFailsTheRead() {
  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open());
  static constexpr Setting kUnmapped{"unmapped", 0x0100, Scope::Module, Encoding::Unsigned,
                                     true,       false,  false};
  const auto result = readNow(rig.session, {ref("station"), SettingRef{&kUnmapped, kNoChannel}});
  QVERIFY(result);
  QCOMPARE(result->error.failure, Failure::Exception);
  QCOMPARE(result->error.exceptionCode, 2);
  QVERIFY2(result->error.message.contains(QStringLiteral("0x0100")) &&
               result->error.message.contains(QStringLiteral("illegal data address")),
           qPrintable(result->error.message));
  QVERIFY(result->values.contains(ref("station")));
}

// With replies held for their wire time at 1200 bit/s, the default timeout (derived from
// the rate) lets every block of a backup through without a retry.
void TestModuleSession::backupAtTheWireTimeWithTheDefaultTimeout() {
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.wireTime = true;
  Rig rig(emulatorOptions);
  QVERIFY(rig.emulator);
  SessionOptions options;
  options.line.baud = 1200;
  QVERIFY(!rig.open(options));
  QVERIFY(rig.session.options().timeoutMs > 2000);

  const auto result = readNow(rig.session, backupRefs());
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  QCOMPARE(rig.session.counters().requests(), std::uint64_t{6});
  QCOMPARE(rig.session.counters().timeouts(), std::uint64_t{0});
  // A 37-byte reply takes 308 ms at 1200 bit/s.
  QVERIFY(*rig.session.counters().maxMs() >= 300);
}

void TestModuleSession::writeUsesTheClassicFunctionCodesAndReadsBack() {
  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open());

  QList<WriteItem> items;
  for (int n = 0; n < kChannelCount; ++n) {
    items.append({ref("sensor", n), static_cast<std::uint16_t>(n % 2 == 0 ? 0x10 : 0x1F)});
  }
  items.append({ref("offset", 12), 0xFF80});
  items.append({ref("k", 4), 1234});  // one channel of an all-channel block: function 06
  const auto result = writeNow(rig.session, items);
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));

  QCOMPARE(result->outcomes.size(), items.size());
  for (const WriteOutcome& o : result->outcomes) {
    QVERIFY(o.verified());
    QCOMPARE(rig.emulator->reg(o.item.ref.address()), o.item.value);
  }
  // The writes, then the read-back in blocks (sensor block, offset, K).
  QCOMPARE(sentFunctions(rig.frames), (QList<int>{0x10, 0x06, 0x06, 0x03, 0x03, 0x03}));
  QCOMPARE(rig.emulator->badFrames(), 0);

  // Channels out of order are written one by one.
  rig.frames.clear();
  QList<WriteItem> reversed;
  for (int n = kChannelCount - 1; n >= 0; --n) reversed.append({ref("enable", n), 1});
  const auto second = writeNow(rig.session, reversed);
  QVERIFY(second);
  QVERIFY(!second->error);
  QCOMPARE(sentFunctions(rig.frames).count(0x06), kChannelCount);
  QCOMPARE(sentFunctions(rig.frames).count(0x10), 0);
}

void TestModuleSession::stationWriteMovesTheSession() {
  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open());

  const auto result = writeNow(rig.session, {{ref("station"), 7}});
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  QVERIFY(result->outcomes[0].verified());
  QCOMPARE(rig.session.options().station, 7);
  QCOMPARE(rig.emulator->reg(RegStationAddr), std::uint16_t{7});
  QCOMPARE(static_cast<std::uint8_t>(rig.frames.last().adu.at(0)), std::uint8_t{7});
}

// The new station is asked first: a module there (named by its ID), or several at once,
// keep the write off the line; station 0 and 248 are not even asked. Through write() and
// writeLineSetting() alike.
void TestModuleSession::stationWrittenOnlyWhenFree_data() {
  QTest::addColumn<std::vector<int>>("stations");
  QTest::addColumn<bool>("newModule");  // one more module at station 1
  QTest::addColumn<int>("to");
  QTest::addColumn<bool>("lineSetting");  // through writeLineSetting, else write
  QTest::addColumn<int>("failure");
  QTest::addColumn<int>("asked");     // requests to the new station before the write; -1: any
  QTest::addColumn<bool>("gateway");  // over Modbus TCP, absent units answered with 0x0B
  QTest::newRow("taken") << std::vector<int>{5, 2} << false << 2 << false
                         << int(Failure::BadStation) << 1 << false;
  QTest::newRow("taken, line setting")
      << std::vector<int>{5, 2} << false << 2 << true << int(Failure::BadStation) << 1 << false;
  QTest::newRow("two modules there")
      << std::vector<int>{5} << true << 1 << false << int(Failure::BadStation) << 1 << false;
  QTest::newRow("free") << std::vector<int>{5, 2} << false << 3 << false << int(Failure::None) << 3
                        << false;
  QTest::newRow("station 0") << std::vector<int>{5} << false << 0 << false
                             << int(Failure::BadStation) << 0 << false;
  QTest::newRow("free behind a gateway")
      << std::vector<int>{5, 2} << false << 3 << false << int(Failure::None) << -1 << true;
  QTest::newRow("taken behind a gateway")
      << std::vector<int>{5, 2} << false << 2 << false << int(Failure::BadStation) << 1 << true;
  QTest::newRow("station 248") << std::vector<int>{5} << false << 248 << true
                               << int(Failure::BadStation) << 0 << false;
}

void TestModuleSession::stationWrittenOnlyWhenFree() {
  QFETCH(std::vector<int>, stations);
  QFETCH(bool, newModule);
  QFETCH(int, to);
  QFETCH(bool, lineSetting);
  QFETCH(int, failure);
  QFETCH(int, asked);
  QFETCH(bool, gateway);
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.stations = stations;
  emulatorOptions.newModule = newModule;
  if (gateway) {
    emulatorOptions.tcpPort = 0;
    emulatorOptions.faults.gatewayExceptions = true;
  }
  Rig rig(emulatorOptions);
  QVERIFY(rig.emulator);
  SessionOptions options = quick();
  options.station = 5;
  if (gateway) options.port = QStringLiteral("tcp://127.0.0.1:%1").arg(rig.emulator->tcpPort());
  QVERIFY(!rig.open(options));

  Error error;
  std::optional<StationCheck> check;
  if (lineSetting) {
    const auto result = waitFor<LineSettingResult>([&](auto done) {
      rig.session.writeLineSetting({ref("station"), static_cast<std::uint16_t>(to)}, done);
    });
    QVERIFY(result);
    error = result->error;
    check = result->check;
  } else {
    const auto result = writeNow(rig.session, {{ref("station"), static_cast<std::uint16_t>(to)}});
    QVERIFY(result);
    error = result->error;
    QCOMPARE(result->lineChanges.size(), qsizetype{1});
    check = result->lineChanges.first().check;
    QCOMPARE(result->outcomes.first().written, !error);
  }
  QCOMPARE(int(error.failure), failure);
  QCOMPARE(check.has_value(), asked != 0);
  if (!gateway) {
    const QList<int> functions = sentFunctions(rig.frames);
    QCOMPARE(functions.count(0x06), error ? 0 : 1);
    int askedThere = 0;
    for (const FrameEvent& f : std::as_const(rig.frames)) {
      if (f.sent && static_cast<std::uint8_t>(f.adu.at(0)) == to &&
          static_cast<std::uint8_t>(f.adu.at(1)) == 0x03) {
        ++askedThere;
      }
    }
    QCOMPARE(askedThere, asked + (error ? 0 : 1));  // the free one is found there afterwards
  }
  if (error) {
    QCOMPARE(rig.emulator->moduleReg(0, RegStationAddr), std::uint16_t{5});
    QCOMPARE(rig.session.options().station, 5);
    if (error.failure == Failure::BadStation && check && !check->collision) {
      // The module found there is named.
      QCOMPARE(check->id, std::optional(rig.emulator->moduleReg(1, RegRandomId)));
      QVERIFY2(error.message.contains(QStringLiteral("module ID %1").arg(*check->id)),
               qPrintable(error.message));
    }
    if (check && check->collision) QVERIFY(error.message.contains(QStringLiteral("several")));
  } else {
    QCOMPARE(rig.emulator->moduleReg(0, RegStationAddr), std::uint16_t(to));
    QCOMPARE(rig.session.options().station, to);
  }
}

void TestModuleSession::exceptionReply_data() {
  QTest::addColumn<QString>("setting");
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("name");

  QTest::newRow("read-only register") << "temperature" << 5 << 2 << "illegal data address";
  // A station out of range never reaches the module: stationWrittenOnlyWhenFree.
}

void TestModuleSession::exceptionReply() {
  QFETCH(QString, setting);
  QFETCH(int, value);
  QFETCH(int, code);
  QFETCH(QString, name);

  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open());
  const SettingRef target = ref(
      setting.toStdString(), row(setting.toStdString()).scope == Scope::Channel ? 0 : kNoChannel);
  const std::uint16_t before = rig.emulator->reg(target.address());

  const auto result =
      writeNow(rig.session, {{ref("offset", 1), 5}, {target, static_cast<std::uint16_t>(value)}});
  QVERIFY(result);
  QCOMPARE(result->error.failure, Failure::Exception);
  QCOMPARE(result->error.exceptionCode, code);
  QVERIFY2(result->error.message.contains(name), qPrintable(result->error.message));
  QVERIFY(result->outcomes[0].verified());
  QVERIFY(!result->outcomes[1].written);
  QCOMPARE(rig.emulator->reg(target.address()), before);
  QCOMPARE(rig.session.counters().exceptions().at(code), std::uint64_t{1});
  // No retry of a request the module answered.
  QCOMPARE(rig.session.counters().timeouts(), std::uint64_t{0});
}

void TestModuleSession::silentModuleGivesNoReplyAfterRetries() {
  Rig rig;
  QVERIFY(rig.emulator);
  SessionOptions options = quick();
  options.retries = 2;
  QVERIFY(!rig.open(options));
  rig.emulator->stop();

  QElapsedTimer clock;
  clock.start();
  const auto result = readNow(rig.session, {ref("station"), ref("id")});
  QVERIFY(result);
  QCOMPARE(result->error.failure, Failure::NoReply);
  QVERIFY(result->values.isEmpty());
  QCOMPARE(rig.session.counters().requests(), std::uint64_t{3});
  QCOMPARE(rig.session.counters().timeouts(), std::uint64_t{3});
  QVERIFY(clock.elapsed() >= 3 * 150);
  QVERIFY(rig.session.isOpen());

  // The module is back: the next read goes through.
  QVERIFY(rig.emulator->start());
  const auto again = readNow(rig.session, {ref("station")});
  QVERIFY(again);
  QVERIFY(!again->error);
}

// A whole-block write (function 16) to a module that went quiet after a read: each
// attempt ends, the write reports nothing written, and the session still works once the
// module is back.
void TestModuleSession::silentModuleDuringABlockWrite() {
  Rig rig;
  QVERIFY(rig.emulator);
  SessionOptions options = quick();
  options.retries = 1;
  QVERIFY(!rig.open(options));
  QVERIFY(readNow(rig.session, {ref("id")}));
  rig.emulator->stop();

  QList<WriteItem> items;
  for (int n = 0; n < kChannelCount; ++n) items.append({ref("k", n), 500});
  const auto result = writeNow(rig.session, items);
  QVERIFY(result);
  QCOMPARE(result->error.failure, Failure::NoReply);
  for (const WriteOutcome& o : result->outcomes) QVERIFY(!o.written);
  QCOMPARE(rig.session.counters().requests(), std::uint64_t{3});
  QCOMPARE(rig.session.counters().timeouts(), std::uint64_t{2});
  QVERIFY(rig.session.isOpen());

  QVERIFY(rig.emulator->start());
  const auto again = writeNow(rig.session, items);
  QVERIFY(again);
  QVERIFY2(!again->error, qPrintable(again->error.message));
  QCOMPARE(rig.emulator->reg(RegKValue + 15), std::uint16_t{500});
}

// The adapter is pulled after two blocks of a backup have been read: the read ends with
// DeviceLost at once, with the values read so far, and nothing hangs afterwards.
void TestModuleSession::unplugMidRead() {
  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open(quick()));
  QSignalSpy lost(&rig.session, &ModuleSession::deviceLost);
  int replies = 0;
  QObject::connect(&rig.session, &ModuleSession::frame, [&](const FrameEvent& f) {
    if (!f.sent && ++replies == 2) rig.emulator->stop();
    if (f.sent && replies == 2) rig.emulator->closeLine();
  });

  const auto result = readNow(rig.session, backupRefs());
  QVERIFY(result);
  QCOMPARE(result->error.failure, Failure::DeviceLost);
  QVERIFY(result->values.contains(ref("station")));
  QVERIFY(result->values.contains(ref("sensor", 15)));
  QVERIFY(!result->values.contains(ref("offset", 0)));
  QVERIFY(!result->values.contains(ref("b", 15)));
  QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWaitMs);
  QVERIFY(!rig.session.isOpen());

  const auto after = readNow(rig.session, {ref("station")});
  QVERIFY(after);
  QCOMPARE(after->error.failure, Failure::DeviceLost);
}

// Pulled after the first write was acknowledged and while the second is on the line: the
// result says which were written; nothing after the loss is sent or read back.
void TestModuleSession::unplugMidWrite() {
  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open(quick()));
  int replies = 0;
  QObject::connect(&rig.session, &ModuleSession::frame, [&](const FrameEvent& f) {
    if (!f.sent && ++replies == 1) rig.emulator->stop();
    if (f.sent && replies == 1) rig.emulator->closeLine();
  });
  const std::uint16_t thirdBefore = rig.emulator->reg(RegKValue + 2);

  const auto result =
      writeNow(rig.session, {{ref("k", 0), 11}, {ref("k", 1), 22}, {ref("k", 2), 33}});
  QVERIFY(result);
  QCOMPARE(result->error.failure, Failure::DeviceLost);
  QCOMPARE(result->outcomes.size(), 3);
  QVERIFY(result->outcomes[0].written);
  QVERIFY(!result->outcomes[0].readBack);  // no read-back on a lost device
  QVERIFY(!result->outcomes[1].written);
  QVERIFY(!result->outcomes[2].written);
  QCOMPARE(rig.emulator->reg(RegKValue), std::uint16_t{11});
  QCOMPARE(rig.emulator->reg(RegKValue + 2), thirdBefore);
  QCOMPARE(sentFunctions(rig.frames), (QList<int>{0x06, 0x06}));
}

// A reply with a bad CRC is dropped and counted; the retry gets the good reply.
void TestModuleSession::badCrcIsCountedAndRetried() {
  Rig rig;
  QVERIFY(rig.emulator);
  SessionOptions options = quick();
  options.retries = 1;
  QVERIFY(!rig.open(options));
  rig.emulator->stop();
  int sent = 0;
  QObject::connect(&rig.session, &ModuleSession::frame, [&](const FrameEvent& f) {
    if (!f.sent) return;
    // Station 1 holds 0x0042: 01 03 02 00 42 CRC (good CRC 38 75).
    rig.emulator->injectRaw(++sent == 1 ? std::string("\x01\x03\x02\x00\x42\x39\x75", 7)
                                        : std::string("\x01\x03\x02\x00\x42\x38\x75", 7));
  });

  const auto result = readNow(rig.session, {ref("id")});
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  QCOMPARE(result->values.get(ref("id")), std::optional<std::uint16_t>(0x0042));
  QCOMPARE(rig.session.counters().crcErrors(), std::uint64_t{1});
  QCOMPARE(rig.session.counters().timeouts(), std::uint64_t{1});
  QCOMPARE(rig.session.counters().replies(), std::uint64_t{1});

  QList<bool> received;
  for (const FrameEvent& f : std::as_const(rig.frames)) {
    if (!f.sent) received.append(f.crcOk);
  }
  QCOMPARE(received, (QList<bool>{false, true}));
}

// Pulled while nothing is on the line: reported from the port's own notification, not
// from a later request.
void TestModuleSession::unplugWhileIdle() {
  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open(quick()));
  QVERIFY(readNow(rig.session, {ref("id")}));
  QSignalSpy lost(&rig.session, &ModuleSession::deviceLost);
  rig.emulator->closeLine();
  QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWaitMs);
  QVERIFY(!rig.session.isOpen());
  QCOMPARE(rig.session.counters().requests(), std::uint64_t{1});
}

// Closing with a read on the line and a write queued behind it: each ends once, as not
// open, and the session opens again.
void TestModuleSession::closeEndsQueuedOperations() {
  Rig rig;
  QVERIFY(rig.emulator);
  QVERIFY(!rig.open());
  int reads = 0;
  int writes = 0;
  std::optional<ReadResult> read;
  std::optional<WriteResult> written;
  rig.session.read(backupRefs(), [&](ReadResult r) {
    ++reads;
    read = std::move(r);
  });
  rig.session.write({{ref("k", 0), 7}}, [&](WriteResult r) {
    ++writes;
    written = std::move(r);
  });
  rig.session.close();
  QTRY_VERIFY_WITH_TIMEOUT(read && written, kWaitMs);
  QTest::qWait(50);
  QCOMPARE(reads, 1);
  QCOMPARE(writes, 1);
  QCOMPARE(read->error.failure, Failure::NotOpen);
  QCOMPARE(written->error.failure, Failure::NotOpen);
  QVERIFY(!written->outcomes[0].written);

  QVERIFY(!rig.open());
  const auto again = readNow(rig.session, {ref("station")});
  QVERIFY(again);
  QVERIFY(!again->error);
}

void TestModuleSession::openFailures() {
  Rig rig;
  QVERIFY(rig.emulator);
  const QString pty = QString::fromStdString(rig.emulator->portPath());
  const auto failure = [&](const QString& port, int station = 1) {
    SessionOptions options;
    options.port = port;
    options.station = station;
    ModuleSession session;
    const Error error = session.open(options);
    return std::pair{error.failure, error.message};
  };

  QCOMPARE(failure(QStringLiteral("/dev/qv52l-no-such-device")).first, Failure::PortMissing);
  QCOMPARE(failure(QStringLiteral("COM9")).first, Failure::PortMissing);  // not pinned
  QTemporaryDir dir;
  const QString plain = dir.filePath(QStringLiteral("plain"));
  QFile file(plain);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(failure(plain).first, Failure::PortOther);
  // Station 0 would be a broadcast that no module answers: refused before opening.
  QCOMPARE(failure(pty, 0).first, Failure::NotOpen);
  QCOMPARE(failure(QStringLiteral("tcp://127.0.0.1:0")).first, Failure::BadAddress);
  // A pseudo-terminal cannot keep a parity: said, not dropped.
  {
    SessionOptions even;
    even.port = pty;
    even.line.parity = QSerialPort::EvenParity;
    ModuleSession session;
    const Error error = session.open(even);
    QCOMPARE(error.failure, Failure::PortOther);
    QVERIFY2(error.message.contains(QStringLiteral("the port refused parity even")),
             qPrintable(error.message));
    QVERIFY(!session.isOpen());
  }

  QVERIFY(!rig.open());
  const auto busy = failure(QStringLiteral("com1"));
  QCOMPARE(busy.first, Failure::PortBusy);
  rig.session.close();
  QVERIFY(!rig.session.isOpen());
  QVERIFY(!rig.open());
  rig.session.close();

  if (::geteuid() != 0) {
    const QByteArray path = QFile::encodeName(pty);
    struct stat st {};
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(::chmod(path.constData(), 0), 0);
    const auto denied = failure(pty);
    ::chmod(path.constData(), st.st_mode & 07777);
    QCOMPARE(denied.first, Failure::PortPermission);
    QVERIFY2(denied.second.contains(QStringLiteral("usermod -aG dialout")),
             qPrintable(denied.second));
  }
}

// The module applies new line settings at once or only after a restart: the session
// finds it at the new settings or the old, says which, and talks to it there.
void TestModuleSession::lineSettingWriteFindsTheModule_data() {
  QTest::addColumn<bool>("atOnce");
  QTest::addColumn<QString>("setting");
  QTest::addColumn<QString>("value");
  QTest::addColumn<int>("baud");      // where the session talks to it afterwards
  QTest::addColumn<int>("stopBits");  // QSerialPort::StopBits
  QTest::addColumn<int>("station");

  for (const bool atOnce : {true, false}) {
    const char* when = atOnce ? "at once" : "after a restart";
    QTest::addRow("baud, %s", when)
        << atOnce << "baud"
        << "19200" << (atOnce ? 19200 : 9600) << int(QSerialPort::OneStop) << 1;
    QTest::addRow("stop bits, %s", when)
        << atOnce << "stop-bits"
        << "2" << 9600 << int(atOnce ? QSerialPort::TwoStop : QSerialPort::OneStop) << 1;
    QTest::addRow("station, %s", when)
        << atOnce << "station"
        << "7" << 9600 << int(QSerialPort::OneStop) << (atOnce ? 7 : 1);
  }
}

void TestModuleSession::lineSettingWriteFindsTheModule() {
  QFETCH(bool, atOnce);
  QFETCH(QString, setting);
  QFETCH(QString, value);
  QFETCH(int, baud);
  QFETCH(int, stopBits);
  QFETCH(int, station);

  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.lineChange =
      atOnce ? qv52l::emu::LineChange::Now : qv52l::emu::LineChange::Restart;
  Rig rig(emulatorOptions);
  QVERIFY(rig.emulator);
  SessionOptions options = quick();
  options.retries = 1;
  QVERIFY(!rig.open(options));
  const Setting& target = row(setting.toStdString());
  const auto raw = fromText(target, value);
  QVERIFY(std::holds_alternative<std::uint16_t>(raw));

  const auto result = waitFor<LineSettingResult>([&](auto done) {
    rig.session.writeLineSetting({{&target, kNoChannel}, std::get<std::uint16_t>(raw)}, done);
  });
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  QCOMPARE(result->change, atOnce ? LineChange::AtNewSettings : LineChange::PendingRestart);
  QVERIFY(result->outcome.verified());
  QCOMPARE(result->line.baud, baud);
  QCOMPARE(int(result->line.stopBits), stopBits);
  QCOMPARE(result->station, station);
  QCOMPARE(rig.session.options().line, result->line);
  QCOMPARE(rig.session.options().station, station);
  QCOMPARE(rig.emulator->reg(target.address), std::get<std::uint16_t>(raw));

  // The next request reaches the module where the session says it answers.
  const auto again = readNow(rig.session, {ref("id")});
  QVERIFY(again);
  QVERIFY2(!again->error, qPrintable(again->error.message));
}

// The module acknowledges its new rate and then answers nowhere the session looks: the
// write is not reported as unanswered; the result says the module was not found.
void TestModuleSession::moduleGoneAfterItsAcknowledgement() {
  Rig rig;
  QVERIFY(rig.emulator);
  SessionOptions options = quick();
  options.retries = 0;
  QVERIFY(!rig.open(options));
  QObject::connect(&rig.session, &ModuleSession::frame, [&](const FrameEvent& f) {
    if (!f.sent) rig.emulator->stop();
  });
  const auto code = fromText(row("baud"), QStringLiteral("19200"));
  const auto result = waitFor<LineSettingResult>([&](auto done) {
    rig.session.writeLineSetting({ref("baud"), std::get<std::uint16_t>(code)}, done);
  });
  QVERIFY(result);
  QVERIFY2(!result->error, qPrintable(result->error.message));
  QCOMPARE(result->change, LineChange::NotFound);
  QVERIFY(result->outcome.written);
  QVERIFY(!result->outcome.readBack);
  // Looked for at 19200, then at 9600, where the session stays.
  QCOMPARE(sentFunctions(rig.frames), (QList<int>{0x06, 0x03, 0x03}));
  QCOMPARE(rig.session.options().line.baud, 9600);
}

// Modbus TCP (the emulator as a gateway: MBAP frames, the station as unit id) and RTU
// frames over TCP (as through a transparent serial server): the same reads and writes,
// and a dropped connection is a lost line.
void TestModuleSession::overTheNetwork_data() {
  QTest::addColumn<QString>("scheme");
  QTest::newRow("tcp://") << "tcp";
  QTest::newRow("rtu+tcp://") << "rtu+tcp";
}

void TestModuleSession::overTheNetwork() {
  QFETCH(QString, scheme);
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.tcpPort = 0;
  emulatorOptions.rtuTcpPort = 0;
  Rig rig(emulatorOptions);
  QVERIFY(rig.emulator);
  const bool mbap = scheme == QLatin1String("tcp");
  const int port = mbap ? rig.emulator->tcpPort() : rig.emulator->rtuTcpPort();
  SessionOptions options;
  options.port = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
  const Error opened = rig.session.open(options);
  QVERIFY2(!opened, qPrintable(opened.message));
  QCOMPARE(rig.session.options().timeoutMs, kNetworkTimeoutMs);
  QCOMPARE(rig.session.devicePath(), options.port);
  rig.emulator->setReg(RegKValue + 3, 0x1234);

  const auto backup = readNow(rig.session, backupRefs());
  QVERIFY(backup);
  QVERIFY2(!backup->error, qPrintable(backup->error.message));
  for (const SettingRef& r : backupRefs()) {
    QCOMPARE(backup->values.get(r), std::optional(rig.emulator->reg(r.address())));
  }
  QCOMPARE(rig.frames[0].adu.toHex(' '), mbap ? QByteArray("00 01 00 00 00 06 01 03 00 1e 00 06")
                                              : QByteArray("01 03 00 1e 00 06 a5 ce"));
  const auto written = writeNow(rig.session, {{ref("k", 3), 77}});
  QVERIFY(written);
  QVERIFY2(!written->error, qPrintable(written->error.message));
  QVERIFY(written->outcomes[0].verified());
  QCOMPARE(rig.emulator->reg(RegKValue + 3), std::uint16_t{77});
  QCOMPARE(rig.emulator->badFrames(), 0);
  QCOMPARE(rig.session.counters().unexpectedFrames(), std::uint64_t{0});

  QSignalSpy lost(&rig.session, &ModuleSession::deviceLost);
  rig.emulator->closeLine();
  QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWaitMs);
  const auto after = readNow(rig.session, {ref("id")});
  QVERIFY(after);
  QCOMPARE(after->error.failure, Failure::DeviceLost);
}

// Our framing checked from the other side by programs none of us wrote: a Modbus TCP
// server on pymodbus, and socat as a transparent serial server in front of the
// emulator's line (RTU frames over TCP).
void TestModuleSession::independentPeers_data() {
  QTest::addColumn<bool>("pymodbus");
  QTest::newRow("tcp:// to a pymodbus server") << true;
  QTest::newRow("rtu+tcp:// through socat") << false;
}

void TestModuleSession::independentPeers() {
  QFETCH(bool, pymodbus);
  qv52l::test::ModbusTcpPeer server;
  qv52l::test::SocatSerialServer socat;
  std::unique_ptr<qv52l::emu::Emulator> emulator;
  QString port;
  std::function<std::uint16_t(int)> held;
  if (pymodbus) {
    QVERIFY2(server.start(), qPrintable(server.output()));
    port = QStringLiteral("tcp://127.0.0.1:%1").arg(server.port());
    held = [&server](int address) { return server.registers().at(address); };
  } else {
    emulator = startEmulator();
    QVERIFY(emulator);
    QVERIFY2(socat.start(emulator->portPath()), qPrintable(socat.output()));
    port = QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(socat.port());
    held = [&emulator](int address) { return emulator->reg(address); };
  }
  ModuleSession session;
  SessionOptions options;
  options.port = port;
  const Error opened = session.open(options);
  QVERIFY2(!opened, qPrintable(opened.message));

  const auto backup = readNow(session, backupRefs());
  QVERIFY(backup);
  QVERIFY2(!backup->error, qPrintable(backup->error.message));
  for (const SettingRef& r : backupRefs()) {
    QCOMPARE(backup->values.get(r), std::optional(held(r.address())));
  }
  QList<WriteItem> items{{ref("offset", 4), 0xFFF6}};
  for (int n = 0; n < kChannelCount; ++n) items.append({ref("k", n), std::uint16_t(1000 + n)});
  const auto written = writeNow(session, items);
  QVERIFY(written);
  QVERIFY2(!written->error, qPrintable(written->error.message));
  for (const WriteOutcome& o : written->outcomes) QVERIFY(o.verified());
  QCOMPARE(session.counters().unexpectedFrames(), std::uint64_t{0});
  QCOMPARE(session.counters().timeouts(), std::uint64_t{0});
  session.close();
  if (emulator) QCOMPARE(emulator->badFrames(), 0);
}

QTEST_GUILESS_MAIN(TestModuleSession)
#include "tst_module_session.moc"
