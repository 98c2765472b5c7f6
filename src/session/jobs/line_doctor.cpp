/*
 * Measures a line in three phases and turns the measurements into findings. First the doctor
 * listens to the idle line for a set time and counts bytes that arrive with no request out. Next
 * it reads each station's ID once, then its temperatures in rounds. It records replies, timeouts,
 * garbled and CRC-failed replies, exceptions and response times, and uses the line's frame signal
 * to catch replies that arrive after their timeout. Finally, if asked and the port allows it, each
 * silent station is tried at every other rate and parity. finish() puts the line's settings back
 * and passes the result, with diagnose()'s findings and timing advice, to `done` on the event
 * loop.
 */
#include "session/jobs/line_doctor.h"

#include "device/register_map.h"
#include "session/jobs/module_scanner.h"
#include "session/line/modbus_frames.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

namespace qv52l::session {

namespace {

// A Modbus RTU read request: station, function, start address, register count and CRC.
constexpr int kTemperatureRequestBytes = 8;
// Station, function, byte count and two CRC bytes, plus two data bytes per channel.
constexpr int kTemperatureReplyBytes = 5 + 2 * device::kChannelCount;
constexpr int kIdRequestBytes = 8;
// The same frame around a single register.
constexpr int kIdReplyBytes = 7;
// After a timeout of a station that answers otherwise, the doctor waits this many timeouts
// (at most kLateWaitMaxMs) for its late reply.
constexpr int kLateWaitFactor = 2;
// Caps the late-reply wait. Example: a 500 ms timeout waits 1000 ms, while a 3000 ms timeout waits
// 5000 ms rather than 6000.
constexpr int kLateWaitMaxMs = 5000;

// One decimal below 10 ms, whole milliseconds above: 4.3 stays "4.3", 12.6 becomes "13".
QString ms(double value) { return QString::number(value, 'f', value < 10 ? 1 : 0); }
QString percent(double share) { return QString::number(100.0 * share, 'f', 1); }

// Rounds up to a multiple of 10: 123.4 gives 130, and 120 stays 120.
int roundUpTo10(double value) { return static_cast<int>(std::ceil(value / 10.0)) * 10; }

// The silence kept before each request: 3.5 characters at the rate.
double silenceMs(const LineSettings& line) { return 3.5 * wireTimeMs(1, line); }

// The vector must not be empty. Example: {3, 1, 2} gives 2, and {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Nearest rank: with fewer than 100 samples the 99th percentile is the slowest.
double percentile(std::vector<double> sorted, double p) {
  // The vector must be sorted and not empty. Example: 200 samples at 0.99 give rank 198, that is
  // sorted[197].
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

Finding finding(const char* code, int station, QString evidence, QString text) {
  return {QString::fromLatin1(code), station, std::move(evidence), std::move(text)};
}

// The random ID from the reply to a read of that one register.
std::optional<std::uint16_t> idOf(const Reply& reply) {
  // The PDU holds function, byte count, then the register's high and low bytes. An exception reply
  // is shorter and yields no ID.
  if (reply.pdu.size() < 4) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(reply.pdu.at(2)) << 8 |
                                    static_cast<std::uint8_t>(reply.pdu.at(3)));
}

QString stationName(int station) { return QStringLiteral("Station %1").arg(station); }

}  // namespace

// The exception replies over all codes.
int StationMeasurements::exceptionCount() const {
  return std::accumulate(exceptions.begin(), exceptions.end(), 0,
                         [](int sum, const auto& entry) { return sum + entry.second; });
}

QList<Finding> Diagnosis::forStation(int station) const {
  QList<Finding> found;
  for (const Finding& f : findings) {
    if (f.station == station) found.append(f);
  }
  return found;
}

// Computes the timing figures first, then findings about the whole line (station 0), then each
// station's findings in the order the stations were listed.
Diagnosis diagnose(const LineMeasurements& m) {
  Diagnosis d;
  const QString lineText = describeLine(m.settings);

  // The line's timing first: the findings below name the timeout it recommends.
  double slowest = 0;
  double slowestTurnaround = 0;
  double cycleMs = 0;
  double turnarounds = 0;
  int answering = 0;
  const double temperatureWire =
      wireTimeMs(kTemperatureRequestBytes + kTemperatureReplyBytes, m.settings);
  for (const StationMeasurements& s : m.stations) {
    // The latest late reply counts too, so a station that only ever answered after its timeout
    // still raises the recommended timeout.
    slowest = std::max({slowest, s.p99Ms.value_or(0), s.latestLateMs});
    // Turnaround: the module's own delay, that is the response time minus the request's and
    // reply's wire time at the line's rate.
    if (s.p99Ms) slowestTurnaround = std::max(slowestTurnaround, *s.p99Ms - temperatureWire);
    if (s.medianMs) {
      ++answering;
      // One cycle: each answering station's median plus one inter-frame silence.
      cycleMs += *s.medianMs + silenceMs(m.settings);
      turnarounds += std::max(0.0, *s.medianMs - temperatureWire);
    }
  }
  // With no answering station and no late reply, slowest stays 0 and both figures keep their
  // defaults.
  if (slowest > 0) {
    d.recommendedTimeoutMs = roundUpTo10(slowest * kTimeoutMargin + kAdapterAllowanceMs);
    d.sweepTurnaroundMs = std::max(kSweepTurnaroundMs,
                                   static_cast<int>(std::ceil(slowestTurnaround * kTimeoutMargin)));
  }
  // Taken as the last entry of pcRates(), or 0 when that list is empty.
  d.fastestBaud = device::pcRates().isEmpty() ? 0 : device::pcRates().last();
  if (answering > 0) {
    d.cyclesPerSecond = 1000.0 / cycleMs;
    LineSettings fastest = m.settings;
    fastest.baud = d.fastestBaud;
    // The modules' turnarounds stay as measured; only the wire and silence times change with the
    // rate.
    const double fastCycleMs =
        turnarounds +
        answering * (wireTimeMs(kTemperatureRequestBytes + kTemperatureReplyBytes, fastest) +
                     silenceMs(fastest));
    d.cyclesPerSecondAtFastest = 1000.0 / fastCycleMs;
  }

  if (m.echoes > 0) {
    d.findings.append(finding(
        "echo", 0,
        QStringLiteral("%1 of %2 requests came back as echo").arg(m.echoes).arg(m.requests),
        QStringLiteral("The adapter gives back the requests it sends (%1 echoes in %2 requests); "
                       "the line dropped them, but check the adapter's echo setting or its "
                       "2-wire/4-wire switch.")
            .arg(m.echoes)
            .arg(m.requests)));
  }
  if (m.idleBytes > 0) {
    const QString seconds = QString::number(m.listenedMs / 1000.0, 'f', 1);
    d.findings.append(finding(
        "idle-noise", 0,
        QStringLiteral("%1 bytes in %2 frames during %3 s with no request out")
            .arg(m.idleBytes)
            .arg(m.idleFrames)
            .arg(seconds),
        QStringLiteral("%1 bytes arrived on the idle line in %2 s: check the termination at both "
                       "ends, the bias resistors and the shield's earth.")
            .arg(m.idleBytes)
            .arg(seconds)));
  }

  // The others' typical 99th percentile, for "slow".
  const auto othersP99 = [&m](int station) -> std::optional<double> {
    std::vector<double> values;
    for (const StationMeasurements& s : m.stations) {
      if (s.station != station && s.p99Ms) values.push_back(*s.p99Ms);
    }
    if (values.empty()) return std::nullopt;
    return median(values);
  };

  for (const StationMeasurements& s : m.stations) {
    const QString name = stationName(s.station);
    // Silent: neither a valid nor a garbled reply.
    const bool silent = s.replies == 0 && s.garbled == 0;
    if (silent && s.foundAt) {
      d.findings.append(finding(
          "other-settings", s.station,
          QStringLiteral("no reply to %1 requests at %2; answers at %3")
              .arg(s.requests)
              .arg(lineText, describeLine(*s.foundAt)),
          QStringLiteral("%1 answers only at %2: bring it to the line's %3 with `qv52l write "
                         "baud %4 --station %5 --baud %6` (and parity, when it differs).")
              .arg(name, describeLine(*s.foundAt), lineText)
              .arg(m.settings.baud)
              .arg(s.station)
              .arg(s.foundAt->baud)));
      // A station found at other settings gets this finding only.
      continue;
    }
    if (silent) {
      // `probed` means every other combination was tried without an answer.
      const QString where = s.probed ? QStringLiteral("at any rate or parity the PC can run")
                                     : QStringLiteral("at %1").arg(lineText);
      d.findings.append(finding(
          "no-reply", s.station,
          QStringLiteral("0 replies to %1 requests %2").arg(s.requests).arg(where),
          QStringLiteral("%1 answered none of %2 requests %3: check its power, its wiring and "
                         "its station number.")
              .arg(name)
              .arg(s.requests)
              .arg(where)));
      continue;
    }
    // At least half the requests garbled. Example: 5 garbled out of 10 requests is a collision.
    if (s.requests > 0 && 2 * s.garbled >= s.requests) {
      d.findings.append(finding(
          "collision", s.station,
          QStringLiteral("%1 of %2 replies garbled, %3 valid")
              .arg(s.garbled)
              .arg(s.requests)
              .arg(s.replies),
          QStringLiteral("%1: several modules answer at once (%2 of %3 replies garbled): give one "
                         "of them another station with `qv52l address`.")
              .arg(name)
              .arg(s.garbled)
              .arg(s.requests)));
    } else if (const int framed = s.replies + s.crcErrors;
               s.crcErrors > 0 && s.crcErrors > kCrcErrorShare * framed) {
      const double share = static_cast<double>(s.crcErrors) / framed;
      d.findings.append(finding(
          "crc-errors", s.station,
          QStringLiteral("%1 of %2 replies (%3 %) failed their CRC")
              .arg(s.crcErrors)
              .arg(framed)
              .arg(percent(share)),
          QStringLiteral("%1: %2 % of its replies failed their CRC: check the wiring and the "
                         "termination near that module.")
              .arg(name, percent(share))));
    }
    if (s.late > 0) {
      d.findings.append(finding(
          "late-replies", s.station,
          QStringLiteral("%1 replies after the %2 ms timeout, the latest %3 ms after its request")
              .arg(s.late)
              .arg(m.timeoutMs)
              .arg(ms(s.latestLateMs)),
          QStringLiteral("%1 answered %2 times after the %3 ms timeout (the latest after %4 ms): "
                         "use --timeout %5.")
              .arg(name)
              .arg(s.late)
              .arg(m.timeoutMs)
              .arg(ms(s.latestLateMs))
              .arg(d.recommendedTimeoutMs)));
    }
    if (s.p99Ms) {
      if (const auto others = othersP99(s.station);
          others && *s.p99Ms > kSlowFactor * *others && *s.p99Ms - *others >= kSlowMarginMs) {
        d.findings.append(finding(
            "slow", s.station,
            QStringLiteral("99th percentile %1 ms against %2 ms for the others")
                .arg(ms(*s.p99Ms), ms(*others)),
            QStringLiteral("%1 takes %2 ms at the 99th percentile, %3 times the others' %4 ms: "
                           "check that module's load, or its place on a long line.")
                .arg(name, ms(*s.p99Ms), QString::number(*s.p99Ms / *others, 'f', 1),
                     ms(*others))));
      }
    }
    if (s.exceptionCount() > 0) {
      // The code with the most replies; among equal counts, the first one iteration meets.
      const auto most =
          std::max_element(s.exceptions.begin(), s.exceptions.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
      // The code is shown as two hex digits.
      const QString exception = QStringLiteral("exception %1 (%2)")
                                    .arg(most->first, 2, 16, QLatin1Char('0'))
                                    .arg(exceptionName(most->first));
      d.findings.append(finding(
          "refusing", s.station,
          QStringLiteral("%1 of %2 reads answered with an exception, %3 times %4")
              .arg(s.exceptionCount())
              .arg(s.requests)
              .arg(most->second)
              .arg(exception),
          QStringLiteral("%1 answers %2 of %3 reads of its temperatures with %4: check what the "
                         "module or the gateway in front of it refuses.")
              .arg(name)
              .arg(s.exceptionCount())
              .arg(s.requests)
              .arg(exception)));
    }
  }
  return d;
}

struct LineDoctor::Impl {
  LineDoctor* self;
  Line& line;
  DoctorOptions options;
  std::function<void(DoctorResult)> done;
  DoctorResult result;
  bool active = false;
  bool cancelled = false;
  DoctorPhase phase = DoctorPhase::Listen;
  QMetaObject::Connection frames;
  // One list per station, indexed like result.measurements.stations.
  std::vector<std::vector<double>> times;  // per station, the response times
  // Round -1 reads the IDs; rounds 0 up to options.requests - 1 are the measured ones.
  int round = -1;                          // -1: the IDs are read first
  // Index of the station asked next, in reading and then in probing.
  qsizetype next = 0;                      // the station asked next
  // Phase 2: what was sent last, and when each station's request went out.
  QByteArray lastSent;
  bool sentAny = false;
  // Keyed by the station byte of the sent frame.
  std::map<int, qint64> sentAtMs;
  std::map<int, qint64> timedOutSentAtMs;  // of its last request that went unanswered
  // The echo counter when reading began, so only echoes during the reads are counted.
  std::uint64_t echoesBefore = 0;
  // Phase 3.
  LineSettings ownSettings;  // the line's, put back at the end
  QList<LineSettings> combinations;
  // Index of the next combination to try for the current station.
  qsizetype combination = 0;
  int probeDone = 0;
  int probeTotal = 0;

  Impl(LineDoctor* doctor, Line& l) : self(doctor), line(l) {}

  void onFrame(const FrameEvent& event);
  void listen();
  void read();
  void readDone(qsizetype index, const Reply& reply, std::uint64_t crcBefore);
  void probe();
  void finish(Error error = {});
  [[nodiscard]] StationMeasurements* stationOf(int station);
  void report(int count, int total, int station) {
    emit self->progress(DoctorProgress{phase, count, total, station});
  }
};

// Linear lookup; nullptr for a frame whose station was not listed.
StationMeasurements* LineDoctor::Impl::stationOf(int station) {
  for (auto& s : result.measurements.stations) {
    if (s.station == station) return &s;
  }
  return nullptr;
}

void LineDoctor::Impl::onFrame(const FrameEvent& event) {
  // The line hands over what came while it was idle as it sends its next request: until
  // the first request has gone out, a frame received is still the idle line's.
  const bool idle = phase == DoctorPhase::Listen || (phase == DoctorPhase::Read && !sentAny);
  // Every received frame counts as idle noise until the first request goes out.
  if (idle && !event.sent) {
    result.measurements.idleBytes += static_cast<int>(event.adu.size());
    ++result.measurements.idleFrames;
    return;
  }
  if (phase == DoctorPhase::Read && event.sent) sentAny = true;
  if (phase != DoctorPhase::Read || event.adu.isEmpty()) return;
  // The first byte of an RTU frame is its station.
  const int station = static_cast<std::uint8_t>(event.adu.at(0));
  if (event.sent) {
    lastSent = event.adu;
    sentAtMs[station] = event.atMs;
    return;
  }
  // A whole frame that answered nothing, not the adapter's echo, from a station whose
  // request went unanswered: its reply, late.
  if (event.expected || !event.crcOk || event.adu == lastSent) return;
  const auto timedOut = timedOutSentAtMs.find(station);
  StationMeasurements* s = stationOf(station);
  // Only a station with an unanswered request counts. The entry is erased, so one timeout yields
  // at most one late reply.
  if (timedOut == timedOutSentAtMs.end() || s == nullptr) return;
  ++s->late;
  // Example: a request sent at 1000 ms whose frame arrives at 1350 ms gives 350 ms.
  s->latestLateMs = std::max(s->latestLateMs, static_cast<double>(event.atMs - timedOut->second));
  timedOutSentAtMs.erase(timedOut);
}

void LineDoctor::Impl::listen() {
  phase = DoctorPhase::Listen;
  report(0, 1, 0);
  const qint64 startMs = line.nowMs();
  QTimer::singleShot(options.listenMs, self, [this, startMs] {
    result.measurements.listenedMs = static_cast<double>(line.nowMs() - startMs);
    report(1, 1, 0);
    phase = DoctorPhase::Read;
    // Echoes are counted from here on, so adapter echoes are measured only over the reads.
    echoesBefore = line.counters().echoes();
    read();
  });
}

void LineDoctor::Impl::read() {
  auto& stations = result.measurements.stations;
  // A cancel is seen before each request; during listening it takes effect once listening ends.
  if (cancelled) return finish();
  // With no stations, reading is skipped straight to the statistics.
  if (stations.isEmpty()) round = options.requests;
  if (next >= stations.size()) {
    next = 0;
    // Example: 2 stations and 3 requests make 2 ID reads, then 6 temperature reads.
    ++round;
  }
  if (round >= options.requests) {
    result.measurements.echoes = static_cast<int>(line.counters().echoes() - echoesBefore);
    for (qsizetype i = 0; i < stations.size(); ++i) {
      auto& sorted = times[static_cast<std::size_t>(i)];
      // A station that never answered keeps empty statistics.
      if (sorted.empty()) continue;
      std::sort(sorted.begin(), sorted.end());
      stations[i].minMs = sorted.front();
      stations[i].medianMs = median(sorted);
      stations[i].p99Ms = percentile(sorted, 0.99);
    }
    return probe();
  }
  const qsizetype index = next++;
  const int station = stations[index].station;
  Request request;
  request.station = station;
  // Each request is sent once, so every timeout counts as one.
  request.attempts = 1;
  request.pdu = round < 0 ? readRegistersPdu(device::RegRandomId, 1)
                          : readRegistersPdu(device::RegChannelTemp, device::kChannelCount);
  // CRC errors counted during this transaction are charged to this station.
  const std::uint64_t crcBefore = line.counters().crcErrors();
  line.transact(std::move(request), self, [this, index, crcBefore](const Reply& reply) {
    readDone(index, reply, crcBefore);
  });
}

void LineDoctor::Impl::readDone(qsizetype index, const Reply& reply, std::uint64_t crcBefore) {
  auto& s = result.measurements.stations[index];
  const Presence presence = presenceOf(reply);
  // A lost line ends the run with its error; any other failure is measured.
  if (presence == Presence::LineLost) return finish(reply.error);
  if (round < 0) {
    // The ID, once; not one of the measured requests.
    if (presence == Presence::Present) s.id = idOf(reply);
    return read();
  }
  ++s.requests;
  ++result.measurements.requests;
  s.crcErrors += static_cast<int>(line.counters().crcErrors() - crcBefore);
  // An exception is still a reply. Its time comes from the line's last measured response.
  if (reply.error.failure == Failure::None || reply.error.failure == Failure::Exception) {
    ++s.replies;
    if (reply.error.failure == Failure::Exception) ++s.exceptions[reply.error.exceptionCode];
    if (const auto last = line.counters().lastMs()) {
      times[static_cast<std::size_t>(index)].push_back(*last);
    }
  } else {
    ++s.timeouts;
    if (reply.garbled) ++s.garbled;
    // Keeps the send time of the unanswered request, so a late frame can be timed against it.
    if (const auto sent = sentAtMs.find(s.station); sent != sentAtMs.end()) {
      timedOutSentAtMs[s.station] = sent->second;
    }
  }
  const auto total = result.measurements.stations.size();
  // Example: 4 stations in round 1, at index 2, report 7 of requests × 4.
  report(static_cast<int>(round * total + index + 1), static_cast<int>(options.requests * total),
         s.station);
  // A station that answers otherwise and now said nothing may answer late. RTU cannot
  // tell whose reply a frame is, so a late reply could pass for the answer to the next
  // request: nothing is sent until it would have come, and a frame meanwhile is counted
  // as late with its time. Silent stations and garbled replies cost no wait.
  const bool mayBeLate = reply.error.failure == Failure::NoReply && !reply.garbled &&
                         reply.error.exceptionCode == 0 && (s.replies > 0 || s.id);
  if (mayBeLate) {
    QTimer::singleShot(std::min(kLateWaitFactor * result.measurements.timeoutMs, kLateWaitMaxMs),
                       self, [this] { read(); });
    return;
  }
  read();
}

void LineDoctor::Impl::probe() {
  // The first call builds the list of other rate and parity combinations, keeping the line's stop
  // bits.
  if (phase != DoctorPhase::Probe) {
    phase = DoctorPhase::Probe;
    if (!options.probeOtherSettings || !line.canChangeSettings()) return finish();
    const LineSettings own = ownSettings;
    for (const qint32 rate : device::pcRates()) {
      for (const auto parity :
           {QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity}) {
        const LineSettings other{rate, parity, own.stopBits};
        if (other != own) combinations.append(other);
      }
    }
    for (const auto& s : result.measurements.stations) {
      // Progress total: every combination for each silent station.
      if (s.replies == 0 && s.garbled == 0) probeTotal += static_cast<int>(combinations.size());
    }
    next = 0;
    combination = 0;
  }
  auto& stations = result.measurements.stations;
  // Skips stations that answered, already found, or out of combinations. A silent one is marked
  // probed as it is passed.
  while (next < stations.size() && (stations[next].replies > 0 || stations[next].garbled > 0 ||
                                    stations[next].foundAt || combination >= combinations.size())) {
    if (stations[next].replies == 0 && stations[next].garbled == 0) stations[next].probed = true;
    ++next;
    combination = 0;
  }
  // finish() puts the line's own settings back.
  if (cancelled || next >= stations.size()) return finish();
  const LineSettings& at = combinations[combination++];
  const int station = stations[next].station;
  ++probeDone;
  // A non-empty result means the port did not take these settings.
  if (line.setSettings(at)) {
    // The port cannot run this one (a pseudo-terminal has no parity): nothing to ask.
    if (!line.isOpen()) return finish(Error{Failure::DeviceLost, 0, QStringLiteral("line lost")});
    report(probeDone, probeTotal, station);
    // The next combination is tried from the event loop rather than by recursion.
    return QTimer::singleShot(0, self, [this] { probe(); });
  }
  Request request;
  request.station = station;
  request.attempts = 1;
  request.pdu = readRegistersPdu(device::RegRandomId, 1);
  // The ID read's wire time at the tried rate, rounded up, plus the sweep's turnaround allowance.
  request.timeoutMs = static_cast<int>(std::ceil(wireTimeMs(kIdRequestBytes + kIdReplyBytes, at))) +
                      kSweepTurnaroundMs;
  line.transact(std::move(request), self, [this, at, station](const Reply& reply) {
    const Presence presence = presenceOf(reply);
    if (presence == Presence::LineLost) return finish(reply.error);
    StationMeasurements* s = stationOf(station);
    // Once found, the skip loop passes this station on the next probe().
    if (presence == Presence::Present && s != nullptr) {
      s->foundAt = at;
      s->probed = true;
      s->id = idOf(reply);
    }
    report(probeDone, probeTotal, station);
    probe();
  });
}

void LineDoctor::Impl::finish(Error error) {
  // Runs once per start(); later calls, such as a cancel followed by a line loss, do nothing.
  if (!active) return;
  active = false;
  QObject::disconnect(frames);
  // Back at the line's own settings, whatever was probed last (setSettings changes the
  // line's options, so they are the ones kept at the start).
  if (phase == DoctorPhase::Probe && line.isOpen() && line.options().settings != ownSettings) {
    (void)line.setSettings(ownSettings);
  }
  result.error = std::move(error);
  result.cancelled = cancelled;
  result.diagnosis = diagnose(result.measurements);
  auto callback = std::move(done);
  // The result is moved out and reset, so a new start() cannot alter what the callback receives.
  auto finished = std::move(result);
  result = {};
  // Always on the event loop, never inside start().
  QTimer::singleShot(0, self, [callback = std::move(callback), finished = std::move(finished)] {
    callback(finished);
  });
}

LineDoctor::LineDoctor(Line& line, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this, line)) {}

// Frames arriving after destruction must not reach the deleted Impl.
LineDoctor::~LineDoctor() { QObject::disconnect(impl_->frames); }

bool LineDoctor::running() const { return impl_->active; }

void LineDoctor::start(const DoctorOptions& options, std::function<void(DoctorResult)> done) {
  auto& d = *impl_;
  d.options = options;
  d.done = std::move(done);
  d.result = {};
  d.active = true;
  d.cancelled = false;
  d.round = -1;
  d.next = 0;
  d.combinations.clear();
  d.probeDone = d.probeTotal = 0;
  d.sentAtMs.clear();
  d.sentAny = false;
  d.timedOutSentAtMs.clear();
  d.ownSettings = d.line.options().settings;
  d.result.measurements.settings = d.ownSettings;
  d.result.measurements.timeoutMs = d.line.options().timeoutMs;
  // Duplicate stations are dropped while the first order is kept.
  std::set<int> seen;
  for (const int station : options.stations) {
    if (seen.insert(station).second) {
      StationMeasurements measured;
      measured.station = station;
      d.result.measurements.stations.append(measured);
    }
  }
  d.times.assign(static_cast<std::size_t>(d.result.measurements.stations.size()), {});
  d.frames =
      connect(&d.line, &Line::frame, this, [&d](const FrameEvent& event) { d.onFrame(event); });
  // A closed line still reaches `done`, through finish(), on the event loop.
  if (!d.line.isOpen()) {
    d.phase = DoctorPhase::Listen;
    return d.finish(Error{Failure::NotOpen, 0, QStringLiteral("the line is not open")});
  }
  d.listen();
}

// Only a flag: read() and probe() end the run before their next request.
void LineDoctor::cancel() { impl_->cancelled = true; }

}  // namespace qv52l::session
