// The emulator and the peer rigs checked from the other side by programs none of us
// wrote: mbpoll reads the emulator over Modbus TCP, over RTU through socat to its
// RTU-over-TCP port, and through socat's serial server in front of its pty; and it reads
// the pymodbus server. The rigs leave no process behind.

#include "device/register_map.h"
#include "emulator.h"
#include "modbus_tcp_peer_rig.h"
#include "peer_process.h"
#include "socat_rig.h"

#include <QTest>

#include <memory>
#include <string>
#include <vector>

using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using namespace qv52l::device;
using namespace qv52l::test;

namespace {

// mbpoll reading `count` holding registers from `first` (0-based) of `unit`, once.
QStringList readArguments(int unit, int first, int count) {
  return {QStringLiteral("-a"),   QString::number(unit),  QStringLiteral("-0"),
          QStringLiteral("-r"),   QString::number(first), QStringLiteral("-c"),
          QString::number(count), QStringLiteral("-t"),   QStringLiteral("4"),
          QStringLiteral("-1"),   QStringLiteral("-o"),   QStringLiteral("2")};
}

// mbpoll writing `value` to the holding register `address` (0-based) of `unit`.
QStringList writeArguments(int unit, int address, int value) {
  return {QStringLiteral("-a"),        QString::number(unit),    QStringLiteral("-0"),
          QStringLiteral("-r"),        QString::number(address), QStringLiteral("-t"),
          QStringLiteral("4"),         QStringLiteral("-o"),     QStringLiteral("2"),
          QStringLiteral("127.0.0.1"), QString::number(value)};
}

QStringList overTcp(int port, const QStringList& request) {
  QStringList arguments{QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                        QString::number(port)};
  arguments += request;
  if (!request.contains(QStringLiteral("127.0.0.1"))) arguments << QStringLiteral("127.0.0.1");
  return arguments;
}

// RTU at 9600 8N1 (mbpoll's own default is 19200 even).
QStringList overRtu(const QString& device, const QStringList& read) {
  return QStringList{QStringLiteral("-m"),   QStringLiteral("rtu"), QStringLiteral("-b"),
                     QStringLiteral("9600"), QStringLiteral("-P"),  QStringLiteral("none")} +
         read + QStringList{device};
}

}  // namespace

class TestPeers : public QObject {
  Q_OBJECT

  std::unique_ptr<Emulator> emulator_;

  void startEmulator() {
    EmulatorOptions options;
    options.tcpPort = 0;
    options.rtuTcpPort = 0;
    options.verbose = qEnvironmentVariableIsSet("QV52L_EMU_VERBOSE");
    emulator_ = std::make_unique<Emulator>(options);
    std::string error;
    QVERIFY2(emulator_->start(&error), error.c_str());
    // Bytes a terminal or a careless relay would eat or translate: XON, XOFF, CR, LF.
    emulator_->setReg(RegChannelTemp, 0x1113);
    emulator_->setReg(RegChannelTemp + 1, 0x0D0A);
    emulator_->setReg(RegChannelTemp + 2, 0xFF00);
  }

  // mbpoll's values against the emulator's registers 40..55.
  void expectTemperatures(const MbpollRun& run) {
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    const auto values = run.values();
    QCOMPARE(values.size(), kChannelCount);
    for (int n = 0; n < kChannelCount; ++n) {
      QCOMPARE(values.value(RegChannelTemp + n, -1), int(emulator_->reg(RegChannelTemp + n)));
    }
  }

 private slots:
  void init() { startEmulator(); }
  void cleanup() { emulator_.reset(); }

  void mbpollReadsTheEmulatorOverModbusTcp_data() {
    QTest::addColumn<int>("unit");
    QTest::newRow("unit 1") << 1;
    QTest::newRow("unit 0") << 0;
  }
  void mbpollReadsTheEmulatorOverModbusTcp() {
    QFETCH(int, unit);
    expectTemperatures(
        runMbpoll(overTcp(emulator_->tcpPort(), readArguments(unit, RegChannelTemp, 16))));
  }

  void mbpollReadsTheEmulatorOverRtuThroughSocat() {
    SocatPtyBridge bridge;
    QVERIFY2(bridge.start(emulator_->rtuTcpPort()), qPrintable(bridge.output()));
    expectTemperatures(runMbpoll(overRtu(bridge.ptyPath(), readArguments(1, RegChannelTemp, 16))));
    QCOMPARE(emulator_->badFrames(), 0);
  }

  // mbpoll on a pty, socat from it to socat's serial server, and that to the emulator's
  // pty: two relays none of us wrote carry every byte as it is. A second client after
  // the first is served too.
  void socatSerialServerIsTransparent() {
    SocatSerialServer server;
    QVERIFY2(server.start(emulator_->portPath()), qPrintable(server.output()));
    for (int client = 0; client < 2; ++client) {
      SocatPtyBridge bridge;
      QVERIFY2(bridge.start(server.port()), qPrintable(bridge.output()));
      expectTemperatures(
          runMbpoll(overRtu(bridge.ptyPath(), readArguments(1, RegChannelTemp, 16))));
    }
    QCOMPARE(emulator_->badFrames(), 0);
    QCOMPARE(emulator_->repliesSent(), 2);
  }

  void mbpollReadsAndWritesThePymodbusServer_data() {
    QTest::addColumn<int>("unit");
    QTest::newRow("unit 1") << 1;
    QTest::newRow("unit 0") << 0;
  }
  void mbpollReadsAndWritesThePymodbusServer() {
    QFETCH(int, unit);
    ModbusTcpPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.output()));
    const auto module = peer.registers();
    auto run = runMbpoll(overTcp(peer.port(), readArguments(unit, RegStationAddr, 6)));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    for (int address = RegStationAddr; address <= RegParity; ++address) {
      QCOMPARE(run.values().value(address, -1), int(module.at(address)));
    }
    QCOMPARE(run.values().value(RegRandomId), int(qv52l::emu::powerUpId(1)));

    run = runMbpoll(overTcp(peer.port(), writeArguments(unit, RegOffset + 3, 65516)));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    run = runMbpoll(overTcp(peer.port(), readArguments(unit, RegOffset + 3, 1)));
    QCOMPARE(run.values().value(RegOffset + 3, -1), 65516);

    // An address the module does not have is refused, as by the module.
    run = runMbpoll(overTcp(peer.port(), readArguments(unit, RegResetComm, 1)));
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.output.contains(QStringLiteral("Illegal data address")), qPrintable(run.output));
  }

  // Stopped or destroyed, each rig takes its whole process group with it, children that
  // socat forked for its clients included.
  void rigsLeaveNothingBehind() {
    std::vector<pid_t> groups;
    {
      SocatSerialServer server;
      QVERIFY2(server.start(emulator_->portPath()), qPrintable(server.output()));
      SocatPtyBridge bridge;
      QVERIFY2(bridge.start(server.port()), qPrintable(bridge.output()));
      ModbusTcpPeer peer;
      QVERIFY2(peer.start(), qPrintable(peer.output()));
      groups = {server.group(), bridge.group(), peer.group()};
      for (const pid_t group : groups) QVERIFY(PeerProcess::groupAlive(group));
      peer.stop();
      QVERIFY(!PeerProcess::groupAlive(groups.back()));
    }
    for (const pid_t group : groups) QVERIFY(!PeerProcess::groupAlive(group));
  }
};

QTEST_GUILESS_MAIN(TestPeers)
#include "tst_peers.moc"
