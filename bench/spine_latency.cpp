// Request-to-decoding latency over a pseudo-terminal with the module emulator at
// 9600 bit/s, and the idle cost of the 50 ms poll with the port open.
//
//   bench_spine [--requests N] [--idle-seconds S] [--lost-seconds S]

#include "bench_support.h"
#include "protocol/command_channel.h"
#include "serial/port_connection.h"
#include "serial/qt_serial_library.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPort = 1;
constexpr int kRate = 9600;
constexpr int kRequestBytes = 8;  // 01 03 00 28 00 01 + CRC
constexpr int kReplyBytes = 7;    // 01 03 02 hi lo + CRC
// Each byte is counted as ten bit times on the line, so the wire time below comes from byte counts
// alone.
constexpr double kBitsPerByte = 10.0;

// Returns fractional milliseconds, so latencies keep their sub-millisecond part.
double msSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Adds user and system CPU time of the thread (RUSAGE_THREAD) or the whole process (RUSAGE_SELF)
// and converts the seconds and microseconds parts to milliseconds.
double cpuMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0) +
         (static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
}

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
  // Nearest rank: with 200 values, p = 95 gives ceil(190) = 190, which is index 189; p = 50 gives
  // index 99. The clamp lifts rank 0 to 1, but the vector must not be empty.
  const auto rank =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Runs a nested event loop rather than sleeping, so the connection's poll timer and queued signals
// keep running during the wait.
void runFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

struct CpuCost {
  double mainThreadMsPerMinute;
  double processMsPerMinute;
};

// Divides by the measured wall time rather than the requested seconds, so a late timer does not
// inflate the per-minute figures.
CpuCost measureIdle(int seconds) {
  const double thread0 = cpuMs(RUSAGE_THREAD);
  const double process0 = cpuMs(RUSAGE_SELF);
  QElapsedTimer wall;
  wall.start();
  runFor(seconds * 1000);
  const double minutes = static_cast<double>(wall.elapsed()) / 60000.0;
  return {(cpuMs(RUSAGE_THREAD) - thread0) / minutes, (cpuMs(RUSAGE_SELF) - process0) / minutes};
}

}  // namespace

