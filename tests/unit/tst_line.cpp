// The line on a scripted link and on real loopback TCP: a request completes the moment
// its reply is whole, the silence before each RTU request, a reply that comes after its
// timeout, exceptions named, a dropped connection ending every request once, connect
// failures, connecting without blocking the event loop, and the port syntax.

#include "blackhole.h"
#include "fake_module_link.h"
#include "loop_ticker.h"
#include "session/line/line.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace qv52l::session;
using qv52l::test::FakeModuleLink;

namespace {

constexpr int kWaitMs = 10000;

struct Rig {
  Line line;
  FakeModuleLink* link = nullptr;
  QList<FrameEvent> frames;

  explicit Rig(Framing framing = Framing::Rtu, LineOptions options = {}) {
    auto fake = std::make_unique<FakeModuleLink>();
    link = fake.get();
    if (options.port.isEmpty()) options.port = QStringLiteral("fake");
    line.open(std::move(fake), framing, options);
    QObject::connect(&line, &Line::frame, [this](const FrameEvent& f) { frames.append(f); });
  }
};

// A transaction's reply, once it came.
struct Outcome {
  int calls = 0;
  std::optional<Reply> reply;
  std::function<void(Reply)> callback() {
    return [this](Reply r) {
      ++calls;
      reply = std::move(r);
    };
  }
};

LineOptions at(const QString& port) {
  LineOptions options;
  options.port = port;
  return options;
}

Request readOne(int station = 1) { return {station, readRegistersPdu(0x21, 1), 0, 0}; }

// Opens synchronously or not; openAsync's `done` must come once, and never inside the call.
Error openBy(Line& line, const LineOptions& options, bool async) {
  if (!async) return line.open(options);
  int calls = 0;
  Error result{Failure::NotOpen, 0, QStringLiteral("openAsync did not call back")};
  line.openAsync(options, [&](const Error& error) {
    ++calls;
    result = error;
  });
  if (calls != 0) return {Failure::NotOpen, 0, QStringLiteral("called back inside openAsync")};
  // Its callback must not outlive `calls`.
  if (!QTest::qWaitFor([&] { return calls > 0; }, kWaitMs)) line.close();
  return result;
}

quint16 transactionOf(const QByteArray& mbap) {
  return static_cast<quint16>(static_cast<std::uint8_t>(mbap[0]) << 8 |
                              static_cast<std::uint8_t>(mbap[1]));
}

}  // namespace

class TestLine : public QObject {
  Q_OBJECT

 private slots:
  void completesTheMomentTheReplyIsWhole();
  void silenceBeforeEachRtuRequest_data();
  void silenceBeforeEachRtuRequest();
  void replyAfterItsTimeout();
  void lateReplyNeverAnswersALaterRequest();
  void replyBegunInTimeGetsItsLength();
  void adapterEcho_data();
  void adapterEcho();
  void exceptionsAreNamed_data();
  void exceptionsAreNamed();
  void presence_data();
  void presence();
  void droppedConnectionEndsEveryRequestOnce();
  void connectFailures_data();
  void connectFailures();
  void openAsyncConnects_data();
  void openAsyncConnects();
  void openAsyncToAHostThatNeverAnswers_data();
  void openAsyncToAHostThatNeverAnswers();
  void cancelledLookupIsDropped_data();
  void cancelledLookupIsDropped();
  void portSyntax_data();
  void portSyntax();
  void portSuggestion_data();
  void portSuggestion();
};

