#pragma once

// One job at a time on a line. Every job has the same shape: it starts, says how it goes
// by its own signals, stops safely when asked (after the request on the line, with what it
// must put back put back, such as a trim's offset) and then says it has finished.
//
// Monitoring is the one job that gives way: when another job starts, monitoring pauses
// after the cycle it is running, the other job has the line, and the cycles go on once it
// has finished. Monitoring never ends by itself; only stopMonitoring() or finish() end it.
//
// finish() is how a line is closed: it asks the running job for its safe end and calls
// back only once the job has ended, so that closing never drops a queued write.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace qv52l::session {

// What a job does; a window says it while monitoring gives way to it.
enum class JobKind {
  Connect,   // opening the line and the first read
  Read,      // reading a module (also a row picked in the bus list)
  Write,     // writing edits, restoring a module from its file
  Template,  // a template or a cabinet's backups written onto several modules
  Backup,
  Sweep,
  Doctor,
  Trim,
  Report,
};

class JobRunner : public QObject {
  Q_OBJECT

 public:
  // Called by a job once it has ended. Only its first call counts.
  using Finished = std::function<void()>;
  struct Job {
    JobKind kind = JobKind::Read;
    // Begins the job; it calls `finished` once it has ended, also after a stop.
    std::function<void(Finished finished)> start;
    // Asks for the safe end. Empty: the job is short and ends by itself.
    std::function<void()> stop;
  };

  explicit JobRunner(QObject* parent = nullptr);
  ~JobRunner() override;
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Starts `job`, at once or as soon as the running monitoring cycle has ended. Refused
  // (false, nothing started) while another job runs or waits, or while finishing.
  bool run(Job job);
  // A job runs or waits for the cycle to end.
  [[nodiscard]] bool busy() const;
  // The kind of the job that runs or waits.
  [[nodiscard]] std::optional<JobKind> job() const;
  // Asks the running job for its safe end; a job still waiting for the cycle is dropped.
  void stopJob();

  // Monitoring: `cycle` runs one cycle and calls `finished` when it has ended; the runner
  // starts the next an interval after the start of the one before, pausing while another
  // job has the line. A cycle that has not ended is never started again.
  void startMonitoring(std::function<void(Finished finished)> cycle, int intervalMs);
  void setInterval(int intervalMs);
  // No cycle starts any more; one that runs still ends.
  void stopMonitoring();
  [[nodiscard]] bool monitoring() const;
  // Monitoring gives way to a job.
  [[nodiscard]] bool paused() const;
  [[nodiscard]] bool cycleRunning() const;

  // Ends it all safely: the running job is asked to stop, monitoring stops, and `then`
  // runs once the job has ended (at once when none runs; a monitoring cycle is only a
  // read and is not waited for). A second call while finishing adds its `then`.
  void finish(Finished then);
  [[nodiscard]] bool finishing() const;

 signals:
  void jobStarted(qv52l::session::JobKind kind);
  void jobFinished(qv52l::session::JobKind kind);
  // Monitoring waits while `kind` runs; it goes on once the job has finished.
  void monitoringPaused(qv52l::session::JobKind kind);
  void monitoringResumed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::session
