// Reply assembly on byte tables, RTU and MBAP: whole and split replies, noise before a
// reply, frames from another station, with another function, transaction id or length,
// bad CRCs, exception replies, a probe of station 0, and frames after the request ended.

#include "session/line/modbus_frames.h"
#include "session/line/reply_assembler.h"

#include <QTest>

using namespace qv52l::session;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The kinds of what came out, in order: "noise,reply".
QString kinds(const std::vector<Received>& received) {
  QStringList names;
  for (const Received& r : received) {
    switch (r.kind) {
      case Received::Kind::Reply:
        names << QStringLiteral("reply");
        break;
      case Received::Kind::Foreign:
        names << QStringLiteral("foreign");
        break;
      case Received::Kind::BadCrc:
        names << QStringLiteral("bad-crc");
        break;
      case Received::Kind::Noise:
        names << QStringLiteral("noise");
        break;
    }
  }
  return names.join(QLatin1Char(','));
}

const QByteArray kReadOne = readRegistersPdu(0x21, 1);  // 03 00 21 00 01
const QByteArray kReplyOne = hex("03020042");           // one register: 0x0042

QByteArray rtu(int station, const QByteArray& pdu) { return rtuFrame(station, pdu); }
QByteArray badCrc(QByteArray frame) {
  frame[frame.size() - 1] = static_cast<char>(frame.back() ^ 0x01);
  return frame;
}

}  // namespace

class TestReplyAssembler : public QObject {
  Q_OBJECT

 private slots:
  void assembly_data();
  void assembly();
  void replyIsTakenOnlyOnce();
  void noiseNeverGrowsTheBuffer();
};

void TestReplyAssembler::assembly_data() {
  QTest::addColumn<bool>("mbap");
  QTest::addColumn<int>("station");               // awaited; 0 probes
  QTest::addColumn<QList<QByteArray>>("chunks");  // as the link delivers them
  QTest::addColumn<QString>("fed");               // what the chunks gave, in order
  QTest::addColumn<QString>("flushed");           // what the end of the attempt gives
  QTest::addColumn<QByteArray>("replyPdu");

  const QByteArray reply = rtu(1, kReplyOne);
  QTest::newRow("rtu: whole") << false << 1 << QList{reply} << "reply"
                              << "" << kReplyOne;
  QTest::newRow("rtu: split in three")
      << false << 1 << QList{reply.first(1), reply.sliced(1, 3), reply.sliced(4)} << "reply"
      << "" << kReplyOne;
  QTest::newRow("rtu: bytes that start no frame, then the reply")
      << false << 1 << QList{hex("ff00"), reply} << "noise,noise,reply"
      << "" << kReplyOne;
  QTest::newRow("rtu: a frame start cut short, then the reply")
      << false << 1 << QList{hex("010320") + reply} << "noise,reply"
      << "" << kReplyOne;
  QTest::newRow("rtu: another station") << false << 1 << QList{rtu(2, kReplyOne)} << "foreign"
                                        << "" << QByteArray();
  QTest::newRow("rtu: another function")
      << false << 1 << QList{rtu(1, hex("04020042"))} << "foreign"
      << "" << QByteArray();
  QTest::newRow("rtu: a read reply of another length")
      << false << 1 << QList{rtu(1, hex("030400420043"))} << "foreign"
      << "" << QByteArray();
  QTest::newRow("rtu: bad CRC, told at the end of the attempt")
      << false << 1 << QList{badCrc(reply)} << ""
      << "bad-crc" << QByteArray();
  QTest::newRow("rtu: bad CRC, then the good reply")
      << false << 1 << QList{badCrc(reply), reply} << "bad-crc,reply"
      << "" << kReplyOne;
  QTest::newRow("rtu: exception") << false << 1 << QList{rtu(1, hex("8302"))} << "reply"
                                  << "" << hex("8302");
  QTest::newRow("rtu: another station's frame, then the reply")
      << false << 1 << QList{rtu(7, kReplyOne) + reply} << "foreign,reply"
      << "" << kReplyOne;
  QTest::newRow("rtu: a probe of station 0 takes the module's own address")
      << false << 0 << QList{rtu(9, kReplyOne)} << "reply"
      << "" << kReplyOne;
  QTest::newRow("rtu: a probe of station 0 answered with station 0")
      << false << 0 << QList{rtu(0, kReplyOne)} << "reply"
      << "" << kReplyOne;
  // A cut echo jammed against a late reply from another station: the cut bytes announce
  // a write reply as long as both together, and the late reply must still be told.
  QTest::newRow("rtu: a whole frame behind junk, told at the end of the attempt")
      << false << 1 << QList{hex("0110") + rtu(3, kReplyOne)} << ""
      << "noise,foreign" << QByteArray();
  QTest::newRow("rtu: half a reply when the attempt ends")
      << false << 1 << QList{reply.first(4)} << ""
      << "noise" << QByteArray();

  const QByteArray mbap = mbapFrame(5, 1, kReplyOne);
  QTest::newRow("mbap: whole") << true << 1 << QList{mbap} << "reply"
                               << "" << kReplyOne;
  QTest::newRow("mbap: header split from the PDU")
      << true << 1 << QList{mbap.first(3), mbap.sliced(3, 5), mbap.sliced(8)} << "reply"
      << "" << kReplyOne;
  QTest::newRow("mbap: an earlier transaction's reply, then ours")
      << true << 1 << QList{mbapFrame(4, 1, kReplyOne) + mbap} << "foreign,reply"
      << "" << kReplyOne;
  QTest::newRow("mbap: another unit") << true << 1 << QList{mbapFrame(5, 2, kReplyOne)} << "foreign"
                                      << "" << QByteArray();
  QTest::newRow("mbap: gateway exception 0B")
      << true << 1 << QList{mbapFrame(5, 1, hex("830b"))} << "reply"
      << "" << hex("830b");
  QTest::newRow("mbap: not a header (protocol 1)")
      << true << 1 << QList{hex("00050001000501") + kReplyOne} << "noise"
      << "" << QByteArray();
  QTest::newRow("mbap: a read reply of another length")
      << true << 1 << QList{mbapFrame(5, 1, hex("030400420043"))} << "foreign"
      << "" << QByteArray();
}

