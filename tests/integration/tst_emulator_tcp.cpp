// The module emulator's TCP servers seen from a plain loopback socket: Modbus TCP frames
// and RTU frames over TCP, byte for byte, and the connections coming and going.

#include "device/register_map.h"
#include "emulator.h"
#include "protocol/frame_codec.h"
#include "raw_peer.h"

#include <QTest>

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using qv52l::Bytes;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using namespace qv52l::device;
using namespace qv52l::test;

namespace {

enum class Link { ModbusTcp, RtuOverTcp };

}  // namespace

Q_DECLARE_METATYPE(Link)

class TestEmulatorTcp : public QObject {
  Q_OBJECT

  std::unique_ptr<Emulator> emulator_;
  std::vector<int> fds_;

  void startEmulator(EmulatorOptions options = {}) {
    closeAll();
    options.tcpPort = options.tcpPort.value_or(0);
    options.rtuTcpPort = options.rtuTcpPort.value_or(0);
    emulator_ = std::make_unique<Emulator>(std::move(options));
    std::string error;
    QVERIFY2(emulator_->start(&error), error.c_str());
  }

  void closeAll() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

  // A new connection to the emulator's server for `link`; -1 (and a failed check) if refused.
  int connectTo(Link link) {
    const int fd =
        connectTcp(link == Link::ModbusTcp ? emulator_->tcpPort() : emulator_->rtuTcpPort());
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  // Sends `request` and checks that exactly `reply` comes back (nothing, when empty).
  static void exchange(int fd, const Bytes& request, const Bytes& reply) {
    QVERIFY(sendAll(fd, request));
    const Bytes received =
        readBytes(fd, reply.size(), reply.empty() ? kTrailingWaitMs * 2 : kReplyTimeoutMs);
    QCOMPARE(hexText(received), hexText(reply));
  }

  // A request answered on `link` the way it always is: the last temperature's error marker.
  static void answersStill(int fd, Link link) {
    if (link == Link::ModbusTcp) {
      exchange(fd, rawBytes("AB CD 00 00 00 06 01 03 00 37 00 01"),
               rawBytes("AB CD 00 00 00 05 01 03 02 F8 00"));
    } else {
      exchange(fd, frame("01 03 00 37 00 01"), frame("01 03 02 F8 00"));
    }
  }

 private slots:
  void init() { startEmulator(); }

  void cleanup() {
    closeAll();
    emulator_.reset();
  }

  void portsAreChosenAndGoWithTheLine() {
    const int tcp = emulator_->tcpPort();
    const int rtu = emulator_->rtuTcpPort();
    QVERIFY(tcp > 0 && rtu > 0 && tcp != rtu);
    answersStill(connectTo(Link::ModbusTcp), Link::ModbusTcp);
    answersStill(connectTo(Link::RtuOverTcp), Link::RtuOverTcp);

    emulator_->closeLine();
    QCOMPARE(emulator_->tcpPort(), 0);
    QCOMPARE(emulator_->rtuTcpPort(), 0);
    QCOMPARE(connectTcp(tcp), -1);
    QVERIFY(closedByPeer(fds_.front()));

    QVERIFY(emulator_->start());
    QVERIFY(emulator_->tcpPort() > 0);
    answersStill(connectTo(Link::ModbusTcp), Link::ModbusTcp);
  }

  // A port that is taken fails the start as a whole: no pty is left open either.
  void takenPortFailsTheStart() {
    EmulatorOptions options;
    options.tcpPort = emulator_->tcpPort();
    Emulator second(options);
    std::string error;
    QVERIFY(!second.start(&error));
    QVERIFY2(error.find(std::to_string(emulator_->tcpPort())) != std::string::npos, error.c_str());
    QVERIFY(second.portPath().empty());
    QCOMPARE(second.tcpPort(), 0);
  }

  void modbusTcp_data() {
    QTest::addColumn<Presets>("presets");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("badFrames");
    QTest::newRow("read at the module's unit id")
        << Presets{{RegChannelTemp, 250}} << "12 34 00 00 00 06 01 03 00 28 00 01"
        << "12 34 00 00 00 05 01 03 02 00 FA" << 0;
    QTest::newRow("unit id 0 answered with the module's own")
        << Presets{{RegChannelTemp + 1, 0x0123}} << "00 07 00 00 00 06 00 03 00 29 00 01"
        << "00 07 00 00 00 05 01 03 02 01 23" << 0;
    QTest::newRow("exception reply") << Presets{} << "FF FF 00 00 00 06 01 04 00 28 00 01"
                                     << "FF FF 00 00 00 03 01 84 01" << 0;
    QTest::newRow("write multiple")
        << Presets{} << "00 02 00 00 00 0B 01 10 01 F4 00 02 04 FF 80 00 05"
        << "00 02 00 00 00 06 01 10 01 F4 00 02" << 0;
    QTest::newRow("two requests in one segment")
        << Presets{{RegChannelTemp, 1}, {RegChannelTemp + 1, 2}}
        << "00 01 00 00 00 06 01 03 00 28 00 01 00 02 00 00 00 06 01 03 00 29 00 01"
        << "00 01 00 00 00 05 01 03 02 00 01 00 02 00 00 00 05 01 03 02 00 02" << 0;
    QTest::newRow("no module at the unit id") << Presets{} << "00 01 00 00 00 06 05 03 00 28 00 01"
                                              << "" << 0;
    QTest::newRow("unit id 255") << Presets{} << "00 01 00 00 00 06 FF 03 00 28 00 01"
                                 << "" << 0;
    QTest::newRow("PDU shorter than its function needs")
        << Presets{} << "00 01 00 00 00 04 01 03 00 28"
        << "" << 1;
    QTest::newRow("PDU longer than its function needs")
        << Presets{} << "00 01 00 00 00 08 01 03 00 28 00 01 00 00"
        << "" << 1;
  }
  void modbusTcp() {
    QFETCH(Presets, presets);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(int, badFrames);
    for (const auto& [address, value] : presets) {
      emulator_->setReg(address, static_cast<std::uint16_t>(value));
    }
    const int fd = connectTo(Link::ModbusTcp);
    exchange(fd, rawBytes(request), reply.isEmpty() ? Bytes{} : rawBytes(reply));
    QCOMPARE(emulator_->badFrames(), badFrames);
    answersStill(fd, Link::ModbusTcp);
  }

  void writeOverModbusTcpIsReadBack() {
    const int fd = connectTo(Link::ModbusTcp);
    exchange(fd, rawBytes("00 09 00 00 00 06 01 06 02 5A 00 00"),
             rawBytes("00 09 00 00 00 06 01 06 02 5A 00 00"));
    QCOMPARE(emulator_->reg(RegChannelEnable + 2), std::uint16_t(0));
  }

  // Nothing tells where the next frame would start: the server closes that connection
  // and carries on with the others.
  void unframeableHeaderClosesItsConnection_data() {
    QTest::addColumn<QString>("header");
    QTest::newRow("protocol id 1") << "00 01 00 01 00 06 01";
    QTest::newRow("length 1") << "00 01 00 00 00 01 01";
    QTest::newRow("length 255") << "00 01 00 00 00 FF 01";
  }
  void unframeableHeaderClosesItsConnection() {
    QFETCH(QString, header);
    const int other = connectTo(Link::ModbusTcp);
    const int fd = connectTo(Link::ModbusTcp);
    QVERIFY(sendAll(fd, rawBytes(header)));
    QVERIFY(closedByPeer(fd));
    QCOMPARE(emulator_->badFrames(), 1);
    answersStill(other, Link::ModbusTcp);
    answersStill(connectTo(Link::ModbusTcp), Link::ModbusTcp);
  }

  void rtuOverTcp_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("badFrames");
    QTest::newRow("own station") << "01 03 00 1E 00 02"
                                 << "01 03 04 00 01 00 05" << 0;
    QTest::newRow("station 0 gets the own station byte") << "00 03 00 1E 00 01"
                                                         << "01 03 02 00 01" << 0;
    QTest::newRow("exception reply") << "01 06 00 28 00 10"
                                     << "01 86 02" << 0;
    QTest::newRow("another station") << "02 03 00 1E 00 01"
                                     << "" << 0;
    QTest::newRow("bad CRC") << ""
                             << "" << 1;
  }
  void rtuOverTcp() {
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(int, badFrames);
    const int fd = connectTo(Link::RtuOverTcp);
    Bytes bytes = frame(request.isEmpty() ? "01 03 00 28 00 01" : request);
    if (request.isEmpty()) bytes.back() ^= 0x40;
    exchange(fd, bytes, reply.isEmpty() ? Bytes{} : frame(reply));
    QTRY_COMPARE(emulator_->badFrames(), badFrames);
    answersStill(fd, Link::RtuOverTcp);
  }

