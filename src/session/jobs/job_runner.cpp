#include "session/jobs/job_runner.h"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

namespace qv52l::session {

struct JobRunner::Impl {
  explicit Impl(JobRunner* runner) : q(runner) {
    next.setSingleShot(true);
    // The interval is kept from one cycle's start to the next: a coarse timer would let
    // a long watch's cycles drift by up to a twentieth of it.
    next.setTimerType(Qt::PreciseTimer);
    QObject::connect(&next, &QTimer::timeout, q, [this] { startCycle(); });
  }

  JobRunner* q;

  std::optional<Job> job;
  bool jobStarted = false;  // false: it waits for the running cycle to end
  int jobToken = 0;         // tells a job's own `finished` from an older job's

  bool monitoring = false;
  bool paused = false;
  std::function<void(Finished)> cycle;
  int intervalMs = 0;
  QTimer next;
  QElapsedTimer cycleClock;
  bool cycleRunning = false;
  int cycleToken = 0;

  bool finishing = false;
  std::vector<Finished> afterFinish;

  // A callback that runs `ended` once, and only while `token` is still current and the
  // runner is still there.
  Finished once(int* current, void (Impl::*ended)()) {
    return [runner = QPointer<JobRunner>(q), current, token = *current, ended] {
      if (!runner) return;
      Impl* impl = runner->impl_.get();
      if (*current != token) return;
      ++*current;
      (impl->*ended)();
    };
  }

  void beginJob() {
    jobStarted = true;
    const JobKind kind = job->kind;
    // Copied: the job may end inside its own start.
    const auto start = job->start;
    const Finished finished = once(&jobToken, &Impl::jobEnded);
    emit q->jobStarted(kind);
    start(finished);
  }

  void jobEnded() {
    const JobKind kind = job->kind;
    job.reset();
    emit q->jobFinished(kind);
    afterJob();
  }

  void afterJob() {
    if (finishing) {
      checkFinished();
      return;
    }
    if (monitoring && paused) {
      paused = false;
      emit q->monitoringResumed();
    }
    scheduleCycle();
  }

  void startCycle() {
    if (!monitoring || job || cycleRunning || finishing) return;
    cycleRunning = true;
    cycleClock.start();
    const auto run = cycle;
    run(once(&cycleToken, &Impl::cycleEnded));
  }

  void cycleEnded() {
    cycleRunning = false;
    if (job && !jobStarted) {
      beginJob();
      return;
    }
    scheduleCycle();
  }

  void scheduleCycle() {
    if (!monitoring || job || cycleRunning || finishing) return;
    const qint64 elapsed = cycleClock.isValid() ? cycleClock.elapsed() : intervalMs;
    next.start(static_cast<int>(std::max<qint64>(0, intervalMs - elapsed)));
  }

  void checkFinished() {
    // A monitoring cycle is only a read: closing does not wait for it.
    if (!finishing || job) return;
    finishing = false;
    // Taken first: a `then` may start something new on the line.
    for (const Finished& then : std::exchange(afterFinish, {})) then();
  }
};

JobRunner::JobRunner(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>(this)) {}

JobRunner::~JobRunner() = default;

bool JobRunner::run(Job job) {
  if (impl_->job || impl_->finishing) return false;
  impl_->job = std::move(job);
  impl_->jobStarted = false;
  if (impl_->monitoring) {
    impl_->next.stop();
    impl_->paused = true;
    emit monitoringPaused(impl_->job->kind);
  }
  if (!impl_->cycleRunning) impl_->beginJob();
  return true;
}

bool JobRunner::busy() const { return impl_->job.has_value(); }

std::optional<JobKind> JobRunner::job() const {
  return impl_->job ? std::optional<JobKind>(impl_->job->kind) : std::nullopt;
}

void JobRunner::stopJob() {
  if (!impl_->job) return;
  if (!impl_->jobStarted) {
    // Never on the line: nothing to end safely.
    impl_->job.reset();
    impl_->afterJob();
    return;
  }
  if (const auto stop = impl_->job->stop) stop();
}

void JobRunner::startMonitoring(std::function<void(Finished)> cycle, int intervalMs) {
  impl_->cycle = std::move(cycle);
  impl_->intervalMs = std::max(0, intervalMs);
  if (impl_->monitoring) return;
  impl_->monitoring = true;
  impl_->cycleClock.invalidate();
  if (impl_->job) {
    impl_->paused = true;
    emit monitoringPaused(impl_->job->kind);
    return;
  }
  impl_->startCycle();
}

void JobRunner::setInterval(int intervalMs) { impl_->intervalMs = std::max(0, intervalMs); }

void JobRunner::stopMonitoring() {
  impl_->monitoring = false;
  impl_->paused = false;
  impl_->next.stop();
}

bool JobRunner::monitoring() const { return impl_->monitoring; }

bool JobRunner::paused() const { return impl_->paused; }

bool JobRunner::cycleRunning() const { return impl_->cycleRunning; }

void JobRunner::finish(Finished then) {
  impl_->afterFinish.push_back(std::move(then));
  if (impl_->finishing) return;
  impl_->finishing = true;
  stopMonitoring();
  stopJob();
  impl_->checkFinished();
}

bool JobRunner::finishing() const { return impl_->finishing; }

}  // namespace qv52l::session
