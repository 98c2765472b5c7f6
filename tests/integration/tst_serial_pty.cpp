// QtSerialLibrary on real pseudo-terminal pairs: the test holds the master end and plays
// the device, the library opens the slave end through a pinned port number.

#include "serial/line_codes.h"
#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"
#include "serial/user_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using qv52l::QtSerialLibrary;
namespace Sio = qv52l::Sio;

namespace {

// The master end of a pseudo-terminal pair; the slave is what the library opens.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name) slavePath_ = QString::fromLocal8Bit(name);
  }
  ~PtyPair() { closeMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  [[nodiscard]] bool valid() const { return master_ >= 0 && !slavePath_.isEmpty(); }
  [[nodiscard]] QString slavePath() const { return slavePath_; }

  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  bool send(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
      const auto n =
          ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) done += n;
      if (n <= 0) waitFor(POLLOUT, 1000);
    }
    return true;
  }

  // Everything the slave side has written, waiting up to `timeoutMs` for `count` bytes.
  QByteArray receive(qsizetype count, int timeoutMs = 5000) {
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
      char buffer[4096];
      const auto n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, n);
      } else {
        waitFor(POLLIN, 20);
      }
    }
    return got;
  }

 private:
  void waitFor(short events, int timeoutMs) const {
    pollfd fd{master_, events, 0};
    ::poll(&fd, 1, timeoutMs);
  }

  int master_ = -1;
  QString slavePath_;
};

void pinPorts(const std::vector<std::pair<int, QString>>& pins) {
  const auto settings = qv52l::userSettings();
  settings->remove(QStringLiteral("Ports"));
  settings->setValue(QStringLiteral("Ports/AutoNumber"), false);
  for (const auto& [number, path] : pins) {
    settings->setValue(QStringLiteral("Ports/COM%1").arg(number), path);
  }
  settings->sync();
}

// Reads until `count` bytes came or the limit passed; the event loop runs in between.
QByteArray readFromLibrary(QtSerialLibrary& library, int port, qsizetype count, int chunk = 1024) {
  QByteArray got;
  std::vector<char> buffer(static_cast<size_t>(chunk));
  QDeadlineTimer deadline(10000);
  while (got.size() < count && !deadline.hasExpired()) {
    const int n = library.sio_read(port, buffer.data(), chunk);
    if (n < 0) break;
    if (n > chunk) return QByteArray("overrun");
    if (n > 0) {
      got.append(buffer.data(), n);
    } else {
      QTest::qWait(10);
    }
  }
  return got;
}

int setNine600(QtSerialLibrary& library, int port) {
  return library.sio_ioctl(
      port, 12, qv52l::Global::kParityNone | qv52l::Global::kDataBits8 | qv52l::Global::kStopBits1);
}

}  // namespace

class TestSerialPty : public QObject {
  Q_OBJECT

 private slots:
  void openAndLineSettings();
  void lineSettings_data();
  void lineSettings();
  void bytesBothWays();
  void writeTimeoutsPerPort();
  void writeTimeoutBoundsAWrite();
  void otherEndClosedWhilePolling();
  void otherEndClosedWithEventLoop();
  void portListOverPins();
  void connectionOverPty();
};

void TestSerialPty::openAndLineSettings() {
  PtyPair pty;
  QVERIFY(pty.valid());
  pinPorts({{1, pty.slavePath()}});
  QtSerialLibrary library;

  QVERIFY(library.sio_getbaud(1) < 0);
  QVERIFY(library.sio_read(1, nullptr, 0) < 0);
  QCOMPARE(library.sio_open(1), Sio::Ok);
  QVERIFY(library.sio_open(1) < 0);  // already open
  QVERIFY(library.sio_open(2) < 0);  // not mapped
  QCOMPARE(setNine600(library, 1), Sio::Ok);
  QCOMPARE(library.sio_flowctrl(1, 0), Sio::Ok);
  // A pty has no modem lines: nothing to raise counts as done.
  QCOMPARE(library.sio_DTR(1, 1), Sio::Ok);
  QCOMPARE(library.sio_RTS(1, 1), Sio::Ok);
  QCOMPARE(library.sio_DTR(1, 0), Sio::Ok);
  QCOMPARE(library.sio_getbaud(1), 9600);

  QCOMPARE(library.sio_close(1), Sio::Ok);
  QVERIFY(library.sio_getbaud(1) < 0);
  QVERIFY(library.sio_ioctl(1, 12, 3) < 0);
  QVERIFY(library.sio_DTR(1, 1) < 0);
  char byte = 0;
  QVERIFY(library.sio_read(1, &byte, 1) < 0);
  QVERIFY(library.sio_write(1, &byte, 1) < 0);
  // Opening again after a close works, and closing twice is harmless.
  QCOMPARE(library.sio_open(1), Sio::Ok);
  QCOMPARE(library.sio_close(1), Sio::Ok);
  QVERIFY(library.sio_close(1) < 0);
}

