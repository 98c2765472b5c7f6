#pragma once

// Monitoring of one module or of several on a line, as a job that gives way: each cycle
// reads every module's 16 temperatures once, module by module, and says what came of it.
// It runs on JobRunner::startMonitoring (start()), so the runner keeps the interval from
// one cycle's start to the next and pauses the cycles while another job has the line.
//
// A module that does not answer, or refuses, misses the cycle: the miss is counted
// against it and the others go on. Only a failed line (lineFailed: the port or the
// connection is gone) ends a cycle for all; that cycle is not counted, and whoever runs
// the monitoring decides whether to ride it out.

#include "session/jobs/job_runner.h"
#include "session/line/line.h"
#include "session/module/module_config.h"
#include "session/module/module_session.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <map>
#include <memory>

namespace qv52l::session {

// The cycles a module missed, by why.
struct Misses {
  int silent = 0;   // no reply, or one that was garbled
  int refused = 0;  // the module answered with an exception
  QString refusal;  // the last refusal, as the module said it
  bool lastRefused = false;

  void count(const Error& error);
  [[nodiscard]] int total() const { return silent + refused; }
};

class Monitoring : public QObject {
  Q_OBJECT

 public:
  // `stations`: the modules in the order of the cycle's list (one module: a list of
  // one). `base` gives the per-module options (timeout, retries); the port and line are
  // the line's. The line must be open while a cycle runs.
  Monitoring(Line& line, QList<int> stations, SessionOptions base, QObject* parent = nullptr);
  ~Monitoring() override;
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;

  // The line opened afresh (after it went away): the next cycle reads on it.
  void setLine(Line& line);

  // Runs on `runner`, a cycle every `intervalMs` from one start to the next.
  void start(JobRunner& runner, int intervalMs);
  // One cycle; `finished` is called once it has ended, also after stop().
  void cycle(JobRunner::Finished finished);
  // The running cycle ends after the request on the line. One whose every module was
  // read still counts and is said; one cut short is not.
  void stop();
  [[nodiscard]] bool running() const;

  [[nodiscard]] const QList<int>& stations() const;
  // Cycles read (lost ones and those cut short by stop() not counted).
  [[nodiscard]] int cycles() const;
  // The misses of each station that missed a cycle, by station.
  [[nodiscard]] const std::map<int, Misses>& misses() const;

 signals:
  // A cycle was read: a module per station in the list's order, each module's reply time
  // counted from the end of the one before it, and each module's error (none where it
  // answered).
  void cycleRead(const QDateTime& time, const QList<qv52l::session::ModuleCycle>& modules,
                 const QList<qv52l::session::Error>& errors);
  // The line failed: the cycle ended for all and is not counted.
  void lineLost(const qv52l::session::Error& error);
  // Every cycle ends with this, after what it said.
  void cycleEnded();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::session
