// qv52l read and write against the emulator, and every exit code.

#include "build_config.h"
#include "cli_rig.h"
#include "device/register_map.h"
#include "session/module/settings_table.h"

#include <QJsonArray>
#include <QSerialPort>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace ses = qv52l::session;
namespace dev = qv52l::device;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

// Splits on single spaces and drops empty pieces, so "read  baud" gives {"read", "baud"}; an
// argument that itself holds a space cannot be passed this way.
QStringList words(const QString& text) { return text.split(' ', Qt::SkipEmptyParts); }

}  // namespace

// QtTest runs each private slot as a test, with init() before and cleanup() after it, so every
// test gets a fresh CLI rig and a fresh emulator.
class TestCliSettings : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<qv52l::emu::Emulator> emulator_;

  // Adds "--port COM1" to every command, and init() pins COM1 to the emulator's port; tests that
  // must choose their own port, or none, call rig_->run directly instead.
  CliRun run(const QString& arguments) const {
    return rig_->run(words(arguments) << QStringLiteral("--port") << QStringLiteral("COM1"));
  }

 private slots:
  // The emulator has to be running before pin(), because its port path is what COM1 is mapped to;
  // a failed start aborts the test at the QVERIFY.
  void init() {
    rig_ = std::make_unique<CliRig>();
    emulator_ = qv52l::test::startCliEmulator();
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // Every readable setting, as JSON, is what the module's registers say.
  void readEverySetting() {
    // Each readable entry of the settings table is read on its own; entries that are not readable
    // are skipped, since read would refuse them.
    for (const ses::Setting& setting : ses::settingsTable()) {
      if (!setting.readable) continue;
      // The name is built from its data pointer and its explicit size, so it does not need to end
      // in a null character.
      const QString name =
          QString::fromLatin1(setting.name.data(), static_cast<qsizetype>(setting.name.size()));
      const CliRun result = run(QStringLiteral("read %1 --json").arg(name));
      QVERIFY2(result.exitCode == 0, qPrintable(name + ": " + result.describe()));
      QJsonValue expected;
      // A module-wide setting is one register at its address; a per-channel setting takes
      // kChannelCount consecutive registers from that address, and the CLI reports them as a JSON
      // array in channel order.
      if (setting.scope == ses::Scope::Module) {
        expected = ses::toJson(setting, emulator_->reg(setting.address));
      } else {
        QJsonArray all;
        for (int n = 0; n < dev::kChannelCount; ++n) {
          all.append(ses::toJson(setting, emulator_->reg(setting.address + n)));
        }
        expected = all;
      }
      // The CLI's JSON must be one object holding a single key, the setting's own name.
      QCOMPARE(result.json(), (QJsonObject{{name, expected}}));
    }
  }

  // Each row gives the exact stdout, trailing newline included. The emulator's channel 16 holds
  // the error marker, which JSON shows as null and text shows as "error".
  void readShapes_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("out");
    QTest::newRow("one channel json") << "read temperature --channel 2 --json"
                                      << "{\"temperature\":19.1}\n";
    QTest::newRow("error marker json") << "read temperature --channel 16 --json"
                                       << "{\"temperature\":null}\n";
    QTest::newRow("error marker text") << "read temperature --channel 16"
                                       << "error\n";
    QTest::newRow("module text") << "read baud"
                                 << "9600\n";
    QTest::newRow("sensor text") << "read sensor --channel 13"
                                 << "NTC\n";
    QTest::newRow("offset json") << "read offset --channel 1 --json"
                                 << "{\"offset\":-2}\n";
    // Text with one decimal, JSON numbers as numbers.
    QTest::newRow("offset text") << "read offset --channel 1"
                                 << "-2.0\n";
    QTest::newRow("enable text") << "read enable --channel 15"
                                 << "off\n";
  }
  void readShapes() {
    QFETCH(QString, arguments);
    QFETCH(QString, out);
    const CliRun result = run(arguments);
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QCOMPARE(QString::fromUtf8(result.out), out);
  }

  // Without --channel, text output gives one "CHn value" line per channel, 16 in all. simplified()
  // folds the column padding, so only the content is compared. The output must also carry no ESC
  // byte.
  void readAllText() {
    const CliRun result = run(QStringLiteral("read temperature"));
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines.first().simplified(), "CH1 18.0");
    QCOMPARE(lines.last().simplified(), "CH16 error");
    QVERIFY(!result.out.contains('\x1b'));
  }

  // Each writable setting: what the module holds afterwards and what the command prints.
  void writeEverySetting_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("channels");  // registers from address on that must hold raw
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("json");
    // Channel n sits at base + n - 1, so channel 3 is RegSensorType + 2. The bare enum values are
    // wrapped in int() because the column is typed int and QTest demands the exact type.
    QTest::newRow("sensor") << "write sensor K --channel 3" << dev::RegSensorType + 2 << 1 << 0x10
                            << "{\"sensor\":\"K\"}";
    // A lower-case name is accepted, and "--channel all" sets all 16 registers to the same code.
    QTest::newRow("sensor all") << "write sensor ntc --channel all" << int(dev::RegSensorType) << 16
                                << 0x1F
                                << "{\"sensor\":[" + QString("\"NTC\",").repeated(15) + "\"NTC\"]}";
    // A number that is a code of the table; JSON gives its name.
    QTest::newRow("sensor code") << "write sensor 16 --channel 1" << int(dev::RegSensorType) << 1
                                 << 0x10 << "{\"sensor\":\"K\"}";
    QTest::newRow("sensor mixed case")
        << "write sensor pT1000 --channel 2" << dev::RegSensorType + 1 << 1 << 0x01
        << "{\"sensor\":\"PT1000\"}";
    // The baud rate is stored as a table code, not as the rate itself: 56000 is code 9 here and
    // 19200 is code 6 below.
    QTest::newRow("baud 56000") << "write baud 56000" << int(dev::RegBaudRate) << 1 << 9
                                << "{\"baud\":56000}";
    QTest::newRow("enable") << "write enable off --channel 2" << dev::RegChannelEnable + 1 << 1 << 0
                            << "{\"enable\":false}";
    // Offsets are stored in tenths as 16-bit two's complement: -1.5 becomes -15, which is 65536 -
    // 15 = 0xFFF1.
    QTest::newRow("offset negative") << "write offset -1.5 --channel 16" << dev::RegOffset + 15 << 1
                                     << 0xFFF1 << "{\"offset\":-1.5}";
    QTest::newRow("offset all") << "write offset 0.3 --channel all" << int(dev::RegOffset) << 16
                                << 3 << "{\"offset\":[" + QString("0.3,").repeated(15) + "0.3]}";
    // 65535 is the top of the register's 0..65535 range, so it must be written as it stands.
    QTest::newRow("k") << "write k 65535 --channel 1" << int(dev::RegKValue) << 1 << 65535
                       << "{\"k\":65535}";
    QTest::newRow("b all") << "write b 0 --channel all" << int(dev::RegBValue) << 16 << 0
                           << "{\"b\":[" + QString("0,").repeated(15) + "0]}";
    QTest::newRow("station") << "write station 9" << int(dev::RegStationAddr) << 1 << 9
                             << "{\"station\":9}";
    QTest::newRow("baud") << "write baud 19200" << int(dev::RegBaudRate) << 1 << 6
                          << "{\"baud\":19200}";
    // Parity is accepted in any case, is stored as code 2, and JSON names it in lower case.
    QTest::newRow("parity") << "write parity EVEN" << int(dev::RegParity) << 1 << 2
                            << "{\"parity\":\"even\"}";
    // The number of stop bits is also a code: 1.5 is stored as 1, and 2 as 2.
    QTest::newRow("stop bits 1.5")
        << "write stop-bits 1.5" << int(dev::RegStopBits) << 1 << 1 << "{\"stop-bits\":1.5}";
    QTest::newRow("stop bits 2") << "write stop-bits 2" << int(dev::RegStopBits) << 1 << 2
                                 << "{\"stop-bits\":2}";
  }
  // " --json" is appended to every row. Every register from address up to address + channels - 1
  // must then hold raw, and the emulator must have seen no malformed frame.
  void writeEverySetting() {
    QFETCH(QString, arguments);
    QFETCH(int, address);
    QFETCH(int, channels);
    QFETCH(int, raw);
    QFETCH(QString, json);
    const CliRun result = run(arguments + " --json");
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QCOMPARE(QString::fromUtf8(result.out).trimmed(), json);
    // Comparing as int keeps the register's unsigned 16-bit value, such as 0xFFF1, equal to the
    // table's int column.
    for (int n = 0; n < channels; ++n) QCOMPARE(int(emulator_->reg(address + n)), raw);
    QCOMPARE(emulator_->badFrames(), 0);
  }

  // A bad argument or value is refused with a reason and exit 2, and nothing is sent.
  void badUsage_data() {
    // Each message is a substring of stderr, not the whole text, so a row can check just the part
    // that names the fault.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown command") << "frob"
                                     << "unknown command \"frob\"";
    QTest::newRow("no setting") << "read"
                                << "which setting?";
    QTest::newRow("unknown setting") << "read temp"
                                     << "unknown setting \"temp\"";
    QTest::newRow("unknown option") << "read station --bogus"
                                    << "bogus";
    QTest::newRow("channel 17") << "read temperature --channel 17"
                                << "--channel 17: expected";
    QTest::newRow("channel of module") << "read station --channel 1"
                                       << "belongs to the module";
    QTest::newRow("k too large") << "write k 65536 --channel 1"
                                 << "(accepted: 0..65535)";
    // 0.25 falls between two tenths, so the refusal names the two writable neighbours, 0.2 and
    // 0.3.
    QTest::newRow("offset too fine") << "write offset 0.25 --channel 1"
                                     << "offset: \"0.25\" cannot be written (offset takes tenths "
                                        "of a degree: 0.2 or 0.3)";
    // The offset range -3276.8..3276.7 is the signed 16-bit register range, read in tenths.
    QTest::newRow("offset out of range") << "write offset 4000 --channel 1"
                                         << "(accepted: -3276.8..3276.7)";
    QTest::newRow("k not whole") << "write k 2.5 --channel 1"
                                 << "(k takes whole numbers: 2 or 3)";
    QTest::newRow("sensor code outside the table")
        << "write sensor 2 --channel 1"
        << "sensor: \"2\" cannot be written (accepted: PT100, PT1000, K, J, R, S, T, E, B, N, "
           "+-100mV, RES, NTC)";
    QTest::newRow("sensor unknown name") << "write sensor PT99 --channel 1"
                                         << "(accepted: PT100, PT1000, K,";
    QTest::newRow("read-only") << "write temperature 20 --channel 1"
                               << "is read-only";
    QTest::newRow("no channel") << "write k 5"
                                << "give --channel";
    QTest::newRow("no value") << "write k --channel 1"
                              << "which value?";
    QTest::newRow("station 0") << "write station 0"
                               << "(accepted: 1..247)";
    QTest::newRow("rate 43000") << "write baud 43000"
                                << "(accepted: 1200, 2400";
    QTest::newRow("bad baud") << "read station --baud abc"
                              << "--baud abc";
    // The PC-side --baud list is checked word for word. 43000 is not in it, so the option is
    // refused before the port is opened.
    QTest::newRow("baud 43000 on the PC") << "read station --baud 43000"
                                          << "--baud 43000: expected one of 1200, 2400, 4800, "
                                             "9600, 19200, 38400, 56000, 57600, 115200";
    QTest::newRow("bad parity") << "read station --parity mark"
                                << "--parity mark";
    QTest::newRow("stop bits 3") << "read station --stop-bits 3"
                                 << "--stop-bits 3: expected 1, 1.5 or 2";
    QTest::newRow("station 248") << "read station --station 248"
                                 << "--station 248";
    QTest::newRow("timeout 0") << "read station --timeout 0"
                               << "--timeout 0";
    QTest::newRow("interval") << "watch --interval -1"
                              << "--interval -1";
    QTest::newRow("rates") << "scan --rates 9600,x"
                           << "--rates";
    QTest::newRow("rate 43000") << "scan --rates 9600,43000"
                                << "--rates 9600,43000: expected rates of 1200,";
    QTest::newRow("stations") << "scan --stations 5-3"
                              << "--stations 5-3";
    QTest::newRow("no backup file") << "restore /nonexistent/file.json"
                                    << "cannot read";
    // Backup refuses to run without -o, before anything is sent.
    QTest::newRow("no output") << "backup"
                               << "-o FILE is required";
    QTest::newRow("output folder missing") << "backup -o /nonexistent/b.json"
                                           << "cannot write";
  }
  // All bad usage must end with exit 2, a reason on stderr, nothing on stdout, and no request
  // reaching the emulator.
  void badUsage() {
    QFETCH(QString, arguments);
    QFETCH(QString, message);
    const CliRun result = run(arguments);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.errText().contains(message), qPrintable(result.errText()));
    QVERIFY(result.out.isEmpty());
    QTest::qWait(50);  // a request would have reached the emulator by now
    QCOMPARE(emulator_->requestsSeen(), 0);
  }

  // Beside "help" and "--help", each of the eight commands gets two rows, "CMD --help" and "help
  // CMD", for 18 rows in all.
  void help_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::newRow("help") << "help"
                          << "usage: qv52l COMMAND";
    QTest::newRow("--help") << "--help"
                            << "usage: qv52l COMMAND";
    for (const char* command :
         {"ports", "read", "write", "backup", "restore", "watch", "scan", "doctor"}) {
      QTest::addRow("%s --help", command)
          << QString("%1 --help").arg(command) << QString("usage: qv52l %1").arg(command);
      QTest::addRow("help %s", command)
          << QString("help %1").arg(command) << QString("usage: qv52l %1").arg(command);
    }
  }
  // The help runs go without --port, so help must neither need nor open a port. The text must
  // state the exit codes, leave stderr empty and start with the usage line.
  void help() {
    QFETCH(QString, arguments);
    QFETCH(QString, usage);
    const CliRun result = rig_->run(words(arguments));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(usage.toUtf8()), result.out.constData());
    QVERIFY(result.out.contains("Exit codes"));
    QVERIFY(result.out.contains("130 interrupted"));
    QVERIFY(!result.out.contains("--help-all"));  // Qt's own options are not ours to offer
    QVERIFY(result.err.isEmpty());
  }

  // Help must list the sensor types in the same order as the refusal of an unknown sensor code.
  void helpNamesTheSensorTypes() {
    const CliRun result = rig_->run({"help"});
    QVERIFY2(result.out.contains("Sensor types: PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, "
                                 "RES, NTC."),
             result.out.constData());
  }

  // stdout must be exactly "qv52l ", the build's version string and a newline, with stderr left
  // empty.
  void version() {
    const CliRun result = rig_->run({"--version"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("qv52l ") + qv52l::build::kVersion + "\n");
    QVERIFY(result.err.isEmpty());
  }

  // A line setting the port cannot run is said, with exit 6, and nothing is sent; a
  // pseudo-terminal refuses parity and 1.5 stop bits.
  void portRefusesSetting_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("read even") << "read station --parity even"
                               << "the port refused parity even";
    QTest::newRow("read 1.5 stop bits") << "read station --stop-bits 1.5"
                                        << "the port refused 1.5 stop bits";
    QTest::newRow("scan even") << "scan --rates 9600 --parity even"
                               << "the port refused parity even";
    QTest::newRow("watch odd") << "watch --count 1 --parity odd"
                               << "the port refused parity odd";
  }
  // A port setting the pseudo-terminal refuses ends in exit 6, before any request leaves.
  void portRefusesSetting() {
    QFETCH(QString, arguments);
    QFETCH(QString, message);
    const CliRun result = run(arguments);
    QCOMPARE(result.exitCode, 6);
    QVERIFY2(result.errText().contains(message), qPrintable(result.describe()));
    QVERIFY(result.out.isEmpty());
    QTest::qWait(50);
    QCOMPARE(emulator_->requestsSeen(), 0);
  }

  // With the emulator stopped, nothing answers. A 100 ms timeout with one retry keeps the run
  // short, and no reply means exit 3 with an empty stdout.
  void silentModule() {
    emulator_->stop();
    const CliRun result = run(QStringLiteral("read station --timeout 100 --retries 1"));
    QCOMPARE(result.exitCode, 3);
    QVERIFY(!result.err.isEmpty());
    QVERIFY(result.out.isEmpty());
  }

  // The module answers with an exception: exit 4, and the message names it.
  void exceptionReply() {
    // The emulator is stopped so that only the injected bytes answer. With --retries 0 a single
    // request goes out, and the 3000 ms timeout leaves time to inject the reply once the verbose
    // stderr shows " > ".
    emulator_->stop();
    QProcess process;
    rig_->start(process, words("read station --verbose --retries 0 --timeout 3000 --port COM1"));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " > ", 1));
    // 01 83 02 with its CRC: illegal data address.
    emulator_->injectRaw(std::string("\x01\x83\x02\xC0\xF1", 5));
    // waitForStderr already took the first part of stderr out of the process, so it is put back in
    // front to give the whole text.
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.errText().contains("illegal data address", Qt::CaseInsensitive),
             qPrintable(result.errText()));
  }

  // A register that does not keep what is written: the read-back differs, exit 5.
  void verificationDifference() {
    // The first emulator is released before a second one is started with options, and COM1 is then
    // pinned again to the new port path.
    emulator_.reset();
    qv52l::emu::EmulatorOptions options;
    options.wireTime = true;  // leaves the holder time between the write and its read-back
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    // Channel 5's K register is base + 4.
    const int address = dev::RegKValue + 4;
    const std::uint16_t stuck = emulator_->reg(address);
    // holding is atomic because the main thread clears it while the holder thread reads it.
    std::atomic<bool> holding{true};
    // Every 200 µs the holder thread puts back the original value, so the CLI's read-back after
    // "write k 777" finds the old value and not 777.
    std::thread holder([&] {
      while (holding) {
        if (emulator_->reg(address) != stuck) emulator_->setReg(address, stuck);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const CliRun result = run(QStringLiteral("write k 777 --channel 5 --json"));
    // The thread is stopped and joined before any check, so that it does not outlive a failed test
    // or touch a destroyed emulator.
    holding = false;
    holder.join();
    QCOMPARE(result.exitCode, 5);
    QVERIFY2(result.errText().contains(QString("CH5 k: wrote 777, the module holds %1").arg(stuck)),
             qPrintable(result.errText()));
    // After a mismatch, the JSON reports the value the module actually holds, not the value that
    // was written.
    QCOMPARE(result.json(), (QJsonObject{{"k", stuck}}));
  }

  void portFailures_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("number not mapped") << "COM7";
    QTest::newRow("missing device") << "/dev/nonexistent-qv52l";
  }
  // COM7 is not pinned by the rig, and the device path does not exist; either way opening fails
  // with exit 6.
  void portFailures() {
    QFETCH(QString, port);
    const CliRun result = rig_->run({"read", "station", "--port", port});
    QCOMPARE(result.exitCode, 6);
    QVERIFY(!result.err.isEmpty());
  }

  // Another module already answers the new station: nothing is written, exit 2, the
  // module found there named; the same for a restore of its file with --with-comm. A
  // free station is written.
  void stationWrittenOnlyWhenFree_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("station");  // what the first module holds afterwards
    QTest::newRow("write onto a taken station") << "write station 2" << 2 << 1;
    QTest::newRow("restore its file --with-comm") << "restore FILE --with-comm" << 2 << 1;
    QTest::newRow("write onto a free station") << "write station 3" << 0 << 3;
  }
  // This test replaces init's emulator with one that carries two modules, at stations 1 and 2.
  // Index 0 is station 1 and index 1 is station 2 in moduleReg.
  void stationWrittenOnlyWhenFree() {
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(int, station);
    qv52l::emu::EmulatorOptions options;
    options.stations = {1, 2};
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    // The second module's random ID is what the refusal must name.
    const QString other = QString::number(emulator_->moduleReg(1, dev::RegRandomId));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s2.json"));
    // A backup of station 2 is taken first, so that the restore row has a file to use.
    const CliRun saved = run(QStringLiteral("backup --station 2 -o ") + file);
    QVERIFY2(saved.exitCode == 0, qPrintable(saved.describe()));

    // replace() edits the fetched copy of command in place, putting the backup's path where FILE
    // stands.
    const CliRun result =
        run(command.replace(QStringLiteral("FILE"), file) + QStringLiteral(" --timeout 200"));
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.describe()));
    // Station 1's module keeps station 1 when the write is refused and moves to 3 when it goes
    // through, while station 2's module never changes.
    QCOMPARE(emulator_->moduleReg(0, dev::RegStationAddr), std::uint16_t(station));
    QCOMPARE(emulator_->moduleReg(1, dev::RegStationAddr), std::uint16_t{2});
    if (exitCode != 0) {
      QVERIFY2(result.errText().contains(QStringLiteral("station 2 already answers (module ID ") +
                                         other + ')'),
               qPrintable(result.describe()));
    }
  }

  // holder opens the emulator's port first, so the CLI cannot open it: exit 6 and no request. The
  // port is closed when holder goes out of scope.
  void portBusy() {
    QSerialPort holder(QString::fromStdString(emulator_->portPath()));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const CliRun result = run(QStringLiteral("read station"));
    QCOMPARE(result.exitCode, 6);
    QVERIFY(!result.err.isEmpty());
    QCOMPARE(emulator_->requestsSeen(), 0);
  }
};

// This builds main() on a QCoreApplication. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestCliSettings)
#include "tst_cli_settings.moc"