// The first request of a fresh line goes out at once; the reply completes it when its
// last byte comes, not after a silence or the timeout.
void TestLine::completesTheMomentTheReplyIsWhole() {
  Rig rig(Framing::Rtu, {{}, {}, 5000, 0, kMaxReadCount});
  rig.link->answers = false;
  Outcome outcome;
  rig.line.transact(readOne(), outcome.callback());
  QCOMPARE(rig.link->written.size(), 1);
  QCOMPARE(rig.link->written[0].toHex(' '), QByteArray("01 03 00 21 00 01 d4 00"));

  const QByteArray reply = rtuFrame(1, QByteArray::fromHex("03021234"));
  rig.link->deliver(reply.first(4));
  QCOMPARE(outcome.calls, 0);
  rig.link->deliver(reply.sliced(4));
  QCOMPARE(outcome.calls, 1);
  QVERIFY(!outcome.reply->error);
  QCOMPARE(registersOf(outcome.reply->pdu), QList<quint16>{0x1234});
  QCOMPARE(rig.line.counters().requests(), std::uint64_t{1});
  QCOMPARE(rig.line.counters().replies(), std::uint64_t{1});
  QCOMPARE(rig.frames.size(), 2);
  QVERIFY(rig.frames[0].sent && !rig.frames[1].sent && rig.frames[1].expected);
}

// 3.5 characters at the line's rate and character format pass between the last byte of
// a reply and the next request (a lower bound: a slow machine only waits longer).
void TestLine::silenceBeforeEachRtuRequest_data() {
  QTest::addColumn<int>("baud");
  QTest::addColumn<bool>("evenTwoStop");
  QTest::newRow("1200 8N1: 29.2 ms") << 1200 << false;
  QTest::newRow("9600 8N1: 3.65 ms") << 9600 << false;
  QTest::newRow("9600 8E2: 4.38 ms") << 9600 << true;
}

void TestLine::silenceBeforeEachRtuRequest() {
  QFETCH(int, baud);
  QFETCH(bool, evenTwoStop);
  LineSettings settings{baud, evenTwoStop ? QSerialPort::EvenParity : QSerialPort::NoParity,
                        evenTwoStop ? QSerialPort::TwoStop : QSerialPort::OneStop};
  Rig rig(Framing::Rtu, {{}, settings, 2000, 0, kMaxReadCount});
  std::chrono::steady_clock::time_point replied;
  std::chrono::steady_clock::time_point nextSent;
  Outcome first;
  Outcome second;
  rig.line.transact(readOne(), [&](Reply r) {
    replied = rig.link->deliveredAt;
    first.callback()(std::move(r));
    rig.line.transact(readOne(), second.callback());
  });
  QObject::connect(&rig.line, &Line::frame, [&](const FrameEvent& f) {
    if (f.sent && first.calls == 1) nextSent = std::chrono::steady_clock::now();
  });
  QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, kWaitMs);
  const auto gapNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(nextSent - replied).count();
  const double silenceNs = 3.5 * wireTimeMs(1, settings) * 1e6;
  QVERIFY2(static_cast<double>(gapNs) >= silenceNs,
           qPrintable(QStringLiteral("%1 ns < %2 ns").arg(gapNs).arg(silenceNs)));
}

// A reply that comes after its timeout answers nothing: over MBAP the retry's reply is
// told apart by its transaction id; over RTU a reply after the request ended is counted
// and dropped.
void TestLine::replyAfterItsTimeout() {
  {
    Rig rig(Framing::Mbap, {{}, {}, 30, 1, kMaxReadCount});
    rig.link->answers = false;
    Outcome outcome;
    rig.line.transact(readOne(), outcome.callback());
    QTRY_COMPARE_WITH_TIMEOUT(rig.link->written.size(), 2, kWaitMs);
    const quint16 firstId = transactionOf(rig.link->written[0]);
    const quint16 retryId = transactionOf(rig.link->written[1]);
    QVERIFY(firstId != retryId);
    rig.link->deliver(mbapFrame(firstId, 1, QByteArray::fromHex("03020001")));
    QCOMPARE(outcome.calls, 0);
    QCOMPARE(rig.line.counters().unexpectedFrames(), std::uint64_t{1});
    rig.link->deliver(mbapFrame(retryId, 1, QByteArray::fromHex("03020002")));
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(registersOf(outcome.reply->pdu), QList<quint16>{2});
    QCOMPARE(rig.line.counters().timeouts(), std::uint64_t{1});
  }
  {
    Rig rig(Framing::Rtu, {{}, {}, 30, 0, kMaxReadCount});
    rig.link->answers = false;
    Outcome outcome;
    rig.line.transact(readOne(), outcome.callback());
    QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, kWaitMs);
    QCOMPARE(outcome.reply->error.failure, Failure::NoReply);
    QVERIFY(!outcome.reply->garbled);
    rig.link->deliver(rtuFrame(1, QByteArray::fromHex("03020001")));
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(rig.line.counters().unexpectedFrames(), std::uint64_t{1});
    QVERIFY(!rig.frames.last().expected);
  }
}

