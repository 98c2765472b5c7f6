/*
 * Runs cAutoComm through whole port and rate scans over the fake serial library and checks the
 * order of its StartDetect, EndDetect, RecvData and AllOK signals. Rig wires a cComm and
 * CommandChannel the way the window does, with the channel's kind set to AutoDetect. scan() then
 * hands the engine the connection, the channel's Timer1 and kProbe, and starts it. moduleAt()
 * makes one port answer at one rate only. A scan counts as over only once "done" is the last event
 * and the engine, released by deleteLater in its AllOK handler, is gone.
 */
#include "autodetect/auto_comm.h"
#include "fake_serial_library.h"
#include "protocol/command_channel.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using qv52l::Bytes;
using qv52l::cAutoComm;
using qv52l::test::FakeSerialLibrary;

namespace {

// The probe written to each port that opens; its size, 8, is what replyWait passes to replyWaitMs.
const Bytes kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};

// The engine as the window runs it: the window's connection and settle timer (whose
// own tick handler comes first), the window's kind set to AutoDetect.
struct Rig {
  Rig() : comm(lib, qv52l::steadyTickSource()), channel(comm, {}, {}) {
    comm.InitObject(&pollTimer);
    QObject::connect(&comm, &qv52l::cComm::OnComm, &channel, &qv52l::CommandChannel::onComm);
    // With this kind the channel ignores OnComm and Timer1's tick and takes no bytes, so what
    // arrives stays in comm for the engine to read.
    channel.ReplyKind = qv52l::ReplyKinds::AutoDetect;
  }
  void scan() {
    engine = new cAutoComm;
    QObject::connect(engine, &cAutoComm::StartDetect, [this](int port, int rate) {
      events << QStringLiteral("start %1 %2").arg(port).arg(rate);
    });
    QObject::connect(engine, &cAutoComm::EndDetect, [this](int port, int rate, bool ok) {
      events << QStringLiteral("end %1 %2 %3").arg(port).arg(rate).arg(ok ? "ok" : "timeout");
    });
    QObject::connect(engine, &cAutoComm::RecvData, [this](Bytes& data, bool& isContinue) {
      events << QStringLiteral("recv %1").arg(QString::fromStdString(qv52l::GetHEXString(data)));
      // Keeps the rate the engine was at when the answer came, so a test can check it against the
      // module's rate.
      received << engine->Baudrate();
      // false ends the scan at the first answer; true makes the engine go on with the next rate.
      isContinue = continueScan;
    });
    // Released from within its own AllOK, as the window does.
    QObject::connect(engine, &cAutoComm::AllOK, [this] {
      events << QStringLiteral("done");
      // deleteLater rather than delete, because the engine is still inside its own signal;
      // finished() waits for the QPointer to clear.
      engine->deleteLater();
    });
    // Timer1 is the channel's settle timer, and the engine steps its scan on it, which is why the
    // tests check its interval after a scan.
    engine->InitComm(&comm, &channel.Timer1, kProbe);
    engine->StartAutoDetect();
  }
  // A module on `port` that answers at `rate` with `reply`.
  void moduleAt(int port, int rate, const Bytes& reply) {
    lib.openable.insert(port);
    // Only a write to this port at this rate gets the reply fed back; writes anywhere else go
    // unanswered and time out.
    lib.onWrite = [this, port, rate, reply](int p, int r, const Bytes&) {
      if (p == port && r == rate) lib.feed(reply);
    };
  }
  bool finished() const {
    return !events.isEmpty() && events.back() == QStringLiteral("done") && engine.isNull();
  }

  FakeSerialLibrary lib;
  QTimer pollTimer;
  qv52l::cComm comm;
  qv52l::CommandChannel channel;
  QPointer<cAutoComm> engine;
  QStringList events;
  QList<int> received;
  bool continueScan = false;
};

}  // namespace

class TestAutoComm : public QObject {
  Q_OBJECT

 private slots:
  void baudList() {
    cAutoComm engine;
    const std::array<std::int32_t, 11> expected = {300,   600,   1200,  2400,  4800,  9600,
                                                   19200, 38400, 56000, 57600, 115200};
    QCOMPARE(engine.BaudList(), expected);
    QCOMPARE(engine.DetectState(), std::int32_t(cAutoComm::DetectIdle));
  }

