// qv52l-emulator as a program: what scripts read from it (the lines it prints, the path
// and port files), the arguments it refuses before anything starts, and a clean end on
// SIGTERM.

#include "peer_process.h"
#include "raw_peer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <termios.h>
#include <unistd.h>

#include <chrono>

using qv52l::Bytes;
using namespace qv52l::test;

// Each slot starts its own emulator process through PeerProcess and judges it only from outside:
// the exit code, the printed lines, the files it writes and the bytes on its pty or sockets.
class TestEmulatorProgram : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a bad command line with a fragment of the refusal text. The match uses
  // contains(), so only a stable part of each message is pinned. Rows cover upper bounds (station
  // 248, port 65536, noise 1001, silence 600001 ms), zeros in D:N and N:D, a station named twice
  // across --station and --stations, and options that need another option.
  void refusesBadArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("descending range") << QStringList{"--stations", "5-3"} << "--stations takes";
    QTest::newRow("station 248 in a list")
        << QStringList{"--stations", "1,248"} << "--stations takes";
    QTest::newRow("a station twice across options")
        << QStringList{"--station", "2", "--stations", "1-3"} << "station 2 is given twice";
    QTest::newRow("unknown line-change mode")
        << QStringList{"--line-change", "later"} << "--line-change takes now or restart";
    QTest::newRow("port beyond 65535") << QStringList{"--tcp", "65536"} << "--tcp takes a port";
    QTest::newRow("one port for both servers")
        << QStringList{"--tcp", "5020", "--rtu-tcp", "5020"} << "two different ports";
    QTest::newRow("port file without a server")
        << QStringList{"--port-file", "/tmp/x"} << "--port-file needs";
    QTest::newRow("noise beyond 1000") << QStringList{"--noise", "1001"} << "--noise takes";
    QTest::newRow("missing value") << QStringList{"--noise"} << "missing value: --noise";
    QTest::newRow("late without its period") << QStringList{"--late", "900"} << "--late takes D:N";
    QTest::newRow("late every 0th request") << QStringList{"--late", "900:0"} << "--late takes D:N";
    QTest::newRow("late by 0 ms") << QStringList{"--late", "0:1"} << "--late takes D:N";
    QTest::newRow("slow station 248")
        << QStringList{"--slow-station", "248:100"} << "--slow-station takes S:D";
    QTest::newRow("silence after write 0")
        << QStringList{"--silence-after-write", "0:100"} << "--silence-after-write takes N:D";
    QTest::newRow("silence of 600001 ms")
        << QStringList{"--silence-after-write", "1:600001"} << "--silence-after-write takes N:D";
    QTest::newRow("gateway exceptions without a Modbus TCP server")
        << QStringList{"--gateway-exceptions", "--rtu-tcp", "0"}
        << "--gateway-exceptions needs --tcp";
    QTest::newRow("gateway timeout without gateway exceptions")
        << QStringList{"--tcp", "0", "--gateway-timeout", "100"}
        << "--gateway-timeout needs --gateway-exceptions";
  }
  void refusesBadArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    PeerProcess emulator;
    QVERIFY(emulator.start(QStringLiteral(QV52L_EMULATOR_PATH), arguments));
    // The process has to exit on its own within kPeerStartMs; nothing here stops it.
    QVERIFY(QTest::qWaitFor([&] { return !emulator.running(); }, kPeerStartMs));
    // Exit code 2 marks refused arguments, unlike the 0 that servesWhatItPrints expects after a
    // normal stop.
    QCOMPARE(emulator.exitCode(), 2);
    const QString output = emulator.output();
    QVERIFY2(output.contains(message), qPrintable(output));
    // The absence of the "emulator on" banner shows that the refusal came before any start.
    QVERIFY2(!output.contains(QStringLiteral("emulator on")), qPrintable(output));
  }

  // Each fault flag reaches the emulator: one request on the pty (RTU texts without CRC)
  // or over Modbus TCP (whole frames), what comes back, and how long it takes at least.
  void faultFlags_data() {
    // overTcp sends over Modbus TCP instead of the pty. notBeforeMs is a lower bound on the time
    // from sending to the full reply. thenSilent adds a second request that must go unanswered.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("overTcp");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("notBeforeMs");
    QTest::addColumn<bool>("thenSilent");
    // The first three rows share this one-register read at station 1 and its reply. With --echo,
    // the request itself comes back before the reply.
    const QString read = QStringLiteral("01 03 00 37 00 01");
    const QString answer = QStringLiteral("01 03 02 F8 00");
    QTest::newRow("--echo") << QStringList{"--echo"} << false << read << answer << 0 << false;
    QTest::newRow("--late") << QStringList{"--late", "300:1"} << false << read << answer << 300
                            << false;
    QTest::newRow("--slow-station") << QStringList{"--stations", "1-2", "--slow-station", "1:300"}
                                    << false << read << answer << 300 << false;
    // 37 characters of 10 bits at 9600 bit/s.
    QTest::newRow("--byte-by-byte") << QStringList{"--byte-by-byte"} << false << "01 03 00 28 00 10"
                                    << "" << 38 << false;
    // Unit id 5 has no module. After the 300 ms gateway timeout, the server answers with exception
    // 0B, and the length field falls from 6 to 3.
    QTest::newRow("--gateway-exceptions")
        << QStringList{"--tcp", "0", "--gateway-exceptions", "--gateway-timeout", "300"} << true
        << "00 05 00 00 00 06 05 03 00 28 00 01"
        << "00 05 00 00 00 03 05 83 0B" << 300 << false;
    // The single-register write is echoed as usual. The 600000 ms silence that follows it outlasts
    // the test, so the later read gets nothing.
    QTest::newRow("--silence-after-write")
        << QStringList{"--silence-after-write", "1:600000"} << false << "01 06 01 F4 00 02"
        << "01 06 01 F4 00 02" << 0 << true;
  }
  void faultFlags() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, overTcp);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(int, notBeforeMs);
    QFETCH(bool, thenSilent);
    PeerProcess emulator;
    QVERIFY(emulator.start(QStringLiteral(QV52L_EMULATOR_PATH), arguments << "--no-drift"));
    const auto pty = emulator.waitForLine(
        QRegularExpression(QStringLiteral(R"(^QV52-L emulator on (/dev/\S+?)(,|$))")));
    QVERIFY2(pty, qPrintable(emulator.output()));
    int fd = -1;
    if (overTcp) {
      const auto port = emulator.waitForLine(
          QRegularExpression(QStringLiteral(R"(^Modbus TCP on 127\.0\.0\.1:(\d+)$)")));
      QVERIFY2(port, qPrintable(emulator.output()));
      fd = connectTcp(port->toInt());
    } else {
      fd = openLine(pty->toStdString(), B9600);
    }
    QVERIFY(fd >= 0);
    // Modbus TCP texts are whole frames and are sent as written. Pty texts get their CRC through
    // frame().
    const auto bytes = [overTcp](const QString& text) {
      return overTcp ? rawBytes(text) : frame(text);
    };
    // The echo comes first. A whole 16-channel read when the row gives no reply: only its
    // length is known.
    Bytes echoed = arguments.contains(QStringLiteral("--echo")) ? bytes(request) : Bytes{};
    if (!reply.isEmpty()) {
      const Bytes answer = bytes(reply);
      echoed.insert(echoed.end(), answer.begin(), answer.end());
    }
    // With --echo, expected counts the echoed request plus the reply. For example, the --echo row
    // expects 8 + 7 = 15 bytes.
    const std::size_t expected = reply.isEmpty() ? 37 : echoed.size();
    const auto sent = std::chrono::steady_clock::now();
    QVERIFY(sendAll(fd, bytes(request)));
    // The read ends once the expected count arrives, so took spans the whole reply.
    const Bytes received = readBytes(fd, expected, kReplyTimeoutMs, 0);
    const auto took = std::chrono::steady_clock::now() - sent;
    if (reply.isEmpty()) {
      QCOMPARE(received.size(), expected);
    } else {
      QCOMPARE(hexText(received), hexText(echoed));
    }
    // Only a lower bound is checked, so a slow machine cannot fail a row.
    QVERIFY(took >= std::chrono::milliseconds(notBeforeMs));
    if (thenSilent) {
      QVERIFY(sendAll(fd, bytes(QStringLiteral("01 03 01 F4 00 01"))));
      // Any byte arriving within twice kTrailingWaitMs fails the row.
      QCOMPARE(hexText(readBytes(fd, 0, 0, 2 * kTrailingWaitMs)), QString());
    }
    ::close(fd);
  }

  // The printed ports and the port file agree, both servers and the pty answer, and
  // SIGTERM ends it with its files removed.
  void servesWhatItPrints() {
    // Both files go in a temporary folder, so their removal after the stop can be checked.
    QTemporaryDir dir;
    const QString pathFile = dir.filePath(QStringLiteral("path"));
    const QString portFile = dir.filePath(QStringLiteral("ports"));
    PeerProcess emulator;
    // Port 0 for both servers leaves the choice to the system. The ports are then known only from
    // the printed lines and the port file.
    QVERIFY(emulator.start(QStringLiteral(QV52L_EMULATOR_PATH),
                           {"--stations", "2-3", "--new-module", "--tcp", "0", "--rtu-tcp", "0",
                            "--path-file", pathFile, "--port-file", portFile, "--no-drift"}));
    // Only the RTU over TCP line is awaited. The Modbus TCP port is then taken from the output
    // gathered so far, which relies on that line being printed earlier.
    const auto rtuPort = emulator.waitForLine(
        QRegularExpression(QStringLiteral(R"(^RTU over TCP on 127\.0\.0\.1:(\d+)$)")));
    QVERIFY2(rtuPort, qPrintable(emulator.output()));
    const QString output = emulator.output();
    QVERIFY2(output.contains(QStringLiteral(", stations 2-3, and a new module at station 1\n")),
             qPrintable(output));
    const auto tcpPort = QRegularExpression(QStringLiteral(R"(Modbus TCP on 127\.0\.0\.1:(\d+)\n)"))
                             .match(output)
                             .captured(1);
    QFile ports(portFile);
    QVERIFY(ports.open(QIODevice::ReadOnly));
    // The port file must hold the printed ports as key=value lines, Modbus TCP first.
    QCOMPARE(QString::fromUtf8(ports.readAll()),
             QStringLiteral("tcp=%1\nrtu-tcp=%2\n").arg(tcpPort, *rtuPort));
    QFile path(pathFile);
    QVERIFY(path.open(QIODevice::ReadOnly));
    const std::string pty = path.readAll().trimmed().toStdString();

    const int tcp = connectTcp(tcpPort.toInt());
    QVERIFY(tcp >= 0);
    // Each link asks a different station for register 0x21: unit 2 over Modbus TCP, the new module
    // at station 1 over RTU over TCP, and station 3 on the pty. The last byte of each reply
    // differs by station.
    QVERIFY(sendAll(tcp, rawBytes("00 01 00 00 00 06 02 03 00 21 00 01")));
    QCOMPARE(hexText(readBytes(tcp, 11)), QStringLiteral("00 01 00 00 00 05 02 03 02 52 02"));
    const int rtu = connectTcp(rtuPort->toInt());
    QVERIFY(rtu >= 0);
    QVERIFY(sendAll(rtu, frame("01 03 00 21 00 01")));
    QCOMPARE(hexText(readBytes(rtu, 7)), hexText(frame("01 03 02 52 FF")));
    const int line = openLine(pty, B9600);
    QVERIFY(line >= 0);
    QVERIFY(sendAll(line, frame("03 03 00 21 00 01")));
    QCOMPARE(hexText(readBytes(line, 7)), hexText(frame("03 03 02 52 03")));

    // The sockets and the pty are closed only after stop(), so the end has to happen with clients
    // still connected.
    emulator.stop();
    for (const int fd : {tcp, rtu, line}) ::close(fd);
    QCOMPARE(emulator.exitCode(), 0);
    QVERIFY(emulator.output().endsWith(QStringLiteral("QV52-L emulator stopped\n")));
    // Both files are gone after the stop, so the emulator removes them itself on its way out.
    QVERIFY(!QFile::exists(pathFile));
    QVERIFY(!QFile::exists(portFile));
  }
};

// Builds main() without a GUI application; only the event loop and the test runner are needed.
QTEST_GUILESS_MAIN(TestEmulatorProgram)
#include "tst_emulator_program.moc"