void TestSerialPty::lineSettings_data() {
  QTest::addColumn<int>("baudCode");
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("result");
  QTest::addColumn<int>("rate");
  QTest::newRow("9600 8N1") << 12 << 3 << Sio::Ok << 9600;
  QTest::newRow("19200 8N2") << 13 << 7 << Sio::Ok << 19200;
  QTest::newRow("7200 needs a custom rate") << 11 << 3 << Sio::Ok << 7200;
  QTest::newRow("921600 8N1") << 19 << 3 << Sio::Ok << 921600;
  // A pty takes no parity and only 8 data bits: QSerialPort refuses these settings.
  QTest::newRow("even parity, refused by a pty") << 12 << (24 | 3) << Sio::Refused << 9600;
  QTest::newRow("7 data bits, refused by a pty") << 13 << 2 << Sio::Refused << 9600;
  QTest::newRow("baud code past the table") << 20 << 3 << Sio::Refused << 9600;
  QTest::newRow("negative baud code") << -1 << 3 << Sio::Refused << 9600;
  QTest::newRow("parity bits that name no parity") << 12 << (16 | 3) << Sio::Refused << 9600;
  QTest::newRow("bits beyond the mode word") << 12 << (64 | 3) << Sio::Refused << 9600;
}

void TestSerialPty::lineSettings() {
  QFETCH(int, baudCode);
  QFETCH(int, mode);
  QFETCH(int, result);
  QFETCH(int, rate);
  PtyPair pty;
  QVERIFY(pty.valid());
  pinPorts({{4, pty.slavePath()}});
  QtSerialLibrary library;
  QCOMPARE(library.sio_open(4), Sio::Ok);
  QCOMPARE(library.sio_ioctl(4, baudCode, mode), result);
  // A refused setting leaves the port open with the settings it had.
  QCOMPARE(library.sio_getbaud(4), rate);
  QVERIFY(library.isOpen(4));
}

void TestSerialPty::bytesBothWays() {
  PtyPair pty;
  QVERIFY(pty.valid());
  pinPorts({{3, pty.slavePath()}});
  QtSerialLibrary library;
  QCOMPARE(library.sio_open(3), Sio::Ok);
  QCOMPARE(setNine600(library, 3), Sio::Ok);

  // Idle: returns at once with nothing.
  char buffer[1024];
  QCOMPARE(library.sio_read(3, buffer, sizeof buffer), 0);

  const QByteArray request = QByteArray::fromHex("010300280001 0402");
  QCOMPARE(library.sio_write(3, request.constData(), static_cast<int>(request.size())),
           static_cast<int>(request.size()));
  QCOMPARE(pty.receive(request.size()), request);

  const QByteArray reply = QByteArray::fromHex("01030200FA3807");
  QVERIFY(pty.send(reply));
  QCOMPARE(readFromLibrary(library, 3, reply.size()), reply);
  QCOMPARE(library.sio_read(3, buffer, sizeof buffer), 0);

  // More than one read's worth arrives in order, never more than asked per call,
  // including every byte value (no line discipline in the way).
  QByteArray burst;
  for (int i = 0; i < 3000; ++i) burst.append(static_cast<char>(i % 256));
  QVERIFY(pty.send(burst));
  QCOMPARE(readFromLibrary(library, 3, burst.size(), 1024), burst);
  QCOMPARE(library.sio_read(3, buffer, sizeof buffer), 0);

  QByteArray outgoing;
  for (int i = 255; i >= 0; --i) outgoing.append(static_cast<char>(i));
  QCOMPARE(library.sio_write(3, outgoing.constData(), static_cast<int>(outgoing.size())),
           static_cast<int>(outgoing.size()));
  QCOMPARE(pty.receive(outgoing.size()), outgoing);
}

