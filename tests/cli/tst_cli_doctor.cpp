// qv52l doctor against the emulator's faults: each fault gives its finding at the station
// that has it, and a clean line gives none.

#include "cli_rig.h"

#include <QJsonArray>

#include <csignal>

using qv52l::emu::EmulatorOptions;
using qv52l::emu::Faults;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

// "station:code" for every finding of the JSON, the line's at station 0.
QStringList findingsOf(const QJsonObject& json) {
  // Builds one "station:code" string per finding, with the line's own findings under station 0 and
  // each station's under its "station" number. For example, a line finding "echo" gives "0:echo",
  // and a finding "crc-errors" in the object for station 2 gives "2:crc-errors". A missing "line",
  // "stations" or "findings" key turns into an empty array, so it adds nothing.
  QStringList all;
  const auto add = [&all](int station, const QJsonValue& findings) {
    for (const QJsonValue& f : findings.toArray()) {
      all << QStringLiteral("%1:%2").arg(station).arg(f[QStringLiteral("code")].toString());
    }
  };
  add(0, json[QStringLiteral("line")][QStringLiteral("findings")]);
  for (const QJsonValue& s : json[QStringLiteral("stations")].toArray()) {
    add(s[QStringLiteral("station")].toInt(), s[QStringLiteral("findings")]);
  }
  return all;
}

// Returns everything after the first colon, so "2:crc-errors" gives "crc-errors". A code that has
// a colon of its own stays whole, because the section runs to the last field.
QString codeOf(const QString& finding) { return finding.section(QLatin1Char(':'), 1); }

}  // namespace

// EmulatorOptions has to be registered this way before QTest::addColumn and QFETCH can carry it as
// a row value.
Q_DECLARE_METATYPE(EmulatorOptions)

class TestCliDoctor : public QObject {
  Q_OBJECT

  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<qv52l::emu::Emulator> emulator_;

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  // Both are dropped after every test function, and init makes a new rig, so no emulator or pin
  // carries over from one row to the next.
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  void findings_data() {
    QTest::addColumn<EmulatorOptions>("options");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    // The baseline every row starts from: three stations answering, with wire time on.
    EmulatorOptions three;
    three.stations = {1, 2, 3};
    three.wireTime = true;
    // Changes a copy of the baseline, so a fault set for one row never leaks into the rows after
    // it.
    const auto with = [&three](const std::function<void(EmulatorOptions&)>& change) {
      EmulatorOptions options = three;
      change(options);
      return options;
    };
    const QString threeStations = QStringLiteral("doctor --json --requests 20 --stations 1-3");
    QTest::newRow("clean") << three << threeStations << QStringList{};
    // No --stations here, so doctor finds the stations itself. The row expects that search to
    // report nothing either.
    QTest::newRow("clean, the stations a sweep finds")
        << three << QStringLiteral("doctor --json --requests 10") << QStringList{};
    QTest::newRow("echo") << with([](auto& o) { o.faults.echo = true; }) << threeStations
                          << QStringList{"0:echo"};
    QTest::newRow("idle noise") << with([](auto& o) { o.faults.idleNoiseMs = 150; })
                                << threeStations << QStringList{"0:idle-noise"};
    // At 20 percent, 30 requests put about 6 bad CRCs on station 2, and only station 2 may report
    // crc-errors.
    QTest::newRow("CRC errors") << with([](auto& o) {
      o.faults.crcStation = 2;
      o.faults.crcPercent = 20;
    }) << QStringLiteral("doctor --json --requests 30 --stations 1-3")
                                << QStringList{"2:crc-errors"};
    // The stations are replaced by station 4 alone, and the command asks only for station 4.
    QTest::newRow("late replies") << with([](auto& o) {
      o.stations = {4};
      o.faults.lateMs = 900;
      o.faults.lateEvery = 7;
    }) << QStringLiteral("doctor --json --requests 20 --stations 4")
                                  << QStringList{"4:late-replies"};
    QTest::newRow("slow") << with([](auto& o) {
      o.faults.slowStation = 2;
      o.faults.slowMs = 300;
    }) << threeStations << QStringList{"2:slow"};
    QTest::newRow("collision") << with([](auto& o) { o.newModule = true; }) << threeStations
                               << QStringList{"1:collision"};
    QTest::newRow("other settings")
        << with([](auto& o) { o.moduleLines = {{.station = 3, .rate = 19200}}; }) << threeStations
        << QStringList{"3:other-settings"};
    // Station 9 is not among the emulator's stations 1 to 3, so it alone is expected to give
    // no-reply.
    QTest::newRow("no reply") << three
                              << QStringLiteral("doctor --json --requests 5 --stations 1-3,9")
                              << QStringList{"9:no-reply"};
    // Every station refuses a read longer than 8 registers, so all three must report refusing.
    QTest::newRow("refusing") << with([](auto& o) { o.maxReadCount = 8; }) << threeStations
                              << QStringList{"1:refusing", "2:refusing", "3:refusing"};
  }
  void findings() {
    QFETCH(EmulatorOptions, options);
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    const CliRun run = rig_->run(arguments(command));
    // Any expected finding means exit code 8, and a clean line means 0.
    QVERIFY2(run.exitCode == (expected.isEmpty() ? 0 : 8), qPrintable(run.describe()));
    const QStringList found = findingsOf(run.json());
    // Each expected finding, and its code at no other station: the fault is put where it is.
    for (const QString& finding : expected)
      QVERIFY2(found.contains(finding), qPrintable(run.describe()));
    // Only findings whose code appears among the expected ones are checked here, and they must sit
    // at the expected station. With expected {"2:crc-errors"}, a found "1:crc-errors" fails, while
    // a found "0:idle-noise" is skipped.
    for (const QString& finding : found) {
      if (expected.filter(QLatin1Char(':') + codeOf(finding)).isEmpty()) continue;
      QVERIFY2(expected.contains(finding), qPrintable(run.describe()));
    }
    // Clean rows are stricter: they allow no finding of any code.
    if (expected.isEmpty()) QVERIFY2(found.isEmpty(), qPrintable(run.describe()));
    const QJsonObject json = run.json();
    QVERIFY(json[QStringLiteral("line")][QStringLiteral("cycles-per-second")].isDouble());
    // Whatever the fault, every station object must carry each of these keys.
    for (const QJsonValue& s : json[QStringLiteral("stations")].toArray()) {
      for (const char* key :
           {"station", "id", "requests", "replies", "timeouts", "crc-errors", "late", "exceptions",
            "median-ms", "p99-ms", "settings", "findings"}) {
        QVERIFY2(s.toObject().contains(QLatin1String(key)), key);
      }
    }
  }

