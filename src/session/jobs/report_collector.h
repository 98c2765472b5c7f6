#pragma once

// What a commissioning report says about each module: its identity and configuration,
// read once, and a stability check of its temperatures over some minutes. Several
// modules of one line are sampled in the same cycles, so that a bus takes the minutes
// once, not once per module.

#include "device/register_map.h"
#include "session/jobs/line_doctor.h"
#include "session/module/module_session.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>

namespace qv52l::session {

// One channel's readings over the check: valid readings, readings at the error marker,
// and cycles the module did not answer. The statistics are over the valid readings only.
struct ChannelStats {
  int count = 0;
  int errors = 0;
  int missed = 0;
  double sum = 0.0;
  double sumOfSquares = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  void add(std::optional<double> reading);  // nothing: the error marker
  void miss() { ++missed; }
  [[nodiscard]] double mean() const;
  [[nodiscard]] double standardDeviation() const;  // of the population, 0 below two readings
};

enum class ChannelVerdict {
  Pass,      // enabled, every reading valid, within the allowed spread
  Unstable,  // enabled, valid, but the readings spread wider than allowed
  Errors,    // enabled, some readings at the error marker (a broken or missing sensor)
  NoReply,   // enabled, the module did not answer some cycles: not judged on the rest
  NoData,    // enabled, nothing read
  Off,       // not enabled: not judged
};
[[nodiscard]] ChannelVerdict channelVerdict(bool enabled, const ChannelStats& stats,
                                            double maxSpread);

struct ModuleReport {
  int station = 0;
  LineSettings line;
  RegisterValues values;  // the backup's settings, the module temperature and the ID
  std::array<ChannelStats, device::kChannelCount> stats;
  int cycles = 0;        // of the check, since the module was read
  int missedCycles = 0;  // cycles the module did not answer (or refused)
  Error error;  // the module did not answer (or refused) when it was read: the page says so
  // It answered when read, and every cycle of the check.
  [[nodiscard]] bool answered() const { return !error && missedCycles == 0; }
};

// Reads per station of the short line doctor a bus's report runs after its check.
inline constexpr int kLineCheckRequests = 10;

class ReportCollector : public QObject {
  Q_OBJECT

 public:
  // The sessions (open, one per module; they may share a line) are read in this order.
  ReportCollector(const QList<ModuleSession*>& sessions, double minutes, int intervalMs,
                  QObject* parent = nullptr);

  // Reads each module, then samples them all every interval for the minutes; with
  // several modules (a bus) a short line doctor on all of them follows. `done` gets a
  // line failure (the reports so far are kept), or nothing. A module that does not answer
  // is recorded and left out of the sampling.
  void start(std::function<void(Error)> done);
  // Ends the check after the request on the line; the reports keep what was sampled.
  void stop();

  [[nodiscard]] const QList<ModuleReport>& reports() const { return reports_; }
  // The bus's line check, once it has run to its end.
  [[nodiscard]] const std::optional<DoctorResult>& lineCheck() const { return lineCheck_; }

 signals:
  // After each cycle of the check: how far it is, 0..1.
  void progress(double fraction);

 private:
  void readModule(qsizetype index);
  void cycle();
  void sampleModule(qsizetype index);
  void checkLine();
  void finish(Error error = {});

  QList<QPointer<ModuleSession>> sessions_;
  QList<ModuleReport> reports_;
  qint64 durationMs_;
  int intervalMs_;
  QElapsedTimer clock_;
  QElapsedTimer cycleClock_;
  std::function<void(Error)> done_;
  bool stopRequested_ = false;
  QPointer<LineDoctor> doctor_;
  bool lineChecked_ = false;
  std::optional<DoctorResult> lineCheck_;
};

}  // namespace qv52l::session