void TestSerialPty::writeTimeoutsPerPort() {
  PtyPair first;
  PtyPair second;
  QVERIFY(first.valid() && second.valid());
  pinPorts({{1, first.slavePath()}, {2, second.slavePath()}});
  QtSerialLibrary library;
  int timeout = -7;
  QVERIFY(library.sio_GetWriteTimeouts(1, timeout) < 0);
  QCOMPARE(timeout, -7);
  QCOMPARE(library.sio_open(1), Sio::Ok);
  QCOMPARE(library.sio_open(2), Sio::Ok);
  QCOMPARE(library.sio_SetWriteTimeouts(1, 100), Sio::Ok);
  QCOMPARE(library.sio_SetWriteTimeouts(2, 512), Sio::Ok);
  QCOMPARE(library.sio_GetWriteTimeouts(1, timeout), Sio::Ok);
  QCOMPARE(timeout, 100);
  QCOMPARE(library.sio_GetWriteTimeouts(2, timeout), Sio::Ok);
  QCOMPARE(timeout, 512);
  QVERIFY(library.sio_SetWriteTimeouts(1, -1) < 0);
  QCOMPARE(library.sio_GetWriteTimeouts(1, timeout), Sio::Ok);
  QCOMPARE(timeout, 100);
}

void TestSerialPty::writeTimeoutBoundsAWrite() {
  PtyPair pty;
  QVERIFY(pty.valid());
  pinPorts({{1, pty.slavePath()}});
  QtSerialLibrary library;
  QCOMPARE(library.sio_open(1), Sio::Ok);
  QCOMPARE(library.sio_SetWriteTimeouts(1, 100), Sio::Ok);

  // Far more than a pty holds while nobody reads the other end: the write gives up
  // after its timeout instead of waiting for ever, and says how much went out.
  QByteArray big(1 << 20, '\0');
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const int sent = library.sio_write(1, big.constData(), static_cast<int>(big.size()));
  QVERIFY2(sent >= 0 && sent < big.size(), QByteArray::number(sent).constData());

  // Nothing is lost or reordered: the rest follows once the other end reads.
  QByteArray got;
  QDeadlineTimer deadline(30000);
  while (got.size() < big.size() && !deadline.hasExpired()) {
    QCoreApplication::processEvents();
    got += pty.receive(big.size() - got.size(), 10);
  }
  QCOMPARE(got.size(), big.size());
  QVERIFY(got == big);
}

void TestSerialPty::otherEndClosedWhilePolling() {
  auto pty = std::make_unique<PtyPair>();
  QVERIFY(pty->valid());
  pinPorts({{1, pty->slavePath()}});
  QtSerialLibrary library;
  QCOMPARE(library.sio_open(1), Sio::Ok);
  QCOMPARE(setNine600(library, 1), Sio::Ok);

  char buffer[64];
  pty->closeMaster();
  int result = 0;
  QTRY_VERIFY_WITH_TIMEOUT((result = library.sio_read(1, buffer, sizeof buffer)) != 0, 10000);
  QCOMPARE(result, Sio::DeviceLost);
  QVERIFY(!library.isOpen(1));
  QCOMPARE(library.sio_read(1, buffer, sizeof buffer), Sio::DeviceLost);
  QCOMPARE(library.sio_write(1, buffer, 1), Sio::DeviceLost);
  QVERIFY(library.sio_open(1) < 0);  // the number is held until the loss is acknowledged
  QCOMPARE(library.sio_close(1), Sio::Ok);
  QCOMPARE(library.sio_read(1, buffer, sizeof buffer), Sio::BadPort);

  // A new device pinned to the same number opens and works.
  pty = std::make_unique<PtyPair>();
  QVERIFY(pty->valid());
  pinPorts({{1, pty->slavePath()}});
  library.portMap().refresh();
  QCOMPARE(library.sio_open(1), Sio::Ok);
  QCOMPARE(setNine600(library, 1), Sio::Ok);
  QVERIFY(pty->send("\x11\x22"));
  QCOMPARE(readFromLibrary(library, 1, 2), QByteArray("\x11\x22"));
}

