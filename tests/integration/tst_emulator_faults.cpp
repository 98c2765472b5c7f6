// The emulator's faults of a real line, seen from a plain peer on each link: the pty's
// slave end, RTU frames over TCP and Modbus TCP. Times are only ever checked as "not
// before": a slow machine makes replies later, never earlier.

#include "device/register_map.h"
#include "emulator.h"
#include "line_rate.h"
#include "protocol/frame_codec.h"
#include "raw_peer.h"

#include <QTest>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using qv52l::Bytes;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::emu::Faults;
using namespace qv52l::device;
using namespace qv52l::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

enum class Link { Pty, RtuOverTcp, ModbusTcp };

// Long enough never to end within a test: a reply held this long is one that never comes.
constexpr int kForeverMs = 600'000;

// An RTU text (no CRC) as `link` carries it: with its CRC, or in an MBAP frame with
// transaction id `id`.
Bytes onLink(Link link, const QString& text, int id = 1) {
  if (link != Link::ModbusTcp) return frame(text);
  const Bytes rtu = rawBytes(text);
  Bytes adu{static_cast<std::uint8_t>(id >> 8),         static_cast<std::uint8_t>(id & 0xFF), 0, 0,
            static_cast<std::uint8_t>(rtu.size() >> 8), static_cast<std::uint8_t>(rtu.size())};
  adu.insert(adu.end(), rtu.begin(), rtu.end());
  return adu;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Bytes as they came, with the moment each one was seen.
struct Timed {
  Bytes bytes;
  std::vector<Clock::time_point> at;
};

Timed readTimed(int fd, std::size_t count, int timeoutMs = kReplyTimeoutMs) {
  Timed received;
  const auto deadline = Clock::now() + milliseconds(timeoutMs);
  while (received.bytes.size() < count && Clock::now() < deadline) {
    const Bytes more = readBytes(fd, 1, timeoutMs, 0);
    const auto now = Clock::now();
    received.bytes.insert(received.bytes.end(), more.begin(), more.end());
    received.at.insert(received.at.end(), more.size(), now);
    if (more.empty()) break;
  }
  return received;
}

long long msSince(Clock::time_point start, Clock::time_point then) {
  return std::chrono::duration_cast<milliseconds>(then - start).count();
}

}  // namespace

Q_DECLARE_METATYPE(Link)
Q_DECLARE_METATYPE(Faults)

class TestEmulatorFaults : public QObject {
  Q_OBJECT

  std::unique_ptr<Emulator> emulator_;
  int pty_ = -1;
  std::vector<int> connections_;

  void startEmulator(EmulatorOptions options, speed_t speed = B9600, bool twoStopBits = false) {
    closeAll();
    options.tcpPort = 0;
    options.rtuTcpPort = 0;
    emulator_ = std::make_unique<Emulator>(std::move(options));
    std::string error;
    QVERIFY2(emulator_->start(&error), error.c_str());
    pty_ = openLine(emulator_->portPath(), speed);
    QVERIFY(pty_ >= 0);
    QVERIFY(setSpeed(pty_, speed, twoStopBits));
  }

  void startEmulator(const Faults& faults, std::vector<int> stations = {}) {
    EmulatorOptions options;
    options.faults = faults;
    options.stations = std::move(stations);
    startEmulator(options);
  }

  void closeAll() {
    for (const int fd : connections_) ::close(fd);
    connections_.clear();
    if (pty_ >= 0) ::close(pty_);
    pty_ = -1;
  }

  // The tool's end of `link`: the pty, or a new connection.
  int peer(Link link) {
    if (link == Link::Pty) return pty_;
    const int fd =
        connectTcp(link == Link::ModbusTcp ? emulator_->tcpPort() : emulator_->rtuTcpPort());
    if (fd >= 0) connections_.push_back(fd);
    return fd;
  }

  // Sends and checks that exactly `expected` comes back (nothing, when empty).
  static void exchange(int fd, const Bytes& request, const Bytes& expected) {
    QVERIFY(sendAll(fd, request));
    const Bytes received =
        readBytes(fd, expected.size(), expected.empty() ? kTrailingWaitMs : kReplyTimeoutMs);
    QCOMPARE(hexText(received), hexText(expected));
  }

  static void linkRows() {
    QTest::addColumn<Link>("link");
    QTest::newRow("pty") << Link::Pty;
    QTest::newRow("RTU over TCP") << Link::RtuOverTcp;
    QTest::newRow("Modbus TCP") << Link::ModbusTcp;
  }

