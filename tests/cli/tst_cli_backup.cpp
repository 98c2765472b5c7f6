// qv52l backup and restore: clone to a second module, dry run, line settings, unplug half
// way, noise on the line.

#include "cli_rig.h"
#include "device/register_map.h"
#include "session/module/settings_table.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

namespace dev = qv52l::device;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

QJsonObject readJson(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeJson(const QString& path, const QJsonObject& object) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

// Sets one value of channel `channel` (1..16) in a backup file's object.
void setChannel(QJsonObject& backup, int channel, const char* key, const QJsonValue& value) {
  QJsonArray channels = backup["channels"].toArray();
  QJsonObject entry = channels[channel - 1].toObject();
  entry[key] = value;
  channels[channel - 1] = entry;
  backup["channels"] = channels;
}

// A module configured unlike the emulator's power-up state in every channel setting.
void configure(Emulator& emulator) {
  for (int n = 0; n < dev::kChannelCount; ++n) {
    emulator.setReg(dev::RegSensorType + n, n % 2 ? 0x11 : 0x1E);
    emulator.setReg(dev::RegChannelEnable + n, n % 3 ? 1 : 0);
    emulator.setReg(dev::RegOffset + n, static_cast<std::uint16_t>(7 - n));
    emulator.setReg(dev::RegKValue + n, static_cast<std::uint16_t>(20000 + 3 * n));
    emulator.setReg(dev::RegBValue + n, static_cast<std::uint16_t>(500 + n));
  }
  emulator.setReg(dev::RegBaudRate, 7);
  emulator.setReg(dev::RegParity, 1);
  emulator.setReg(dev::RegStopBits, 2);
}

std::unique_ptr<Emulator> emulatorAt(int station, bool wireTime = false, int maxRead = 125) {
  EmulatorOptions options;
  options.station = station;
  options.wireTime = wireTime;
  options.maxReadCount = maxRead;
  return qv52l::test::startCliEmulator(options);
}

}  // namespace