// A module that answers late: the retry goes out, the late reply answers it (it is the same
// request), and the retry's own reply, following as late, must not answer the next request
// of the same shape.
void TestLine::lateReplyNeverAnswersALaterRequest() {
  Rig rig(Framing::Rtu, {{}, {}, 100, 1, kMaxReadCount});
  rig.link->answers = false;
  Outcome first;
  rig.line.transact(readOne(), first.callback());
  QTRY_COMPARE_WITH_TIMEOUT(rig.link->written.size(), 2, kWaitMs);  // the retry
  const QByteArray firstBlock = rtuFrame(1, QByteArray::fromHex("03020001"));
  rig.link->deliver(firstBlock);  // the first attempt's reply, late
  QCOMPARE(first.calls, 1);
  QCOMPARE(registersOf(first.reply->pdu), QList<quint16>{1});

  Outcome second;
  // Its own timeout is long: the test delivers its reply when it has gone out.
  rig.line.transact({1, readRegistersPdu(0x22, 1), 5000, 1}, second.callback());
  // Past 3.5 characters and past a reply's wire time and the adapter's allowance: the
  // retry's own reply may come as late as the first attempt's did.
  QTest::qWait(40);
  QCOMPARE(rig.link->written.size(), 2);
  rig.link->deliver(firstBlock);  // the retry's reply
  QCOMPARE(second.calls, 0);
  QCOMPARE(rig.line.counters().lateReplies(), std::uint64_t{1});
  QVERIFY(!rig.frames.last().expected);

  QTRY_COMPARE_WITH_TIMEOUT(rig.link->written.size(), 3, kWaitMs);
  rig.link->deliver(rtuFrame(1, QByteArray::fromHex("03020002")));
  QCOMPARE(second.calls, 1);
  QCOMPARE(registersOf(second.reply->pdu), QList<quint16>{2});
}

// The timeout runs to the first byte: a reply that began in time, arriving slowly, gets the
// time its length needs at the line's rate (here 300 bit/s: 7 bytes take 233 ms).
void TestLine::replyBegunInTimeGetsItsLength() {
  Rig rig(Framing::Rtu,
          {{}, {300, QSerialPort::NoParity, QSerialPort::OneStop}, 60, 0, kMaxReadCount});
  rig.link->answers = false;
  Outcome outcome;
  rig.line.transact(readOne(), outcome.callback());
  const QByteArray reply = rtuFrame(1, QByteArray::fromHex("03020042"));
  rig.link->deliver(reply.first(2));
  QTest::qWait(150);  // well past the timeout
  QCOMPARE(outcome.calls, 0);
  rig.link->deliver(reply.sliced(2));
  QCOMPARE(outcome.calls, 1);
  QVERIFY(!outcome.reply->error);
  QCOMPARE(registersOf(outcome.reply->pdu), QList<quint16>{0x42});
  QCOMPARE(rig.line.counters().timeouts(), std::uint64_t{0});

  // A reply cut short is given up once its time has passed.
  Outcome cut;
  rig.line.transact(readOne(), cut.callback());
  QTRY_COMPARE_WITH_TIMEOUT(rig.link->written.size(), 2, kWaitMs);
  rig.link->deliver(reply.first(3));
  QTRY_COMPARE_WITH_TIMEOUT(cut.calls, 1, kWaitMs);
  QCOMPARE(cut.reply->error.failure, Failure::NoReply);
  QVERIFY(cut.reply->garbled);
}

