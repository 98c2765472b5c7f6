// Faults on the line, seen from the request path: a flood of noise, a reply in several
// bursts. The port connection and the command channel run with their real timers over
// the Qt serial library, the module emulator on the other end of a pseudo-terminal
// writes the noise and the bursts.

#include "emulator_rig.h"
#include "protocol/command_channel.h"
#include "protocol/frame_codec.h"
#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using qv52l::Bytes;
using qv52l::cComm;
using qv52l::CommandChannel;
using qv52l::PortLink;
using qv52l::QtSerialLibrary;
using qv52l::test::pinPort;
using qv52l::test::startEmulator;

namespace {

constexpr int kPort = qv52l::test::kRigPort;
constexpr int kWaitMs = qv52l::test::kRigWaitMs;

// Forwards to the connection and counts the bytes the channel takes, so that every
// received byte is accounted for: taken, still waiting, or dropped at the cap.
class CountingLink : public PortLink {
 public:
  explicit CountingLink(cComm& comm) : comm_(comm) {}
  [[nodiscard]] bool portOpen() const override { return comm_.PortOpen(); }
  void sendData(const Bytes& data) override { comm_.SendData(data); }
  Bytes getData() override {
    taken += static_cast<std::uint64_t>(comm_.DataLen());
    return comm_.GetData();
  }
  std::uint64_t taken = 0;

 private:
  cComm& comm_;
};

struct Rig {
  QtSerialLibrary library;
  cComm comm{library, qv52l::steadyTickSource()};
  QTimer timerPCComm;
  CountingLink link{comm};
  QStringList monitor;
  std::vector<qv52l::UserMessage> messages;
  std::vector<std::pair<std::int32_t, Bytes>> decoded;
  CommandChannel channel{link, [this](const QString& text) { monitor.append(text); },
                         [this](const qv52l::UserMessage& m) { messages.push_back(m); }};

  Rig() {
    comm.InitObject(&timerPCComm);
    channel.AllowMonitor = true;
    channel.setDecoder(
        [this](std::int32_t kind, const Bytes& reply) { decoded.emplace_back(kind, reply); });
    QObject::connect(&comm, &cComm::OnComm, &channel, &CommandChannel::onComm);
  }

  // Every byte the connection got: taken by the channel, waiting, or dropped at the cap.
  [[nodiscard]] std::uint64_t accounted() const {
    return link.taken + comm.droppedBytes() + static_cast<std::uint64_t>(comm.DataLen());
  }

  [[nodiscard]] qsizetype received() const {
    return std::count_if(monitor.begin(), monitor.end(), [](const QString& line) {
      return line.startsWith(QStringLiteral("接收"));
    });
  }
};

std::string raw(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

Bytes framed(std::string_view text) { return *qv52l::buildFrame(text); }

}  // namespace

class TestLineFaults : public QObject {
  Q_OBJECT

 private slots:
  void noiseFloodLeavesNoTrace();
  void deviceCannotOutgrowMemory();
  void replyInBurstsIsOneFrame_data();
  void replyInBurstsIsOneFrame();
};

namespace {

std::string noiseOf(std::size_t size, unsigned seed) {
  std::string noise(size, '\0');
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (char& c : noise) c = static_cast<char>(byte(random));
  return noise;
}

}  // namespace

void TestLineFaults::noiseFloodLeavesNoTrace() {
  auto emulator = startEmulator();
  QVERIFY(emulator);
  emulator->setReg(0x0028, 250);
  pinPort(emulator->portPath());
  Rig rig;
  QCOMPARE(rig.comm.OpenComm(kPort, 115200, 0, 0), cComm::kOpenOk);

  // 1 MiB of noise in 4 KiB bursts from another thread, each as soon as the tool has
  // nearly caught up: the line never goes quiet, and the device never has to drop.
  constexpr std::size_t kTotal = 1U << 20U;
  constexpr std::size_t kBurst = 4096;
  constexpr std::size_t kAhead = 32U * 1024U;
  const std::string noise = noiseOf(kTotal, 20480);
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> quit{false};
  std::thread injector([&] {
    for (std::size_t at = 0; at < kTotal && !quit; at += kBurst) {
      while (at > received + kAhead && !quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      emulator->injectRaw(noise.substr(at, kBurst));
    }
  });

  // The event loop keeps turning all the while; the accumulator never passes its cap.
  int ticks = 0;
  std::int32_t largest = 0;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    ++ticks;
    largest = std::max(largest, rig.comm.DataLen());
    received = rig.accounted();
  });
  watch.start();
  // 1 MiB at 1024 bytes per 50 ms poll takes about 51 s.
  const bool all = QTest::qWaitFor([&] { return rig.accounted() >= kTotal; }, 240000);
  quit = true;
  injector.join();
  QVERIFY2(all, qPrintable(QStringLiteral("received %1 of %2").arg(rig.accounted()).arg(kTotal)));
  QTRY_VERIFY_WITH_TIMEOUT(rig.comm.DataLen() == 0 && !rig.channel.Timer1.isActive(), kWaitMs);
  watch.stop();

  QVERIFY(ticks > 100);
  QVERIFY(largest <= cComm::kDataBufSize);
  QCOMPARE(rig.accounted(), std::uint64_t{kTotal});
  QVERIFY(rig.comm.droppedBytes() > 0);
  QVERIFY(rig.link.taken >= std::uint64_t{cComm::kDataBufSize});
  // Noise never passes the CRC test: nothing decoded, nothing logged.
  QVERIFY(rig.decoded.empty());
  QVERIFY(rig.monitor.isEmpty());
  QVERIFY(rig.messages.empty());

