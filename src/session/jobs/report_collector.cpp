/*
 * Builds commissioning reports through a chain of asynchronous callbacks. readModule() first reads
 * each module's backup settings and module temperature, in order. It then starts the clock and
 * runs cycle(). Each cycle, sampleModule() reads the temperatures of every module whose first read
 * succeeded and adds them to per-channel ChannelStats. It then waits out the rest of the interval.
 * Once the duration has passed, checkLine() runs a LineDoctor when there are two or more modules.
 * A stop request or a line failure ends the chain early through finish(), which calls `done` at
 * most once. reports_ and sessions_ share their indices.
 */
#include "session/jobs/report_collector.h"

#include "device/register_map.h"
#include "device/value_conversions.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv52l::session {

// An empty optional is a sensor's error marker. It is counted in `errors` and stays out of every
// statistic.
void ChannelStats::add(std::optional<double> reading) {
  if (!reading) {
    ++errors;
    return;
  }
  // The first valid reading sets both extremes, so the default 0.0 never takes part in them. For
  // readings 21.5 then 20.0, the result is minimum 20.0 and maximum 21.5.
  minimum = count == 0 ? *reading : std::min(minimum, *reading);
  maximum = count == 0 ? *reading : std::max(maximum, *reading);
  ++count;
  sum += *reading;
  sumOfSquares += *reading * *reading;
}

double ChannelStats::mean() const { return count == 0 ? 0.0 : sum / count; }

// This is the population variance, computed as mean of squares minus squared mean. For readings 20
// and 22: 884/2 − 21² = 1, so the result is 1.
double ChannelStats::standardDeviation() const {
  if (count < 2) return 0.0;
  const double m = mean();
  // Rounding can take the difference a hair below zero for equal readings.
  return std::sqrt(std::max(0.0, sumOfSquares / count - m * m));
}

// The checks run in a fixed order. A channel that has both error markers and missed cycles is
// reported as Errors, and spread is judged only when the other checks have passed.
ChannelVerdict channelVerdict(bool enabled, const ChannelStats& stats, double maxSpread) {
  if (!enabled) return ChannelVerdict::Off;
  if (stats.errors > 0) return ChannelVerdict::Errors;
  if (stats.missed > 0) return ChannelVerdict::NoReply;
  if (stats.count == 0) return ChannelVerdict::NoData;
  // Readings are tenths: a spread typed as 1.0 takes readings 1.0 apart.
  if (stats.maximum - stats.minimum > maxSpread + 1e-6) return ChannelVerdict::Unstable;
  return ChannelVerdict::Pass;
}

ReportCollector::ReportCollector(const QList<ModuleSession*>& sessions, double minutes,
                                 int intervalMs, QObject* parent)
    : QObject(parent), durationMs_(std::llround(minutes * 60000.0)), intervalMs_(intervalMs) {
  for (ModuleSession* session : sessions) {
    // Sessions are held as QPointers, so one destroyed during the check shows up as null and ends
    // the check.
    sessions_.append(session);
    ModuleReport report;
    report.station = session->options().station;
    report.line = session->options().line;
    reports_.append(report);
  }
}

void ReportCollector::start(std::function<void(Error)> done) {
  done_ = std::move(done);
  readModule(0);
}

void ReportCollector::stop() {
  stopRequested_ = true;
  if (doctor_) doctor_->cancel();
}

void ReportCollector::readModule(qsizetype index) {
  if (stopRequested_) {
    finish();
    return;
  }
  // The clock starts only after every module has been read, so the duration covers sampling alone.
  if (index == sessions_.size()) {
    clock_.start();
    cycle();
    return;
  }
  ModuleSession* session = sessions_[index];
  if (!session) {
    finish({Failure::NotOpen, 0, QStringLiteral("the session is gone")});
    return;
  }
  QList<SettingRef> refs = backupSettings();
  refs.append({findSetting("module-temperature"), kNoChannel});
  session->read(refs, this, [this, index](const ReadResult& result) {
    // The result is stored even on error. A recorded error makes sampleModule() skip this module
    // for the whole check.
    reports_[index].values = result.values;
    reports_[index].error = result.error;
    // Only a line failure ends everything; a module that did not answer just moves the chain to
    // the next module.
    if (lineFailed(result.error)) {
      finish(result.error);
      return;
    }
    readModule(index + 1);
  });
}