void TestSerialPty::otherEndClosedWithEventLoop() {
  PtyPair pty;
  QVERIFY(pty.valid());
  pinPorts({{1, pty.slavePath()}});
  QtSerialLibrary library;
  QCOMPARE(library.sio_open(1), Sio::Ok);
  QCOMPARE(setNine600(library, 1), Sio::Ok);
  pty.closeMaster();
  // Nobody reads: the event loop alone must notice and close the dead descriptor, so
  // that its notifier cannot spin.
  QTRY_VERIFY_WITH_TIMEOUT(!library.isOpen(1), 10000);
  char buffer[16];
  QCOMPARE(library.sio_read(1, buffer, sizeof buffer), Sio::DeviceLost);
}

void TestSerialPty::portListOverPins() {
  PtyPair second;
  PtyPair fifth;
  QVERIFY(second.valid() && fifth.valid());
  // A character device that is no serial line is pinned but does not open.
  pinPorts({{2, second.slavePath()},
            {5, fifth.slavePath()},
            {7, QStringLiteral("/dev/no-such")},
            {8, QStringLiteral("/dev/null")}});
  QtSerialLibrary library;
  qv52l::cComm comm(library, qv52l::steadyTickSource());
  std::vector<std::int32_t> list;
  QCOMPARE(comm.GetComPortList(list), 2);
  QCOMPARE(list.size(), size_t{100});
  QCOMPARE(list[0], 2);
  QCOMPARE(list[1], 5);
  QCOMPARE(list[2], 0);
  // The sweep leaves every port closed.
  QVERIFY(!library.isOpen(2) && !library.isOpen(5));
}

void TestSerialPty::connectionOverPty() {
  auto pty = std::make_unique<PtyPair>();
  QVERIFY(pty->valid());
  pinPorts({{6, pty->slavePath()}});
  QtSerialLibrary library;
  qv52l::cComm comm(library, qv52l::steadyTickSource());
  QTimer poll;
  comm.InitObject(&poll);
  QSignalSpy onComm(&comm, &qv52l::cComm::OnComm);
  QSignalSpy lost(&comm, &qv52l::cComm::deviceLost);

  QCOMPARE(comm.OpenComm(6, 9600, 0, 0), qv52l::cComm::kOpenOk);
  QVERIFY(comm.PortOpen());
  const qv52l::Bytes request{0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
  comm.SendData(request);
  QCOMPARE(pty->receive(8), QByteArray::fromHex("0103002800010402"));

  QVERIFY(pty->send(QByteArray::fromHex("01030200FA3807")));
  QVERIFY(onComm.wait(5000));
  QCOMPARE(comm.GetData(), (qv52l::Bytes{0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07}));

  pty->closeMaster();
  QVERIFY(lost.wait(5000));
  QVERIFY(!comm.PortOpen());
  QVERIFY(!library.isOpen(6));
  QTest::qWait(300);  // more polls on the closed port
  QCOMPARE(lost.count(), 1);

  pty = std::make_unique<PtyPair>();
  QVERIFY(pty->valid());
  pinPorts({{6, pty->slavePath()}});
  library.portMap().refresh();
  QCOMPARE(comm.OpenComm(6, 9600, 0, 0), qv52l::cComm::kOpenOk);
  comm.SendData(request);
  QCOMPARE(pty->receive(8), QByteArray::fromHex("0103002800010402"));
  comm.CloseComm();
}

int main(int argc, char** argv) {
  // The settings file must live in a scratch folder before anything reads it.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QCoreApplication app(argc, argv);
  TestSerialPty test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_serial_pty.moc"
