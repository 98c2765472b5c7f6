// qv52l-emulator as a program: what scripts read from it (the lines it prints, the path
// and port files), the arguments it refuses before anything starts, and a clean end on
// SIGTERM.

#include "peer_process.h"
#include "raw_peer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace qv52l::test;

class TestEmulatorProgram : public QObject {
  Q_OBJECT

 private slots:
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
  }
  void refusesBadArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    PeerProcess emulator;
    QVERIFY(emulator.start(QStringLiteral(QV52L_EMULATOR_PATH), arguments));
    QVERIFY(QTest::qWaitFor([&] { return !emulator.running(); }, kPeerStartMs));
    QCOMPARE(emulator.exitCode(), 2);
    const QString output = emulator.output();
    QVERIFY2(output.contains(message), qPrintable(output));
    QVERIFY2(!output.contains(QStringLiteral("emulator on")), qPrintable(output));
  }

  // The printed ports and the port file agree, both servers and the pty answer, and
  // SIGTERM ends it with its files removed.
  void servesWhatItPrints() {
    QTemporaryDir dir;
    const QString pathFile = dir.filePath(QStringLiteral("path"));
    const QString portFile = dir.filePath(QStringLiteral("ports"));
    PeerProcess emulator;
    QVERIFY(emulator.start(QStringLiteral(QV52L_EMULATOR_PATH),
                           {"--stations", "2-3", "--new-module", "--tcp", "0", "--rtu-tcp", "0",
                            "--path-file", pathFile, "--port-file", portFile, "--no-drift"}));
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
    QCOMPARE(QString::fromUtf8(ports.readAll()),
             QStringLiteral("tcp=%1\nrtu-tcp=%2\n").arg(tcpPort, *rtuPort));
    QFile path(pathFile);
    QVERIFY(path.open(QIODevice::ReadOnly));
    const std::string pty = path.readAll().trimmed().toStdString();

    const int tcp = connectTcp(tcpPort.toInt());
    QVERIFY(tcp >= 0);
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

    emulator.stop();
    for (const int fd : {tcp, rtu, line}) ::close(fd);
    QCOMPARE(emulator.exitCode(), 0);
    QVERIFY(emulator.output().endsWith(QStringLiteral("QV52-L emulator stopped\n")));
    QVERIFY(!QFile::exists(pathFile));
    QVERIFY(!QFile::exists(portFile));
  }
};

QTEST_GUILESS_MAIN(TestEmulatorProgram)
#include "tst_emulator_program.moc"
