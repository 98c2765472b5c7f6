// qv52l on a rude line: a module that answers one request late, replies that arrive a
// byte at a time, an adapter that echoes every request, and a Modbus TCP gateway that
// answers an absent unit with exception 0B. A backup is right or fails, never shifted;
// through a gateway absent units are absent.

#include "cli_rig.h"
#include "device/register_map.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace dev = qv52l::device;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::emu::Faults;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

// A register file whose blocks of the same shape all differ, so that a reply taken for
// the wrong block shows.
void fillDistinct(Emulator& emulator) {
  for (int channel = 0; channel < dev::kChannelCount; ++channel) {
    emulator.setReg(dev::RegSensorType + channel, static_cast<std::uint16_t>(channel % 4));
    emulator.setReg(dev::RegOffset + channel, static_cast<std::uint16_t>(10 + channel));
    emulator.setReg(dev::RegKValue + channel, static_cast<std::uint16_t>(1000 + channel));
    emulator.setReg(dev::RegBValue + channel, static_cast<std::uint16_t>(2000 + channel));
  }
}

QJsonObject settingsIn(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QJsonObject backup = QJsonDocument::fromJson(file.readAll()).object();
  backup.remove(QStringLiteral("saved"));
  return backup;
}

}  // namespace

class TestCliRealLine : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<Emulator> emulator_;
  QTemporaryDir files_;

  void start(EmulatorOptions options) {
    emulator_ = qv52l::test::startCliEmulator(std::move(options));
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }
  QString file(const QString& name) const { return files_.filePath(name); }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // The late reply lands on each request of the backup in turn (the module answers it
  // 900 ms late; the timeout at 9600 is about half that, and requests queue behind the
  // late one): every run writes the module's own settings or fails, never a file with
  // blocks shifted by one.
  void lateReplyNeverShiftsABackup() {
    EmulatorOptions options;
    options.wireTime = true;
    start(options);
    fillDistinct(*emulator_);
    const QString truthPath = file(QStringLiteral("truth.json"));
    const CliRun polite = rig_->run(arguments(QStringLiteral("backup -o ") + truthPath));
    QVERIFY2(polite.exitCode == 0, qPrintable(polite.describe()));
    const QJsonObject truth = settingsIn(truthPath);
    int saved = 0;
    for (int late = 1; late <= 7; ++late) {
      Faults faults;
      faults.lateMs = 900;
      faults.lateEvery = late;  // counted from here: request `late`, then every `late`th
      emulator_->setFaults(faults);
      const QString path = file(QStringLiteral("late-%1.json").arg(late));
      const CliRun run = rig_->run(arguments(QStringLiteral("backup -o ") + path));
      emulator_->setFaults({});
      QTest::qWait(1000);  // the late reply and what queued behind it have crossed
      if (run.exitCode == 0) {
        ++saved;
        QVERIFY2(settingsIn(path) == truth,
                 qPrintable(QStringLiteral("request %1 late: %2").arg(late).arg(run.describe())));
      } else {
        QVERIFY2(!QFile::exists(path), qPrintable(run.describe()));
        QVERIFY(!run.err.isEmpty());
      }
    }
    // The retry after the timeout recovers: a late reply costs time, not the backup.
    QVERIFY(saved > 0);
  }

  // Replies that arrive a byte at a time, and an adapter that gives back every request:
  // a backup, a write and its read-back all work and hold the module's values.
  void rudeAdapters_data() {
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<bool>("echo");
    QTest::newRow("byte by byte") << true << false;
    QTest::newRow("echo") << false << true;
    QTest::newRow("echo, byte by byte") << true << true;
  }

  void rudeAdapters() {
    QFETCH(bool, byteByByte);
    QFETCH(bool, echo);
    EmulatorOptions options;
    options.wireTime = true;
    options.faults.byteByByte = byteByByte;
    options.faults.echo = echo;
    start(options);
    fillDistinct(*emulator_);
    const CliRun write = rig_->run(arguments(QStringLiteral("write offset -1.5 --channel 4")));
    QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
    QCOMPARE(static_cast<std::int16_t>(emulator_->reg(dev::RegOffset + 3)), std::int16_t{-15});
    const QString path = file(QStringLiteral("rude.json"));
    const CliRun backup = rig_->run(arguments(QStringLiteral("backup -o ") + path));
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.describe()));
    const QJsonArray channels = settingsIn(path).value(QStringLiteral("channels")).toArray();
    QCOMPARE(channels.size(), dev::kChannelCount);
    for (int channel = 0; channel < dev::kChannelCount; ++channel) {
      QCOMPARE(channels[channel].toObject().value(QStringLiteral("k")).toInt(), 1000 + channel);
    }
    QCOMPARE(channels[3].toObject().value(QStringLiteral("offset")).toDouble(), -1.5);
  }

  // Through a gateway that answers an absent unit with exception 0B: the sweep lists the
  // modules there are, a bulk backup lists the absent station as missing (exit 3), and a
  // station is given to a module even though the gateway "answers" that station.
  void gatewayAbsentUnitsAreAbsent() {
    EmulatorOptions options;
    options.stations = {2, 5};
    options.tcpPort = 0;
    options.faults.gatewayExceptions = true;
    start(options);
    const QString port = QStringLiteral("tcp://127.0.0.1:%1").arg(emulator_->tcpPort());

    const CliRun scan = rig_->run({"scan", "--stations", "1-8", "--json", "--port", port});
    QVERIFY2(scan.exitCode == 0, qPrintable(scan.describe()));
    QList<int> found;
    for (const QJsonValue& m : scan.json().value(QStringLiteral("modules")).toArray()) {
      found << m.toObject().value(QStringLiteral("station")).toInt();
    }
    QCOMPARE(found, (QList<int>{2, 5}));

    const CliRun backup =
        rig_->run({"backup", "--stations", "4-5", "-o", file("cabinet"), "--port", port});
    QCOMPARE(backup.exitCode, 3);
    QVERIFY2(backup.errText().contains(QStringLiteral("4")), qPrintable(backup.describe()));
    QVERIFY(QFile::exists(QDir(file("cabinet"))
                              .filePath(QStringLiteral("S005-QV52L-%1-%2.json")
                                            .arg(0x5205)
                                            .arg(QDate::currentDate().toString("yyyyMMdd")))));

    const CliRun address = rig_->run({"address", "7", "--from", "5", "--port", port});
    QVERIFY2(address.exitCode == 0, qPrintable(address.describe()));
    QCOMPARE(emulator_->moduleReg(1, dev::RegStationAddr), std::uint16_t{7});
  }
};

QTEST_GUILESS_MAIN(TestCliRealLine)
#include "tst_cli_real_line.moc"