// An adapter that gives back each request: the copy is dropped and counted, the reply
// behind it taken. A write of one register is answered with its own bytes, so its copy is
// only taken for echo once the adapter has shown it echoes; then a module that stays silent
// is silent, not acknowledged.
void TestLine::adapterEcho_data() {
  QTest::addColumn<bool>("echo");
  QTest::addColumn<bool>("moduleAnswersWrite");
  QTest::addColumn<bool>("writeAcknowledged");
  QTest::newRow("echo, module answers") << true << true << true;
  QTest::newRow("echo, module silent after the echo") << true << false << false;
  QTest::newRow("no echo") << false << true << true;
}

void TestLine::adapterEcho() {
  QFETCH(bool, echo);
  QFETCH(bool, moduleAnswersWrite);
  QFETCH(bool, writeAcknowledged);
  Rig rig(Framing::Rtu, {{}, {}, 100, 0, kMaxReadCount});
  rig.link->echo = echo;
  rig.link->registers[0x21] = 0x42;
  Outcome read;
  rig.line.transact(readOne(), read.callback());
  QTRY_COMPARE_WITH_TIMEOUT(read.calls, 1, kWaitMs);
  QVERIFY2(!read.reply->error, qPrintable(read.reply->error.message));
  QCOMPARE(registersOf(read.reply->pdu), QList<quint16>{0x42});
  QCOMPARE(rig.line.counters().echoes(), std::uint64_t{echo ? 1u : 0u});

  rig.link->answers = moduleAnswersWrite;
  Outcome write;
  rig.line.transact({1, writeRegisterPdu(0x21, 7), 0, 0}, write.callback());
  QTRY_COMPARE_WITH_TIMEOUT(write.calls, 1, kWaitMs);
  QCOMPARE(!write.reply->error, writeAcknowledged);
  QCOMPARE(rig.line.counters().echoes(), std::uint64_t{echo ? 2u : 0u});
}

// A gateway's exceptions 0A and 0B say that no module answered: an attempt without a reply
// (retried, then NoReply with the code kept). Any other exception is the module's answer.
void TestLine::exceptionsAreNamed_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("absent");
  QTest::newRow("02") << 0x02 << "illegal data address" << false;
  QTest::newRow("0A") << 0x0A << "gateway path unavailable" << true;
  QTest::newRow("0B") << 0x0B << "gateway target did not respond" << true;
}

void TestLine::exceptionsAreNamed() {
  QFETCH(int, code);
  QFETCH(QString, name);
  QFETCH(bool, absent);
  Rig rig(Framing::Mbap, {{}, {}, 5000, 2, kMaxReadCount});
  rig.link->answers = false;
  Outcome outcome;
  rig.line.transact(readOne(), outcome.callback());
  const QByteArray exception = QByteArray("\x83", 1) + static_cast<char>(code);
  const int attempts = absent ? 3 : 1;
  for (int i = 0; i < attempts; ++i) {
    QTRY_COMPARE_WITH_TIMEOUT(rig.link->written.size(), i + 1, kWaitMs);
    rig.link->deliver(mbapFrame(transactionOf(rig.link->written[i]), 1, exception));
  }
  QCOMPARE(outcome.calls, 1);
  QCOMPARE(outcome.reply->error.failure, absent ? Failure::NoReply : Failure::Exception);
  QCOMPARE(outcome.reply->error.exceptionCode, code);
  QCOMPARE(presenceOf(*outcome.reply), absent ? Presence::Absent : Presence::Refusing);
  QVERIFY2(outcome.reply->error.message.contains(name), qPrintable(outcome.reply->error.message));
  QTest::qWait(20);
  QCOMPARE(rig.link->written.size(), attempts);
  QCOMPARE(rig.line.counters().exceptions().at(code), std::uint64_t(attempts));
}

void TestLine::presence_data() {
  QTest::addColumn<int>("failure");
  QTest::addColumn<bool>("garbled");
  QTest::addColumn<int>("presence");
  QTest::newRow("reply") << int(Failure::None) << false << int(Presence::Present);
  QTest::newRow("exception") << int(Failure::Exception) << false << int(Presence::Refusing);
  QTest::newRow("silence") << int(Failure::NoReply) << false << int(Presence::Absent);
  QTest::newRow("garbled") << int(Failure::NoReply) << true << int(Presence::Collision);
  QTest::newRow("adapter pulled") << int(Failure::DeviceLost) << false << int(Presence::LineLost);
  QTest::newRow("closed") << int(Failure::NotOpen) << false << int(Presence::LineLost);
}

