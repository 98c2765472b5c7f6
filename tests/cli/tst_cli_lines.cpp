// qv52l on the lines the engine serves: a write of the module's rate or station that
// says where the module answers afterwards (at once or after a restart), the 16
// temperatures over Modbus TCP and RTU over TCP, and a malformed network address
// refused before anything is sent.

#include "cli_rig.h"
#include "device/register_map.h"

#include <QJsonArray>

namespace dev = qv52l::device;
using qv52l::emu::EmulatorOptions;
using qv52l::emu::LineChange;
using qv52l::test::CliRig;
using qv52l::test::CliRun;
using qv52l::test::startCliEmulator;

// Each test starts its own emulator and rig inside the function, so no state is shared between
// tests.
class TestCliLines : public QObject {
  Q_OBJECT

 private slots:
  void lineSettingWriteSaysWhereTheModuleAnswers_data();
  void lineSettingWriteSaysWhereTheModuleAnswers();
  void temperaturesOverTheNetwork_data();
  void temperaturesOverTheNetwork();
  void malformedAddressSendsNothing();
};

// atOnce chooses whether the emulator applies a new rate or station at once or only after a
// restart. said is the text stderr must contain in each case.
void TestCliLines::lineSettingWriteSaysWhereTheModuleAnswers_data() {
  QTest::addColumn<bool>("atOnce");
  QTest::addColumn<QString>("setting");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("said");
  QTest::newRow("baud, at once") << true << "baud"
                                 << "19200"
                                 << "now answers at 19200 8N1 (--baud 19200";
  QTest::newRow("baud, after a restart")
      << false << "baud"
      << "19200"
      << "still answers at station 1, 9600 8N1: the new setting takes effect after a restart";
  QTest::newRow("station, at once") << true << "station"
                                    << "7"
                                    << "now answers at station 7";
  QTest::newRow("station, after a restart") << false << "station"
                                            << "7"
                                            << "takes effect after a restart";
}

// The module acknowledged: never "no reply", whenever it applies the new setting.
void TestCliLines::lineSettingWriteSaysWhereTheModuleAnswers() {
  QFETCH(bool, atOnce);
  QFETCH(QString, setting);
  QFETCH(QString, value);
  QFETCH(QString, said);
  EmulatorOptions options;
  // LineChange::Now makes the module move right after it acknowledges, and Restart keeps it where
  // it is.
  options.lineChange = atOnce ? LineChange::Now : LineChange::Restart;
  auto emulator = startCliEmulator(options);
  QVERIFY(emulator);
  CliRig rig;
  rig.pin(QString::fromStdString(emulator->portPath()));

  // --port COM1 is passed while the rig is pinned to the emulator's port path. A timeout of 150
  // and a single retry keep a missing reply short.
  const CliRun result =
      rig.run({QStringLiteral("write"), setting, value, QStringLiteral("--port"),
               QStringLiteral("COM1"), QStringLiteral("--timeout"), QStringLiteral("150"),
               QStringLiteral("--retries"), QStringLiteral("1")});
  QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
  // Stdout holds nothing but the written value, trimmed.
  QCOMPARE(QString::fromUtf8(result.out).trimmed(), value);
  QVERIFY2(result.errText().contains(said), qPrintable(result.describe()));
  QVERIFY2(!result.errText().contains(QStringLiteral("no reply")), qPrintable(result.describe()));
}

void TestCliLines::temperaturesOverTheNetwork_data() {
  QTest::addColumn<QString>("scheme");
  QTest::newRow("tcp://") << "tcp";
  QTest::newRow("rtu+tcp://") << "rtu+tcp";
}

void TestCliLines::temperaturesOverTheNetwork() {
  QFETCH(QString, scheme);
  EmulatorOptions options;
  // Both ports are set to 0, so the real ports are read back from the emulator after it starts.
  options.tcpPort = 0;
  options.rtuTcpPort = 0;
  auto emulator = startCliEmulator(options);
  QVERIFY(emulator);
  // The third channel's register holds 235, which the command must report as 23.5 at index 2 of
  // the array.
  emulator->setReg(dev::RegChannelTemp + 2, 235);
  const int port = scheme == QLatin1String("tcp") ? emulator->tcpPort() : emulator->rtuTcpPort();
  CliRig rig;
  const CliRun result =
      rig.run({QStringLiteral("read"), QStringLiteral("temperature"), QStringLiteral("--channel"),
               QStringLiteral("all"), QStringLiteral("--json"), QStringLiteral("--port"),
               QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port)});
  QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
  const QJsonArray temperatures = result.json().value(QStringLiteral("temperature")).toArray();
  QCOMPARE(temperatures.size(), dev::kChannelCount);
  QCOMPARE(temperatures.at(2).toDouble(), 23.5);
  // No frame sent in either scheme may reach the emulator malformed.
  QCOMPARE(emulator->badFrames(), 0);
}

void TestCliLines::malformedAddressSendsNothing() {
  EmulatorOptions options;
  options.tcpPort = 0;
  auto emulator = startCliEmulator(options);
  QVERIFY(emulator);
  CliRig rig;
  for (const QString& port : {QStringLiteral("rtu+tcp://127.0.0.1"),
                              QStringLiteral("tcp://127.0.0.1:%1/x").arg(emulator->tcpPort()),
                              QStringLiteral("tcp://127.0.0.1:70000")}) {
    const CliRun result =
        rig.run({QStringLiteral("read"), QStringLiteral("id"), QStringLiteral("--port"), port});
    QVERIFY2(result.exitCode == 2, qPrintable(port + QLatin1Char(' ') + result.describe()));
    QVERIFY2(result.errText().contains(QStringLiteral("tcp://HOST[:PORT]")),
             qPrintable(result.describe()));
  }
  // Counted over all three addresses: not one request may reach the emulator.
  QCOMPARE(emulator->requestsSeen(), 0);
}

QTEST_GUILESS_MAIN(TestCliLines)
#include "tst_cli_lines.moc"
