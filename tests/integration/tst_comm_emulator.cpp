// The request and reply path end to end: command channel, port connection and serial
// library on one end of a pseudo-terminal, the module emulator (libmodbus) on the other,
// with the real 50 ms poll and 300 ms settle timers.

#include "emulator_rig.h"
#include "protocol/command_channel.h"
#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"
#include "serial/user_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

using qv52l::Bytes;
using qv52l::cComm;
using qv52l::CommandChannel;
using qv52l::QtSerialLibrary;

using qv52l::test::pinPort;
using qv52l::test::Spine;
using qv52l::test::startEmulator;
// Every test opens this port number only after pinPort has been given the emulator's current path,
// so pinning always comes before OpenComm.
constexpr int kPort = qv52l::test::kRigPort;
// Upper bound for the deviceLost wait; the wait returns as soon as the signal arrives.
constexpr int kWaitMs = qv52l::test::kRigWaitMs;

// Each slot starts its own emulator and Spine, so no port, register or log carries over from one
// test to the next.
class TestCommEmulator : public QObject {
  Q_OBJECT

 private slots:
  void readIsDecodedAndLogged();
  void writeIsEchoed();
  void everyFrameWeBuildIsAccepted_data();
  void everyFrameWeBuildIsAccepted();
  void otherEndClosesMidSession();
};

void TestCommEmulator::readIsDecodedAndLogged() {
  auto emulator = startEmulator();
  QVERIFY(emulator);
  // 250 is 0x00FA, which is why the reply carries the data bytes 00 FA.
  emulator->setReg(0x0028, 250);
  pinPort(emulator->portPath());
  Spine spine;
  QCOMPARE(spine.comm.OpenComm(kPort, 9600, 0, 0), cComm::kOpenOk);

  QVERIFY(spine.request(qv52l::ReplyKinds::ChannelTemp, "01 03 00 28 00 01"));
  // The sent line shows the request with its CRC (04 02) appended, so the channel adds the
  // checksum; the received line is the full reply, checksum included.
  QCOMPARE(spine.monitor, (QStringList{QStringLiteral("发送: \r\n01 03 00 28 00 01 04 02"),
                                       QStringLiteral("接收: \r\n01 03 02 00 FA 38 07")}));
  QCOMPARE(spine.decoded.size(), size_t{1});
  QCOMPARE(spine.decoded[0].first, qv52l::ReplyKinds::ChannelTemp);
  QCOMPARE(spine.decoded[0].second, (Bytes{0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07}));
  // The whole reply was consumed, so nothing is left buffered to spill into the next request.
  QCOMPARE(spine.comm.DataLen(), 0);
  QCOMPARE(emulator->requestsSeen(), 1);
  QCOMPARE(emulator->badFrames(), 0);
  QVERIFY(spine.messages.empty());
}

void TestCommEmulator::writeIsEchoed() {
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  Spine spine;
  QCOMPARE(spine.comm.OpenComm(kPort, 9600, 0, 0), cComm::kOpenOk);

  // ReplyKinds::None: the write's echo is not handed to a decoder, hence decoded stays empty
  // below.
  QVERIFY(spine.request(qv52l::ReplyKinds::None, "01 06 00 DC 00 03"));
  QCOMPARE(spine.monitor.size(), 2);
  // The echo of a single-register write is the request itself.
  QCOMPARE(spine.monitor[1].mid(spine.monitor[1].indexOf('\n') + 1),
           spine.monitor[0].mid(spine.monitor[0].indexOf('\n') + 1));
  QVERIFY(spine.decoded.empty());
  QCOMPARE(emulator->reg(0x00DC), std::uint16_t{3});
  QCOMPARE(emulator->badFrames(), 0);
}