int main(int argc, char** argv) {
  QV52L_BENCH_SETTINGS();
  QCoreApplication app(argc, argv);
  const int requests = qv52l::bench::argument(argc, argv, "--requests", 200);
  const int idleSeconds = qv52l::bench::argument(argc, argv, "--idle-seconds", 60);
  const int lostSeconds = qv52l::bench::argument(argc, argv, "--lost-seconds", 10);

  const auto emulator = qv52l::bench::startPinnedEmulator();
  if (!emulator) return 1;
  // The register set here is the one the request in the loop reads (00 28), so every reply carries
  // this value.
  emulator->setReg(0x0028, 250);

  qv52l::QtSerialLibrary library;
  qv52l::cComm comm(library, qv52l::steadyTickSource());
  QTimer timerPCComm;
  comm.InitObject(&timerPCComm);
  qv52l::CommandChannel channel(comm, {}, {});
  // The channel receives OnComm through this connection; the lambda connected later only stamps
  // the time of the same signal.
  QObject::connect(&comm, &qv52l::cComm::OnComm, &channel, &qv52l::CommandChannel::onComm);
  if (comm.OpenComm(kPort, kRate, 0, 0) != qv52l::cComm::kOpenOk) {
    std::fprintf(stderr, "cannot open %s\n", emulator->portPath().c_str());
    return 1;
  }

  QEventLoop waitReply;
  Clock::time_point decodedAt;
  Clock::time_point onCommAt;
  int decodedCount = 0;
  // Any decoded reply records its time, bumps the count and ends the wait in the loop below.
  channel.setDecoder([&](std::int32_t, const qv52l::Bytes&) {
    decodedAt = Clock::now();
    ++decodedCount;
    waitReply.quit();
  });
  QObject::connect(&comm, &qv52l::cComm::OnComm, [&] { onCommAt = Clock::now(); });

  std::vector<double> latencies;
  std::vector<double> toOnComm;
  int missed = 0;
  // A user clicks at any moment of the poll cycle; without a random pause every request
  // would go out in step with the poll (the settle timer is a multiple of its period).
  std::mt19937 random(52);
  // The pause is drawn from 0 to two poll periods, so sends fall at every phase of the poll.
  std::uniform_int_distribution<int> pause(0, 2 * qv52l::cComm::kPollIntervalMs);
  for (int i = 0; i < requests; ++i) {
    runFor(pause(random));
    // Either the decoder or the 5 s guard ends the wait. An unchanged count means the guard fired,
    // and the round counts as missed without recording a latency.
    const int before = decodedCount;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &waitReply, &QEventLoop::quit);
    // The reply kind is set before every send so the channel decodes the reply as a channel
    // temperature.
    channel.ReplyKind = qv52l::ReplyKinds::ChannelTemp;
    const auto sentAt = Clock::now();
    guard.start(5000);
    channel.SendHexCommand("01 03 00 28 00 01");
    waitReply.exec();
    if (decodedCount == before) {
      ++missed;
      continue;
    }
    latencies.push_back(msSince(sentAt, decodedAt));
    toOnComm.push_back(msSince(sentAt, onCommAt));
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no reply decoded\n");
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  std::sort(toOnComm.begin(), toOnComm.end());

  // At 9600 bit/s: (8 + 7) bytes × 10 bits × 1000 / 9600 = 15.625 ms.
  const double wireMs = (kRequestBytes + kReplyBytes) * kBitsPerByte * 1000.0 / kRate;
  // Adding the connection's idle timeout and the channel's settle time gives the least delay
  // before a decode can happen. The poll adds its grain on top.
  const double silenceAndSettle = qv52l::cComm::kIdleTimeoutMs + qv52l::CommandChannel::kSettleMs;
  const double floorMs = wireMs + silenceAndSettle;
  const double median = percentile(latencies, 50);

  std::printf("request-to-decoding latency, %zu requests at %d bit/s over a pty (%d missed)\n",
              latencies.size(), kRate, missed);
  std::printf("  median %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms\n", median,
              percentile(latencies, 95), latencies.front(), latencies.back());
  std::printf("  send to OnComm: median %.1f ms, p95 %.1f ms\n", percentile(toOnComm, 50),
              percentile(toOnComm, 95));
  std::printf(
      "  floor with wire time %.1f ms (wire %.1f + silence 100 + settle %d); "
      "median above it by %.1f ms (goal <= 60)\n",
      floorMs, wireMs, qv52l::CommandChannel::kSettleMs, median - floorMs);
  std::printf("  floor without wire time %.1f ms; median above it by %.1f ms\n", silenceAndSettle,
              median - silenceAndSettle);
  std::printf("  emulator: %d requests seen, %d bad frames\n", emulator->requestsSeen(),
              emulator->badFrames());

  // Runs after the latency loop, with the port still open and polling, so it measures only idle
  // cost.
  const CpuCost idle = measureIdle(idleSeconds);
  std::printf(
      "idle, port open, 50 ms poll, %d s: main thread %.1f ms CPU per minute, "
      "process (emulator thread included) %.1f ms per minute\n",
      idleSeconds, idle.mainThreadMsPerMinute, idle.processMsPerMinute);

  bool lost = false;
  // The handler is connected before the line closes so the loss signal cannot be missed. The wait
  // then allows up to 100 × 50 ms = 5 s for it.
  QObject::connect(&comm, &qv52l::cComm::deviceLost, [&] { lost = true; });
  emulator->closeLine();
  for (int i = 0; i < 100 && !lost; ++i) runFor(50);
  // Measures the CPU cost of polling the lost port over the same kind of window as the idle
  // measurement.
  const CpuCost afterLoss = measureIdle(lostSeconds);
  std::printf(
      "after the device was lost (%s), poll on the closed port, %d s: main thread "
      "%.1f ms CPU per minute\n",
      lost ? "seen" : "NOT seen", lostSeconds, afterLoss.mainThreadMsPerMinute);
  // The exit status reflects only whether the loss was seen; latency figures never fail the run.
  return lost ? 0 : 1;
}
