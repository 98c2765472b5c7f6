// Soak: many write/read-back cycles through the command channel against the module
// emulator on a pseudo-terminal. Reports resident memory at the start and the end and
// every reply that was lost or decoded wrongly.
//
//   bench_soak [--cycles N] [--rate BPS] [--settle-ms MS]
//
// Each cycle writes K values that change every cycle (one channel with function 06 on
// even cycles, all sixteen with function 16 on odd ones), checks the echo, then reads the
// cycle's channel back and checks the value. --settle-ms shortens the channel's settle
// timer of this bench's own channel only (default: the window's 300 ms).

#include "bench_support.h"
#include "protocol/command_channel.h"
#include "protocol/frame_codec.h"
#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int kPort = 1;
constexpr std::uint16_t kRegKValue = 0x0604;
constexpr int kChannels = 16;
constexpr int kReplyWaitMs = 5000;

std::string hex2(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 0xFU], kDigits[value & 0xFU]};
}

std::string word(std::uint16_t value) { return hex2(value >> 8U) + ' ' + hex2(value & 0xFFU); }

// A value for (cycle, channel) that differs from the previous cycle's.
std::uint16_t valueFor(int cycle, int channel) {
  return static_cast<std::uint16_t>(
      (static_cast<unsigned>(cycle) * 40503U + static_cast<unsigned>(channel) * 2654U + 17U) &
      0xFFFFU);
}

}  // namespace

int main(int argc, char** argv) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int cycles = qv52l::bench::argument(argc, argv, "--cycles", 2000);
  const int rate = qv52l::bench::argument(argc, argv, "--rate", 115200);
  const int settleMs =
      qv52l::bench::argument(argc, argv, "--settle-ms", qv52l::CommandChannel::kSettleMs);

  const auto emulator = qv52l::bench::startPinnedEmulator();
  if (!emulator) return 1;

  qv52l::QtSerialLibrary library;
  qv52l::cComm comm(library, qv52l::steadyTickSource());
  QTimer timerPCComm;
  comm.InitObject(&timerPCComm);
  // The monitor is the window's, and grows by design; here only the last entry is kept
  // so that the figures show the request path alone.
  QEventLoop waitReply;
  QString lastLogged;
  int received = 0;
  qv52l::CommandChannel channel(
      comm,
      [&](const QString& text) {
        lastLogged = text;
        if (text.startsWith(QStringLiteral("接收"))) {
          ++received;
          waitReply.quit();
        }
      },
      [](const qv52l::UserMessage& message) {
        std::fprintf(stderr, "message: %s\n", qUtf8Printable(message.text));
      });
  channel.AllowMonitor = true;
  channel.Timer1.setInterval(settleMs);
  qv52l::Bytes lastDecoded;
  channel.setDecoder([&](std::int32_t, const qv52l::Bytes& reply) { lastDecoded = reply; });
  QObject::connect(&comm, &qv52l::cComm::OnComm, &channel, &qv52l::CommandChannel::onComm);
  if (comm.OpenComm(kPort, rate, 0, 0) != qv52l::cComm::kOpenOk) {
    std::fprintf(stderr, "cannot open %s\n", emulator->portPath().c_str());
    return 1;
  }

  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &waitReply, &QEventLoop::quit);
  // Sends and waits for the reply to be taken and logged; false when none came.
  const auto request = [&](std::int32_t kind, const std::string& text) {
    const int before = received;
    channel.ReplyKind = kind;
    guard.start(kReplyWaitMs);
    channel.SendHexCommand(text);
    if (received == before) waitReply.exec();
    guard.stop();
    return received > before;
  };

  const long startKiB = qv52l::bench::residentKiB();
  long warmKiB = startKiB;
  long peakKiB = startKiB;
  int lost = 0;
  int wrong = 0;
  QElapsedTimer wall;
  wall.start();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const int target = cycle % kChannels;
    std::string write;
    if (cycle % 2 == 0) {
      write = "01 06 " + word(static_cast<std::uint16_t>(kRegKValue + target)) + ' ' +
              word(valueFor(cycle, target));
    } else {
      write = "01 10 " + word(kRegKValue) + " 00 10 20";
      for (int ch = 0; ch < kChannels; ++ch) write += ' ' + word(valueFor(cycle, ch));
    }
    const auto frame = qv52l::buildFrame(write);
    if (!request(qv52l::ReplyKinds::None, write)) {
      ++lost;
    } else if (cycle % 2 == 0 &&
               lastLogged != QStringLiteral("接收: \r\n") +
                                 QString::fromLatin1(qv52l::GetHEXString(*frame))) {
      ++wrong;  // the echo of a single write is the request
    }
    for (int ch = 0; ch < kChannels; ++ch) {
      const bool written = cycle % 2 != 0 || ch == target;
      if (written && emulator->reg(kRegKValue + ch) != valueFor(cycle, ch)) {
        ++wrong;
        break;
      }
    }

    lastDecoded.clear();
    const std::string read =
        "01 03 " + word(static_cast<std::uint16_t>(kRegKValue + target)) + " 00 01";
    if (!request(qv52l::ReplyKinds::KValue, read)) {
      ++lost;
    } else {
      const std::uint16_t expected = valueFor(cycle, target);
      if (lastDecoded.size() != 7 || lastDecoded[2] != 2 || lastDecoded[3] != (expected >> 8U) ||
          lastDecoded[4] != (expected & 0xFFU)) {
        ++wrong;
      }
    }

    const long now = qv52l::bench::residentKiB();
    peakKiB = std::max(peakKiB, now);
    if (cycle + 1 == std::min(50, cycles)) warmKiB = now;
    if ((cycle + 1) % 200 == 0) {
      std::fprintf(stderr, "cycle %d: %ld KiB resident, %d lost, %d wrong, %.0f s\n", cycle + 1,
                   now, lost, wrong, static_cast<double>(wall.elapsed()) / 1000.0);
    }
  }
  const long endKiB = qv52l::bench::residentKiB();

  std::printf("soak: %d write/read-back cycles at %d bit/s over a pty, settle %d ms, %.1f min\n",
              cycles, rate, settleMs, static_cast<double>(wall.elapsed()) / 60000.0);
  std::printf(
      "  resident memory: start %ld KiB, after 50 cycles %ld KiB, end %ld KiB, peak %ld "
      "KiB; end - start %+ld KiB, end - after 50 %+ld KiB (goal: within 2048)\n",
      startKiB, warmKiB, endKiB, peakKiB, endKiB - startKiB, endKiB - warmKiB);
  std::printf(
      "  replies lost %d, decoded or echoed wrongly %d (goal: none); emulator saw %d "
      "requests, %d bad frames; %llu bytes dropped by the accumulator\n",
      lost, wrong, emulator->requestsSeen(), emulator->badFrames(),
      static_cast<unsigned long long>(comm.droppedBytes()));
  return lost == 0 && wrong == 0 && std::labs(endKiB - startKiB) <= 2048 ? 0 : 1;
}
