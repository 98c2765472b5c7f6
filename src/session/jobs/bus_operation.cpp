/*
 * Runs one step per listed station, one station after another, on a shared line. next() opens a
 * fresh ModuleSession at the station and hands it to the step. The step's callback records the
 * station's error in the result and queues the following station on the event loop. finish() hands
 * the result to `done` from the event loop and drops the last session there. The step factories
 * chain a module's reads, or a restore's compare and write, and end early once the operation
 * reports cancelled(). summarize() counts a finished restore's items.
 */
#include "session/jobs/bus_operation.h"

#include <QPointer>

#include <utility>

namespace qv52l::session {

struct BusOperation::Impl {
  Impl(BusOperation* operation, Line& busLine, QList<int> list, SessionOptions options)
      : q(operation), line(&busLine), stations(std::move(list)), base(std::move(options)) {}

  void next();
  void finish();

  BusOperation* q;
  // A QPointer, so a line deleted during the run reads as null and next() ends with NotOpen
  // instead of touching a freed object.
  QPointer<Line> line;
  QList<int> stations;
  SessionOptions base;
  Step step;
  std::function<void(BusResult)> done;
  // Holds the session of the station in progress. The next station's session replaces it, or
  // finish()'s queued call resets it, never from inside its own callback.
  std::unique_ptr<ModuleSession> module;
  // Index of the next station; after a station's step it also counts the stations finished, as
  // reported in progress.
  qsizetype at = 0;
  BusResult result;
  bool running = false;
  bool cancelRequested = false;
};

void BusOperation::Impl::next() {
  // A step's callback or queued call that arrives after finish() or the destructor finds running
  // false and does nothing.
  if (!running) return;
  if (cancelRequested || at >= stations.size()) {
    finish();
    return;
  }
  // The line is checked before each module. A closed line ends the whole run, keeping the stations
  // recorded so far.
  if (!line || !line->isOpen()) {
    result.lineError = {Failure::NotOpen, 0, QStringLiteral("the line is closed")};
    finish();
    return;
  }
  const int station = stations[at];
  module = std::make_unique<ModuleSession>();
  SessionOptions options = base;
  options.station = station;
  // Failing to open a session is a line failure, not a missing module, so the run ends here.
  if (const Error error = module->open(*line, options)) {
    result.lineError = error;
    finish();
    return;
  }
  step(*module, [this, station](const Error& error) {
    if (!running) return;
    result.stations.append({station, error});
    ++at;
    emit q->progress({static_cast<int>(at), static_cast<int>(stations.size()), station});
    // A module's own failure (no reply, an exception) is recorded and the run goes on; only a line
    // failure stops it. Example: with stations 1, 2 and 3, and 2 silent, all three appear in the
    // result.
    if (lineFailed(error)) {
      result.lineError = error;
      finish();
      return;
    }
    // The next module starts from the event loop: the finished session is not deleted
    // inside its own callback.
    QMetaObject::invokeMethod(
        q, [this] { next(); }, Qt::QueuedConnection);
  });
}

void BusOperation::Impl::finish() {
  if (!running) return;
  running = false;
  result.cancelled = cancelRequested;
  // `done` is moved out so a second finish() can never call it again. The result is copied into
  // the lambda because start() may reset it before the call runs.
  auto call = std::move(done);
  QMetaObject::invokeMethod(
      q,
      [this, call = std::move(call), bus = result] {
        // The session is dropped here, on the event loop, because finish() may have been reached
        // from inside that session's callback.
        module.reset();
        call(bus);
      },
      Qt::QueuedConnection);
}

BusOperation::BusOperation(Line& line, QList<int> stations, SessionOptions base, QObject* parent)
    : QObject(parent),
      impl_(std::make_unique<Impl>(this, line, std::move(stations), std::move(base))) {}

// Pending callbacks see running false. Queued calls are dropped with `q` as their context object.
BusOperation::~BusOperation() { impl_->running = false; }

// next() may reach finish() at once, for example on a closed line, but `done` still runs later
// from the event loop.
void BusOperation::start(Step step, std::function<void(BusResult)> done) {
  impl_->step = std::move(step);
  impl_->done = std::move(done);
  impl_->at = 0;
  impl_->result = {};
  impl_->cancelRequested = false;
  impl_->running = true;
  impl_->next();
}

void BusOperation::cancel() {
  // Only a flag and a signal: next() ends the run before opening another module, and a step
  // connected to stopping() ends after its current request.
  if (!impl_->running || impl_->cancelRequested) return;
  impl_->cancelRequested = true;
  emit stopping();
}

bool BusOperation::cancelled() const { return impl_->cancelRequested; }

const QList<int>& BusOperation::stations() const { return impl_->stations; }

namespace {

// State shared by a module's chained reads, kept alive by the shared_ptr each callback captures.
struct ReadChain {
  QPointer<const BusOperation> bus;
  QList<QList<SettingRef>> steps;
  std::function<void(int station, const ReadResult& result)> each;
  std::function<void(Error)> done;
  ReadResult all;
};

// Reads one chunk, merges its values, then recurses to the next. It ends at the last chunk, or
// once the operation is gone or cancelled. A failure jumps to the end, so `each` still gets the
// values read before it. Example: three chunks with the second failing gives the first chunk's
// values, whatever the second returned, and the error.
void readFrom(ModuleSession& module, const std::shared_ptr<ReadChain>& chain, qsizetype index) {
  if (index == chain->steps.size() || !chain->bus || chain->bus->cancelled()) {
    chain->each(module.options().station, chain->all);
    chain->done(chain->all.error);
    return;
  }
  module.read(chain->steps[index], &module, [&module, chain, index](const ReadResult& result) {
    for (const SettingRef& ref : chain->steps[index]) {
      if (const auto value = result.values.get(ref)) chain->all.values.set(ref, *value);
    }
    if (result.error) {
      chain->all.error = result.error;
      readFrom(module, chain, chain->steps.size());
      return;
    }
    readFrom(module, chain, index + 1);
  });
}

}  // namespace

BusOperation::Step readStep(const BusOperation& operation, const QList<SettingRef>& refs,
                            std::function<void(int station, const ReadResult& result)> each) {
  // Held as a QPointer, so a read outliving the operation ends rather than using a deleted object.
  const QPointer<const BusOperation> bus(&operation);
  return [bus, steps = readSteps(refs), each = std::move(each)](ModuleSession& module,
                                                                std::function<void(Error)> done) {
    readFrom(module, std::make_shared<ReadChain>(ReadChain{bus, steps, each, std::move(done), {}}),
             0);
  };
}

BusOperation::Step restoreStep(
    const BusOperation& operation, const RegisterValues& file, bool compareOnly,
    std::function<void(int station, const RestoreOperation& restore, const Error& error)> each) {
  std::map<int, RegisterValues> files;
  for (const int station : operation.stations()) files[station] = file;
  return restoreStep(operation, std::move(files), compareOnly, std::move(each));
}

BusOperation::Step restoreStep(
    const BusOperation& operation, std::map<int, RegisterValues> files, bool compareOnly,
    std::function<void(int station, const RestoreOperation& restore, const Error& error)> each) {
  const QPointer<const BusOperation> bus(&operation);
  return [bus, files = std::move(files), compareOnly, each = std::move(each)](
             ModuleSession& module, const std::function<void(Error)>& done) {
    const auto file = files.find(module.options().station);
    // Precondition: every station the operation visits has an entry in `files`.
    Q_ASSERT_X(file != files.end(), "restoreStep", "a station without its file");
    // Owned by the module's session: it goes with it once the next module starts.
    auto* restore = new RestoreOperation(module, file->second, false, &module);
    // Lets cancel() stop the restore after its request on the line.
    if (bus) QObject::connect(bus, &BusOperation::stopping, restore, &RestoreOperation::stop);
    const int station = module.options().station;
    const auto end = [restore, station, each, done](const Error& error) {
      each(station, *restore, error);
      done(error);
    };
    restore->compare([restore, compareOnly, end](const Error& error) {
      // The write is skipped when the compare failed, when only comparing, once stopped, or when
      // nothing differs; `end` reports in every case.
      if (error || compareOnly || restore->stopped() || restore->items().isEmpty()) {
        end(error);
        return;
      }
      restore->write(end);
    });
  };
}

BusOperation::Step temperaturesStep(
    std::function<void(int station, const ReadResult& result)> each) {
  return [each = std::move(each)](ModuleSession& module, const std::function<void(Error)>& done) {
    module.readTemperatures(&module, [&module, each, done](const ReadResult& result) {
      each(module.options().station, result);
      done(result.error);
    });
  };
}

// Every item counts as a difference. Example: items Verified, Written and Failed give different 3,
// written 2, verified 1 and failed 2; a Pending item counts only as a difference.
RestoreSummary summarize(const RestoreOperation& restore) {
  RestoreSummary summary;
  for (const RestoreItem& item : restore.items()) {
    ++summary.different;
    switch (item.status) {
      case ItemStatus::Verified:
        ++summary.written;
        ++summary.verified;
        break;
      case ItemStatus::Different:
        ++summary.written;
        ++summary.mismatched;
        break;
      case ItemStatus::Written:
        ++summary.written;
        ++summary.failed;
        break;
      case ItemStatus::Failed:
      case ItemStatus::Unknown:
        ++summary.failed;
        break;
      case ItemStatus::Pending:
        break;
    }
  }
  return summary;
}

}  // namespace qv52l::session
