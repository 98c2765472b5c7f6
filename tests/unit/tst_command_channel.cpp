#include "fake_serial_library.h"
#include "protocol/command_channel.h"
#include "serial/port_connection.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>

using qv52l::Bytes;
using qv52l::CommandChannel;
using qv52l::UserMessage;
using qv52l::test::FakeSerialLibrary;
namespace ReplyKinds = qv52l::ReplyKinds;

namespace {

Bytes hex(const char* text) { return qv52l::GetByteArrForHexString(text, " ").value(); }

// The channel as the window wires it, over the fake library with a hand-moved clock.
struct Rig {
  Rig()
      : comm(lib, [this] { return now; }),
        channel(
            comm, [this](const QString& text) { monitor << text; },
            [this](const UserMessage& m) { messages << m; }) {
    lib.openable = {1};
    comm.InitObject(&pollTimer);
    QObject::connect(&comm, &qv52l::cComm::OnComm, &channel, &CommandChannel::onComm);
    channel.setDecoder(
        [this](std::int32_t kind, const Bytes& reply) { decoded.emplace_back(kind, reply); });
    channel.AllowMonitor = true;
  }
  void open() { QCOMPARE(comm.OpenComm(1, 9600, 0, 0), qv52l::cComm::kOpenOk); }
  // Bytes arrive, then the line stays silent long enough for OnComm.
  void reply(const Bytes& bytes) {
    lib.feed(bytes);
    comm.poll();
    now += 150;
    comm.poll();
  }

  std::int64_t now = 0;
  FakeSerialLibrary lib;
  QTimer pollTimer;
  qv52l::cComm comm;
  QStringList monitor;
  QList<UserMessage> messages;
  std::vector<std::pair<std::int32_t, Bytes>> decoded;
  CommandChannel channel;
};

}  // namespace

class TestCommandChannel : public QObject {
  Q_OBJECT