 private slots:
  void cleanup() {
    closeAll();
    emulator_.reset();
  }

  // Every second request late: four requests sent at once come back whole and in order,
  // the second not before one delay and the fourth not before two.
  void lateRepliesKeepTheirOrder_data() { linkRows(); }
  void lateRepliesKeepTheirOrder() {
    QFETCH(Link, link);
    constexpr int kLateMs = 400;
    startEmulator(Faults{.lateMs = kLateMs, .lateEvery = 2});
    for (int n = 0; n < 4; ++n) {
      emulator_->setReg(RegChannelTemp + n, static_cast<std::uint16_t>(0x0100 + n));
    }
    const int fd = peer(link);
    Bytes requests;
    std::vector<Bytes> replies;
    for (int n = 0; n < 4; ++n) {
      const QString channel = word(unsigned(RegChannelTemp + n));
      requests = joined({requests, onLink(link, "01 03 " + channel + " 00 01", n + 1)});
      replies.push_back(onLink(link, "01 03 02 " + word(0x0100U + unsigned(n)), n + 1));
    }
    const Bytes expected = joined({replies[0], replies[1], replies[2], replies[3]});
    const auto sent = Clock::now();
    QVERIFY(sendAll(fd, requests));
    const Timed received = readTimed(fd, expected.size(), kReplyTimeoutMs + 2 * kLateMs);
    QCOMPARE(hexText(received.bytes), hexText(expected));
    const auto secondEnds = received.at[2 * replies[0].size() - 1];
    QVERIFY2(msSince(sent, secondEnds) >= kLateMs,
             qPrintable(QString::number(msSince(sent, secondEnds))));
    QVERIFY2(msSince(sent, received.at.back()) >= 2 * kLateMs,
             qPrintable(QString::number(msSince(sent, received.at.back()))));
    QCOMPARE(hexText(readBytes(fd, 0)), QString());
  }

  // Faults set while running count requests afresh, on every link and for every
  // station: the third from then on (the first one for a station nobody has, on another
  // link) is held; what comes after it waits, on its own link and on the others.
  void onlyTheNthRequestIsHeld_data() { linkRows(); }
  void onlyTheNthRequestIsHeld() {
    QFETCH(Link, link);
    startEmulator(Faults{});
    const int fd = peer(link);
    const Link otherLink = link == Link::Pty ? Link::ModbusTcp : Link::Pty;
    const int other = peer(otherLink);
    exchange(fd, onLink(link, "01 03 00 37 00 01"), onLink(link, "01 03 02 F8 00"));
    QVERIFY(emulator_->setFaults(Faults{.lateMs = kForeverMs, .lateEvery = 3}));
    QCOMPARE(emulator_->faults().lateEvery, 3);

    exchange(other, onLink(otherLink, "05 03 00 28 00 01"), {});
    QTRY_COMPARE(emulator_->requestsSeen(), 2);
    emulator_->setReg(RegChannelTemp, 0x0111);
    const Bytes requests =
        joined({onLink(link, "01 03 00 28 00 01", 2), onLink(link, "01 03 00 29 00 01", 3),
                onLink(link, "01 03 00 2A 00 01", 4)});
    exchange(fd, requests, onLink(link, "01 03 02 01 11", 2));
    QCOMPARE(hexText(readBytes(fd, 0, 0, 2 * kTrailingWaitMs)), QString());
    QCOMPARE(emulator_->requestsSeen(), 4);
    exchange(other, onLink(otherLink, "01 03 00 28 00 01"), {});
    QCOMPARE(emulator_->repliesSent(), 2);
  }

