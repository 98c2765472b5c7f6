// qv52l watch, scan and ports against the emulator on pinned ptys.

#include "cli_rig.h"
#include "device/register_map.h"
#include "modbus_tcp_peer_rig.h"

#include <QFile>
#include <QJsonArray>

#include <sys/stat.h>
#include <unistd.h>

namespace dev = qv52l::device;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

class TestCliWatchScan : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<Emulator> emulator_;
  QTemporaryDir files_;

  // A log of yesterday's, which no refused watch may touch.
  static inline const QByteArray kYesterday = "time,CH1\n2026-01-01T00:00:00.000Z,21.5\n";
  static void putYesterday(QFile& file) {
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kYesterday);
    file.close();
  }

  void startEmulator(EmulatorOptions options = {}) {
    emulator_ = qv52l::test::startCliEmulator(std::move(options));
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // Piped: CSV lines on stdout, the column header first, one request per cycle, nothing
  // for a terminal. --csv writes the same log to a file, and the configuration beside it
  // as a backup file that restore reads.
  void watchCsv() {
    startEmulator();
    emulator_->setReg(dev::RegChannelTemp + 2, static_cast<std::uint16_t>(-52));
    const QString log = files_.filePath("log.csv");
    const CliRun result = rig_->run(arguments("watch --interval 0 --count 3 --csv " + log));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY(!result.out.contains('\x1b'));
    QVERIFY(result.err.isEmpty());
    const QStringList lines = QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 3);
    QCOMPARE(lines[0],
             "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,CH11,CH12,CH13,CH14,CH15,"
             "CH16,response ms");
    for (int i = 1; i < lines.size(); ++i) {
      const QStringList cells = lines[i].split(',');
      QCOMPARE(cells.size(), 18);
      QVERIFY(QDateTime::fromString(cells[0], Qt::ISODateWithMs).isValid());
      QCOMPARE(cells[1], "18.0");
      QCOMPARE(cells[3], "-5.2");
      QCOMPARE(cells[16], "");  // the error marker
      QVERIFY(cells[17].toDouble() > 0);
      for (const QString& cell : cells.mid(1)) {
        bool number = false;
        cell.toDouble(&number);
        QVERIFY2(cell.isEmpty() || number, qPrintable(cell));
      }
    }
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList logged = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(logged.size(), 4);
    QCOMPARE(logged[0], lines[0]);
    // The configuration in a few blocks, then one request a cycle.
    QVERIFY(emulator_->requestsSeen() <= 6 + 3);

    const QString sidecar = files_.filePath("log.module.json");
    const CliRun restore = rig_->run(arguments("restore --dry-run --json " + sidecar));
    QVERIFY2(restore.exitCode == 0, qPrintable(restore.describe()));
    QCOMPARE(restore.json()["differences"].toArray().size(), 0);
    QCOMPARE(restore.json()["file-module"].toObject()["id"].toInt(),
             emulator_->reg(dev::RegRandomId));
  }

  // Yesterday's log survives a mistyped port, a silent module and an unwritable
  // configuration file: a log is created or replaced only once the module has answered.
  void logKeptUntilTheModuleAnswers_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("wrong port") << "COM7" << false << 6;
    QTest::newRow("silent module") << "COM1" << true << 3;
  }
  void logKeptUntilTheModuleAnswers() {
    QFETCH(QString, port);
    QFETCH(bool, silent);
    QFETCH(int, exitCode);
    startEmulator();
    if (silent) emulator_->stop();
    const QString log = files_.filePath("kept.csv");
    QFile file(log);
    putYesterday(file);
    const CliRun result = rig_->run({"watch", "--count", "1", "--timeout", "100", "--retries", "0",
                                     "--csv", log, "--overwrite", "--port", port});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kYesterday);
    QVERIFY(!QFile::exists(files_.filePath("kept.module.json")));
  }
  // An existing log is not touched unless asked: --append goes on in it when its columns
  // and its configuration are this watch's (else says why), --overwrite replaces it.
  void existingLog_data() {
    QTest::addColumn<QString>("first");   // the watch that wrote the log
    QTest::addColumn<QString>("change");  // what happens in between
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("lines");  // in the log afterwards; 0: unchanged
    QTest::addColumn<QString>("said");
    const QString log = QStringLiteral("watch --interval 0 --count 2 --csv LOG");
    QTest::newRow("neither") << log << ""
                             << "watch --count 1 --csv LOG" << 2 << 0
                             << "LOG already holds a log: --append goes on in it, --overwrite "
                                "replaces it";
    QTest::newRow("both") << log << ""
                          << "watch --count 1 --csv LOG --append --overwrite" << 2 << 0
                          << "give either --append or --overwrite";
    QTest::newRow("append") << log << ""
                            << "watch --count 1 --csv LOG --append" << 0 << 1 + 2 + 1 << "";
    QTest::newRow("append after a cut line")
        << log << "cut"
        << "watch --count 1 --csv LOG --append" << 0 << 1 + 2 + 1 + 1 << "";
    QTest::newRow("append, other modules")
        << "watch --interval 0 --count 2 --stations 1 --csv LOG"
        << ""
        << "watch --count 1 --csv LOG --append" << 2 << 0
        << "cannot append to LOG: it logs station(s) 1, this watch logs one module";
    QTest::newRow("append, other configuration")
        << log << "offset"
        << "watch --count 1 --csv LOG --append" << 2 << 0 << "holds another configuration";
    QTest::newRow("overwrite") << log << ""
                               << "watch --count 1 --csv LOG --overwrite" << 0 << 1 + 1 << "";
    QTest::newRow("append, several")
        << "watch --interval 0 --count 2 --stations 1 --csv LOG"
        << ""
        << "watch --count 1 --stations 1 --csv LOG --append" << 0 << 1 + 2 + 1 << "";
  }
  void existingLog() {
    QFETCH(QString, first);
    QFETCH(QString, change);
    QFETCH(QString, second);
    QFETCH(int, exitCode);
    QFETCH(int, lines);
    QFETCH(QString, said);
    startEmulator();
    const QString log = files_.filePath("day.csv");
    QFile::remove(log);
    QFile::remove(files_.filePath("day.module.json"));
    const CliRun written = rig_->run(arguments(first.replace("LOG", log)));
    QVERIFY2(written.exitCode == 0, qPrintable(written.describe()));
    QFile file(log);
    if (change == QLatin1String("cut")) {
      QVERIFY(file.open(QIODevice::Append));
      file.write("2026-01-01T00:00:00.000Z,21.");
      file.close();
    } else if (change == QLatin1String("offset")) {
      emulator_->setReg(dev::RegOffset + 4, 7);
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const QByteArray sidecar = [this] {
      QFile f(files_.filePath("day.module.json"));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const int seen = emulator_->requestsSeen();

    const CliRun result = rig_->run(arguments(second.replace("LOG", log)));
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(said.replace("LOG", log)), qPrintable(result.describe()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    file.close();
    if (lines == 0) {
      QCOMPARE(after, before);
      // Refused before anything was sent, or once the configuration was read.
      if (change.isEmpty()) QCOMPARE(emulator_->requestsSeen(), seen);
    } else {
      QVERIFY(after.endsWith('\n'));
      const QList<QByteArray> logged = after.trimmed().split('\n');
      QCOMPARE(logged.size(), lines);
      QCOMPARE(after.count("time,"), 1);  // one header
      if (second.contains("--append")) QVERIFY(after.startsWith(before));
    }
    QFile kept(files_.filePath("day.module.json"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    if (!second.contains("--overwrite") || exitCode != 0) QCOMPARE(kept.readAll(), sidecar);
  }

  // A log whose configuration file cannot be written is refused before anything is sent,
  // for one module as for several, and yesterday's log is left as it was.
  void unwritableLogRefusedFirst_data() {
    QTest::addColumn<QString>("watch");
    QTest::newRow("one module") << "watch --count 1 --overwrite --csv ";
    QTest::newRow("several") << "watch --count 1 --stations 1 --overwrite --csv ";
  }
  void unwritableLogRefusedFirst() {
    QFETCH(QString, watch);
    startEmulator();
    const QString log = files_.filePath("taken.csv");
    QFile file(log);
    putYesterday(file);
    QVERIFY(QDir().mkpath(files_.filePath("taken.module.json/inside")));
    const CliRun result = rig_->run(arguments(watch + log));
    QVERIFY2(result.exitCode == 2, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("cannot write " + files_.filePath("taken.module.json")),
             qPrintable(result.describe()));
    QCOMPARE(emulator_->requestsSeen(), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kYesterday);
  }

  // A module that refuses the read misses the cycle and the watch goes on, with one
  // module as with several: both count the refusals, say them, and exit 4.
  void refusingModuleMissesCycles_data() {
    QTest::addColumn<QString>("watch");
    QTest::addColumn<QString>("said");
    QTest::newRow("one module") << "watch --interval 0 --count 3"
                                << "3 of 3 cycle(s) refused by the module";
    QTest::newRow("several") << "watch --interval 0 --count 3 --stations 1"
                             << "station 1 refused 3 cycle(s)";
  }
  void refusingModuleMissesCycles() {
    QFETCH(QString, watch);
    QFETCH(QString, said);
    // A module without its temperature registers: every read of them is refused.
    auto registers = qv52l::test::ModbusTcpPeer::moduleRegisters();
    for (int ch = 0; ch < dev::kChannelCount; ++ch) registers.erase(dev::RegChannelTemp + ch);
    qv52l::test::ModbusTcpPeer peer;
    QVERIFY2(peer.start(registers), qPrintable(peer.output()));
    QStringList words = watch.split(' ');
    words << "--timeout"
          << "500"
          << "--port" << QStringLiteral("tcp://127.0.0.1:%1").arg(peer.port());
    const CliRun result = rig_->run(words);
    QVERIFY2(result.exitCode == 4, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(said), qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("illegal data address"), qPrintable(result.describe()));
  }

  void watchJson() {
    startEmulator();
    const CliRun result = rig_->run(arguments("watch --interval 0 --count 2 --json"));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject cycle = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(cycle["temperature"].toArray().size(), 16);
    QCOMPARE(cycle["temperature"][1].toDouble(), 19.1);
    QVERIFY(cycle["temperature"][15].isNull());
    QCOMPARE(emulator_->requestsSeen(), 2);
  }

  // A module that stops answering costs cycles, not the log: exit 3 at the end.
  void watchSilentModule() {
    startEmulator();
    emulator_->stop();
    const CliRun result =
        rig_->run(arguments("watch --interval 0 --count 2 --json --timeout 100 --retries 0"));
    QCOMPARE(result.exitCode, 3);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.errText().contains("2 of 2 cycle(s) got no reply"),
             qPrintable(result.errText()));
    // What to check comes with it.
    for (const char* hint : {"--station", "--baud", "--parity", "qv52l scan", "qv52l doctor"}) {
      QVERIFY2(result.errText().contains(hint), qPrintable(result.errText()));
    }
  }

  void scanRates_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("1200") << 1200;
    QTest::newRow("19200") << 19200;
    QTest::newRow("115200") << 115200;
  }
  void scanRates() {
    QFETCH(int, rate);
    EmulatorOptions options;
    options.station = 17;
    options.onlyAtBaud = rate;
    startEmulator(options);
    const CliRun result = rig_->run(arguments("scan --json --timeout 150"));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY(result.err.isEmpty());  // no progress bar into a pipe
    const QJsonArray modules = result.json()["modules"].toArray();
    QCOMPARE(modules.size(), 1);
    QCOMPARE(modules[0]["baud"].toInt(), rate);
    QCOMPARE(modules[0]["station"].toInt(), 17);
    QCOMPARE(modules[0]["id"].toInt(), emulator_->reg(dev::RegRandomId));
  }

  // Two modules on one line: station 0 collides; probing each address finds both.
  void scanTwoModules() {
    EmulatorOptions options;
    options.stations = {3, 7};
    startEmulator(options);
    CliRun result = rig_->run(arguments("scan --rates 9600 --timeout 150"));
    QVERIFY2(result.errText().contains("several modules answered"), qPrintable(result.describe()));

    result = rig_->run(arguments("scan --rates 9600 --stations 1-8 --timeout 150 --json"));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QJsonArray modules = result.json()["modules"].toArray();
    QCOMPARE(modules.size(), 2);
    QCOMPARE(modules[0]["station"].toInt(), 3);
    QCOMPARE(modules[0]["id"].toInt(), emulator_->moduleReg(0, dev::RegRandomId));
    QCOMPARE(modules[1]["station"].toInt(), 7);
    QCOMPARE(modules[1]["id"].toInt(), emulator_->moduleReg(1, dev::RegRandomId));
  }

  void scanFindsNothing() {
    startEmulator();
    emulator_->stop();
    const CliRun result = rig_->run(arguments("scan --rates 9600,19200 --timeout 100"));
    QCOMPARE(result.exitCode, 3);
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.errText().contains("no module answered"));
  }

  // Only the pinned ports exist; the pty is listed with its path and access.
  void ports() {
    startEmulator();
    const CliRun result = rig_->run({"ports", "--json"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QJsonArray ports = result.json()["ports"].toArray();
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports[0]["port"].toString(), "COM1");
    QCOMPARE(ports[0]["device"].toString(), QString::fromStdString(emulator_->portPath()));
    QCOMPARE(ports[0]["access"].toBool(), true);
    QVERIFY(ports[0]["usb"].isNull());

    const CliRun text = rig_->run({"ports"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.out.startsWith("PORT"));
    QVERIFY(text.out.contains("COM1"));
  }

  // A port this user may not open: ports says why and how to fix it, a command exits 6.
  // Run as root, the program runs as nobody on a device of group dialout; otherwise the
  // pty is closed to its owner.
  void permissionDenied() {
    startEmulator();
    const QByteArray path = QByteArray::fromStdString(emulator_->portPath());
    QStringList prefix;
    if (::geteuid() == 0) {
      QVERIFY(::chown(path.constData(), 0, 20) == 0);  // dialout
      QVERIFY(::chmod(path.constData(), 0660) == 0);
      QVERIFY(::chmod(QFile::encodeName(rig_->configHome()).constData(), 0755) == 0);
      QFile::setPermissions(rig_->configHome() + "/qv52l-tool",
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                QFile::ReadOther | QFile::ExeOther);
      QFile::setPermissions(rig_->configHome() + "/qv52l-tool/qv52l-tool.conf",
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
      prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", QV52L_CLI_PATH};
    } else {
      QVERIFY(::chmod(path.constData(), 0) == 0);
    }
    const auto runAs = [&](const QStringList& args) {
      QProcess process;
      process.setProcessEnvironment(rig_->environment());
      if (prefix.isEmpty()) {
        process.start(QV52L_CLI_PATH, args);
      } else {
        process.start("setpriv", prefix + args);
      }
      return CliRig::finish(process);
    };
    const CliRun ports = runAs({"ports", "--json"});
    QVERIFY2(ports.exitCode == 0, qPrintable(ports.describe()));
    const QJsonObject port = ports.json()["ports"][0].toObject();
    QCOMPARE(port["access"].toBool(), false);
    if (!prefix.isEmpty()) {
      QVERIFY2(port["problem"].toString().contains("sudo usermod -aG dialout $USER"),
               qPrintable(port["problem"].toString()));
    }
    const CliRun read = runAs(arguments("read station"));
    QCOMPARE(read.exitCode, 6);
    QVERIFY(!read.err.isEmpty());
    QCOMPARE(emulator_->requestsSeen(), 0);
  }

  void noPorts() {
    const CliRun result = rig_->run({"ports"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.errText().contains("no serial ports"));
  }
};

QTEST_GUILESS_MAIN(TestCliWatchScan)
#include "tst_cli_watch_scan.moc"
