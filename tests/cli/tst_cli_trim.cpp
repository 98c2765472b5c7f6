// qv52l trim against the emulator: a channel that follows, one whose reading does not,
// one that never settles, an offset the register cannot hold, and the trim record.

#include "cli_rig.h"
#include "device/register_map.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <csignal>

namespace dev = qv52l::device;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

QStringList words(const QString& text) { return text.split(' ', Qt::SkipEmptyParts); }

// The channel's offset register as the module holds it (tenths).
std::int16_t offsetOf(const qv52l::emu::Emulator& emulator, int channel) {
  return static_cast<std::int16_t>(emulator.reg(dev::RegOffset + channel - 1));
}

QList<QJsonObject> recordLines(const QString& path) {
  QFile file(path);
  QList<QJsonObject> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  while (!file.atEnd()) lines.append(QJsonDocument::fromJson(file.readLine()).object());
  return lines;
}

}  // namespace

class TestCliTrim : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<qv52l::emu::Emulator> emulator_;
  std::unique_ptr<QTemporaryDir> data_;

  void startEmulator(bool offsetApplies, int noiseTenths, qv52l::emu::Faults faults = {}) {
    qv52l::emu::EmulatorOptions options;
    options.offsetApplies = offsetApplies;
    options.noiseTenths = noiseTenths;
    options.faults = faults;
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }

  // `qv52l trim` with the record in the test's own data folder; the caller waits.
  void startTrim(QProcess& process, const QString& arguments) const {
    QProcessEnvironment env = rig_->environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data_->path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QV52L_CLI_PATH), QStringList{QStringLiteral("trim")} +
                                                      words(arguments) +
                                                      words(QStringLiteral("--port COM1")));
  }

  // Quick sampling, JSON out.
  CliRun trim(const QString& arguments) const {
    QProcess process;
    startTrim(process, arguments + QStringLiteral(" --samples 4 --interval 0.02 --json"));
    return CliRig::finish(process);
  }

  [[nodiscard]] QString recordPath() const {
    return data_->filePath(QStringLiteral("qv52l-tool/trims.jsonl"));
  }

 private slots:
  void init() {
    rig_ = std::make_unique<CliRig>();
    data_ = std::make_unique<QTemporaryDir>();
  }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
    data_.reset();
  }

  // CH2 reads 19.1 with no offset: the trim writes 0.9, the module verifies it, and the
  // reading then lies on the reference. Both runs go into the record, oldest first.
  void channelThatFollows() {
    startEmulator(true, 0);
    emulator_->setReg(dev::RegOffset + 1, 0);
    const CliRun first = trim(QStringLiteral("--channel 2 --reference 20"));
    QVERIFY2(first.exitCode == 0, qPrintable(first.describe()));
    QCOMPARE(offsetOf(*emulator_, 2), std::int16_t{9});
    const QJsonObject channel = first.json()[QStringLiteral("channels")].toArray()[0].toObject();
    QCOMPARE(channel[QStringLiteral("channel")].toInt(), 2);
    QCOMPARE(channel[QStringLiteral("verdict")].toString(), QStringLiteral("trimmed"));
    QCOMPARE(channel[QStringLiteral("mean-before")].toDouble(), 19.1);
    QCOMPARE(channel[QStringLiteral("mean-after")].toDouble(), 20.0);
    QCOMPARE(channel[QStringLiteral("old-offset")].toDouble(), 0.0);
    QCOMPARE(channel[QStringLiteral("new-offset")].toDouble(), 0.9);

    const CliRun again = trim(QStringLiteral("--channel 2 --reference 20.5"));
    QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
    QCOMPARE(offsetOf(*emulator_, 2), std::int16_t{14});

    const QList<QJsonObject> lines = recordLines(recordPath());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], channel);
    const QJsonObject second = lines[1];
    QCOMPARE(second[QStringLiteral("module-id")].toInt(), int{emulator_->reg(dev::RegRandomId)});
    QCOMPARE(second[QStringLiteral("station")].toInt(), 1);
    QCOMPARE(second[QStringLiteral("reference")].toDouble(), 20.5);
    QCOMPARE(second[QStringLiteral("old-offset")].toDouble(), 0.9);
    QCOMPARE(second[QStringLiteral("new-offset")].toDouble(), 1.4);
    QVERIFY(
        QDateTime::fromString(second[QStringLiteral("time")].toString(), Qt::ISODate).isValid());
  }

  // Each case ends with the module holding the offset it held before.
  void channelLeftAsItWas_data() {
    QTest::addColumn<bool>("offsetApplies");
    QTest::addColumn<int>("noise");
    QTest::addColumn<int>("oldOffset");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("restored");
    // The module ignores its offset: the new one is written and verified, but the
    // reading stays where it was.
    QTest::newRow("reading does not follow")
        << false << 0 << 5 << "--channel 3 --reference 25" << 5 << "not-followed" << true;
    // +-5 degrees of noise never settles within 0.2.
    QTest::newRow("never settles") << true << 50 << -7 << "--channel 1 --reference 20 --within 1"
                                   << 3 << "not-settled" << false;
    // 300.0 + (3000 - 18.0) is beyond the register's 3276.7.
    QTest::newRow("offset out of range")
        << false << 0 << 3000 << "--channel 1 --reference 3000" << 2 << "out-of-range" << false;
  }
  void channelLeftAsItWas() {
    QFETCH(bool, offsetApplies);
    QFETCH(int, noise);
    QFETCH(int, oldOffset);
    QFETCH(QString, arguments);
    startEmulator(offsetApplies, noise);
    const int channel = arguments.section(' ', 1, 1).toInt();
    emulator_->setReg(dev::RegOffset + channel - 1, static_cast<std::uint16_t>(oldOffset));
    const CliRun result = trim(arguments);
    QTEST(result.exitCode, "exitCode");
    QCOMPARE(int{offsetOf(*emulator_, channel)}, oldOffset);
    const QJsonObject trimmed = result.json()[QStringLiteral("channels")].toArray()[0].toObject();
    QTEST(trimmed[QStringLiteral("verdict")].toString(), "verdict");
    QTEST(trimmed[QStringLiteral("restored")].toBool(), "restored");
    QCOMPARE(trimmed[QStringLiteral("old-offset")].toDouble(), oldOffset / 10.0);
    QCOMPARE(recordLines(recordPath()).size(), 1);
  }

  // The line goes quiet right after the offset write is acknowledged: its read-back
  // fails. The old offset is put back once the line answers again; when it does not
  // answer within --restore-within, the command says what the module may hold and how to
  // put it right. Either way exit 3, and the record says what stands.
  void lineQuietAfterTheWrite_data() {
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<int>("held");  // CH2's offset afterwards (tenths)
    QTest::newRow("for 2 s") << 2000 << true << 3;
    QTest::newRow("for longer than the put-back tries") << 60000 << false << 9;
  }
  void lineQuietAfterTheWrite() {
    QFETCH(int, quietMs);
    QFETCH(bool, restored);
    qv52l::emu::Faults faults;
    faults.silenceAfterWrite = 1;
    faults.silenceMs = quietMs;
    startEmulator(true, 0, faults);
    emulator_->setReg(dev::RegOffset + 1, 3);
    const CliRun result = trim(QStringLiteral("--channel 2 --reference 20 --restore-within 3"));
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("putting back the old offset"),
             qPrintable(result.describe()));
    QTEST(int{offsetOf(*emulator_, 2)}, "held");
    const QJsonObject channel = result.json()[QStringLiteral("channels")].toArray()[0].toObject();
    QCOMPARE(channel[QStringLiteral("verdict")].toString(), QStringLiteral("failed"));
    QCOMPARE(channel[QStringLiteral("restored")].toBool(), restored);
    QCOMPARE(channel[QStringLiteral("new-offset")].toDouble(), 0.9);
    if (restored) {
      QVERIFY(channel[QStringLiteral("offset-may-be")].isNull());
    } else {
      QCOMPARE(channel[QStringLiteral("offset-may-be")].toDouble(), 0.9);
    }
    const QList<QJsonObject> lines = recordLines(recordPath());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0], channel);

    // Without --json: one sentence per channel that says what stands.
    // Writes count afresh from here; a silence under way ends.
    QVERIFY(emulator_->setFaults(faults));
    emulator_->setReg(dev::RegOffset + 1, 3);
    QProcess process;
    startTrim(process, QStringLiteral("--channel 2 --reference 20 --restore-within 3 "
                                      "--samples 4 --interval 0.02"));
    const CliRun text = CliRig::finish(process);
    const QString said = restored ? QStringLiteral(
                                        "the line failed after the write: old offset "
                                        "put back")
                                  : QStringLiteral(
                                        "the line failed after the write: old offset "
                                        "NOT put back, the module may still hold 0.9; "
                                        "write 0.3 back (qv52l write offset 0.3 "
                                        "--channel 2) once it answers");
    QVERIFY2(QString::fromUtf8(text.out).contains(said), qPrintable(text.describe()));
  }

  // A signal after the offset write: the old offset is put back before the command ends,
  // also when the user insists with a second Ctrl-C, and the record says so.
  void signalAfterTheWrite_data() {
    QTest::addColumn<QList<int>>("sent");
    QTest::newRow("Ctrl-C") << QList<int>{SIGINT};
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP};
    QTest::newRow("Ctrl-C twice") << QList<int>{SIGINT, SIGINT};
  }
  void signalAfterTheWrite() {
    QFETCH(QList<int>, sent);
    startEmulator(true, 0);
    emulator_->setReg(dev::RegOffset + 1, 3);
    QProcess process;
    // Half a second between readings: the readings after the write take seconds.
    startTrim(process, QStringLiteral("--channel 2 --reference 20 --samples 4 --interval 0.5 "
                                      "--json --verbose"));
    QByteArray seen;
    QVERIFY(qv52l::test::waitForStderr(process, seen, " < 01 06 ", 1));
    for (const int signal : sent) {
      QVERIFY(::kill(static_cast<pid_t>(process.processId()), signal) == 0);
    }
    CliRun result = CliRig::finish(process);
    result.err.prepend(seen);
    QVERIFY2(result.exitCode == 130, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("putting back the old offset"),
             qPrintable(result.describe()));
    QCOMPARE(offsetOf(*emulator_, 2), std::int16_t{3});
    const QList<QJsonObject> lines = recordLines(recordPath());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0][QStringLiteral("verdict")].toString(), QStringLiteral("stopped"));
    QVERIFY(lines[0][QStringLiteral("restored")].toBool());
    QCOMPARE(lines[0][QStringLiteral("new-offset")].toDouble(), 0.9);
  }

  // A channel switched off in the module is skipped at once and said so; the others of
  // the list are trimmed without waiting for it. Every channel of the list switched off:
  // nothing to do, exit 2.
  void switchedOffChannelSkipped() {
    startEmulator(true, 0);
    emulator_->setReg(dev::RegChannelEnable + 15, 0);
    for (int channel = 14; channel <= 16; ++channel) {
      emulator_->setReg(dev::RegOffset + channel - 1, 0);
    }
    // Long enough to settle, and far too long to wait for a channel that never does.
    const CliRun result = trim(QStringLiteral("--channel 14,16 --reference 20 --within 60"));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("CH16 is switched off: skipped"),
             qPrintable(result.describe()));
    const QJsonArray channels = result.json()[QStringLiteral("channels")].toArray();
    QCOMPARE(channels.size(), 1);
    QCOMPARE(channels[0].toObject()[QStringLiteral("channel")].toInt(), 14);
    QCOMPARE(channels[0].toObject()[QStringLiteral("verdict")].toString(),
             QStringLiteral("trimmed"));
    QCOMPARE(offsetOf(*emulator_, 16), std::int16_t{0});

    const CliRun none = trim(QStringLiteral("--channel 15-16 --reference 20"));
    QVERIFY2(none.exitCode == 2, qPrintable(none.describe()));
    QVERIFY2(none.errText().contains("CH15 is switched off: skipped"), qPrintable(none.describe()));
    QVERIFY2(none.errText().contains("every channel chosen is switched off"),
             qPrintable(none.describe()));
  }

  // A channel that does not settle says how far its readings spread against the band,
  // so that the engineer knows to widen --stable or wait longer.
  void notSettledSaysItsSpread() {
    startEmulator(true, 50);
    QProcess process;
    startTrim(process, QStringLiteral("--channel 1 --reference 20 --within 1 --samples 4 "
                                      "--interval 0.02"));
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    const QRegularExpression said(
        QStringLiteral("did not settle \\(spread \\d+\\.\\d °C > stable 0\\.2 °C\\): left as "
                       "it was"));
    QVERIFY2(said.match(QString::fromUtf8(result.out)).hasMatch(), qPrintable(result.describe()));
  }

  // Refused before the port is opened: nothing sent, nothing recorded.
  void badArguments_data() {
    QTest::addColumn<QString>("arguments");
    QTest::newRow("no reference") << "--channel 1";
    QTest::newRow("no channel") << "--reference 20";
    QTest::newRow("channel 17") << "--channel 17 --reference 20";
    QTest::newRow("list past 16") << "--channel 1,17 --reference 20";
    QTest::newRow("range backwards") << "--channel 9-2 --reference 20";
    QTest::newRow("reference not a number") << "--channel 1 --reference ice";
    QTest::newRow("negative spread") << "--channel 1 --reference 0 --stable -1";
  }
  void badArguments() {
    QFETCH(QString, arguments);
    const CliRun result = trim(arguments);  // COM1 is pinned to nothing
    QVERIFY2(result.exitCode == 2, qPrintable(result.describe()));
    QVERIFY(!QFile::exists(recordPath()));
  }
};

QTEST_GUILESS_MAIN(TestCliTrim)
#include "tst_cli_trim.moc"