void ReportCollector::cycle() {
  if (stopRequested_) {
    finish();
    return;
  }
  if (clock_.elapsed() >= durationMs_) {
    checkLine();
    return;
  }
  cycleClock_.start();
  sampleModule(0);
}

void ReportCollector::sampleModule(qsizetype index) {
  while (index < sessions_.size() && reports_[index].error) ++index;
  if (index == sessions_.size()) {
    // The fraction is elapsed time over duration, capped at 1. For example, 45000 of 150000 ms
    // gives 0.3. A zero duration reports 1.0 instead of dividing by zero.
    emit progress(durationMs_ == 0 ? 1.0
                                   : std::min(1.0, static_cast<double>(clock_.elapsed()) /
                                                       static_cast<double>(durationMs_)));
    // The cycle's own time is subtracted so that cycles start an interval apart. With a 5000 ms
    // interval and a 1200 ms cycle, the wait is 3800 ms; a cycle longer than the interval waits 0.
    const qint64 wait = std::max<qint64>(0, intervalMs_ - cycleClock_.elapsed());
    QTimer::singleShot(std::chrono::milliseconds(wait), this, [this] { cycle(); });
    return;
  }
  ModuleSession* session = sessions_[index];
  if (!session) {
    finish({Failure::NotOpen, 0, QStringLiteral("the session is gone")});
    return;
  }
  session->readTemperatures(this, [this, index](const ReadResult& result) {
    if (lineFailed(result.error)) {
      finish(result.error);
      return;
    }
    ModuleReport& report = reports_[index];
    // Cycles are counted whether or not the module answered.
    ++report.cycles;
    // A cycle the module missed is no reading at all: counted apart from a sensor's
    // error marker, and it leaves the statistics alone.
    if (result.error) ++report.missedCycles;
    const Setting& temperature = *findSetting("temperature");
    for (int channel = 0; channel < device::kChannelCount; ++channel) {
      ChannelStats& stats = report.stats[static_cast<std::size_t>(channel)];
      const auto raw = result.values.get({&temperature, channel});
      // A missed cycle marks every channel missed. A reading absent from the reply is counted the
      // same way.
      if (result.error || !raw) {
        stats.miss();
        continue;
      }
      // temperatureDegrees returns an empty optional for the error marker, which add() counts as
      // an error.
      stats.add(device::temperatureDegrees(raw));
    }
    sampleModule(index + 1);
  });
}

void ReportCollector::checkLine() {
  // One module is no bus: its line is the module's own reply, already on its page.
  if (sessions_.size() < 2 || lineChecked_ || !sessions_.front() ||
      sessions_.front()->line() == nullptr) {
    finish();
    return;
  }
  lineChecked_ = true;
  DoctorOptions options;
  for (const ModuleReport& report : reports_) options.stations.append(report.station);
  options.requests = kLineCheckRequests;
  // The doctor runs on the first session's line and covers every report's station.
  doctor_ = new LineDoctor(*sessions_.front()->line(), this);
  doctor_->start(options, [this](const DoctorResult& result) {
    // deleteLater is used because this runs inside the doctor's own callback.
    doctor_->deleteLater();
    // Part of the line checked is no verdict on it: the page is left out.
    if (!result.cancelled && !result.error) lineCheck_ = result;
    // Only a line failure from the doctor is passed on; its other errors just leave lineCheck_
    // empty.
    finish(lineFailed(result.error) ? result.error : Error{});
  });
}

void ReportCollector::finish(Error error) {
  if (!done_) return;
  auto done = std::exchange(done_, nullptr);
  done(std::move(error));
}

}  // namespace qv52l::session