void TestLine::presence() {
  QFETCH(int, failure);
  QFETCH(bool, garbled);
  QFETCH(int, presence);
  Reply reply;
  reply.error.failure = static_cast<Failure>(failure);
  reply.garbled = garbled;
  QCOMPARE(int(presenceOf(reply)), presence);
}

// The server drops the connection with one request on the line and one queued: each ends
// once with DeviceLost, the line says it is lost, and nothing hangs.
void TestLine::droppedConnectionEndsEveryRequestOnce() {
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  Line line;
  QSignalSpy lost(&line, &Line::lost);
  const Error opened = line.open(
      {QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()), {}, 5000, 0, kMaxReadCount});
  QVERIFY2(!opened, qPrintable(opened.message));
  QCOMPARE(line.devicePath(), QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
  QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kWaitMs);
  std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

  Outcome onLine;
  Outcome queued;
  line.transact(readOne(), onLine.callback());
  line.transact(readOne(), queued.callback());
  QTRY_VERIFY_WITH_TIMEOUT(peer->bytesAvailable() >= 12, kWaitMs);
  peer->close();
  QTRY_VERIFY_WITH_TIMEOUT(onLine.calls == 1 && queued.calls == 1, kWaitMs);
  QCOMPARE(onLine.reply->error.failure, Failure::DeviceLost);
  QCOMPARE(queued.reply->error.failure, Failure::DeviceLost);
  QVERIFY(!line.isOpen());
  QCOMPARE(lost.size(), 1);

  Outcome after;
  line.transact(readOne(), after.callback());
  QTRY_COMPARE_WITH_TIMEOUT(after.calls, 1, kWaitMs);
  QCOMPARE(after.reply->error.failure, Failure::DeviceLost);
  QTest::qWait(50);
  QCOMPARE(onLine.calls, 1);
  QCOMPARE(lost.size(), 1);
}

void TestLine::connectFailures_data() {
  QTest::addColumn<bool>("async");
  QTest::newRow("open") << false;
  QTest::newRow("openAsync") << true;
}

void TestLine::connectFailures() {
  QFETCH(bool, async);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  const quint16 port = server.serverPort();
  server.close();
  Line line;
  const Error refused = openBy(line, at(QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(port)), async);
  QCOMPARE(refused.failure, Failure::PortOther);
  QVERIFY2(refused.message.contains(QStringLiteral("refused")), qPrintable(refused.message));
  QVERIFY(!line.isOpen());
  QVERIFY(!line.isOpening());

  const Error unknown = openBy(line, at(QStringLiteral("tcp://qv52l-no-such-host.invalid")), async);
  QCOMPARE(unknown.failure, Failure::PortMissing);
  QVERIFY2(unknown.message.contains(QStringLiteral("unknown host")), qPrintable(unknown.message));

  const Error malformed = openBy(line, at(QStringLiteral("tcp://127.0.0.1:99999")), async);
  QCOMPARE(malformed.failure, Failure::BadAddress);
  QVERIFY(!line.isOpen());
}

// By address, and by a name that is looked up on the worker thread (localhost may give
// ::1 first, where nothing listens: the next address is tried).
void TestLine::openAsyncConnects_data() {
  QTest::addColumn<QString>("host");
  QTest::newRow("address") << QStringLiteral("127.0.0.1");
  QTest::newRow("name") << QStringLiteral("localhost");
}

