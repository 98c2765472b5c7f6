// From the click on "读取" to the decoded value in its field, through the main window,
// the Qt serial library on a pty and the emulator, at 9600 bit/s. The floor is the
// wire time of request and reply plus the connection's 100 ms of silence and the
// channel's 300 ms settle; the poll's 50 ms grain comes on top.

#include "bench_support.h"

#include "device/register_map.h"
#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"
#include "ui/classic/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace qv52l;

int main(int argc, char* argv[]) {
  QV52L_BENCH_APP(argc, argv);

  const auto emulator = bench::startPinnedEmulator();
  if (!emulator) return 1;
  QtSerialLibrary library;
  frmMain window(library, steadyTickSource());
  window.setMessageSink(
      [](const UserMessage& m) { std::fprintf(stderr, "box: %s\n", qPrintable(m.text)); });
  window.show();
  window.ComboPort->setCurrentIndex(0);
  window.Combt->setCurrentIndex(window.Combt->findText(QStringLiteral("9600")));
  QTest::mouseClick(window.cmdOpenPort, Qt::LeftButton);
  if (!window.oComm->PortOpen()) return 1;
  window.Slaveaddr->setText(QStringLiteral("1"));
  window.CHx->setCurrentIndex(0);
  auto* read = window.findChild<QPushButton*>(QStringLiteral("Command8"));

  constexpr int kRounds = 20;
  constexpr double kBitsPerByte = 10.0;
  const double wireMs = (8 + 7) * kBitsPerByte * 1000.0 / 9600.0;
  const double floorMs = wireMs + 100.0 + CommandChannel::kSettleMs;
  std::vector<double> latencies;
  for (int i = 0; i < kRounds; ++i) {
    const auto raw = static_cast<std::uint16_t>(200 + i);
    const QString expected = device::tenthsText(static_cast<float>(raw));
    emulator->setReg(device::RegChannelTemp, raw);
    QEventLoop loop;
    QObject::connect(window.CH1, &QLineEdit::textChanged, &loop, [&](const QString& text) {
      if (text == expected) loop.quit();
    });
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(read, Qt::LeftButton);
    if (window.CH1->text() != expected && loop.exec() != 0) {
      std::fprintf(stderr, "no value in round %d\n", i);
      return 1;
    }
    latencies.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    QTest::qWait(50);
  }
  std::printf(
      "floor: wire %.1f ms + silence 100 ms + settle %d ms = %.1f ms (+ poll grain up to 50 ms)\n",
      wireMs, CommandChannel::kSettleMs, floorMs);
  bench::print("click -> value in CH1 at 9600 bit/s", bench::summarize(latencies), "ms");
  return 0;
}