void TestReplyAssembler::assembly() {
  QFETCH(bool, mbap);
  QFETCH(int, station);
  QFETCH(QList<QByteArray>, chunks);
  QFETCH(QString, fed);
  QFETCH(QString, flushed);
  QFETCH(QByteArray, replyPdu);

  ReplyAssembler assembler(mbap ? Framing::Mbap : Framing::Rtu);
  assembler.expect({station, kReadOne, 5});
  std::vector<Received> out;
  for (const QByteArray& chunk : chunks) {
    for (Received& r : assembler.feed(chunk)) out.push_back(std::move(r));
  }
  QCOMPARE(kinds(out), fed);
  for (const Received& r : out) {
    if (r.kind == Received::Kind::Reply) QCOMPARE(r.pdu, replyPdu);
  }
  assembler.stopExpecting();
  QCOMPARE(kinds(assembler.flush()), flushed);
  QCOMPARE(assembler.buffered(), 0);
}

// Once answered, an identical frame (a duplicate from a gateway, or the late answer to
// an earlier attempt) answers nothing.
void TestReplyAssembler::replyIsTakenOnlyOnce() {
  ReplyAssembler assembler(Framing::Rtu);
  assembler.expect({1, kReadOne, 0});
  const QByteArray reply = rtu(1, kReplyOne);
  QCOMPARE(kinds(assembler.feed(reply + reply)), QStringLiteral("reply,foreign"));
  QVERIFY(!assembler.expecting());
}

// A line full of noise while a reply is awaited: what cannot start a frame still to come
// is handed out, so the buffer stays within one frame's length.
void TestReplyAssembler::noiseNeverGrowsTheBuffer() {
  ReplyAssembler assembler(Framing::Rtu);
  assembler.expect({1, kReadOne, 0});
  // "01 03 F0": the start of a frame announcing 245 bytes that never checks.
  QByteArray noise;
  for (int i = 0; i < 400; ++i) noise += hex("0103f0");
  qsizetype handedOut = 0;
  for (qsizetype at = 0; at < noise.size(); at += 50) {
    for (const Received& r :
         assembler.feed(noise.sliced(at, std::min<qsizetype>(50, noise.size() - at)))) {
      QVERIFY(r.kind != Received::Kind::Reply);
      handedOut += r.bytes.size();
    }
    QVERIFY(assembler.buffered() <= kMaxRtuFrame);
  }
  const QByteArray reply = rtu(1, kReplyOne);
  const auto out = assembler.feed(reply);
  QVERIFY(!out.empty());
  QCOMPARE(out.back().kind, Received::Kind::Reply);
  for (const Received& r : out) handedOut += r.bytes.size();
  QCOMPARE(handedOut, noise.size() + reply.size());
}

QTEST_GUILESS_MAIN(TestReplyAssembler)
#include "tst_reply_assembler.moc"