void TestLine::openAsyncConnects() {
  QFETCH(QString, host);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  Line line;
  const QString port = QStringLiteral("tcp://%1:%2").arg(host).arg(server.serverPort());
  int calls = 0;
  Error error{Failure::NotOpen, 0, QStringLiteral("no call")};
  line.openAsync(at(port), [&](const Error& e) {
    ++calls;
    error = e;
    QVERIFY(!line.isOpening());
  });
  QVERIFY(line.isOpening());
  QVERIFY(!line.isOpen());
  QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kWaitMs);
  QVERIFY2(!error, qPrintable(error.message));
  QVERIFY(line.isOpen());
  QCOMPARE(line.devicePath(), port);
  QCOMPARE(line.options().timeoutMs, kNetworkTimeoutMs);
  // The link works: a request reaches the server.
  QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kWaitMs);
  std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
  Outcome outcome;
  line.transact(readOne(), outcome.callback());
  QTRY_VERIFY_WITH_TIMEOUT(peer->bytesAvailable() >= 12, kWaitMs);
  line.close();
  QCOMPARE(outcome.calls, 1);
  QCOMPARE(calls, 1);
}

// The event loop keeps running while a connection waits on a host that never answers;
// close() ends the attempt without a word, or the timeout ends it with one.
void TestLine::openAsyncToAHostThatNeverAnswers_data() {
  QTest::addColumn<bool>("cancel");
  QTest::newRow("cancelled") << true;
  QTest::newRow("timed out") << false;
}

void TestLine::openAsyncToAHostThatNeverAnswers() {
  QFETCH(bool, cancel);
  const qv52l::test::Blackhole host;
  QVERIFY(host.port() != 0);
  Line line;
  int calls = 0;
  Error error;
  const qv52l::test::LoopTicker ticker;
  line.openAsync(at(host.address()), [&](const Error& e) {
    ++calls;
    error = e;
  });
  QVERIFY(line.isOpening());
  QTest::qWait(300);
  QCOMPARE(calls, 0);
  QVERIFY(line.isOpening());
  QVERIFY2(ticker.ticks() >= 5, QByteArray::number(ticker.ticks()));
  if (cancel) {
    line.close();
    QVERIFY(!line.isOpening());
    QTest::qWait(200);
    QCOMPARE(calls, 0);
    return;
  }
  QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kWaitMs);
  QCOMPARE(error.failure, Failure::PortOther);
  QVERIFY2(
      error.message.contains(QStringLiteral("no connection within %1 ms").arg(kConnectTimeoutMs)),
      qPrintable(error.message));
  QVERIFY(!line.isOpen());
  QVERIFY(!line.isOpening());
}

// A name lookup cannot be stopped: its answer, when it comes, goes nowhere and nothing
// leaks (the sanitizers watch), whatever ended the attempt.
void TestLine::cancelledLookupIsDropped_data() {
  QTest::addColumn<QString>("end");
  QTest::newRow("closed") << QStringLiteral("close");
  QTest::newRow("opened again") << QStringLiteral("reopen");
  QTest::newRow("line destroyed") << QStringLiteral("destroy");
}

void TestLine::cancelledLookupIsDropped() {
  QFETCH(QString, end);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  auto line = std::make_unique<Line>();
  int first = 0;
  line->openAsync(at(QStringLiteral("tcp://localhost:%1").arg(server.serverPort())),
                  [&](const Error&) { ++first; });
  QVERIFY(line->isOpening());
  int second = 0;
  if (end == QStringLiteral("close")) {
    line->close();
  } else if (end == QStringLiteral("reopen")) {
    line->openAsync(at(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())),
                    [&](const Error& e) {
                      ++second;
                      QVERIFY2(!e, qPrintable(e.message));
                    });
  } else {
    line.reset();
  }
  QTest::qWait(500);
  QCOMPARE(first, 0);
  QCOMPARE(second, end == QStringLiteral("reopen") ? 1 : 0);
}

