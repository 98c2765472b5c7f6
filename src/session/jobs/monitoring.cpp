/*
 * Monitoring runs repeating read cycles over a fixed list of stations. start() gives the runner a
 * callback that calls cycle(). Each cycle makes a BusOperation that reads every station's
 * temperatures in turn. The per-station step callback fills maps shared with the end callback. The
 * end callback counts misses and emits either lineLost or cycleRead, then cycleEnded, then calls
 * `finished`. The `running` flag is set from cycle() until the end callback runs, and stop() only
 * acts on an operation while that flag is set.
 */
#include "session/jobs/monitoring.h"

#include "session/jobs/bus_operation.h"

#include <QElapsedTimer>
#include <QPointer>

#include <utility>

namespace qv52l::session {

void Misses::count(const Error& error) {
  // presenceOf decides the kind of miss, and lastRefused always describes only the most recent
  // miss counted.
  lastRefused = presenceOf(error) == Presence::Refusing;
  if (lastRefused) {
    ++refused;
    // Only the latest refusal's text is kept; earlier messages are overwritten.
    refusal = error.message;
  } else {
    ++silent;
  }
}

struct Monitoring::Impl {
  Impl(Line& busLine, QList<int> list, SessionOptions options)
      : line(&busLine), stations(std::move(list)), base(std::move(options)) {}

  // A QPointer becomes null once the Line object is destroyed, which cycle() reports as a lost
  // line instead of reading through a dangling reference.
  QPointer<Line> line;
  QList<int> stations;
  SessionOptions base;
  // The running cycle's; kept until the next cycle, as its end is said from inside it.
  std::unique_ptr<BusOperation> operation;
  bool running = false;
  int cycles = 0;
  // A station gets an entry only on its first miss, through operator[] in the end callback.
  std::map<int, Misses> misses;
};

Monitoring::Monitoring(Line& line, QList<int> stations, SessionOptions base, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(line, std::move(stations), std::move(base))) {}

Monitoring::~Monitoring() = default;

void Monitoring::setLine(Line& line) { impl_->line = &line; }

void Monitoring::start(JobRunner& runner, int intervalMs) {
  // The runner may outlive this job: a cycle asked of a job that is gone ends at once.
  runner.startMonitoring(
      [self = QPointer<Monitoring>(this)](JobRunner::Finished finished) {
        // The QPointer is null once this Monitoring is destroyed; `finished` is still called so
        // the runner's cycle ends.
        if (!self) {
          finished();
          return;
        }
        self->cycle(std::move(finished));
      },
      intervalMs);
}

void Monitoring::cycle(JobRunner::Finished finished) {
  if (impl_->running) return;  // the runner never starts a cycle twice; nor does this
  if (!impl_->line) {
    emit lineLost({Failure::NotOpen, 0, QStringLiteral("the line is closed")});
    emit cycleEnded();
    finished();
    return;
  }
  impl_->running = true;
  impl_->operation = std::make_unique<BusOperation>(*impl_->line, impl_->stations, impl_->base);
  // These are held by shared_ptr because both callbacks capture them and run after cycle() has
  // returned.
  auto readings = std::make_shared<std::map<int, ModuleCycle>>();
  auto errors = std::make_shared<std::map<int, Error>>();
  auto each = std::make_shared<QElapsedTimer>();
  each->start();
  impl_->operation->start(
      temperaturesStep([readings, errors, each](int station, const ReadResult& result) {
        (*readings)[station] = {!result.error, temperaturesOf(result.values),
                                static_cast<double>(each->nsecsElapsed()) / 1e6};
        (*errors)[station] = result.error;
        // Restarting here makes each station's time count from the previous station's reply, not
        // from the start of the cycle.
        each->restart();
      }),
      [this, readings, errors, finished = std::move(finished)](const BusResult& result) {
        // Cleared before any signal so that slots already see running() as false.
        impl_->running = false;
        if (result.lineError) {
          emit lineLost(result.lineError);
        } else if (result.stations.size() == impl_->stations.size()) {
          // Every module was read, also when a stop came after the last one.
          ++impl_->cycles;
          QList<ModuleCycle> modules;
          QList<Error> said;
          for (const int station : impl_->stations) {
            // The module counts as answering when its error is false; only a true error adds a
            // miss.
            const Error& error = (*errors)[station];
            if (error) impl_->misses[station].count(error);
            modules.append((*readings)[station]);
            said.append(error);
          }
          // modules and said are built in the same loop, so index k of each list refers to the
          // k-th station in the list.
          emit cycleRead(QDateTime::currentDateTime(), modules, said);
        }
        emit cycleEnded();
        finished();
      });
}

void Monitoring::stop() {
  if (impl_->running && impl_->operation) impl_->operation->cancel();
}

bool Monitoring::running() const { return impl_->running; }

const QList<int>& Monitoring::stations() const { return impl_->stations; }

int Monitoring::cycles() const { return impl_->cycles; }

const std::map<int, Misses>& Monitoring::misses() const { return impl_->misses; }

}  // namespace qv52l::session