class TestCliBackup : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  QTemporaryDir files_;

  QString file(const char* name) const { return files_.filePath(name); }

  void pin(const Emulator& emulator, int number = 1) const {
    rig_->pin(QString::fromStdString(emulator.portPath()), number);
  }

  // The backup of a module configured unlike the power-up state, taken from a module that
  // is gone afterwards.
  bool backupOfConfiguredModule(const QString& path) const {
    auto source = emulatorAt(1);
    if (!source) return false;
    configure(*source);
    pin(*source);
    return rig_->run(arguments("backup -o " + path)).exitCode == 0;
  }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() { rig_.reset(); }

  // Backup one module, restore the file onto another, back that up: the same file but for
  // the station (never cloned without --with-comm) and the time.
  void cloneRoundTrip() {
    auto source = emulatorAt(1);
    auto target = emulatorAt(2);
    QVERIFY(source && target);
    configure(*source);
    target->setReg(dev::RegRandomId, source->reg(dev::RegRandomId));
    pin(*source, 1);
    pin(*target, 2);

    CliRun result = rig_->run(arguments("backup -o " + file("a.json")));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY(result.out.isEmpty());
    result = rig_->run(arguments("restore " + file("a.json") + " --station 2 --json", 2));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QJsonArray differences = result.json()["differences"].toArray();
    QVERIFY(!differences.isEmpty());
    for (const QJsonValue d : differences) QCOMPARE(d["status"].toString(), "verified");
    result = rig_->run(arguments("backup -o " + file("b.json") + " --station 2", 2));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));

    QJsonObject a = readJson(file("a.json"));
    QJsonObject b = readJson(file("b.json"));
    QCOMPARE(a["module"].toObject()["station"].toInt(), 1);
    QCOMPARE(b["module"].toObject()["station"].toInt(), 2);
    QCOMPARE(target->reg(dev::RegBaudRate), 5);  // line settings stay without --with-comm
    for (QJsonObject* f : {&a, &b}) {
      QJsonObject module = (*f)["module"].toObject();
      module.remove("station");
      module.remove("baud");
      module.remove("parity");
      module.remove("stop-bits");
      (*f)["module"] = module;
      f->remove("saved");
    }
    QCOMPARE(a, b);

    // Restoring again finds nothing to write.
    result = rig_->run(arguments("restore " + file("a.json") + " --station 2", 2));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.errText().contains("already holds every value"), qPrintable(result.errText()));
  }

  void dryRunWritesNothing() {
    QVERIFY(backupOfConfiguredModule(file("a.json")));
    auto target = emulatorAt(1);
    QVERIFY(target);
    pin(*target);
    std::vector<std::uint16_t> before;
    for (int a = 0; a < 0x0678; ++a) before.push_back(target->reg(a));

    const CliRun result = rig_->run(arguments("restore --dry-run --with-comm " + file("a.json")));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY2(result.out.contains("CH1     enable     on      ->  off\n"
                                 "        sensor     PT100   ->  RES\n"),
             result.out.constData());
    QVERIFY(result.out.contains("module  parity     none    ->  odd\n"));
    // Both modules are at station 1: no difference there.
    QVERIFY(!QString::fromUtf8(result.out)
                 .contains(QRegularExpression("^(module)? +station ",
                                              QRegularExpression::MultilineOption)));
    for (int a = 0; a < 0x0678; ++a) QCOMPARE(target->reg(a), before[static_cast<std::size_t>(a)]);
  }

  // The dry run: which module the file came from, then the differences grouped by channel
  // in columns. A file from another module is said so, and restored all the same.
  void fileFromAnotherModule() {
    auto target = emulatorAt(1);
    QVERIFY(target);
    pin(*target);
    target->setReg(dev::RegChannelEnable + 1, 1);
    target->setReg(dev::RegOffset + 1, 0);
    target->setReg(dev::RegKValue + 9, 10009);
    target->setReg(dev::RegParity, 0);
    const std::uint16_t ownId = target->reg(dev::RegRandomId);
    QVERIFY(rig_->run(arguments("backup -o " + file("a.json"))).exitCode == 0);
    QJsonObject backup = readJson(file("a.json"));
    QJsonObject module = backup["module"].toObject();
    module["id"] = 4660;
    module["parity"] = "odd";
    backup["module"] = module;
    setChannel(backup, 2, "enable", false);
    setChannel(backup, 2, "offset", 1.5);
    setChannel(backup, 10, "k", 42);
    QVERIFY(writeJson(file("b.json"), backup));
    const QString note = QString("file from module ID 4660, this module is ID %1").arg(ownId);

    CliRun result = rig_->run(arguments("restore --dry-run --with-comm " + file("b.json")));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QCOMPARE(QString::fromUtf8(result.out), file("b.json") +
                                                ": saved from module ID 4660 at station 1, " +
                                                backup["saved"].toString() +
                                                "\n"
                                                "CH2     enable  on     ->  off\n"
                                                "        offset  0.0    ->  1.5\n"
                                                "CH10    k       10009  ->  42\n"
                                                "module  parity  none   ->  odd\n");
    QVERIFY2(result.errText().contains(note), qPrintable(result.errText()));

    result = rig_->run(arguments("restore " + file("b.json")));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY(result.errText().contains(note));
    QCOMPARE(target->reg(dev::RegKValue + 9), 42);
    QCOMPARE(target->reg(dev::RegRandomId), ownId);  // an ID is the module's own
  }

  // The module was read, then the file could not be kept: exit 7, which does not claim
  // that nothing was sent.
  void backupFileFailsAfterTheRead() {
    auto emulator = emulatorAt(1, true, 1);  // one register per request: time to take the name
    QVERIFY(emulator);
    pin(*emulator);
    QProcess process;
    rig_->start(process, arguments("backup --verbose -o " + file("taken.json")));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " > ", 1));
    // A folder takes the file's name before the finished backup can replace it.
    QVERIFY(QDir().mkpath(file("taken.json") + "/inside"));
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QCOMPARE(result.exitCode, 7);
    QVERIFY2(result.errText().contains("cannot write " + file("taken.json")),
             qPrintable(result.errText()));
  }

  // With --with-comm the line settings and the station go last, and the command says where
  // the module answers now.
  void withComm() {
    auto source = emulatorAt(5);
    auto target = emulatorAt(1);
    QVERIFY(source && target);
    configure(*source);
    pin(*source, 1);
    pin(*target, 2);
    QVERIFY(rig_->run(arguments("backup --station 5 -o " + file("a.json"))).exitCode == 0);
    const CliRun result = rig_->run(arguments("restore --with-comm --json " + file("a.json"), 2));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QCOMPARE(target->reg(dev::RegStationAddr), 5);
    QCOMPARE(target->reg(dev::RegBaudRate), 7);
    QCOMPARE(target->reg(dev::RegParity), 1);
    QCOMPARE(target->reg(dev::RegStopBits), 2);
    const QJsonArray differences = result.json()["differences"].toArray();
    QCOMPARE(differences.last()["setting"].toString(), "station");
    QCOMPARE(differences.last()["status"].toString(), "verified");
    QVERIFY2(result.errText().contains("now answers at station 5; its line settings are 38400 "
                                       "baud, parity odd, 2 stop bit(s)"),
             qPrintable(result.errText()));
  }

  // The adapter goes away half way: exit 6 and no backup file, not even a partial one.
  void unplugMidBackup() {
    auto emulator = emulatorAt(1, true, 1);  // one register per request: a long backup
    QVERIFY(emulator);
    pin(*emulator);
    QProcess process;
    rig_->start(process, arguments("backup --verbose -o " + file("cut.json")));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " < ", 6));
    emulator->closeLine();
    const CliRun result = CliRig::finish(process);
    QCOMPARE(result.exitCode, 6);
    QVERIFY(!QFile::exists(file("cut.json")));
  }

  // The adapter goes away during the writes: the command says what was written and what
  // was not, and the module agrees.
  void unplugMidRestore() {
    QVERIFY(backupOfConfiguredModule(file("a.json")));

    auto target = emulatorAt(1, true);
    QVERIFY(target);
    pin(*target);
    QProcess process;
    rig_->start(process, arguments("restore --verbose --json " + file("a.json")));
    QByteArray seen;
    // A few single writes have been answered; the all-channel K and B writes come later.
    QVERIFY(qv52l::test::waitForStderr(process, seen, " < 01 06 ", 3));
    target->closeLine();
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QCOMPARE(result.exitCode, 6);
    const QString err = result.errText();
    QVERIFY2(err.contains("restore stopped"), qPrintable(err));
    // Written: verified when the read-back came before the cut, otherwise only written.
    QVERIFY2(err.contains(QRegularExpression("written(, not verified| and verified): enable CH1")),
             qPrintable(err));
    QVERIFY2(err.contains(QRegularExpression("not written: .*k CH1-CH16; b CH1-CH16")),
             qPrintable(err));

    // Each difference is in the module as its status says.
    const QJsonArray differences = result.json()["differences"].toArray();
    QVERIFY(differences.size() > 16);
    QStringList statuses;
    for (const QJsonValue entry : differences) {
      const auto* setting = qv52l::session::findSetting(entry["setting"].toString().toStdString());
      QVERIFY(setting);
      const int address = setting->address + entry["channel"].toInt(1) - 1;
      const auto held = qv52l::session::toJson(*setting, target->reg(address));
      const QString status = entry["status"].toString();
      statuses << status;
      if (status == "verified" || status == "written") QCOMPARE(held, entry["file"]);
      if (status == "not-written") QCOMPARE(held, entry["module"]);
      if (status == "unknown") QVERIFY(held == entry["file"] || held == entry["module"]);
    }
    QVERIFY(statuses.contains("not-written"));
    QVERIFY(statuses.contains("verified") || statuses.contains("written"));
  }

  // Garbage in front of the replies: the command still reads the whole module.
  void noiseOnTheLine() {
    auto emulator = emulatorAt(1);
    QVERIFY(emulator);
    pin(*emulator);
    emulator->injectRaw(std::string("\x55\xAA\x00\xFF\x01\x03\x20", 7));
    CliRun result = rig_->run(arguments("backup -o " + file("a.json")));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QProcess process;
    rig_->start(process, arguments("read k --json --verbose"));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " > ", 1));
    emulator->injectRaw(std::string("\x13\x37\xFE", 3));
    result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe() + seen));
    QCOMPARE(result.json()["k"].toArray().size(), 16);
    QCOMPARE(result.json()["k"][3].toInt(), 10003);
  }

  // A file the module could not hold is refused before anything is sent.
  void badBackupFile() {
    auto emulator = emulatorAt(1);
    QVERIFY(emulator);
    pin(*emulator);
    QVERIFY(rig_->run(arguments("backup -o " + file("a.json"))).exitCode == 0);
    QJsonObject backup = readJson(file("a.json"));
    setChannel(backup, 3, "k", 70000);
    QVERIFY(writeJson(file("bad.json"), backup));
    const int seen = emulator->requestsSeen();
    const CliRun result = rig_->run(arguments("restore " + file("bad.json")));
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.errText().contains("channel 3: \"k\" is 70000 (accepted: 0..65535)"),
             qPrintable(result.errText()));
    QCOMPARE(emulator->requestsSeen(), seen);
  }
};

QTEST_GUILESS_MAIN(TestCliBackup)
#include "tst_cli_backup.moc"