void TestLine::portSyntax_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("kind");  // -1: BadAddress
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  QTest::addColumn<QString>("text");

  const int serial = int(LinkKind::Serial);
  const int tcp = int(LinkKind::ModbusTcp);
  const int rtuTcp = int(LinkKind::RtuOverTcp);
  QTest::newRow("COM number") << " COM3 " << serial << "" << 0 << "COM3";
  QTest::newRow("device path") << "/dev/ttyUSB0" << serial << "" << 0 << "/dev/ttyUSB0";
  QTest::newRow("tcp, default port")
      << "tcp://gw.local" << tcp << "gw.local" << 502 << "tcp://gw.local:502";
  QTest::newRow("tcp, port") << "TCP://10.0.0.7:5020" << tcp << "10.0.0.7" << 5020
                             << "tcp://10.0.0.7:5020";
  QTest::newRow("tcp, IPv6") << "tcp://[::1]:1502" << tcp << "::1" << 1502 << "tcp://[::1]:1502";
  QTest::newRow("rtu over tcp") << "rtu+tcp://192.168.1.20:4001" << rtuTcp << "192.168.1.20" << 4001
                                << "rtu+tcp://192.168.1.20:4001";
  QTest::newRow("rtu over tcp needs a port") << "rtu+tcp://192.168.1.20" << -1 << "" << 0 << "";
  QTest::newRow("port out of range") << "tcp://host:65536" << -1 << "" << 0 << "";
  QTest::newRow("port 0") << "tcp://host:0" << -1 << "" << 0 << "";
  QTest::newRow("port not a number") << "tcp://host:abc" << -1 << "" << 0 << "";
  QTest::newRow("no host") << "tcp://:502" << -1 << "" << 0 << "";
  QTest::newRow("a path") << "tcp://host:502/unit/1" << -1 << "" << 0 << "";
  QTest::newRow("a user") << "tcp://me@host:502" << -1 << "" << 0 << "";
  QTest::newRow("unknown kind") << "udp://host:502" << -1 << "" << 0 << "";
}

void TestLine::portSyntax() {
  QFETCH(QString, typed);
  QFETCH(int, kind);
  QFETCH(QString, host);
  QFETCH(int, port);
  QFETCH(QString, text);
  const auto parsed = parsePort(typed);
  if (kind < 0) {
    QVERIFY(std::holds_alternative<Error>(parsed));
    const Error& error = std::get<Error>(parsed);
    QCOMPARE(error.failure, Failure::BadAddress);
    QVERIFY2(error.message.contains(QStringLiteral("tcp://HOST[:PORT]")),
             qPrintable(error.message));
    return;
  }
  QVERIFY(std::holds_alternative<PortAddress>(parsed));
  const PortAddress& address = std::get<PortAddress>(parsed);
  QCOMPARE(int(address.kind), kind);
  QCOMPARE(address.host, host);
  QCOMPARE(int(address.tcpPort), port);
  QCOMPARE(address.text(), text);
}

void TestLine::portSuggestion_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("meant");  // empty: a serial port, taken as typed

  QTest::newRow("one slash") << "tcp:/127.0.0.1"
                             << "tcp://127.0.0.1";
  QTest::newRow("no slash, upper case") << "TCP:gw.local:1502"
                                        << "tcp://gw.local:1502";
  QTest::newRow("three slashes, rtu") << "rtu+tcp:///10.0.0.7:4001"
                                      << "rtu+tcp://10.0.0.7:4001";
  QTest::newRow("host and port") << "192.168.1.20:502"
                                 << "tcp://192.168.1.20:502";
  QTest::newRow("name and port") << "gw-3.local:502"
                                 << "tcp://gw-3.local:502";
  QTest::newRow("bare IPv4") << "192.168.1.20"
                             << "tcp://192.168.1.20";
  QTest::newRow("COM port") << "COM3"
                            << "";
  QTest::newRow("device path with colons")
      << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
      << "";
  QTest::newRow("device name") << "ttyUSB0"
                               << "";
}

void TestLine::portSuggestion() {
  QFETCH(QString, typed);
  QFETCH(QString, meant);
  const auto parsed = parsePort(typed);
  if (meant.isEmpty()) {
    QVERIFY(std::holds_alternative<PortAddress>(parsed));
    QCOMPARE(std::get<PortAddress>(parsed).port, typed);
    return;
  }
  QVERIFY(std::holds_alternative<Error>(parsed));
  const Error& error = std::get<Error>(parsed);
  QCOMPARE(error.failure, Failure::BadAddress);
  QVERIFY2(error.message.endsWith(QStringLiteral("did you mean %1?").arg(meant)),
           qPrintable(error.message));
}

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
