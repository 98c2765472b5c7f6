// Ctrl-C, SIGTERM and SIGHUP: every command ends once the request on the line is done, closes its
// files and puts the terminal back; watch ends with 0, the others with 130. The live table
// on a terminal keeps typed keys out of the picture.

#include "cli_rig.h"
#include "device/register_map.h"
#include "pty_terminal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace dev = qv52l::device;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

using qv52l::test::Terminal;

class TestCliInterrupt : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<Emulator> emulator_;
  QTemporaryDir files_;

  void startEmulator(int maxRead = 125) {
    EmulatorOptions options;
    options.wireTime = true;  // requests take their time on the line
    options.maxReadCount = maxRead;
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // The signal arrives while a request is on the line. A command that hung would be
  // killed at the rig's limit and fail here with no exit code of its own.
  void endsAfterTheRequestOnTheLine_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("maxRead");  // 1: a read goes register by register, a long one
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("requests");  // sent before the signal
    QTest::newRow("watch SIGINT") << "watch --interval 0" << 125 << SIGINT << 0 << 3;
    QTest::newRow("watch SIGTERM") << "watch --interval 0" << 125 << SIGTERM << 0 << 3;
    // The configuration is read in six requests; the log is written from the seventh on.
    QTest::newRow("watch log SIGINT") << "watch --interval 0 --csv LOG" << 125 << SIGINT << 0 << 9;
    QTest::newRow("read SIGINT") << "read k" << 1 << SIGINT << 130 << 3;
    QTest::newRow("read SIGTERM") << "read k" << 1 << SIGTERM << 130 << 3;
    // The terminal closed (an ssh session dropped).
    QTest::newRow("read SIGHUP") << "read k" << 1 << SIGHUP << 130 << 3;
    QTest::newRow("backup SIGINT") << "backup -o BACKUP" << 1 << SIGINT << 130 << 3;
    QTest::newRow("scan SIGINT") << "scan --stations 2-247 --timeout 100" << 125 << SIGINT << 130
                                 << 3;
  }
  void endsAfterTheRequestOnTheLine() {
    QFETCH(QString, command);
    QFETCH(int, maxRead);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(int, requests);
    startEmulator(maxRead);
    const QString log = files_.filePath("log.csv");
    const QString backup = files_.filePath("backup.json");
    command.replace("LOG", log).replace("BACKUP", backup);
    QProcess process;
    rig_->start(process, arguments(command + " --verbose"));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " > ", requests));
    QVERIFY(::kill(static_cast<pid_t>(process.processId()), signal) == 0);
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.describe()));
    if (exitCode == 130) QVERIFY(result.errText().contains("interrupted"));
    if (command.startsWith("read")) QVERIFY(result.out.isEmpty());
    // A backup cut short leaves no file behind, not even its temporary one.
    QCOMPARE(QDir(files_.path()).entryList({"backup*"}, QDir::Files), QStringList());
    if (command.contains(log)) {
      QFile file(log);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QByteArray text = file.readAll();
      QVERIFY(text.startsWith("time,CH1,"));
      QVERIFY(text.endsWith('\n'));  // every line whole
    }
  }

  // Ctrl-C during the writes: the item on the line is finished, the rest left as it was,
  // and every item's status is reported as after an unplug.
  void restoreInterrupted() {
    startEmulator();
    const QString path = files_.filePath("offsets.json");
    QVERIFY(rig_->run(arguments("backup -o " + path)).exitCode == 0);
    for (int n = 0; n < dev::kChannelCount; ++n) {
      emulator_->setReg(dev::RegOffset + n, static_cast<std::uint16_t>(300 + n));
    }
    QProcess process;
    rig_->start(process, arguments("restore --verbose --json " + path));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " < 01 06 ", 2));
    QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGINT) == 0);
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QVERIFY2(result.exitCode == 130, qPrintable(result.describe()));
    const QString err = result.errText();
    QVERIFY2(err.contains("restore interrupted"), qPrintable(err));
    QVERIFY2(err.contains(QRegularExpression("written and verified: offset CH1-CH\\d+\\n")),
             qPrintable(err));
    QVERIFY2(err.contains(QRegularExpression("not written: offset CH\\d+-CH16")), qPrintable(err));
    QVERIFY(result.json()["interrupted"].toBool());
    const QJsonArray differences = result.json()["differences"].toArray();
    QCOMPARE(differences.size(), dev::kChannelCount);
    int pending = 0;
    for (const QJsonValue entry : differences) {
      const int channel = entry["channel"].toInt();
      const auto held = static_cast<std::int16_t>(emulator_->reg(dev::RegOffset + channel - 1));
      const QString status = entry["status"].toString();
      if (status == "verified") QCOMPARE(held / 10.0, entry["file"].toDouble());
      if (status == "not-written") {
        QCOMPARE(held / 10.0, entry["module"].toDouble());
        ++pending;
      }
      QVERIFY2(status == "verified" || status == "not-written", qPrintable(status));
    }
    QVERIFY(pending > 0);
  }

  // Ctrl-C while the module is still being read: no half list that would pass for the
  // whole, nothing written.
  void restoreInterruptedWhileReading() {
    startEmulator(1);  // register by register: the reading takes its time
    const QString path = files_.filePath("k.json");
    QVERIFY(rig_->run(arguments("backup -o " + path)).exitCode == 0);
    emulator_->setReg(dev::RegKValue, 1);
    QProcess process;
    rig_->start(process, arguments("restore --verbose " + path));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " > ", 3));
    QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGINT) == 0);
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QVERIFY2(result.exitCode == 130, qPrintable(result.describe()));
    QVERIFY(result.errText().contains("interrupted while reading the module; nothing was written"));
    QVERIFY(!result.errText().contains("already holds"));
    QVERIFY(result.out.isEmpty());
    QCOMPARE(emulator_->reg(dev::RegKValue), 1);
  }

  // address: Ctrl-C before the station's write (while station 7 is asked whether it is
  // free) writes nothing; after it, the module is found at its new station and reported
  // before the command ends. Both end with 130.
  void addressInterrupted_data() {
    QTest::addColumn<QByteArray>("after");  // what is seen on the line before Ctrl-C
    QTest::addColumn<int>("station");       // the module's station afterwards
    QTest::addColumn<QString>("said");
    QTest::newRow("before the write") << QByteArray(" > 07 03 ") << 1
                                      << "interrupted before the station was written; nothing "
                                         "was written";
    QTest::newRow("after the write")
        << QByteArray(" > 01 06 00 1E ") << 7 << "module ID 20993 moved from station 1 to 7";
  }
  void addressInterrupted() {
    QFETCH(QByteArray, after);
    QFETCH(QString, said);
    startEmulator();
    QProcess process;
    rig_->start(process, arguments("address 7 --from 1 --verbose"));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, after, 1));
    QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGINT) == 0);
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QVERIFY2(result.exitCode == 130, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(said), qPrintable(result.describe()));
    QTEST(int{emulator_->reg(dev::RegStationAddr)}, "station");
  }

  // On a terminal: the table says how to stop it, typed keys neither show nor reach the
  // shell afterwards, and the terminal is as it was once Ctrl-C has ended it.
  void liveTableOnATerminal() {
    startEmulator();
    Terminal terminal;
    QVERIFY(terminal.isOpen());
    QVERIFY(terminal.echoes());
    QProcess process;
    process.setStandardInputFile(terminal.path());
    process.setStandardOutputFile(terminal.path());
    rig_->start(process, arguments("watch --interval 0.1"));
    QByteArray screen;
    QVERIFY(QTest::qWaitFor(
        [&] {
          screen += terminal.screen();
          return screen.count("Ctrl-C to stop") >= 2;
        },
        qv52l::test::kCliWaitMs));
    QVERIFY(!terminal.echoes());
    terminal.type("qqq");
    QVERIFY(QTest::qWaitFor(
        [&] {
          screen += terminal.screen();
          return screen.count("Ctrl-C to stop") >= 5;
        },
        qv52l::test::kCliWaitMs));
    QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGINT) == 0);
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    screen += terminal.screen();
    QVERIFY(!screen.contains("qqq"));
    QVERIFY(screen.contains("CH16"));
    QVERIFY(screen.endsWith("\x1b[?25h"));  // the cursor is back
    QVERIFY(terminal.echoes());
    QCOMPARE(terminal.pendingInput(), QByteArray());
  }
};

QTEST_GUILESS_MAIN(TestCliInterrupt)
#include "tst_cli_interrupt.moc"
