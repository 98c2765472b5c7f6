/*
 * Checks cComm, a serial connection over the sio_ routines of a library, here a fake that records
 * each call and plays received bytes. Each test builds its own Rig and calls poll() by hand with a
 * clock that moves only in tick(), so nothing depends on the timer firing. Opening passes the line
 * settings as library codes, sending lengthens the write timeout for slow rates, and polling
 * gathers bytes until more than 100 ms of silence emits OnComm; GetData hands them over.
 */
#include "fake_serial_library.h"
#include "serial/line_codes.h"
#include "serial/port_connection.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using qv52l::Bytes;
using qv52l::cComm;
using qv52l::test::FakeSerialLibrary;
using Call = FakeSerialLibrary::Call;

namespace {

// A connection over the fake library with a clock the test moves by hand.
struct Rig {
  // The clock lambda returns the Rig's own now, so tick() moves the time cComm sees. Only ports 1
  // and 3 open, which is why port 2 counts as no such port.
  explicit Rig(std::int64_t start = 0) : now(start), comm(lib, [this] { return now; }) {
    comm.InitObject(&timer);
    lib.openable = {1, 3};
  }
  // One poll tick `ms` after the previous one, with `bytes` arriving just before it.
  void tick(std::int64_t ms, const Bytes& bytes = {}) {
    // The clock moves before the bytes land and poll() runs, so bytes fed here arrive at the new
    // time, and silence is counted from it.
    now += ms;
    if (!bytes.empty()) lib.feed(bytes);
    comm.poll();
  }
  // Members are built in declaration order: now and lib must come before comm, which takes both in
  // its constructor.
  std::int64_t now;
  FakeSerialLibrary lib;
  QTimer timer;
  cComm comm;
};

}  // namespace

class TestPortConnection : public QObject {
  Q_OBJECT

