// The restore operation against the emulator on a pseudo-terminal: one request per step in
// the restore's order, a status per item that matches what the module holds after a
// refusal, a stuck register, a pulled adapter and a stop.

#include "device/register_map.h"
#include "emulator_rig.h"
#include "session/jobs/restore_operation.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace qv52l::session;
using namespace qv52l::device;
using qv52l::test::pinPort;
using qv52l::test::startEmulator;

namespace {

constexpr int kWaitMs = qv52l::test::kRigWaitMs;

SettingRef ref(std::string_view name, int channel = kNoChannel) {
  return {findSetting(name), channel};
}

// The module's configuration as a file would hold it.
RegisterValues snapshot(const qv52l::emu::Emulator& emulator) {
  RegisterValues values;
  for (const SettingRef& r : backupSettings()) values.set(r, emulator.reg(r.address()));
  return values;
}

struct Rig {
  std::unique_ptr<qv52l::emu::Emulator> emulator;
  ModuleSession session;
  QList<FrameEvent> sent;

  explicit Rig(bool wireTime = false, qv52l::emu::EmulatorOptions options = {}) {
    options.wireTime = wireTime;
    emulator = startEmulator(options);
    if (!emulator) return;
    pinPort(emulator->portPath());
    QObject::connect(&session, &ModuleSession::frame, [this](const FrameEvent& event) {
      if (event.sent) sent.append(event);
    });
  }

  bool open() {
    SessionOptions options;
    options.port = QStringLiteral("COM1");
    options.timeoutMs = 300;
    options.retries = 0;
    return !session.open(options);
  }

  QList<int> functions() const {
    QList<int> codes;
    for (const FrameEvent& f : sent) codes.append(static_cast<std::uint8_t>(f.adu.at(1)));
    return codes;
  }
};

std::optional<Error> run(const std::function<void(std::function<void(Error)>)>& start) {
  std::optional<Error> result;
  start([&result](Error error) { result = std::move(error); });
  if (!QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs)) return std::nullopt;
  return result;
}

QList<ItemStatus> statuses(const RestoreOperation& restore) {
  QList<ItemStatus> list;
  for (const RestoreItem& item : restore.items()) list.append(item.status);
  return list;
}

// Each item is in the module as its status says.
void checkModuleAgrees(const RestoreOperation& restore, const qv52l::emu::Emulator& emulator) {
  for (const RestoreItem& item : restore.items()) {
    const Difference& d = item.difference;
    const std::uint16_t held = emulator.reg(d.ref.address());
    const bool hasFile = sameMeaning(*d.ref.setting, held, d.wanted);
    const bool hasOld = d.current && sameMeaning(*d.ref.setting, held, *d.current);
    switch (item.status) {
      case ItemStatus::Verified:
      case ItemStatus::Written:
        QVERIFY2(hasFile, d.ref.setting->name.data());
        break;
      case ItemStatus::Pending:
      case ItemStatus::Failed:
        QVERIFY2(hasOld, d.ref.setting->name.data());
        break;
      case ItemStatus::Unknown:
        QVERIFY(hasFile || hasOld);
        break;
      case ItemStatus::Different:
        QVERIFY(item.readBack && held == *item.readBack);
        break;
    }
  }
}

}  // namespace

class TestRestoreOperation : public QObject {
  Q_OBJECT