  // Each byte of a reply comes no sooner than it would have crossed the line at the
  // format the tool's end of the pty is set to (over TCP too: the transparent server's
  // serial side runs at the line's settings).
  void byteByByte_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("twoStopBits");
    QTest::newRow("pty at 1200") << Link::Pty << 1200 << false;
    QTest::newRow("pty at 2400, two stop bits") << Link::Pty << 2400 << true;
    QTest::newRow("RTU over TCP, line at 1200") << Link::RtuOverTcp << 1200 << false;
  }
  void byteByByte() {
    QFETCH(Link, link);
    QFETCH(int, rate);
    QFETCH(bool, twoStopBits);
    EmulatorOptions options;
    options.faults.byteByByte = true;
    startEmulator(options, *qv52l::emu::speedConstant(rate), twoStopBits);
    const int fd = peer(link);
    const Bytes request = frame("01 03 00 28 00 10");
    const std::size_t replySize = 3 + 2 * 16 + 2;
    const auto byteTime =
        std::chrono::nanoseconds((twoStopBits ? 11 : 10) * 1'000'000'000LL / rate);
    const auto sent = Clock::now();
    QVERIFY(sendAll(fd, request));
    const Timed received = readTimed(fd, replySize);
    QCOMPARE(received.bytes.size(), replySize);
    QVERIFY(qv52l::CheckCRC(received.bytes, static_cast<std::int16_t>(replySize)));
    for (std::size_t i = 0; i < replySize; ++i) {
      const auto due = sent + byteTime * static_cast<std::int64_t>(i + 1);
      QVERIFY2(
          received.at[i] >= due,
          qPrintable(
              QStringLiteral("byte %1 after %2 ms").arg(i).arg(msSince(sent, received.at[i]))));
    }
  }

  // Station 2 answers late: asked first, its reply still comes first, the other module's
  // waits behind it. With the delay made endless, station 1 still answers.
  void slowStation_data() { linkRows(); }
  void slowStation() {
    QFETCH(Link, link);
    constexpr int kSlowMs = 400;
    startEmulator(Faults{.slowStation = 2, .slowMs = kSlowMs}, {1, 2});
    emulator_->setModuleReg(0, RegChannelTemp, 0x0111);
    emulator_->setModuleReg(1, RegChannelTemp, 0x0222);
    const int fd = peer(link);
    const Bytes expected =
        joined({onLink(link, "02 03 02 02 22", 1), onLink(link, "01 03 02 01 11", 2)});
    const auto sent = Clock::now();
    QVERIFY(sendAll(
        fd, joined({onLink(link, "02 03 00 28 00 01", 1), onLink(link, "01 03 00 28 00 01", 2)})));
    const Timed received = readTimed(fd, expected.size());
    QCOMPARE(hexText(received.bytes), hexText(expected));
    QVERIFY2(msSince(sent, received.at.front()) >= kSlowMs,
             qPrintable(QString::number(msSince(sent, received.at.front()))));

    QVERIFY(emulator_->setFaults(Faults{.slowStation = 2, .slowMs = kForeverMs}));
    exchange(fd, onLink(link, "01 03 00 28 00 01"), onLink(link, "01 03 02 01 11"));
    exchange(fd, onLink(link, "02 03 00 28 00 01"), {});
  }

  // After the second write a module applied (a refused one does not count), nothing is
  // answered for a while, and what comes meanwhile is not applied; then the module
  // answers again and writes count on without a second silence.
  void silenceAfterWrite_data() { linkRows(); }
  void silenceAfterWrite() {
    QFETCH(Link, link);
    constexpr int kSilenceMs = 1500;
    startEmulator(Faults{.silenceAfterWrite = 2, .silenceMs = kSilenceMs});
    emulator_->setReg(RegOffset + 2, 0);
    const int fd = peer(link);
    exchange(fd, onLink(link, "01 06 01 F4 00 07"), onLink(link, "01 06 01 F4 00 07"));
    exchange(fd, onLink(link, "01 06 00 28 00 10"), onLink(link, "01 86 02"));
    exchange(fd, onLink(link, "01 03 01 F4 00 01"), onLink(link, "01 03 02 00 07"));
    QCOMPARE(emulator_->writesSeen(), 1);
    exchange(fd, onLink(link, "01 10 01 F5 00 01 02 00 08"), onLink(link, "01 10 01 F5 00 01"));
    // The silence began before the acknowledgement arrived here.
    const auto acknowledged = Clock::now();
    QCOMPARE(emulator_->writesSeen(), 2);

    exchange(fd, onLink(link, "01 06 01 F6 00 09"), {});
    exchange(fd, onLink(link, "01 03 01 F4 00 01"), {});
    QCOMPARE(emulator_->reg(RegOffset + 2), std::uint16_t(0));
    QCOMPARE(emulator_->writesSeen(), 2);
    QCOMPARE(emulator_->requestsSeen(), 6);

    std::this_thread::sleep_until(acknowledged + milliseconds(kSilenceMs + 50));
    exchange(fd, onLink(link, "01 03 01 F5 00 01"), onLink(link, "01 03 02 00 08"));
    exchange(fd, onLink(link, "01 06 01 F6 00 09"), onLink(link, "01 06 01 F6 00 09"));
    exchange(fd, onLink(link, "01 03 01 F6 00 01"), onLink(link, "01 03 02 00 09"));
    QCOMPARE(emulator_->writesSeen(), 3);
  }

  // Bytes on a quiet line, again each time it has been quiet that long; none while requests
  // keep it busy, so that a reply is never mixed with them.
  void idleNoise() {
    startEmulator(Faults{.idleNoiseMs = 200});
    // Two bursts, then the requests right after the second, well before a third is due.
    for (int burst = 0; burst < 2; ++burst) QVERIFY(!readBytes(pty_, 1, 1000, 0).empty());
    for (int n = 0; n < 10; ++n) {
      exchange(pty_, frame(QStringLiteral("01 03 00 37 00 01")),
               frame(QStringLiteral("01 03 02 F8 00")));
    }
  }

  // Only the named station's replies get a bad CRC, at 100 % every one of them; a
  // reply that happens to keep a good CRC at a lower share is never damaged twice.
  void crcErrors_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("damagedAtLeast");
    QTest::addColumn<int>("damagedAtMost");
    QTest::newRow("every reply") << 100 << 20 << 20;
    QTest::newRow("about half") << 50 << 2 << 18;
  }
  void crcErrors() {
    QFETCH(int, percent);
    QFETCH(int, damagedAtLeast);
    QFETCH(int, damagedAtMost);
    startEmulator(Faults{.crcStation = 2, .crcPercent = percent}, {1, 2});
    int damaged = 0;
    for (int n = 0; n < 20; ++n) {
      exchange(pty_, frame(QStringLiteral("01 03 00 37 00 01")),
               frame(QStringLiteral("01 03 02 F8 00")));
      QVERIFY(sendAll(pty_, frame(QStringLiteral("02 03 00 37 00 01"))));
      const Bytes reply = readBytes(pty_, 7);
      QCOMPARE(reply.size(), std::size_t{7});
      const Bytes good = frame(QStringLiteral("02 03 02 F8 00"));
      QVERIFY(std::equal(reply.begin(), reply.end() - 1, good.begin()));
      if (reply != good) ++damaged;
    }
    QVERIFY2(damaged >= damagedAtLeast && damaged <= damagedAtMost,
             qPrintable(QString::number(damaged)));
  }

  // A module with a rate of its own answers only while the tool's end is set to it, and
  // its rate register says so; the other modules answer at any rate as ever.
  void moduleLine() {
    EmulatorOptions options;
    options.stations = {1, 2};
    options.moduleLines = {{.station = 2, .rate = 19200}};
    startEmulator(options);
    exchange(pty_, frame(QStringLiteral("01 03 00 37 00 01")),
             frame(QStringLiteral("01 03 02 F8 00")));
    exchange(pty_, frame(QStringLiteral("02 03 00 37 00 01")), {});
    QVERIFY(setSpeed(pty_, B19200));
    exchange(pty_, frame(QStringLiteral("02 03 00 37 00 01")),
             frame(QStringLiteral("02 03 02 F8 00")));
    exchange(pty_, frame(QStringLiteral("01 03 00 37 00 01")),
             frame(QStringLiteral("01 03 02 F8 00")));
    QCOMPARE(int(emulator_->moduleReg(1, RegBaudRate)), 6);
  }

  // The adapter's echo: the request as it was sent, before the reply, also when no
  // module answers. A Modbus TCP gateway echoes nothing.
  void echo_data() {
    QTest::addColumn<Link>("link");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("echoed");
    for (const auto& [name, link] :
         {std::pair{"pty", Link::Pty}, std::pair{"RTU over TCP", Link::RtuOverTcp}}) {
      QTest::addRow("%s: read", name) << link << "01 03 00 37 00 01"
                                      << "01 03 02 F8 00" << true;
      QTest::addRow("%s: station 0", name) << link << "00 03 00 37 00 01"
                                           << "01 03 02 F8 00" << true;
      QTest::addRow("%s: write", name) << link << "01 10 00 DC 00 01 02 00 05"
                                       << "01 10 00 DC 00 01" << true;
      QTest::addRow("%s: a station nobody has", name) << link << "09 03 00 37 00 01"
                                                      << "" << true;
    }
    QTest::newRow("Modbus TCP") << Link::ModbusTcp << "01 03 00 37 00 01"
                                << "01 03 02 F8 00" << false;
  }
  void echo() {
    QFETCH(Link, link);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(bool, echoed);
    startEmulator(Faults{.echo = true});
    const int fd = peer(link);
    const Bytes sent = onLink(link, request);
    const Bytes answer = reply.isEmpty() ? Bytes{} : onLink(link, reply);
    exchange(fd, sent, echoed ? joined({sent, answer}) : answer);
  }

  // Through the gateway: 0x0B for a unit that no module holds and for replies garbled on
  // its serial side, after its timeout; a module's own unit is answered as ever.
  void gatewayExceptions_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("fromGateway");
    QTest::newRow("absent unit") << "05 03 00 28 00 01"
                                 << "05 83 0B" << 0 << true;
    QTest::newRow("absent unit, write") << "07 06 01 F4 00 01"
                                        << "07 86 0B" << 0 << true;
    QTest::newRow("absent unit after the timeout") << "05 03 00 28 00 01"
                                                   << "05 83 0B" << 300 << true;
    QTest::newRow("unit 0 answered by two modules") << "00 03 00 21 00 01"
                                                    << "00 83 0B" << 0 << true;
    QTest::newRow("present unit") << "02 03 00 21 00 01"
                                  << "02 03 02 52 02" << 300 << false;
  }
  void gatewayExceptions() {
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(int, timeoutMs);
    QFETCH(bool, fromGateway);
    startEmulator(Faults{.gatewayExceptions = true, .gatewayTimeoutMs = timeoutMs}, {1, 2});
    const int fd = peer(Link::ModbusTcp);
    const auto sent = Clock::now();
    exchange(fd, onLink(Link::ModbusTcp, request, 0x1234), onLink(Link::ModbusTcp, reply, 0x1234));
    if (fromGateway) QVERIFY(msSince(sent, Clock::now()) >= timeoutMs);
    // The gateway's own exceptions are no module's reply.
    QCOMPARE(emulator_->repliesSent(), fromGateway ? 0 : 1);
  }

  // While silent after a write, the gateway's serial side hears nothing: 0x0B.
  void gatewayAnswersTheSilence() {
    startEmulator(
        Faults{.silenceAfterWrite = 1, .silenceMs = kForeverMs, .gatewayExceptions = true});
    const int fd = peer(Link::ModbusTcp);
    exchange(fd, onLink(Link::ModbusTcp, "01 06 00 DC 00 03"),
             onLink(Link::ModbusTcp, "01 06 00 DC 00 03"));
    exchange(fd, onLink(Link::ModbusTcp, "01 03 00 DC 00 01"), onLink(Link::ModbusTcp, "01 83 0B"));
  }

  void refusesBadFaults_data() {
    QTest::addColumn<Faults>("faults");
    QTest::newRow("late every -1") << Faults{.lateMs = 100, .lateEvery = -1};
    QTest::newRow("late by -1 ms") << Faults{.lateMs = -1, .lateEvery = 1};
    QTest::newRow("late by 600001 ms") << Faults{.lateMs = 600'001, .lateEvery = 1};
    QTest::newRow("slow station 248") << Faults{.slowStation = 248, .slowMs = 100};
    QTest::newRow("CRC errors at station 248") << Faults{.crcStation = 248, .crcPercent = 10};
    QTest::newRow("CRC errors in 101 %") << Faults{.crcStation = 1, .crcPercent = 101};
    QTest::newRow("idle noise every -1 ms") << Faults{.idleNoiseMs = -1};
    QTest::newRow("slow by -1 ms") << Faults{.slowStation = 1, .slowMs = -1};
    QTest::newRow("silence after write -1") << Faults{.silenceAfterWrite = -1, .silenceMs = 10};
    QTest::newRow("gateway timeout -1")
        << Faults{.gatewayExceptions = true, .gatewayTimeoutMs = -1};
  }
  void refusesBadFaults() {
    QFETCH(Faults, faults);
    EmulatorOptions options;
    options.faults = faults;
    Emulator refused(options);
    std::string error;
    QVERIFY(!refused.start(&error));
    QVERIFY(!error.empty());

    const Faults before{.echo = true};
    startEmulator(before);
    QVERIFY(!emulator_->setFaults(faults));
    QCOMPARE(emulator_->faults(), before);
  }
};

QTEST_GUILESS_MAIN(TestEmulatorFaults)
#include "tst_emulator_faults.moc"
