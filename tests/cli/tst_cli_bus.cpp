// qv52l on a bus of modules: the sweep, giving a module its station, and --stations on
// read, backup, restore and watch, against the emulator with several modules on one pty.

#include "cli_rig.h"
#include "device/register_map.h"
#include "pty_terminal.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <array>

namespace dev = qv52l::device;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

constexpr int kNewModuleId = 0x52FF;

int idOf(int station) { return 0x5200 + station; }

// A module's backup file as both faces name it, saved today.
QString backupName(int station, int id, const QString& suffix = {}) {
  return QStringLiteral("S%1-QV52L-%2-%3%4.json")
      .arg(station, 3, 10, QChar('0'))
      .arg(id)
      .arg(QDate::currentDate().toString("yyyyMMdd"), suffix);
}

}  // namespace

class TestCliBus : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<Emulator> emulator_;
  QTemporaryDir files_;

  void startBus(std::vector<int> stations, bool newModule = false) {
    EmulatorOptions options;
    options.stations = std::move(stations);
    options.newModule = newModule;
    emulator_ = qv52l::test::startCliEmulator(std::move(options));
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }
  // The module's index in the emulator that now holds `station`, or -1.
  int moduleAt(int station) const {
    for (int i = 0; i < emulator_->moduleCount(); ++i) {
      if (emulator_->moduleReg(i, dev::RegStationAddr) == station) return i;
    }
    return -1;
  }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // Bad station lists and addresses are refused with exit 2 before anything is sent.
  void refusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    const QString t = QStringLiteral("template.json");
    QTest::newRow("station 0 in a list")
        << QStringList{"read", "temperature", "--stations", "0-3"} << "no station";
    QTest::newRow("station 248") << QStringList{"backup", "-o", "dir", "--stations", "1-248"}
                                 << "no station";
    QTest::newRow("empty list") << QStringList{"watch", "--stations", ""} << "empty";
    QTest::newRow("empty entry") << QStringList{"restore", t, "--stations", "1,,2"}
                                 << "empty entry";
    QTest::newRow("backwards") << QStringList{"scan", "--rates", "9600", "--stations", "5-3"}
                               << "backwards";
    QTest::newRow("letters") << QStringList{"read", "baud", "--stations", "1-x"} << "no station";
    QTest::newRow("both --station and --stations")
        << QStringList{"read", "baud", "--station", "2", "--stations", "1-2"} << "either";
    QTest::newRow("template with comm")
        << QStringList{"restore", t, "--stations", "1-2", "--with-comm"} << "channel settings";
    QTest::newRow("backup to stdout")
        << QStringList{"backup", "-o", "-", "--stations", "1-2"} << "folder";
    QTest::newRow("address 0") << QStringList{"address", "0"} << "1..247";
    QTest::newRow("address 248") << QStringList{"address", "248"} << "1..247";
    QTest::newRow("address to the station it holds")
        << QStringList{"address", "3", "--from", "3"} << "already holds";
    QTest::newRow("address from 0") << QStringList{"address", "3", "--from", "0"} << "1..247";
  }
  void refusals() {
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    startBus({1, 2});
    const CliRun result = rig_->run(args << "--port"
                                         << "COM1");
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.errText().contains(said), qPrintable(result.describe()));
    QCOMPARE(emulator_->requestsSeen(), 0);
  }

  // A sweep lists every module with its ID, and a collision where two hold one station.
  void sweep() {
    startBus({1, 3, 7}, true);  // the new module collides with station 1
    const QString csv = files_.filePath("scan.csv");
    const CliRun result =
        rig_->run(arguments("scan --rates 9600 --stations 1-8 --json --csv " + csv));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QJsonArray modules = result.json()["modules"].toArray();
    QCOMPARE(modules.size(), 3);
    QCOMPARE(modules[0]["station"].toInt(), 1);
    QVERIFY(modules[0]["collision"].toBool());
    QCOMPARE(modules[1]["id"].toInt(), idOf(3));
    QCOMPARE(modules[2]["id"].toInt(), idOf(7));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts),
             QStringList({"station,id,baud,parity,stop-bits,collision", "1,,9600,none,1,yes",
                          QStringLiteral("3,%1,9600,none,1,no").arg(idOf(3)),
                          QStringLiteral("7,%1,9600,none,1,no").arg(idOf(7))}));
  }

  // address: the new module gets its station through station 0 when it is alone, or
  // through --from beside others; nothing is written when the station is taken or
  // station 0 is answered by several.
  void address_data() {
    QTest::addColumn<std::vector<int>>("stations");
    QTest::addColumn<QString>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("newModuleAt");
    QTest::newRow("alone, through station 0")
        << std::vector<int>{} << "address 12" << 0 << "moved from station 1 to 12" << 12;
    QTest::newRow("beside others, --from 1")
        << std::vector<int>{5, 6} << "address 12 --from 1" << 0 << "to 12" << 12;
    QTest::newRow("station 0 collides")
        << std::vector<int>{5} << "address 12" << 2 << "several modules answer station 0" << 1;
    QTest::newRow("station taken")
        << std::vector<int>{5} << "address 5 --from 1" << 2 << "station 5 already answers" << 1;
    QTest::newRow("nothing at --from")
        << std::vector<int>{5} << "address 12 --from 9" << 3 << "no module answers station 9" << 1;
  }
  void address() {
    QFETCH(std::vector<int>, stations);
    QFETCH(QString, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(int, newModuleAt);
    startBus(stations, true);
    const CliRun result = rig_->run(arguments(args + " --retries 0"));
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(said), qPrintable(result.describe()));
    const int newModule = emulator_->moduleCount() - 1;
    QCOMPARE(emulator_->moduleReg(newModule, dev::RegStationAddr), newModuleAt);
    QCOMPARE(emulator_->moduleReg(newModule, dev::RegRandomId), kNewModuleId);
    for (const int station : stations) QVERIFY(moduleAt(station) >= 0);
  }

  // One file per module named by station, ID and day, and the inventory; a missing module
  // is listed, the others saved, exit 3. A second backup into the folder keeps the first.
  void backupWithAMissingModule() {
    startBus({1, 2, 4});
    const QString dir = files_.filePath("bus");
    const CliRun result =
        rig_->run(arguments("backup --timeout 150 --retries 0 --stations 1-4 -o " + dir));
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("station(s) 3"), qPrintable(result.describe()));
    QVERIFY2(
        result.errText().contains(
            QStringLiteral("saved 3 of 4 modules to %1: 0 failed, 1 missing, 0 not read").arg(dir)),
        qPrintable(result.describe()));
    QStringList expected{"bus.json"};
    for (const int station : {1, 2, 4}) expected << backupName(station, idOf(station));
    expected.sort();
    QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), expected);
    QFile file(QDir(dir).filePath("bus.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray modules = QJsonDocument::fromJson(file.readAll())["modules"].toArray();
    QCOMPARE(modules.size(), 4);
    QCOMPARE(modules[2]["station"].toInt(), 3);
    QCOMPARE(modules[2]["status"].toString(), "missing");
    QCOMPARE(modules[3]["status"].toString(), "saved");
    QCOMPARE(modules[3]["id"].toInt(), idOf(4));
    // A module's file is a backup that restore reads.
    const CliRun check = rig_->run(
        arguments("restore --dry-run --json --station 4 " + QDir(dir).filePath(expected[2])));
    QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
    QCOMPARE(check.json()["differences"].toArray().size(), 0);

    const CliRun again = rig_->run(arguments("backup --stations 4 -o " + dir));
    QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
    expected << backupName(4, idOf(4), "-2");
    expected.sort();
    QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), expected);
  }

  // A cabinet from its backups: every module to its own file at its station; a module whose
  // ID differs (a replacement) gets its station's file and is said so; --with-comm and an
  // inventory whose file is gone are refused before anything is written.
  void restoreCabinet() {
    startBus({1, 2, 3});
    const QString dir = files_.filePath("cabinet");
    const QString inventory = QDir(dir).filePath("bus.json");
    QCOMPARE(rig_->run(arguments("backup --stations 1-3 -o " + dir)).exitCode, 0);
    std::array<std::uint16_t, 3> saved{};
    for (int i = 0; i < 3; ++i) {
      saved[i] = emulator_->moduleReg(i, dev::RegOffset + 5);
      emulator_->setModuleReg(i, dev::RegOffset + 5, static_cast<std::uint16_t>(saved[i] + 40 + i));
    }
    // Station 2's module swapped for another one, set up differently.
    const std::uint16_t savedOffset = emulator_->moduleReg(1, dev::RegOffset + 9);
    emulator_->setModuleReg(1, dev::RegRandomId, 0x7777);
    emulator_->setModuleReg(1, dev::RegOffset + 9, static_cast<std::uint16_t>(savedOffset + 99));

    const CliRun refused = rig_->run(arguments("restore --with-comm " + inventory));
    QVERIFY2(refused.exitCode == 2, qPrintable(refused.describe()));
    QCOMPARE(emulator_->moduleReg(0, dev::RegOffset + 5), std::uint16_t(saved[0] + 40));

    const CliRun result = rig_->run(arguments("restore --json " + inventory));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(emulator_->moduleReg(i, dev::RegOffset + 5), saved[i]);
      QCOMPARE(emulator_->moduleReg(i, dev::RegStationAddr), std::uint16_t(i + 1));
    }
    QCOMPARE(emulator_->moduleReg(1, dev::RegOffset + 9), savedOffset);
    const QJsonArray modules = result.json()["modules"].toArray();
    QCOMPARE(modules.size(), 3);
    QCOMPARE(modules[1]["id"].toInt(), 0x7777);
    QCOMPARE(modules[1]["backup-id"].toInt(), idOf(2));
    QVERIFY(!modules[0].toObject().contains("backup-id"));
    QVERIFY2(
        result.errText().contains(QStringLiteral("brought 3 of 3 modules to %1").arg(inventory)),
        qPrintable(result.describe()));

    const CliRun said = rig_->run(arguments("restore --dry-run " + inventory));
    QVERIFY2(QString::fromUtf8(said.out).contains(
                 QStringLiteral("S2  replacement: ID %1 where the backup is of ID %2")
                     .arg(0x7777)
                     .arg(idOf(2))),
             qPrintable(said.describe()));

    // A module gone from the line: the others are done, it is said missing.
    QFile::remove(QDir(dir).filePath(backupName(3, idOf(3))));
    const CliRun broken = rig_->run(arguments("restore " + inventory));
    QVERIFY2(broken.exitCode == 2, qPrintable(broken.describe()));
    QVERIFY2(broken.errText().contains(backupName(3, idOf(3))), qPrintable(broken.describe()));
  }

  // A template's channel settings onto every module, never its station or line settings;
  // --dry-run writes nothing; a missing module is said and the others are done.
  void restoreTemplate() {
    startBus({1, 2});
    const QString dir = files_.filePath("template");
    QCOMPARE(rig_->run(arguments("backup --station 1 -o " + dir + ".json")).exitCode, 0);
    QFile file(dir + ".json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject backup = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonArray channels = backup["channels"].toArray();
    for (qsizetype i = 0; i < channels.size(); ++i) {
      QJsonObject channel = channels[i].toObject();
      channel["offset"] = 1.5;
      channel["sensor"] = "K";
      channels[i] = channel;
    }
    backup["channels"] = channels;
    QJsonObject module = backup["module"].toObject();
    module["station"] = 99;
    module["baud"] = 19200;
    backup["module"] = module;
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(backup).toJson());
    file.close();
    const QString templ = dir + ".json";

    const std::uint16_t offsetBefore = emulator_->moduleReg(1, dev::RegOffset + 3);
    const CliRun dry = rig_->run(arguments("restore --dry-run --json --stations 1-2 " + templ));
    QVERIFY2(dry.exitCode == 0, qPrintable(dry.describe()));
    // Every offset differs, and the sensors that are not K already.
    QVERIFY(dry.json()["modules"][1]["different"].toInt() > 16);
    QCOMPARE(emulator_->moduleReg(1, dev::RegOffset + 3), offsetBefore);

    const std::uint16_t baudBefore = emulator_->moduleReg(0, dev::RegBaudRate);
    const CliRun result =
        rig_->run(arguments("restore --json --timeout 150 --retries 0 --stations 1-3 " + templ));
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    const QJsonArray modules = result.json()["modules"].toArray();
    QCOMPARE(modules.size(), 3);
    for (const int i : {0, 1}) {
      QCOMPARE(modules[i]["id"].toInt(), idOf(i + 1));
      QVERIFY(modules[i]["different"].toInt() > 16);
      QCOMPARE(modules[i]["verified"].toInt(), modules[i]["different"].toInt());
      QCOMPARE(modules[i]["failed"].toInt(), 0);
      QCOMPARE(emulator_->moduleReg(i, dev::RegOffset + 15), 15);
      QCOMPARE(emulator_->moduleReg(i, dev::RegStationAddr), i + 1);
      QCOMPARE(emulator_->moduleReg(i, dev::RegBaudRate), baudBefore);
    }
    QCOMPARE(modules[2]["status"].toString(), "missing");
    QVERIFY2(result.errText().contains(
                 QStringLiteral("brought 2 of 3 modules to %1: 0 failed, 1 missing, 0 not reached")
                     .arg(templ)),
             qPrintable(result.describe()));
  }

  // One line per cycle with every module's temperatures, then the response times; a
  // silent module gives empty cells and is counted.
  void watchSeveral() {
    startBus({1, 2});
    emulator_->setModuleReg(1, dev::RegChannelTemp + 4, 235);
    const QString log = files_.filePath("bus.csv");
    const CliRun result = rig_->run(arguments(
        "watch --interval 0 --count 2 --timeout 150 --retries 0 --stations 1-3 --csv " + log));
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("station 3 did not answer 2"),
             qPrintable(result.describe()));
    const QStringList lines = QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QStringList header = lines[0].split(',');
    QCOMPARE(header.size(), 1 + 3 * 16 + 3);
    QCOMPARE(header[1], "S1.CH1");
    QCOMPARE(header[48], "S3.CH16");
    QCOMPARE(header[49], "S1 ms");
    const QStringList cells = lines[2].split(',');
    QCOMPARE(cells[16 + 5], "23.5");
    QVERIFY(cells.mid(33, 16).join(QString()).isEmpty());
    QVERIFY(cells[49].toDouble() > 0);
    QCOMPARE(cells[51], "");
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts), lines);
    QFile sidecar(files_.filePath("bus.module.json"));
    QVERIFY(sidecar.open(QIODevice::ReadOnly));
    const QJsonArray configs = QJsonDocument::fromJson(sidecar.readAll())["modules"].toArray();
    QCOMPARE(configs.size(), 3);
    QCOMPARE(configs[1]["module"]["id"].toInt(), idOf(2));
    QCOMPARE(configs[2]["status"].toString(), "missing");
  }

  // On a terminal the bar is taken off its line before each result line, which would
  // otherwise be glued to it ("station 3S4 ..."); a missing module says what to check.
  void barClearedBeforeResults() {
    startBus({1, 2, 4});
    qv52l::test::Terminal terminal;
    QVERIFY(terminal.isOpen());
    QProcess process;
    process.setStandardOutputFile(terminal.path());
    process.setStandardErrorFile(terminal.path());
    rig_->start(process, arguments("read temperature --channel 1 --timeout 150 --retries 0 "
                                   "--stations 1-4"));
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    const QString screen = QString::fromUtf8(terminal.screen());
    QVERIFY2(screen.contains(QStringLiteral("station 1\x1b[K")), qPrintable(screen));
    const QRegularExpression glued(QStringLiteral("station \\d+\x1b\\[K[^\r]"));
    QVERIFY2(!glued.match(screen).hasMatch(), qPrintable(screen));
    QVERIFY2(screen.contains(QStringLiteral("\r\x1b[KS4  ")), qPrintable(screen));
    QVERIFY2(screen.contains(QStringLiteral("qv52l scan")), qPrintable(screen));
  }

  // On a terminal: a table with a row per module and a column per channel, a missed
  // cycle marked in its row with the count so far; no CSV on the screen, the log as ever.
  void watchSeveralOnATerminal() {
    startBus({1, 2});
    emulator_->setModuleReg(1, dev::RegChannelTemp + 15, 235);
    qv52l::test::Terminal terminal;
    QVERIFY(terminal.isOpen());
    const QString log = files_.filePath("table.csv");
    QProcess process;
    process.setStandardOutputFile(terminal.path());
    rig_->start(process, arguments("watch --interval 0 --count 3 --timeout 150 --retries 0 "
                                   "--stations 1-3 --csv " +
                                   log));
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    const QString screen = QString::fromUtf8(terminal.screen());
    QVERIFY2(!screen.contains("S1.CH1"), qPrintable(screen));
    QVERIFY2(screen.contains("cycle 3"), qPrintable(screen));
    // The last drawing: the header row, then S1, S2, S3 in order.
    const QString last = screen.mid(screen.lastIndexOf("cycle 3"));
    const QStringList rows = last.split('\n');
    QVERIFY2(rows.size() >= 5, qPrintable(last));
    QVERIFY(rows[1].contains(QRegularExpression("CH1 +CH2 .* CH16 +ms +missed")));
    QVERIFY2(rows[2].startsWith("S1 "), qPrintable(rows[2]));
    QVERIFY2(rows[3].contains(QRegularExpression("^S2 .* 23\\.5 +[0-9.]+ +0\x1b")),
             qPrintable(rows[3]));
    QVERIFY2(rows[4].contains(QRegularExpression("^S3 +no reply +3\x1b")), qPrintable(rows[4]));
    QCOMPARE(QString::fromUtf8(result.out), QString());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).count('\n'), 1 + 3);
  }

  void readKeyedByStation() {
    startBus({2, 5});
    emulator_->setModuleReg(1, dev::RegChannelTemp + 2, 301);
    const CliRun result =
        rig_->run(arguments("read temperature --channel 3 --stations 2,5 --json"));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QCOMPARE(result.json().value("5")["temperature"].toDouble(), 30.1);
    QVERIFY(result.json().value("2")["temperature"].isDouble());
  }
};

QTEST_GUILESS_MAIN(TestCliBus)
#include "tst_cli_bus.moc"