  // Two modules answering one request: garbled bytes through the transparent server,
  // nothing from the gateway, which sees a bad CRC on its serial side.
  void overlappingReplies_data() {
    QTest::addColumn<Link>("link");
    QTest::newRow("RTU over TCP") << Link::RtuOverTcp;
    QTest::newRow("Modbus TCP") << Link::ModbusTcp;
  }
  void overlappingReplies() {
    QFETCH(Link, link);
    EmulatorOptions options;
    options.stations = {1, 2};
    startEmulator(options);
    emulator_->setModuleReg(0, RegChannelTemp, 0x1234);
    emulator_->setModuleReg(1, RegChannelTemp, 0x4321);
    const int fd = connectTo(link);
    if (link == Link::ModbusTcp) {
      exchange(fd, rawBytes("00 01 00 00 00 06 00 03 00 28 00 01"), {});
    } else {
      QVERIFY(sendAll(fd, frame("00 03 00 28 00 01")));
      const Bytes received = readBytes(fd, 7);
      QCOMPARE(received.size(), std::size_t(7));
      QVERIFY(!qv52l::CheckCRC(received, 7));
    }
    QCOMPARE(emulator_->requestsSeen(), 1);
  }

  // Clients at once and one after another; one that drops half way through a frame takes
  // nothing with it; a frame may arrive in pieces.
  void clientsComeAndGo_data() { overlappingReplies_data(); }
  void clientsComeAndGo() {
    QFETCH(Link, link);
    const Bytes request = link == Link::ModbusTcp ? rawBytes("AB CD 00 00 00 06 01 03 00 37 00 01")
                                                  : frame("01 03 00 37 00 01");
    const int first = connectTo(link);
    const int second = connectTo(link);
    QVERIFY(sendAll(first, Bytes(request.begin(), request.begin() + 4)));
    QTest::qWait(5);
    ::close(first);
    fds_.erase(fds_.begin());
    answersStill(second, link);

    const int third = connectTo(link);
    QVERIFY(sendAll(third, Bytes(request.begin(), request.begin() + 3)));
    QTest::qWait(5);
    QVERIFY(sendAll(third, Bytes(request.begin() + 3, request.end())));
    QCOMPARE(readBytes(third, link == Link::ModbusTcp ? 11 : 7).size(),
             std::size_t(link == Link::ModbusTcp ? 11 : 7));
    answersStill(second, link);
    for (int n = 0; n < 3; ++n) {
      const int next = connectTo(link);
      answersStill(next, link);
      ::close(next);
      fds_.pop_back();
    }
    QCOMPARE(emulator_->repliesSent(), 6);
  }