 private slots:
  // Sixteen values of a block setting go as one function-16 request, the offset (no
  // block) one by one, each request read back before the next; the line settings after
  // the channels, the station last. A sensor code whose high byte differs means the same
  // and is no difference.
  void writesInTheRestoresOrder() {
    Rig rig;
    QVERIFY(rig.emulator && rig.open());
    for (int n = 0; n < kChannelCount; ++n) rig.emulator->setReg(RegSensorType + n, 0x00);
    RegisterValues file = snapshot(*rig.emulator);
    for (int n = 0; n < kChannelCount; ++n) file.set(ref("sensor", n), 0x1F);
    file.set(ref("offset", 2), 25);
    file.set(ref("offset", 9), 0xFFF6);
    file.set(ref("k", 4), 777);
    file.set(ref("parity", kNoChannel), 2);
    file.set(ref("station", kNoChannel), 9);
    rig.emulator->setReg(RegSensorType + 5, 0x011F);  // the same type as the file's

    RestoreOperation restore(rig.session, file, true);
    const auto compared = run([&](auto done) { restore.compare(done); });
    QVERIFY(compared && !*compared);
    QCOMPARE(restore.items().size(), 15 + 2 + 1 + 2);
    rig.sent.clear();

    int progressed = 0;
    connect(&restore, &RestoreOperation::progressed, this, [&progressed] { ++progressed; });
    const auto written = run([&](auto done) { restore.write(done); });
    QVERIFY(written);
    QVERIFY2(!*written, qPrintable(written->message));
    for (const ItemStatus status : statuses(restore)) QCOMPARE(status, ItemStatus::Verified);
    // Sensor: fifteen channels differ, so they go one by one; then two offsets, one K,
    // parity, station.
    QCOMPARE(progressed, 15 + 2 + 1 + 1 + 1);
    for (const SettingRef& r : backupSettings()) {
      QVERIFY(sameMeaning(*r.setting, rig.emulator->reg(r.address()), *file.get(r)));
    }
    const QList<int> functions = rig.functions();
    QCOMPARE(functions.count(6), 20);
    QCOMPARE(functions.count(3), 20 + 1);
    // The station: asked first (free), written, read back there.
    QCOMPARE(functions.mid(functions.size() - 3), (QList<int>{3, 6, 3}));
    QCOMPARE(rig.sent.at(rig.sent.size() - 3).adu.at(0), char{9});
    QCOMPARE(rig.sent.at(rig.sent.size() - 2).adu.mid(2, 2), QByteArray("\x00\x1e", 2));

    // A whole block of sixteen: one function-16 request.
    RegisterValues again = snapshot(*rig.emulator);
    for (int n = 0; n < kChannelCount; ++n) again.set(ref("k", n), static_cast<std::uint16_t>(n));
    RestoreOperation block(rig.session, again, false);
    QVERIFY(run([&](auto done) { block.compare(done); }));
    rig.sent.clear();
    QVERIFY(run([&](auto done) { block.write(done); }));
    QCOMPARE(rig.functions(), (QList<int>{16, 3}));
    QCOMPARE(block.refsWith(ItemStatus::Verified).size(), 16);
  }

  // A station no module can hold (a file's 250), or one another module answers: never
  // sent. That item stays not written, the restore stops there, and what came before is
  // verified.
  void stationNotFreeIsNotWritten_data() {
    QTest::addColumn<int>("station");
    QTest::newRow("no module's station") << 250;
    QTest::newRow("another module's") << 2;
  }
  void stationNotFreeIsNotWritten() {
    QFETCH(int, station);
    qv52l::emu::EmulatorOptions options;
    options.stations = {1, 2};
    Rig rig(false, options);
    QVERIFY(rig.emulator && rig.open());
    RegisterValues file = snapshot(*rig.emulator);
    file.set(ref("k", 0), 4321);
    file.set(ref("station", kNoChannel), static_cast<std::uint16_t>(station));
    RestoreOperation restore(rig.session, file, true);
    QVERIFY(run([&](auto done) { restore.compare(done); }));
    rig.sent.clear();
    const auto error = run([&](auto done) { restore.write(done); });
    QVERIFY(error);
    QCOMPARE(error->failure, Failure::BadStation);
    QCOMPARE(statuses(restore), (QList<ItemStatus>{ItemStatus::Verified, ItemStatus::Pending}));
    QCOMPARE(rig.functions().count(6), 1);  // the K value only
    QCOMPARE(rig.emulator->moduleReg(0, RegStationAddr), std::uint16_t{1});
    checkModuleAgrees(restore, *rig.emulator);
  }

