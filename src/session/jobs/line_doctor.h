#pragma once

// The line doctor: looks at an RS-485 line and says, station by station, what is wrong
// with it and what to check. It runs on an open line in three phases:
// 1. it listens to the idle line (bytes then are noise: termination, bias, shield);
// 2. it reads each station's 16 temperatures N times, round-robin, at the line's settings,
//    one attempt per request, and measures per station what came back;
// 3. it asks every station that gave no reply at all again at the other rates and
//    parities the PC can run, and puts the line's own settings back afterwards.
// The findings are a pure function of the measurements (diagnose), so that the window,
// the report and the command line give the same ones.

#include "session/line/line.h"
#include "session/line/session_types.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv52l::session {

// What one station did during the doctor's readings.
struct StationMeasurements {
  int station = 0;
  std::optional<std::uint16_t> id;  // its random ID, when it was read
  int requests = 0;
  int replies = 0;                // valid replies, exceptions included
  int timeouts = 0;               // requests with no valid reply
  int garbled = 0;                // of those, requests answered with bytes that formed no reply
  int crcErrors = 0;              // frames whose CRC failed while this station was asked
  int late = 0;                   // its replies that came after their request had timed out
  double latestLateMs = 0;        // the latest of them, from its request
  std::map<int, int> exceptions;  // code: how many
  std::optional<double> minMs, medianMs, p99Ms;
  // Where phase 3 found it, when it gave no reply at the line's settings.
  std::optional<LineSettings> foundAt;
  bool probed = false;  // phase 3 asked it at the other settings

  [[nodiscard]] int exceptionCount() const;
};

struct LineMeasurements {
  LineSettings settings;
  int timeoutMs = 0;
  double listenedMs = 0;  // phase 1
  int idleBytes = 0;      // bytes that came while nothing was asked
  int idleFrames = 0;
  int requests = 0;  // every request sent in phase 2
  int echoes = 0;    // of them, given back by the adapter
  QList<StationMeasurements> stations;
};

struct Finding {
  QString code;      // echo, idle-noise, crc-errors, late-replies, slow, collision,
                     // other-settings, no-reply, refusing
  int station = 0;   // 0: the line as a whole
  QString evidence;  // the figures
  QString text;      // one sentence of what to check, naming the station and the figure
};

struct Diagnosis {
  QList<Finding> findings;  // the line's first, then by station
  int recommendedTimeoutMs = 0;
  int sweepTurnaroundMs = 0;
  double cyclesPerSecond = 0;  // a watch of every answering station at the line's rate
  qint32 fastestBaud = 0;      // the fastest rate the PC and every module can run
  double cyclesPerSecondAtFastest = 0;

  [[nodiscard]] QList<Finding> forStation(int station) const;
};

// A station's CRC errors are a finding above this share of its replies.
inline constexpr double kCrcErrorShare = 0.01;
// A station is slow when its 99th percentile is this many times the others' median p99,
// and at least kSlowMarginMs above it.
inline constexpr double kSlowFactor = 3.0;
inline constexpr double kSlowMarginMs = 30.0;
// The recommended timeout: the slowest reply seen times this, plus an adapter's allowance.
inline constexpr double kTimeoutMargin = 1.5;

[[nodiscard]] Diagnosis diagnose(const LineMeasurements& measurements);

struct DoctorOptions {
  QList<int> stations;  // in the order they are asked (a sweep finds them beforehand)
  int requests = 50;    // temperature reads per station
  int listenMs = 1000;  // phase 1
  bool probeOtherSettings = true;
};

enum class DoctorPhase { Listen, Read, Probe };

struct DoctorProgress {
  DoctorPhase phase = DoctorPhase::Listen;
  int done = 0;
  int total = 0;
  int station = 0;
};

struct DoctorResult {
  LineMeasurements measurements;
  Diagnosis diagnosis;
  Error error;  // the line was lost or is not open; what was measured stays
  bool cancelled = false;
};

// One doctor's run on a line that is open. Requests go through the line's queue like any
// other job's; cancel() ends it after the request on the line, with what was measured.
class LineDoctor : public QObject {
  Q_OBJECT

 public:
  explicit LineDoctor(Line& line, QObject* parent = nullptr);
  ~LineDoctor() override;
  LineDoctor(const LineDoctor&) = delete;
  LineDoctor& operator=(const LineDoctor&) = delete;

  // `done` runs once on the event loop, also after cancel().
  void start(const DoctorOptions& options, std::function<void(DoctorResult)> done);
  void cancel();
  [[nodiscard]] bool running() const;

 signals:
  void progress(const qv52l::session::DoctorProgress& progress);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::session
