// The cabinet file on the command line: `tags init` against the emulator with several
// modules on one pty, and --tags on the commands that name modules and channels.

#include "cli_rig.h"
#include "device/register_map.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace dev = qv52l::device;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

int idOf(int station) { return 0x5200 + station; }

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A cabinet file as a person fills it in: station 2 tagged, and a station 9 the line
// does not have.
const QByteArray kCabinet = R"({"format": "qv52l-cabinet", "version": 1,
  "project": "Boiler house 3", "cabinet": "CP-07",
  "modules": [
    {"station": 2, "name": "AI-2", "channels": [
      {"channel": 1, "tag": "TT-101", "description": "Boiler inlet"},
      {"channel": 5, "tag": "TT-105", "description": "Flue gas"}]},
    {"station": 9, "name": "AI-9"}
  ]})";

}  // namespace

class TestCliTags : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<Emulator> emulator_;
  QTemporaryDir files_;

  void startBus(std::vector<int> stations) {
    EmulatorOptions options;
    options.stations = std::move(stations);
    emulator_ = qv52l::test::startCliEmulator(std::move(options));
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }
  QString cabinet() {
    const QString path = files_.filePath("cabinet.json");
    writeFile(path, kCabinet);
    return path;
  }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // Every listed station in the skeleton, with its ID and what its channels measure; a
  // station that does not answer is said and listed without an ID, exit 3. The file reads
  // back as a cabinet file.
  void initWithAMissingModule() {
    startBus({1, 2, 4});
    emulator_->setModuleReg(1, dev::RegChannelEnable + 15, 0);
    const QString path = files_.filePath("new.json");
    const CliRun result = rig_->run(arguments(
        "tags init --timeout 150 --retries 0 --stations 1-4 --project P1 --json -o " + path));
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("no reply from station(s) 3"),
             qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("4 modules, 3 with their ID"),
             qPrintable(result.describe()));
    const QJsonArray said = result.json()["modules"].toArray();
    QCOMPARE(said.size(), 4);
    QCOMPARE(said[2].toObject(), (QJsonObject{{"station", 3}, {"status", "missing"}}));

    const QJsonObject file = QJsonDocument::fromJson(readAll(path)).object();
    QCOMPARE(file["format"].toString(), "qv52l-cabinet");
    QCOMPARE(file["project"].toString(), "P1");
    const QJsonArray modules = file["modules"].toArray();
    QCOMPARE(modules.size(), 4);
    QCOMPARE(modules[1]["station"].toInt(), 2);
    QCOMPARE(modules[1]["id"].toInt(), idOf(2));
    QCOMPARE(modules[1]["name"].toString(), "");
    QVERIFY(!modules[2].toObject().contains("id"));
    const QJsonArray channels = modules[1]["channels"].toArray();
    QCOMPARE(channels.size(), 16);
    QCOMPARE(channels[0]["tag"].toString(), "");
    QVERIFY(!channels[0]["sensor"].toString().isEmpty());
    QCOMPARE(channels[15]["enabled"].toBool(true), false);
    QCOMPARE(modules[2]["channels"].toArray().size(), 16);
    // The skeleton itself is accepted by --tags.
    const CliRun check = rig_->run(
        arguments("backup --stations 1 --tags " + path + " -o " + files_.filePath("check")));
    QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
  }

  // A file of a person's typing is not replaced unasked; nothing is sent then.
  void initKeepsAnExistingFile() {
    startBus({1});
    const QString path = cabinet();
    const CliRun refused = rig_->run(arguments("tags init --stations 1 -o " + path));
    QVERIFY2(refused.exitCode == 2, qPrintable(refused.describe()));
    QVERIFY2(refused.errText().contains("--overwrite"), qPrintable(refused.describe()));
    QCOMPARE(readAll(path), kCabinet);
    QCOMPARE(emulator_->requestsSeen(), 0);
    const CliRun replaced = rig_->run(arguments("tags init --stations 1 --overwrite -o " + path));
    QVERIFY2(replaced.exitCode == 0, qPrintable(replaced.describe()));
    QCOMPARE(QJsonDocument::fromJson(readAll(path))["modules"][0]["id"].toInt(), idOf(1));
  }

  // The inventory names the project, the cabinet and each module, also one that did not
  // answer; a station of the file that is not on the command line is said, not fatal.
  void backupInventoryNamesModules() {
    startBus({1, 2});
    const QString dir = files_.filePath("bus");
    const CliRun result =
        rig_->run(arguments("backup --timeout 150 --retries 0 --stations 1-3 "
                            "-o " +
                            dir + " --tags " + cabinet()));
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("the tag file names station(s) 9"),
             qPrintable(result.describe()));
    const QJsonObject bus =
        QJsonDocument::fromJson(readAll(QDir(dir).filePath("bus.json"))).object();
    QCOMPARE(bus["project"].toString(), "Boiler house 3");
    QCOMPARE(bus["cabinet"].toString(), "CP-07");
    const QJsonArray modules = bus["modules"].toArray();
    QCOMPARE(modules.size(), 3);
    QVERIFY(!modules[0].toObject().contains("name"));
    QCOMPARE(modules[1]["name"].toString(), "AI-2");
    QCOMPARE(modules[1]["status"].toString(), "saved");
    // The names change nothing of what restore reads.
    const CliRun restore =
        rig_->run(arguments("restore --dry-run " + QDir(dir).filePath("bus.json")));
    QVERIFY2(restore.exitCode == 0, qPrintable(restore.describe()));
  }

  // The log's first line names tagged columns by their tags, its second keeps the places;
  // --append goes on under the same two lines only, and one module's log takes the tags of
  // its station.
  void watchNamesColumns() {
    startBus({1, 2});
    emulator_->setModuleReg(1, dev::RegChannelTemp + 4, 235);
    const QString log = files_.filePath("bus.csv");
    const QString tags = cabinet();
    const QString command =
        "watch --interval 0 --count 1 --stations 1-2 --csv " + log + " --tags " + tags;
    const CliRun result = rig_->run(arguments(command));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("names station(s) 9"), qPrintable(result.describe()));
    const QStringList lines = QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QStringList names = lines[0].split(',');
    const QStringList places = lines[1].split(',');
    QCOMPARE(names.size(), places.size());
    QCOMPARE(names[0], "time");
    QCOMPARE(names[16], "S1.CH16");
    QCOMPARE(places[17], "S2.CH1");
    QCOMPARE(names[17], "TT-101");
    QCOMPARE(names[21], "TT-105");
    QCOMPARE(lines[2].split(',')[21], "23.5");
    QCOMPARE(QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts), lines);

    const CliRun more = rig_->run(arguments(command + " --append"));
    QVERIFY2(more.exitCode == 0, qPrintable(more.describe()));
    QCOMPARE(QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts).size(), 4);
    const CliRun untagged =
        rig_->run(arguments("watch --interval 0 --count 1 --stations 1-2 --append --csv " + log));
    QVERIFY2(untagged.exitCode == 2, qPrintable(untagged.describe()));

    const CliRun one = rig_->run(arguments("watch --count 1 --station 2 --tags " + tags));
    QVERIFY2(one.exitCode == 0, qPrintable(one.describe()));
    QVERIFY2(one.out.startsWith("time,TT-101,CH2,CH3,CH4,TT-105,"), qPrintable(one.describe()));
    QVERIFY2(one.out.contains("\ntime,CH1,CH2,"), qPrintable(one.describe()));
  }

  void badUsage_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no subcommand") << "tags --stations 1 -o x.json"
                                   << "which?";
    QTest::newRow("unknown subcommand") << "tags make --stations 1 -o x.json"
                                        << "make is not";
    QTest::newRow("no stations") << "tags init -o x.json"
                                 << "needs --stations";
    QTest::newRow("no file") << "tags init --stations 1"
                             << "-o FILE is required";
    QTest::newRow("bad stations") << "tags init --stations 1-x -o x.json"
                                  << "--stations";
    QTest::newRow("broken tag file") << "watch --count 1 --tags TAGS"
                                     << "line 1, column";
    QTest::newRow("missing tag file") << "backup --stations 1 -o " + files_.filePath("dir") +
                                             " --tags " + files_.filePath("none.json")
                                      << "cannot read";
    QTest::newRow("tags on one module's backup") << "backup -o - --tags TAGS"
                                                 << "--stations";
  }
  void badUsage() {
    QFETCH(QString, command);
    QFETCH(QString, reason);
    startBus({1});
    const QString broken = files_.filePath("broken.json");
    writeFile(broken, "{format}");
    command.replace("TAGS", broken);
    const CliRun result = rig_->run(arguments(command));
    QVERIFY2(result.exitCode == 2, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(reason), qPrintable(result.describe()));
    QCOMPARE(emulator_->requestsSeen(), 0);
  }
};

QTEST_GUILESS_MAIN(TestCliTags)
#include "tst_cli_tags.moc"