 private slots:
  // Rates outside the table give -1; openResultCodes shows such a rate stops OpenComm before any
  // library call.
  void baudToCode_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    QTest::newRow("50") << 50 << 0;
    QTest::newRow("9600") << 9600 << 12;
    QTest::newRow("921600") << 921600 << 19;
    QTest::newRow("43000") << 43000 << -1;
    QTest::newRow("56000") << 56000 << -1;
    QTest::newRow("0") << 0 << -1;
  }
  void baudToCode() {
    QFETCH(int, rate);
    QFETCH(int, code);
    QCOMPARE(qv52l::Global::BaudToCode(rate), code);
  }

  void openPassesLineSettings_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("stopBit");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("mode");
    // For 115200 E 2, mode 31 is 3 plus the stop-bit code 4 and parity code 24 that
    // openResultCodes reads back for stop bit 1 and parity 2.
    QTest::newRow("9600 N 1") << 9600 << 0 << 0 << 12 << 3;
    QTest::newRow("1200 O 1") << 1200 << 0 << 1 << 7 << 11;
    QTest::newRow("115200 E 2") << 115200 << 1 << 2 << 16 << 31;
  }
  void openPassesLineSettings() {
    QFETCH(int, rate);
    QFETCH(int, stopBit);
    QFETCH(int, parity);
    QFETCH(int, baudCode);
    QFETCH(int, mode);
    Rig rig;
    QCOMPARE(rig.comm.OpenComm(3, rate, stopBit, parity), cComm::kOpenOk);
    QVERIFY(rig.comm.PortOpen());
    QVERIFY(rig.timer.isActive());
    QCOMPARE(rig.timer.interval(), 50);
    // Open, set rate and mode, flow control off, DTR and RTS raised, rate read back, then the 100
    // ms write timeout that SendData restores.
    const std::vector<Call> expected = {{"sio_open", {3}},
                                        {"sio_ioctl", {3, baudCode, mode}},
                                        {"sio_flowctrl", {3, 0}},
                                        {"sio_DTR", {3, 1}},
                                        {"sio_RTS", {3, 1}},
                                        {"sio_getbaud", {3}},
                                        {"sio_SetWriteTimeouts", {3, 100}}};
    QCOMPARE(rig.lib.calls, expected);
  }

  void openResultCodes() {
    Rig rig;
    // No baud code: members written, port and timer untouched.
    QCOMPARE(rig.comm.OpenComm(3, 43000, 1, 2), cComm::kOpenNoBaudCode);
    QCOMPARE(rig.comm.PortNo(), 3);
    QCOMPARE(rig.comm.BaudCode(), std::int16_t(-1));
    QCOMPARE(rig.comm.StopBitsCode(), std::int16_t(4));
    QCOMPARE(rig.comm.ParityCode(), std::int16_t(24));
    QVERIFY(rig.lib.calls.empty());
    QVERIFY(!rig.comm.PortOpen());

    // Out-of-list stop bit and parity keep the earlier codes.
    QCOMPARE(rig.comm.OpenComm(1, 9600, 2, 3), cComm::kOpenOk);
    QCOMPARE(rig.comm.StopBitsCode(), std::int16_t(4));
    QCOMPARE(rig.comm.ParityCode(), std::int16_t(24));

    // Already open: nothing changes, not even the port number.
    rig.lib.calls.clear();
    QCOMPARE(rig.comm.OpenComm(3, 300, 0, 0), cComm::kOpenAlreadyOpen);
    QCOMPARE(rig.comm.PortNo(), 1);
    QVERIFY(rig.lib.calls.empty());
  }

  void openRefused_data() {
    QTest::addColumn<QString>("routine");
    QTest::addColumn<int>("port");
    // An empty routine fails nothing in the library; port 2 fails because only 1 and 3 are
    // openable.
    QTest::newRow("no such port") << "" << 2;
    QTest::newRow("ioctl refused") << "sio_ioctl" << 1;
    QTest::newRow("DTR refused") << "sio_DTR" << 1;
    QTest::newRow("RTS refused") << "sio_RTS" << 1;
  }
  void openRefused() {
    QFETCH(QString, routine);
    QFETCH(int, port);
    Rig rig;
    if (!routine.isEmpty()) rig.lib.results[routine.toStdString()] = qv52l::Sio::Refused;
    // Starting the timer first shows a refused open stops it; the last call closes the port even
    // when sio_open itself failed.
    rig.timer.start();
    QCOMPARE(rig.comm.OpenComm(port, 9600, 0, 0), cComm::kOpenRefused);
    QVERIFY(!rig.comm.PortOpen());
    QVERIFY(!rig.timer.isActive());
    QVERIFY(!rig.lib.isOpen(port));
    QCOMPARE(rig.lib.calls.back(), (Call{"sio_close", {port}}));
  }

  void sendDataWriteTimeouts_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("timeout");
    // The expected times fit 512000 divided by the rate, rounded up but never under 512: 300 gives
    // 1706.67, so 1707; 1200 gives 426.67, raised to 512.
    QTest::newRow("9600") << 9600 << 512;
    QTest::newRow("1200") << 1200 << 512;
    QTest::newRow("300") << 300 << 1707;
    QTest::newRow("75") << 75 << 6827;
    QTest::newRow("50") << 50 << 10240;
  }
  void sendDataWriteTimeouts() {
    QFETCH(int, rate);
    QFETCH(int, timeout);
    Rig rig;
    QCOMPARE(rig.comm.OpenComm(1, rate, 0, 0), cComm::kOpenOk);
    QSignalSpy sent(&rig.comm, &cComm::OnSend);
    const Bytes frame = {1, 3, 0, 0x28, 0, 1, 4, 2};
    rig.comm.SendData(frame);
    QCOMPARE(rig.lib.written, std::vector<Bytes>{frame});
    QCOMPARE(rig.lib.timeoutDuringWrite, std::vector<int>{timeout});
    QCOMPARE(rig.lib.writeTimeoutMs, 100);  // restored afterwards
    QCOMPARE(sent.count(), 1);
  }

  void burstsAndSilence_data() {
    QTest::addColumn<QList<int>>("gaps");     // ms since the previous poll
    QTest::addColumn<QList<int>>("burstAt");  // polls that bring a byte
    QTest::addColumn<QList<int>>("onComms");  // OnComm count after each poll
    // 60 ms between bytes and 50 ms after the second end nothing; 51 ms more makes 101 ms of
    // silence and one OnComm.
    QTest::newRow("60 ms apart") << QList<int>{0, 60, 50, 51} << QList<int>{0, 1}
                                 << QList<int>{0, 0, 0, 1};
    // Each byte is followed by 110 ms, so two bursts end apart, yet GetData returns both bytes, as
    // nothing was taken between them.
    QTest::newRow("200 ms apart") << QList<int>{0, 110, 90, 110} << QList<int>{0, 2}
                                  << QList<int>{0, 1, 1, 2};
  }
  void burstsAndSilence() {
    QFETCH(QList<int>, gaps);
    QFETCH(QList<int>, burstAt);
    QFETCH(QList<int>, onComms);
    Rig rig;
    rig.comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&rig.comm, &cComm::OnComm);
    std::uint8_t next = 1;
    for (int i = 0; i < gaps.size(); ++i) {
      rig.tick(gaps[i], burstAt.contains(i) ? Bytes{next++} : Bytes{});
      QCOMPARE(spy.count(), onComms[i]);
    }
    QCOMPARE(rig.comm.GetData(), (Bytes{1, 2}));
  }

  void silenceBoundaryIsStrict() {
    Rig rig;
    rig.comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&rig.comm, &cComm::OnComm);
    rig.tick(0, {0xAA});
    rig.tick(100);
    QCOMPARE(spy.count(), 0);  // exactly 100 ms is not yet the end
    rig.tick(1);
    QCOMPARE(spy.count(), 1);
    rig.tick(500);
    QCOMPARE(spy.count(), 1);  // once per silence
  }

  void clockNearOldWrapPoints_data() {
    QTest::addColumn<qint64>("start");
    // 2^31 ms (24.9 days) and 2^32 ms (49.7 days) of uptime.
    QTest::newRow("24.9 days") << qint64(std::numeric_limits<std::int32_t>::max()) - 30;
    QTest::newRow("49.7 days") << qint64(std::numeric_limits<std::uint32_t>::max()) - 30;
  }
  void clockNearOldWrapPoints() {
    QFETCH(qint64, start);
    Rig rig(start);
    rig.comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&rig.comm, &cComm::OnComm);
    rig.tick(0, {1});
    rig.tick(50);
    QCOMPARE(spy.count(), 0);
    rig.tick(51);
    QCOMPARE(spy.count(), 1);
  }

  void getDataTakesEverythingOnce() {
    Rig rig;
    rig.comm.OpenComm(1, 9600, 0, 0);
    QCOMPARE(rig.comm.GetData(), Bytes{0});  // nothing ever received
    rig.tick(0, {7, 8});
    rig.tick(10, {9});  // appended behind the untaken bytes
    QCOMPARE(rig.comm.DataLen(), 3);
    QCOMPARE(rig.comm.GetData(), (Bytes{7, 8, 9}));
    QCOMPARE(rig.comm.DataLen(), 0);
    QCOMPARE(rig.comm.GetData(), Bytes{7});  // the stale first byte
    QCOMPARE(rig.comm.DataLen(), 0);
  }

  void overflowIsDroppedAndCounted() {
    Rig rig;
    rig.comm.OpenComm(1, 9600, 0, 0);
    const Bytes chunk(1000, 0x5A);
    // Ten ms ticks never allow a silence, so 21 chunks of 1000 and one byte make 21001; all beyond
    // kDataBufSize count as dropped, and the kept last byte 0x5A shows the final 0x77 was the one
    // lost.
    for (int i = 0; i < 21; ++i) rig.tick(10, chunk);
    rig.tick(10, {0x77});
    QCOMPARE(rig.comm.DataLen(), cComm::kDataBufSize);
    QCOMPARE(rig.comm.droppedBytes(), std::uint64_t(21 * 1000 + 1 - cComm::kDataBufSize));
    const Bytes data = rig.comm.GetData();
    QCOMPARE(data.size(), std::size_t(cComm::kDataBufSize));
    QCOMPARE(data.back(), std::uint8_t(0x5A));
  }

  // A library that says it read more than the buffer it was handed holds: only the
  // buffer is ever copied, and nothing outside it is read (ASan watches).
  void overstatedReadCountIsClamped() {
    Rig rig;
    rig.comm.OpenComm(1, 9600, 0, 0);
    // The fake reports 5000 bytes for a read that fed three; the count is cut to kRecvBufSize and
    // the cut is not counted as dropped.
    rig.lib.claimedReadCount = 5000;
    rig.tick(0, {1, 2, 3});
    QCOMPARE(rig.comm.DataLen(), cComm::kRecvBufSize);
    QCOMPARE(rig.comm.droppedBytes(), std::uint64_t(0));
    const Bytes data = rig.comm.GetData();
    QCOMPARE(Bytes(data.begin(), data.begin() + 3), (Bytes{1, 2, 3}));
  }

  void closeMidReplyStillEndsIt() {
    Rig rig;
    rig.comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&rig.comm, &cComm::OnComm);
    rig.tick(0, {1, 2});
    // The poll that goes on after the close still ends the two pending bytes at the next silence;
    // byte 3 stays unread.
    rig.comm.CloseComm();
    QVERIFY(!rig.comm.PortOpen());
    QVERIFY(rig.timer.isActive());  // the poll goes on after a close
    rig.tick(150, {3});             // nothing can be read from a closed port
    QCOMPARE(spy.count(), 1);
    rig.tick(150);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(rig.comm.GetData(), (Bytes{1, 2}));
  }

  void deviceLostClosesOnce() {
    Rig rig;
    rig.comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy lost(&rig.comm, &cComm::deviceLost);
    // Two polls on a lost device yield one deviceLost, leaving the port closed here and in the
    // library.
    rig.lib.deviceLost = true;
    rig.tick(50);
    rig.tick(50);
    QCOMPARE(lost.count(), 1);
    QVERIFY(!rig.comm.PortOpen());
    QVERIFY(!rig.lib.isOpen(1));
    // Back again: opening works as before.
    rig.lib.deviceLost = false;
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), cComm::kOpenOk);
  }

  void portList_data() {
    QTest::addColumn<QList<int>>("openable");
    QTest::addColumn<int>("count");
    QTest::newRow("none") << QList<int>{} << 0;
    QTest::newRow("1 and 3") << QList<int>{3, 1} << 2;
    QTest::newRow("1 and 100") << QList<int>{100, 1} << 2;
  }
  void portList() {
    QFETCH(QList<int>, openable);
    QFETCH(int, count);
    Rig rig;
    rig.lib.openable = {openable.begin(), openable.end()};
    // The list starts with one stale entry and must come back exactly 100 long: open ports
    // ascending, then zeros.
    std::vector<std::int32_t> list{42};
    QCOMPARE(rig.comm.GetComPortList(list), count);
    QCOMPARE(list.size(), std::size_t(100));
    std::sort(openable.begin(), openable.end());
    for (int i = 0; i < 100; ++i) QCOMPARE(list[std::size_t(i)], i < count ? openable[i] : 0);
    // Each of the 100 numbers is closed after its probe, port 100 included; no port stays open and
    // PortNo stays 1.
    QCOMPARE(rig.lib.callsTo("sio_close").size(), std::size_t(100));
    for (int port : openable) QVERIFY(!rig.lib.isOpen(port));
    QVERIFY(!rig.comm.PortOpen());
    QCOMPARE(rig.comm.PortNo(), 1);
  }
};

QTEST_GUILESS_MAIN(TestPortConnection)
#include "tst_port_connection.moc"