void TestCommEmulator::everyFrameWeBuildIsAccepted_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("rate");
  QTest::newRow("read, last channel's resistance") << "01 03 06 77 00 01" << 9600;
  QTest::newRow("read, module temperature") << "01 03 00 20 00 01" << 9600;
  // FF 9C is -100 as a signed 16-bit value, so the frame carries a negative register value.
  QTest::newRow("write one register, negative offset") << "01 06 01 F4 FF 9C" << 9600;
  QString sixteen = QStringLiteral("01 10 02 58 00 10 20");
  // Function 0x10 at 0x0258, 0x0010 registers, 0x20 = 32 data bytes: sixteen values alternating 00
  // 01 and 00 00, starting with 00 01 for channel 0.
  for (int channel = 0; channel < 16; ++channel) sixteen += channel % 2 ? " 00 00" : " 00 01";
  QTest::newRow("write sixteen registers") << sixteen << 9600;
  QTest::newRow("read at 115200") << "01 03 00 1E 00 01" << 115200;
  QTest::newRow("read at 1200") << "01 03 00 21 00 01" << 1200;
}

void TestCommEmulator::everyFrameWeBuildIsAccepted() {
  QFETCH(QString, command);
  QFETCH(int, rate);
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  Spine spine;
  // The rows at 1200 and 115200 check that frames are also accepted at the slowest and fastest
  // rates used here.
  QCOMPARE(spine.comm.OpenComm(kPort, rate, 0, 0), cComm::kOpenOk);

  QVERIFY(spine.request(qv52l::ReplyKinds::None, command.toStdString()));
  QCOMPARE(emulator->badFrames(), 0);
  QCOMPARE(emulator->requestsSeen(), 1);
  QCOMPARE(emulator->repliesSent(), 1);
  // The last monitor line must be a received frame from station 1, so the module answered rather
  // than staying silent.
  QVERIFY(spine.monitor.last().startsWith(QStringLiteral("接收: \r\n01 ")));
}

void TestCommEmulator::otherEndClosesMidSession() {
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  Spine spine;
  QSignalSpy lost(&spine.comm, &cComm::deviceLost);
  QCOMPARE(spine.comm.OpenComm(kPort, 9600, 0, 0), cComm::kOpenOk);
  QVERIFY(spine.request(qv52l::ReplyKinds::ModuleTemp, "01 03 00 20 00 01"));

  emulator->closeLine();
  QVERIFY(lost.wait(kWaitMs));
  QVERIFY(!spine.comm.PortOpen());
  QVERIFY(!spine.library.isOpen(kPort));
  // The poll timer keeps running over the closed port; lost.count() staying 1 shows the loss is
  // raised once, not every tick.
  QTest::qWait(500);  // the poll goes on over the closed port without raising it again
  QCOMPARE(lost.count(), 1);
  QVERIFY(spine.comm.pollTimer()->isActive());

  // The next command says the port is not open, and sends nothing.
  const auto logged = spine.monitor.size();
  // No open port: the channel reports through messages and writes no monitor line.
  spine.channel.SendHexCommand("01 03 00 20 00 01");
  QCOMPARE(spine.messages.size(), size_t{1});
  QCOMPARE(spine.messages[0].text, QStringLiteral("串口未打开!"));
  QCOMPARE(spine.monitor.size(), logged);

  // The module comes back on a new device; pinning it and opening again works.
  std::string error;
  // Restarting gives a new device path, so the pin and the port map must both be refreshed before
  // OpenComm can find it.
  QVERIFY2(emulator->start(&error), error.c_str());
  pinPort(emulator->portPath());
  spine.library.portMap().refresh();
  QCOMPARE(spine.comm.OpenComm(kPort, 9600, 0, 0), cComm::kOpenOk);
  emulator->setReg(0x0020, 0xFF38);  // -20.0
  QVERIFY(spine.request(qv52l::ReplyKinds::ModuleTemp, "01 03 00 20 00 01"));
  QCOMPARE(spine.decoded.back().second, (Bytes{0x01, 0x03, 0x02, 0xFF, 0x38, 0xF8, 0x66}));
  QCOMPARE(emulator->badFrames(), 0);
  // Reopening and a successful read do not raise deviceLost again.
  QCOMPARE(lost.count(), 1);
}

int main(int argc, char** argv) {
  // The settings file must live in a scratch folder before anything reads it.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  // Set before QCoreApplication exists, so nothing can read the user's real settings first.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QCoreApplication app(argc, argv);
  TestCommEmulator test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_comm_emulator.moc"