  // The next real request is answered and decoded.
  rig.channel.ReplyKind = qv52l::ReplyKinds::ChannelTemp;
  rig.channel.SendHexCommand("01 03 00 28 00 01");
  QTRY_COMPARE_WITH_TIMEOUT(rig.decoded.size(), std::size_t{1}, kWaitMs);
  QCOMPARE(rig.decoded[0].second, (Bytes{0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07}));
  QCOMPARE(rig.monitor.last(), QStringLiteral("接收: \r\n01 03 02 00 FA 38 07"));
}

// A device that sends while the tool takes nothing (the poll held) cannot make the
// program hold more than a bounded amount: the rest waits in the device, and a device
// whose buffer is full drops it, as a real line without handshake overruns.
void TestLineFaults::deviceCannotOutgrowMemory() {
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  Rig rig;
  QCOMPARE(rig.comm.OpenComm(kPort, 115200, 0, 0), cComm::kOpenOk);
  rig.comm.pollTimer()->stop();

  constexpr std::size_t kTotal = 1U << 20U;
  const std::string noise = noiseOf(kTotal, 7);
  std::atomic<bool> done{false};
  // Writes until the line takes no more for a second, then drops the rest.
  std::thread injector([&] {
    emulator->injectRaw(noise);
    done = true;
  });
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
  injector.join();
  QVERIFY(finished);
  QTest::qWait(200);  // anything still on its way reaches the program's side

  rig.comm.pollTimer()->start();
  // Until nothing more comes for a second.
  std::uint64_t before = 0;
  for (int second = 0; second < 120 && (second < 2 || rig.accounted() != before); ++second) {
    before = rig.accounted();
    QTest::qWait(1000);
  }
  QTRY_VERIFY_WITH_TIMEOUT(rig.comm.DataLen() == 0 && !rig.channel.Timer1.isActive(), kWaitMs);
  qInfo("the line took %llu of %zu bytes while nobody read",
        static_cast<unsigned long long>(rig.accounted()), kTotal);
  QVERIFY(rig.accounted() >= QtSerialLibrary::kReadBufferSize);
  QVERIFY(rig.accounted() <= 256U * 1024U);
  QVERIFY(rig.decoded.empty());
  QVERIFY(rig.monitor.isEmpty());
}

void TestLineFaults::replyInBurstsIsOneFrame_data() {
  QTest::addColumn<int>("firstGapMs");
  QTest::addColumn<int>("secondGapMs");
  // Under 100 ms no end of reply is seen between the bursts; between 100 and 300 ms the
  // connection reports two ends, and the second restarts the settle time.
  QTest::newRow("gaps of 30 ms") << 30 << 30;
  QTest::newRow("a gap of 200 ms") << 30 << 200;
  QTest::newRow("two gaps of 200 ms") << 200 << 200;
}

void TestLineFaults::replyInBurstsIsOneFrame() {
  QFETCH(int, firstGapMs);
  QFETCH(int, secondGapMs);
  auto emulator = startEmulator();
  QVERIFY(emulator);
  pinPort(emulator->portPath());
  Rig rig;
  QCOMPARE(rig.comm.OpenComm(kPort, 9600, 0, 0), cComm::kOpenOk);
  // The module is quiet; the test plays its reply.
  emulator->stop();
  rig.channel.ReplyKind = qv52l::ReplyKinds::ChannelTemp;
  rig.channel.SendHexCommand("01 03 00 28 00 01");
  QSignalSpy ends(&rig.comm, &cComm::OnComm);

  const Bytes reply = framed("01 03 02 FF 38");  // -20.0
  QElapsedTimer clock;
  emulator->injectRaw(raw({reply.begin(), reply.begin() + 2}));
  clock.start();
  QTest::qWait(firstGapMs);
  const qint64 firstGap = clock.restart();
  emulator->injectRaw(raw({reply.begin() + 2, reply.begin() + 4}));
  QTest::qWait(secondGapMs);
  const qint64 secondGap = clock.elapsed();
  emulator->injectRaw(raw({reply.begin() + 4, reply.end()}));
  // A machine that stalls past the settle time splits the reply by design: the premise
  // of the row did not hold, which says nothing about the tool.
  if (std::max(firstGap, secondGap) >= 100 + CommandChannel::kSettleMs) {
    QSKIP("the machine stalled the test past the settle time");
  }

  QTRY_COMPARE_WITH_TIMEOUT(rig.received(), qsizetype{1}, kWaitMs);
  QTest::qWait(500);  // nothing further comes of it
  QCOMPARE(rig.received(), qsizetype{1});
  QCOMPARE(rig.decoded.size(), std::size_t{1});
  QCOMPARE(rig.decoded[0].first, qv52l::ReplyKinds::ChannelTemp);
  QCOMPARE(rig.decoded[0].second, reply);
  if (std::max(firstGapMs, secondGapMs) > 100) QVERIFY(ends.count() >= 2);
  QCOMPARE(rig.comm.droppedBytes(), std::uint64_t{0});
}

int main(int argc, char** argv) {
  // The settings file must live in a scratch folder before anything reads it.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QCoreApplication app(argc, argv);
  TestLineFaults test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_line_faults.moc"