  // A module found at other settings is named with them, and the sentence says how to
  // bring it back; the recommended timeout covers a slow station.
  void namesWhatToDo() {
    // Station 2 answers only at 19200, and station 1 is slowed by 200 ms. Without --json the check
    // is made on the text printed to stdout.
    EmulatorOptions options;
    options.stations = {1, 2};
    options.wireTime = true;
    options.moduleLines = {{.station = 2, .rate = 19200}};
    options.faults.slowStation = 1;
    options.faults.slowMs = 200;
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    const CliRun run = rig_->run(arguments(QStringLiteral("doctor --requests 5 --stations 1,2")));
    QCOMPARE(run.exitCode, 8);
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(out.contains(QStringLiteral("Station 2 answers only at 19200 8N1")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("qv52l write baud 9600 --station 2 --baud 19200")),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Recommended timeout: ")), qPrintable(out));
    QVERIFY(run.err.isEmpty());  // no bar: stderr is no terminal
  }

  // Ctrl-C while reading: the request on the line finishes, no verdict is drawn from part
  // of the line (nothing on stdout), exit 130.
  void interrupted() {
    // 10000 requests keep the command reading long after the signal is sent.
    EmulatorOptions options;
    options.stations = {1, 2};
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    QProcess process;
    rig_->start(process,
                arguments(QStringLiteral("doctor --verbose --requests 10000 --stations 1,2")));
    QByteArray seen;
    // Waits until five requests have shown on stderr. What was read while waiting is put back in
    // front of run.err, so describe() shows the whole stderr.
    QVERIFY(qv52l::test::waitForStderr(process, seen, " > ", 5));
    QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGINT) == 0);
    CliRun run = CliRig::finish(process);
    run.err.prepend(seen);
    QVERIFY2(run.exitCode == 130, qPrintable(run.describe()));
    QVERIFY(run.out.isEmpty());
  }

  // Bad arguments send nothing; a port that cannot be opened gives the usual code.
  void refusals_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("code");
    QTest::newRow("no requests") << "doctor --requests 0 --stations 1" << 1 << 2;
    QTest::newRow("bad stations") << "doctor --stations 1-300" << 1 << 2;
    QTest::newRow("station beside stations") << "doctor --station 1 --stations 1" << 1 << 2;
    QTest::newRow("a port that is not there") << "doctor --stations 1" << 9 << 6;
  }
  void refusals() {
    QFETCH(QString, command);
    QFETCH(int, port);
    QFETCH(int, code);
    emulator_ = qv52l::test::startCliEmulator();
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    const CliRun run = rig_->run(arguments(command, port));
    QVERIFY2(run.exitCode == code, qPrintable(run.describe()));
    // The emulator's count of zero shows that no request reached the line before the refusal.
    QCOMPARE(emulator_->requestsSeen(), 0);
    QVERIFY(run.out.isEmpty());
  }
};

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TestCliDoctor)
#include "tst_cli_doctor.moc"