 private slots:
  void notOpenShowsMessageAndSendsNothing() {
    Rig rig;
    rig.channel.ReplyKind = ReplyKinds::KValue;
    rig.channel.SendHexCommand("01 03 06 04 00 01");
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].text, QStringLiteral("串口未打开!"));
    QCOMPARE(rig.messages[0].icon, qv52l::MessageIcon::Information);
    QVERIFY(rig.messages[0].title.isEmpty());  // the application title
    QVERIFY(rig.lib.written.empty());
    QVERIFY(rig.monitor.isEmpty());
    QCOMPARE(rig.channel.ReplyKind, ReplyKinds::KValue);
  }

  // The whole road of a temperature read, with the real settle timer.
  void temperatureReadEndToEnd() {
    Rig rig;
    rig.open();
    rig.channel.ReplyKind = ReplyKinds::ChannelTemp;
    rig.channel.SendHexCommand("01 03 00 28 00 01");
    QCOMPARE(rig.lib.written, std::vector<Bytes>{hex("01 03 00 28 00 01 04 02")});
    rig.reply(hex("01 03 02 00 FA 38 07"));
    QVERIFY(rig.channel.Timer1.isActive());
    QTRY_COMPARE(rig.decoded.size(), std::size_t(1));
    QVERIFY(!rig.channel.Timer1.isActive());
    QCOMPARE(rig.decoded[0].first, ReplyKinds::ChannelTemp);
    QCOMPARE(rig.decoded[0].second, hex("01 03 02 00 FA 38 07"));
    QCOMPARE(rig.monitor,
             (QStringList{"发送: \r\n01 03 00 28 00 01 04 02", "接收: \r\n01 03 02 00 FA 38 07"}));
  }

  void rejectedRepliesLeaveNoTrace_data() {
    QTest::addColumn<Bytes>("reply");
    QTest::newRow("crc swapped") << hex("01 03 02 00 FA 07 38");
    QTest::newRow("one byte") << hex("01");
    QTest::newRow("two bytes") << hex("01 03");
    QTest::newRow("two replies in one take") << hex("01 03 02 00 FA 38 07 01 03 02 00 FA 38 07");
  }
  void rejectedRepliesLeaveNoTrace() {
    QFETCH(Bytes, reply);
    Rig rig;
    rig.open();
    rig.channel.ReplyKind = ReplyKinds::ChannelTemp;
    rig.reply(reply);
    rig.channel.onTimer1Tick();
    QVERIFY(rig.decoded.empty());
    QVERIFY(rig.monitor.isEmpty());
    QCOMPARE(rig.comm.DataLen(), 0);  // consumed all the same
    QCOMPARE(rig.channel.ReplyBytes, reply);
  }

  void burstsWithinSettleAreOneFrame() {
    Rig rig;
    rig.open();
    rig.channel.ReplyKind = ReplyKinds::KValue;
    QSignalSpy onComm(&rig.comm, &qv52l::cComm::OnComm);
    rig.reply(hex("01 03 02"));
    QCOMPARE(onComm.count(), 1);
    QTest::qWait(200);  // part of the settle time passes
    rig.reply(hex("00 FA 38 07"));
    QCOMPARE(onComm.count(), 2);
    // The second OnComm counted the 300 ms afresh.
    QVERIFY(rig.channel.Timer1.remainingTime() > 200);
    QTRY_COMPARE(rig.decoded.size(), std::size_t(1));
    QCOMPARE(rig.decoded[0].second, hex("01 03 02 00 FA 38 07"));
  }

  void writeEchoIsLoggedNotDecoded() {
    Rig rig;
    rig.open();
    rig.channel.ReplyKind = ReplyKinds::None;
    rig.channel.SendHexCommand("01 06 06 04 00 64");
    rig.reply(rig.lib.written.at(0));
    rig.channel.onTimer1Tick();
    QVERIFY(rig.decoded.empty());
    QCOMPARE(rig.monitor.size(), 2);
    QVERIFY(rig.monitor[1].startsWith(QStringLiteral("接收: \r\n01 06 06 04 00 64")));
  }

  // An exception reply passes the CRC test and is logged, but its bytes never reach a
  // field as if they were a value.
  void exceptionReplyIsLoggedNotDecoded() {
    Rig rig;
    rig.open();
    rig.channel.ReplyKind = ReplyKinds::ChannelTemp;
    rig.reply(hex("01 83 02 C0 F1"));
    rig.channel.onTimer1Tick();
    QVERIFY(rig.decoded.empty());
    QCOMPARE(rig.monitor, QStringList{"接收: \r\n01 83 02 C0 F1"});
  }

  void autoDetectKindIgnoresOnCommAndTick() {
    Rig rig;
    rig.open();
    rig.channel.ReplyKind = ReplyKinds::AutoDetect;
    rig.reply(hex("01 03 02 00 FA 38 07"));
    QVERIFY(!rig.channel.Timer1.isActive());
    rig.channel.Timer1.start();
    rig.channel.onTimer1Tick();
    QVERIFY(!rig.channel.Timer1.isActive());
    QCOMPARE(rig.comm.DataLen(), 7);  // nothing taken
    QVERIFY(rig.decoded.empty());
    QVERIFY(rig.monitor.isEmpty());
  }

  void monitorOffSendsAndDecodesSilently() {
    Rig rig;
    rig.open();
    rig.channel.AllowMonitor = false;
    rig.channel.ReplyKind = ReplyKinds::ChannelTemp;
    rig.channel.SendHexCommand("01 03 00 28 00 01");
    rig.reply(hex("01 03 02 00 FA 38 07"));
    rig.channel.onTimer1Tick();
    QCOMPARE(rig.lib.written.size(), std::size_t(1));
    QCOMPARE(rig.decoded.size(), std::size_t(1));
    QVERIFY(rig.monitor.isEmpty());
  }

  // A decoding may show a modal box, and the event loop runs on behind it (played here
  // by a nested loop longer than the settle). Bytes that are still coming in when the box
  // closes settle first and are then taken together by Timer1's tick; the window's test
  // covers a whole reply that settles behind the box.
  void replyStillSettlingWhenTheBoxClosesIsTakenByItsTick() {
    Rig rig;
    rig.open();
    int shown = 0;
    rig.channel.setDecoder([&](std::int32_t kind, const Bytes& reply) {
      rig.decoded.emplace_back(kind, reply);
      if (++shown > 1) return;
      rig.reply(hex("01 06 01"));
      QEventLoop box;
      QTimer::singleShot(qv52l::CommandChannel::kSettleMs + 200, &box, &QEventLoop::quit);
      box.exec();
      rig.reply(hex("09 00 A5 98 4F"));  // the rest, just as the box closes
    });
    rig.channel.ReplyKind = ReplyKinds::ResetComm;
    rig.reply(hex("01 06 01 09 00 A5 98 4F"));
    rig.channel.onTimer1Tick();
    QCOMPARE(rig.monitor.size(), 1);
    QVERIFY(rig.channel.Timer1.isActive());
    QTRY_COMPARE(rig.monitor.size(), 2);
    QCOMPARE(rig.decoded.size(), std::size_t(2));
    QCOMPARE(rig.decoded[1].second, hex("01 06 01 09 00 A5 98 4F"));
  }

  // A second command before the first reply is decoded: the reply goes to the newer kind.
  void laterCommandOwnsTheReply() {
    Rig rig;
    rig.open();
    rig.channel.ReplyKind = ReplyKinds::ChannelTemp;
    rig.channel.SendHexCommand("01 03 00 28 00 01");
    rig.channel.ReplyKind = ReplyKinds::Resistance;
    rig.channel.SendHexCommand("01 03 06 68 00 01");
    rig.reply(hex("01 03 02 00 FA 38 07"));
    rig.channel.onTimer1Tick();
    QCOMPARE(rig.decoded.at(0).first, ReplyKinds::Resistance);
  }
};

QTEST_GUILESS_MAIN(TestCommandChannel)
#include "tst_command_channel.moc"