  // A register that does not keep what is written: Different, with what it holds.
  void stuckRegisterIsDifferent() {
    Rig rig(true);
    QVERIFY(rig.emulator && rig.open());
    const int address = RegBValue + 6;
    const std::uint16_t stuck = rig.emulator->reg(address);
    RegisterValues file = snapshot(*rig.emulator);
    file.set(ref("b", 6), static_cast<std::uint16_t>(stuck + 1));
    RestoreOperation restore(rig.session, file, false);
    QVERIFY(run([&](auto done) { restore.compare(done); }));
    std::atomic<bool> holding{true};
    std::thread holder([&] {
      while (holding) {
        if (rig.emulator->reg(address) != stuck) rig.emulator->setReg(address, stuck);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto error = run([&](auto done) { restore.write(done); });
    holding = false;
    holder.join();
    QVERIFY(error && !*error);
    QCOMPARE(statuses(restore), QList<ItemStatus>{ItemStatus::Different});
    QCOMPARE(restore.items().first().readBack, std::optional(stuck));
  }

  // The adapter goes away while a write is on the line: that item is unknown, those
  // before it verified, those after it not written, and the module agrees.
  void unplugMidWrite() {
    Rig rig(true);
    QVERIFY(rig.emulator && rig.open());
    RegisterValues file = snapshot(*rig.emulator);
    for (int n = 0; n < 8; ++n) file.set(ref("offset", n), static_cast<std::uint16_t>(100 + n));
    RestoreOperation restore(rig.session, file, false);
    QVERIFY(run([&](auto done) { restore.compare(done); }));
    rig.sent.clear();
    // Pulled the moment the third write leaves: the wire time holds its echo back.
    connect(&rig.session, &ModuleSession::frame, this, [&rig](const FrameEvent& event) {
      if (event.sent && event.adu.at(1) == 6 && rig.functions().count(6) == 3) {
        rig.emulator->closeLine();
      }
    });
    const auto error = run([&](auto done) { restore.write(done); });
    QVERIFY(error);
    QVERIFY(*error);
    QCOMPARE(statuses(restore),
             (QList<ItemStatus>{ItemStatus::Verified, ItemStatus::Verified, ItemStatus::Unknown,
                                ItemStatus::Pending, ItemStatus::Pending, ItemStatus::Pending,
                                ItemStatus::Pending, ItemStatus::Pending}));
    checkModuleAgrees(restore, *rig.emulator);
  }

  // stop() ends the write after the request on the line; the rest stays as it was.
  void stopAfterTheRequestOnTheLine() {
    Rig rig;
    QVERIFY(rig.emulator && rig.open());
    RegisterValues file = snapshot(*rig.emulator);
    for (int n = 0; n < 6; ++n) file.set(ref("offset", n), static_cast<std::uint16_t>(50 + n));
    RestoreOperation restore(rig.session, file, false);
    QVERIFY(run([&](auto done) { restore.compare(done); }));
    connect(&restore, &RestoreOperation::progressed, &restore, &RestoreOperation::stop);
    const auto error = run([&](auto done) { restore.write(done); });
    QVERIFY(error && !*error);
    QVERIFY(restore.stopped());
    QCOMPARE(restore.refsWith(ItemStatus::Verified), QList<SettingRef>{ref("offset", 0)});
    QCOMPARE(restore.refsWith(ItemStatus::Pending).size(), 5);
    checkModuleAgrees(restore, *rig.emulator);
  }

  // A stop while the module is being read ends the comparison after the request on the
  // line: nothing is listed, nothing written.
  void stopWhileComparing() {
    Rig rig;
    QVERIFY(rig.emulator && rig.open());
    RegisterValues file = snapshot(*rig.emulator);
    file.set(ref("k", 1), 11);
    RestoreOperation restore(rig.session, file, false);
    connect(&rig.session, &ModuleSession::frame, &restore, [&restore](const FrameEvent& event) {
      if (event.sent) restore.stop();
    });
    const auto error = run([&](auto done) { restore.compare(done); });
    QVERIFY(error && !*error);
    QVERIFY(restore.items().isEmpty());
    QCOMPARE(rig.sent.size(), 1);
    QVERIFY(run([&](auto done) { restore.write(done); }));
    QCOMPARE(rig.sent.size(), 1);
  }

  // keepOnly: what the user did not tick is neither listed nor written.
  void keepOnlyTheChosen() {
    Rig rig;
    QVERIFY(rig.emulator && rig.open());
    RegisterValues file = snapshot(*rig.emulator);
    file.set(ref("k", 1), 11);
    file.set(ref("b", 2), 22);
    RestoreOperation restore(rig.session, file, false);
    QVERIFY(run([&](auto done) { restore.compare(done); }));
    restore.keepOnly({ref("b", 2)});
    QVERIFY(run([&](auto done) { restore.write(done); }));
    QCOMPARE(restore.refsWith(ItemStatus::Verified), QList<SettingRef>{ref("b", 2)});
    QCOMPARE(rig.emulator->reg(RegBValue + 2), 22);
    QVERIFY(rig.emulator->reg(RegKValue + 1) != 11);
  }

  void otherModuleNote() {
    RegisterValues file;
    RegisterValues module;
    QCOMPARE(qv52l::session::otherModuleNote(file, module), std::nullopt);
    file.set(ref("id"), 4660);
    module.set(ref("id"), 4660);
    QCOMPARE(qv52l::session::otherModuleNote(file, module), std::nullopt);
    module.set(ref("id"), 22136);
    QCOMPARE(qv52l::session::otherModuleNote(file, module),
             std::optional<QString>("file from module ID 4660, this module is ID 22136"));
  }
};

QTEST_GUILESS_MAIN(TestRestoreOperation)
#include "tst_restore_operation.moc"
