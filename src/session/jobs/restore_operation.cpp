/*
 * Restores a backup in three stages. compare() reads the module in the steps readSteps() gives,
 * collects the values into module_, and lists each difference from file_ as a Pending item.
 * keepOnly() can then narrow the items. write() groups the items into requests: block-channel
 * runs, the line settings together, then the station. writeNext() sends the requests one at a
 * time, and take() turns each reply's outcomes into item statuses. stopRequested_ is checked
 * before each read step and each write request.
 */
#include "session/jobs/restore_operation.h"

#include "device/register_map.h"
#include "session/module/write_plan.h"

#include <algorithm>
#include <utility>

namespace qv52l::session {

namespace {

// This function-local static is built on first use and shared by compare() and otherModuleNote().
const SettingRef& idRef() {
  static const SettingRef ref{findSetting("id"), kNoChannel};
  return ref;
}

}  // namespace

RestoreOperation::RestoreOperation(ModuleSession& session, RegisterValues file, bool withComm,
                                   QObject* parent)
    : QObject(parent), session_(&session), file_(std::move(file)), withComm_(withComm) {}

void RestoreOperation::compare(std::function<void(Error)> done) {
  items_.clear();
  module_ = RegisterValues();
  // The ID is read together with the settings so that otherModuleNote() can compare it;
  // differences are computed over restoreSettings() alone.
  compareNext(readSteps(restoreSettings(withComm_) + QList<SettingRef>{idRef()}), 0,
              std::move(done));
}

void RestoreOperation::compareNext(QList<QList<SettingRef>> steps, qsizetype next,
                                   std::function<void(Error)> done) {
  if (!session_) {
    done({Failure::NotOpen, 0, QStringLiteral("the session is gone")});
    return;
  }
  // A stop ends compare() before any difference is listed, so items_ stays empty.
  if (stopRequested_) {
    done({});
    return;
  }
  if (next == steps.size()) {
    for (const Difference& difference : differences(file_, module_, restoreSettings(withComm_))) {
      items_.append({difference, ItemStatus::Pending, std::nullopt});
    }
    done({});
    return;
  }
  // The step is copied because `steps` is moved into the callback's capture.
  const QList<SettingRef> step = steps[next];
  session_->read(step, this,
                 [this, steps = std::move(steps), next,
                  done = std::move(done)](const ReadResult& result) mutable {
                   // Values that did arrive are kept even when the read failed.
                   for (const SettingRef& ref : steps[next]) {
                     if (const auto value = result.values.get(ref)) module_.set(ref, *value);
                   }
                   if (result.error) {
                     done(result.error);
                     return;
                   }
                   compareNext(std::move(steps), next + 1, std::move(done));
                 });
}

void RestoreOperation::keepOnly(const QList<SettingRef>& refs) {
  items_.removeIf([&refs](const RestoreItem& item) { return !refs.contains(item.difference.ref); });
}

QList<SettingRef> RestoreOperation::refsWith(ItemStatus status) const {
  QList<SettingRef> refs;
  for (const RestoreItem& item : items_) {
    if (item.status == status) refs.append(item.difference.ref);
  }
  return refs;
}

void RestoreOperation::write(std::function<void(Error)> done) {
  // One entry per request. A whole all-channel block of one setting goes as one request;
  // the line settings go together, so that a stop never leaves the module with half of
  // them; the station goes alone and last, as the module answers at the new address
  // from its echo on.
  requests_.clear();
  lineChanges_.clear();
  QList<qsizetype> line;
  QList<qsizetype> station;
  for (qsizetype i = 0; i < items_.size();) {
    const SettingRef& ref = items_[i].difference.ref;
    if (ref.setting->encoding == Encoding::Station) {
      station.append(i++);
      continue;
    }
    if (isLineSetting(*ref.setting)) {
      line.append(i++);
      continue;
    }
    // A block needs kChannelCount consecutive items of one setting with channels 0, 1, 2… in
    // order. If one channel is missing from the run, each of its items goes as a request of its
    // own.
    const qsizetype end = i + device::kChannelCount;
    bool block = ref.setting->allChannelBlock && ref.channel == 0 && end <= items_.size();
    for (qsizetype k = i; block && k < end; ++k) {
      const SettingRef& other = items_[k].difference.ref;
      block = other.setting == ref.setting && other.channel == k - i;
    }
    QList<qsizetype> request;
    // `i` advances here to the end of the request, either the block end or one item.
    for (const qsizetype last = block ? end : i + 1; i < last; ++i) request.append(i);
    requests_.append(request);
  }
  // Line settings and the station are appended only after every channel request, in that order.
  if (!line.isEmpty()) requests_.append(line);
  if (!station.isEmpty()) requests_.append(station);
  nextRequest_ = 0;
  writeNext(std::move(done));
}

void RestoreOperation::stop() { stopRequested_ = true; }

void RestoreOperation::writeNext(std::function<void(Error)> done) {
  if (stopRequested_ || nextRequest_ >= requests_.size()) {
    done({});
    return;
  }
  if (!session_) {
    done({Failure::NotOpen, 0, QStringLiteral("the session is gone")});
    return;
  }
  QList<WriteItem> writes;
  for (const qsizetype i : requests_[nextRequest_]) {
    writes.append({items_[i].difference.ref, items_[i].difference.wanted});
  }
  session_->write(writes, this, [this, done = std::move(done)](const WriteResult& result) mutable {
    // take() uses the request's index before nextRequest_ moves on.
    take(nextRequest_++, result);
    // Line changes are recorded even from a request that failed.
    lineChanges_.append(result.lineChanges);
    emit progressed();
    if (result.error) {
      done(result.error);
      return;
    }
    writeNext(std::move(done));
  });
}

// Outcomes match the request's items by position. Items beyond the last outcome keep their status.
void RestoreOperation::take(qsizetype request, const WriteResult& result) {
  const QList<qsizetype>& indexes = requests_[request];
  bool inFlightSeen = false;
  // A whole block went as one request: it was on the line as a whole.
  const bool oneRequest = indexes.size() == device::kChannelCount &&
                          items_[indexes.first()].difference.ref.setting->allChannelBlock;
  for (qsizetype k = 0; k < indexes.size() && k < result.outcomes.size(); ++k) {
    const WriteOutcome& outcome = result.outcomes[k];
    RestoreItem& item = items_[indexes[k]];
    if (outcome.written) {
      item.readBack = outcome.readBack;
      if (!outcome.readBack) {
        item.status = ItemStatus::Written;
      } else if (sameMeaning(*item.difference.ref.setting, *outcome.readBack,
                             item.difference.wanted)) {
        item.status = ItemStatus::Verified;
      } else {
        item.status = ItemStatus::Different;
      }
      continue;
    }
    // In a request of separate items, only the first unwritten item was on the line, and later
    // ones stay Pending. In a whole-block request, every unwritten item gets the failure's status.
    if (inFlightSeen && !oneRequest) continue;  // never sent
    inFlightSeen = true;
    switch (result.error.failure) {
      case Failure::Exception:
        item.status = ItemStatus::Failed;
        break;
      case Failure::NoReply:
      case Failure::DeviceLost:
        item.status = ItemStatus::Unknown;
        break;
      default:  // the session was not open: nothing went out
        break;
    }
  }
}

std::optional<QString> otherModuleNote(const RegisterValues& file, const RegisterValues& module) {
  const auto fileId = file.get(idRef());
  const auto moduleId = module.get(idRef());
  // There is no note when either ID is unknown or when both are equal.
  if (!fileId || !moduleId || *fileId == *moduleId) return std::nullopt;
  return QStringLiteral("file from module ID %1, this module is ID %2").arg(*fileId).arg(*moduleId);
}

}  // namespace qv52l::session