  // The reply goes to a connection reset while it was held for its wire time: the write
  // fails and the emulator carries on with the other connections. At 300 baud the hold
  // (45 characters) outlasts the reset by far.
  void clientResetWhileItsReplyIsHeld() {
    EmulatorOptions options;
    options.wireTime = true;
    startEmulator(options);
    const int line = openLine(emulator_->portPath(), B300);
    QVERIFY(line >= 0);
    const int fd = connectTo(Link::RtuOverTcp);
    fds_ = {line};
    QVERIFY(sendAll(fd, frame("01 03 00 28 00 10")));
    QTRY_COMPARE(emulator_->requestsSeen(), 1);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    // Served after the held reply by the same thread: by then its write has failed.
    answersStill(connectTo(Link::RtuOverTcp), Link::RtuOverTcp);
    QCOMPARE(emulator_->repliesSent(), 1);
  }

  // The line and both servers reach the same register files: a station written over one
  // link is where the module answers on the others.
  void linksShareTheModules() {
    const int tcp = connectTo(Link::ModbusTcp);
    const int rtu = connectTo(Link::RtuOverTcp);
    exchange(tcp, rawBytes("00 01 00 00 00 06 01 06 00 1E 00 09"),
             rawBytes("00 01 00 00 00 06 01 06 00 1E 00 09"));
    exchange(rtu, frame("09 03 00 1E 00 01"), frame("09 03 02 00 09"));
    exchange(tcp, rawBytes("00 02 00 00 00 06 01 03 00 1E 00 01"), {});
    const int line = openLine(emulator_->portPath(), B9600);
    QVERIFY(line >= 0);
    fds_.push_back(line);
    exchange(line, frame("09 03 00 28 00 01"), frame("09 03 02 00 B4"));
  }

  // A stopped module keeps its ports and connections but never answers what came meanwhile.
  void stopQuietsTheServers() {
    const int tcp = connectTo(Link::ModbusTcp);
    const int rtu = connectTo(Link::RtuOverTcp);
    emulator_->stop();
    exchange(tcp, rawBytes("00 01 00 00 00 06 01 03 00 28 00 01"), {});
    exchange(rtu, frame("01 03 00 28 00 01"), {});
    QVERIFY(emulator_->start());
    answersStill(tcp, Link::ModbusTcp);
    answersStill(rtu, Link::RtuOverTcp);
    QCOMPARE(emulator_->requestsSeen(), 2);
  }

  // Through the transparent server the reply keeps to the serial line's pace: the rate
  // the tool's end of the pty is set to.
  void wireTimeOverRtuTcpFollowsTheLine_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("9600, the line's setting from the start") << 9600;
    QTest::newRow("2400 set on the pty") << 2400;
  }
  void wireTimeOverRtuTcpFollowsTheLine() {
    QFETCH(int, rate);
    EmulatorOptions options;
    options.wireTime = true;
    startEmulator(options);
    if (rate != 9600) {
      const int line = openLine(emulator_->portPath(), B2400);
      QVERIFY(line >= 0);
      fds_.push_back(line);
    }
    const int fd = connectTo(Link::RtuOverTcp);
    const Bytes request = frame("01 03 00 28 00 10");
    const std::size_t replySize = 3 + 2 * 16 + 2;
    const auto wire =
        std::chrono::nanoseconds((request.size() + replySize) * 10 * 1'000'000'000LL / rate);
    const auto sent = std::chrono::steady_clock::now();
    QVERIFY(sendAll(fd, request));
    QCOMPARE(readBytes(fd, replySize, kReplyTimeoutMs, 0).size(), replySize);
    const auto took = std::chrono::steady_clock::now() - sent;
    QVERIFY2(took >= wire,
             qPrintable(QString::number(
                 std::chrono::duration_cast<std::chrono::microseconds>(took).count())));
  }
};

QTEST_GUILESS_MAIN(TestEmulatorTcp)
#include "tst_emulator_tcp.moc"