  void replyWait_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("wait");
    QTest::newRow("300") << 300 << 1200;
    QTest::newRow("600") << 600 << 600;
    QTest::newRow("1200") << 1200 << 300;
    QTest::newRow("2400") << 2400 << 150;
    QTest::newRow("4800 (75 raised)") << 4800 << 100;
    QTest::newRow("9600 (38 raised)") << 9600 << 100;
  }
  void replyWait() {
    QFETCH(int, rate);
    QFETCH(int, wait);
    // The wait halves as the rate doubles, from 1200 ms at 300 baud, but never drops below 100 ms:
    // 4800 would give 75 and 9600 would give 38, and both are raised to 100.
    QCOMPARE(cAutoComm::replyWaitMs(kProbe.size(), rate), wait);
  }

  void noPortOpens() {
    Rig rig;
    rig.scan();
    QCOMPARE(rig.channel.Timer1.interval(), 300);  // the first step comes 300 ms later
    QVERIFY(rig.channel.Timer1.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 20000);
    QStringList expected;
    // With no port opening, each of the 16 ports is tried only at 300 and then given up.
    for (int port = 1; port <= 16; ++port) {
      expected << QStringLiteral("start %1 300").arg(port)
               << QStringLiteral("end %1 300 timeout").arg(port);
    }
    expected << QStringLiteral("done");
    QCOMPARE(rig.events, expected);
    // Nothing is written, because the probe only goes to a port that opened.
    QVERIFY(rig.lib.written.empty());
    QVERIFY(!rig.channel.Timer1.isActive());
    QCOMPARE(rig.channel.Timer1.interval(), 10);  // left behind for the settle timer
  }

  void silentPortRunsUpTo56000() {
    Rig rig;
    rig.lib.openable = {2};
    rig.scan();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    QStringList port2;
    for (int rate : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000}) {
      port2 << QStringLiteral("start 2 %1").arg(rate)
            << QStringLiteral("end 2 %1 timeout").arg(rate);
    }
    // Events 0 and 1 are port 1's failed try at 300; port 2's nine rates follow them.
    QCOMPARE(rig.events.mid(2, port2.size()), port2);
    QVERIFY(!rig.events.join(' ').contains(QStringLiteral("57600")));
    QCOMPARE(rig.lib.written.size(), std::size_t(8));  // 56000 never opens
    QCOMPARE(rig.lib.written.front(), kProbe);
    // 15 unopened ports give 2 events each (30), port 2 gives 2 for each of its 9 rates (18), and
    // "done" adds 1: 49.
    QCOMPARE(rig.events.size(), 2 * 16 + 2 * 8 + 1);
  }

  // Any answer counts, valid or not, and ends the scan.
  void answerWithBadCrcEndsScan() {
    Rig rig;
    rig.moduleAt(1, 1200, {0x00, 0x03, 0x0A, 0xDE, 0xAD});
    rig.scan();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 20000);
    const QStringList expected = {
        "start 1 300",  "end 1 300 timeout",   "start 1 600",   "end 1 600 timeout",
        "start 1 1200", "recv 00 03 0A DE AD", "end 1 1200 ok", "done"};
    QCOMPARE(rig.events, expected);
    QCOMPARE(rig.received, QList<int>{1200});
    // The answer closes the port and consumes its bytes.
    QVERIFY(!rig.comm.PortOpen());
    QCOMPARE(rig.comm.DataLen(), 0);
    QCOMPARE(rig.channel.Timer1.interval(), 300);  // as the answer left it
    QVERIFY(!rig.channel.Timer1.isActive());
  }

  void continueGoesOnWithNextRate() {
    Rig rig;
    rig.moduleAt(16, 600, {0x01});
    rig.continueScan = true;
    rig.scan();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    const int at = static_cast<int>(rig.events.indexOf(QStringLiteral("end 16 600 ok")));
    QVERIFY(at > 0);
    // After the answer at 600 the engine tries 1200 on the same port instead of ending.
    QCOMPARE(rig.events.mid(at + 1, 2), (QStringList{"start 16 1200", "end 16 1200 timeout"}));
    QCOMPARE(rig.events.back(), QStringLiteral("done"));
  }

  // After a scan that found nothing the settle timer keeps the engine's 10 ms.
  void settleAfterEmptyScanIs10ms() {
    Rig rig;
    rig.scan();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 20000);
    std::vector<Bytes> decoded;
    rig.channel.setDecoder([&](std::int32_t, const Bytes& reply) { decoded.push_back(reply); });
    rig.channel.ReplyKind = qv52l::ReplyKinds::ChannelTemp;
    rig.lib.openable = {1};
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), qv52l::cComm::kOpenOk);
    QSignalSpy onComm(&rig.comm, &qv52l::cComm::OnComm);
    rig.lib.feed({0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07});
    QVERIFY(onComm.wait(2000));
    // The engine's last interval, 10 ms, now serves as the settle time for an ordinary reply.
    QCOMPARE(rig.channel.Timer1.interval(), 10);
    QVERIFY(rig.channel.Timer1.isActive());
    QTRY_COMPARE(decoded.size(), std::size_t(1));
  }
};

QTEST_GUILESS_MAIN(TestAutoComm)
#include "tst_auto_comm.moc"
