/*
 * Runs the trim as a chain of asynchronous session calls, each step going on in the callback of
 * the one before. start reads the module id, the offsets and the enable flags. settle and sample
 * poll temperatures until every active channel's window is stable, the time runs out or a stop is
 * asked. writeNew computes the new offsets, writes them and notes in changed_ which may have
 * reached the module, and a second settle judges them against the reference. putBack and
 * putBackAttempt then write old offsets back, with retries. Every path ends in finish, which hands
 * done_ its result at most once.
 */
#include "session/jobs/trim_operation.h"

#include "device/register_map.h"
#include "device/value_conversions.h"

#include <QTimer>

#include <utility>

namespace qv52l::session {

namespace {

// Between two attempts to put an offset back: a failing port answers at once, and the
// line is not to be flooded meanwhile.
constexpr int kRestorePauseMs = 200;

const Setting& offsetSetting() { return *findSetting("offset"); }

}  // namespace

// channels_, windows_ and seen_ are filled in step, so one index names the same channel in all
// three; a channel listed twice gets two entries.
TrimOperation::TrimOperation(ModuleSession& session, const QList<int>& channels, double reference,
                             TrimSettings settings, QObject* parent)
    : QObject(parent), session_(&session), reference_(reference), settings_(settings) {
  for (const int channel : channels) {
    ChannelTrim trim;
    trim.channel = channel;
    channels_.append(trim);
    windows_.append(StabilityWindow(settings_.samples, settings_.spread));
    seen_.append(std::nullopt);
  }
}

void TrimOperation::start(std::function<void(Error)> done) {
  // Stored before the session check, so that the finish called by sessionGone can still report the
  // failure.
  done_ = std::move(done);
  if (sessionGone()) return;
  // One read holds the id (no channel), then every channel's offset, then every channel's enable
  // flag; refs is captured by value so refs.first() still names the id when the answer comes.
  QList<SettingRef> refs{{findSetting("id"), kNoChannel}};
  for (const ChannelTrim& trim : channels_) refs.append({&offsetSetting(), trim.channel});
  // A switched-off channel reads the error marker forever: waiting for it to settle would
  // hold every other channel until the time runs out.
  for (const ChannelTrim& trim : channels_) refs.append({findSetting("enable"), trim.channel});
  session_->read(refs, this, [this, refs](const ReadResult& result) {
    if (result.error) {
      finish(result.error);
      return;
    }
    // Stays empty when the id was not in the answer.
    moduleId_ = result.values.get(refs.first());
    for (ChannelTrim& trim : channels_) {
      // An offset missing from the answer is taken as 0; the register word is kept as a signed
      // count of tenths, and the write casts it back to 16 unsigned bits.
      trim.oldOffset = static_cast<std::int16_t>(
          result.values.get({&offsetSetting(), trim.channel}).value_or(0));
    }
    active_.clear();
    for (qsizetype i = 0; i < channels_.size(); ++i) {
      ChannelTrim& trim = channels_[i];
      // Not read is taken as on: the readings then say whether it settles.
      if (result.values.get({findSetting("enable"), trim.channel}).value_or(1) == 0) {
        trim.verdict = TrimVerdict::SwitchedOff;
        continue;
      }
      active_.append(static_cast<int>(i));
    }
    emit channelsChecked();
    // Every channel switched off: the trim ends without error and without touching anything.
    if (active_.isEmpty()) {
      finish();
      return;
    }
    // The phase decides whether sample stores a settled mean into meanBefore or meanAfter.
    phase_ = TrimPhase::Before;
    settle([this] { writeNew(); });
  });
}

// Only a flag: sample looks at it after each answer and writeNew before writing, so the request on
// the line always completes first.
void TrimOperation::stop() { stopRequested_ = true; }

// Only active channels are reset, so the others keep the run values of the last phase they took
// part in; phaseClock_ restarts so withinS counts per phase.
void TrimOperation::settle(std::function<void()> next) {
  for (const int i : active_) {
    windows_[i].clear();
    channels_[i].settled = false;
    channels_[i].runLength = 0;
    channels_[i].runSpread = 0.0;
  }
  phaseClock_.start();
  sample(std::move(next));
}

// With the session destroyed nothing can be put back: changed channels that are not Trimmed are
// marked Failed if still Pending, and givenUp records what the module may hold. Callers return at
// once when it answers true.
bool TrimOperation::sessionGone() {
  if (session_) return false;
  QList<int> unconfirmed;
  for (const int i : std::as_const(changed_)) {
    ChannelTrim& trim = channels_[i];
    if (trim.verdict == TrimVerdict::Trimmed) continue;
    if (trim.verdict == TrimVerdict::Pending) trim.verdict = TrimVerdict::Failed;
    unconfirmed.append(i);
  }
  givenUp(unconfirmed);
  finish({Failure::NotOpen, 0, QStringLiteral("the session is gone")});
  return true;
}

void TrimOperation::sample(std::function<void()> next) {
  if (sessionGone()) return;
  session_->readTemperatures(this, [this,
                                    next = std::move(next)](const ReadResult& result) mutable {
    if (result.error) {
      // After the write the new offsets are unconfirmed: they do not stay.
      for (const int i : std::as_const(changed_)) {
        if (channels_[i].verdict == TrimVerdict::Pending)
          channels_[i].verdict = TrimVerdict::Failed;
      }
      // During the Before phase changed_ is empty, so putBack ends the trim with the error
      // straight away.
      putBack(changed_, result.error);
      return;
    }
    const Setting& temperature = *findSetting("temperature");
    QList<int> still;
    for (const int i : active_) {
      ChannelTrim& trim = channels_[i];
      // A reading at the error marker gives nothing, which clears the window: the run of good
      // readings must start again.
      trim.lastReading =
          device::temperatureDegrees(result.values.get({&temperature, trim.channel}));
      windows_[i].add(trim.lastReading);
      trim.settled = windows_[i].stable();
      trim.runLength = windows_[i].count();
      trim.runSpread = windows_[i].spread();
      if (!trim.settled) {
        still.append(i);
        continue;
      }
      (phase_ == TrimPhase::Before ? trim.meanBefore : trim.meanAfter) = windows_[i].mean();
    }
    active_ = still;
    emit sampled();
    // withinS is in seconds, so 90 means 90000 ms; it is checked after each answer, so the last
    // reading may come a little past the limit.
    const bool timeUp = phaseClock_.elapsed() >= static_cast<qint64>(settings_.withinS * 1000.0);
    if (active_.isEmpty() || timeUp || stopRequested_) {
      next();
      return;
    }
    // A single shot per sample, never a repeating timer, so two temperature reads never overlap.
    QTimer::singleShot(settings_.intervalMs, this,
                       [this, next = std::move(next)]() mutable { sample(std::move(next)); });
  });
}

void TrimOperation::writeNew() {
  // A stop before the write leaves every offset as it was; undecided channels stay Pending.
  if (stopRequested_) {
    finish();
    return;
  }
  QList<WriteItem> items;
  QList<int> written;
  for (qsizetype i = 0; i < channels_.size(); ++i) {
    ChannelTrim& trim = channels_[i];
    if (trim.verdict == TrimVerdict::SwitchedOff) continue;
    if (!trim.meanBefore) {
      trim.verdict = TrimVerdict::NotSettled;
      continue;
    }
    // Example: old offset 15 tenths, reference 20.0, mean before 19.6 gives 15 + 4 = 19 tenths.
    trim.newOffset = trimmedOffset(trim.oldOffset, reference_, *trim.meanBefore);
    if (!trim.newOffset) {
      trim.verdict = TrimVerdict::OutOfRange;
      continue;
    }
    items.append({{&offsetSetting(), trim.channel}, static_cast<std::uint16_t>(*trim.newOffset)});
    // written runs beside items: written[k] is the channel index of items[k].
    written.append(static_cast<int>(i));
  }
  if (items.isEmpty()) {
    finish();
    return;
  }
  if (sessionGone()) return;
  session_->write(items, this, [this, items, written](const WriteResult& result) {
    // What may have reached the module: every acknowledged request, and the one the line
    // failed on (its write may have been taken although no acknowledgement came). A
    // refusal changed nothing; the requests after the failure were never sent.
    const bool mayHaveLanded = result.error && result.error.failure != Failure::Exception;
    // Requests are walked in order: an acknowledged one adds its channels and goes on; the first
    // that is not adds its channels only when its write may have landed, then the walk stops. With
    // three requests and a silent line on the second, the first two count as changed.
    for (const WriteRequest& request : groupWrites(items)) {
      const bool acknowledged =
          request.first < result.outcomes.size() && result.outcomes[request.first].written;
      if (!acknowledged && !mayHaveLanded) break;
      for (qsizetype k = request.first; k < request.first + request.count; ++k) {
        changed_.append(written[k]);
      }
      if (!acknowledged) break;
    }
    QList<int> following;
    for (const int i : std::as_const(changed_)) {
      const auto n = written.indexOf(i);
      // Outcomes are indexed by item position, so the position in written finds the outcome of
      // channel i.
      const WriteOutcome* outcome = n < result.outcomes.size() ? &result.outcomes[n] : nullptr;
      if (outcome && outcome->readBack) seen_[i] = static_cast<std::int16_t>(*outcome->readBack);
      if (outcome && outcome->verified()) {
        following.append(i);
      } else {
        // A read-back that does not match counts as NotVerified; no read-back at all counts as
        // Failed.
        channels_[i].verdict =
            outcome && outcome->readBack ? TrimVerdict::NotVerified : TrimVerdict::Failed;
      }
    }
    if (result.error) {
      // A trim that cannot go on leaves no new offset behind, verified or not.
      for (const int i : std::as_const(following)) channels_[i].verdict = TrimVerdict::Failed;
      putBack(changed_, result.error);
      return;
    }
    phase_ = TrimPhase::After;
    active_ = following;
    settle([this, following] {
      for (const int i : following) {
        ChannelTrim& trim = channels_[i];
        // The spread doubles as the tolerance: reference 20.0, spread 0.2 and a mean after of
        // 20.15 give Trimmed.
        if (trim.meanAfter && onReference(*trim.meanAfter, reference_, settings_.spread)) {
          trim.verdict = TrimVerdict::Trimmed;
          continue;
        }
        // A stop before the reading could be judged leaves no verdict, but the offset is
        // not left unconfirmed either.
        if (trim.meanAfter || !stopRequested_) trim.verdict = TrimVerdict::NotFollowed;
      }
      // Every changed channel that is not Trimmed goes back to its old offset, including those
      // left Pending by a stop.
      putBack(changed_);
    });
  });
}

void TrimOperation::putBack(const QList<int>& indexes, Error error) {
  // Trimmed channels keep their new offset; when nothing is left to undo the trim ends at once.
  QList<int> undo;
  for (const int i : indexes) {
    if (channels_[i].verdict != TrimVerdict::Trimmed) undo.append(i);
  }
  if (undo.isEmpty()) {
    finish(std::move(error));
    return;
  }
  restoring_ = true;
  // Started once here, so all retries share one restoreWithinS budget.
  restoreClock_.start();
  emit restoringStarted();
  putBackAttempt(undo, error);
}

void TrimOperation::putBackAttempt(const QList<int>& indexes, const Error& error) {
  if (!session_) {
    givenUp(indexes);
    finish(error ? error : Error{Failure::NotOpen, 0, QStringLiteral("the session is gone")});
    return;
  }
  QList<WriteItem> items;
  for (const int i : indexes) {
    // Outcomes come back in the order of items, which follows indexes; that is why n indexes both.
    items.append({{&offsetSetting(), channels_[i].channel},
                  static_cast<std::uint16_t>(channels_[i].oldOffset)});
  }
  session_->write(items, this, [this, indexes, error](const WriteResult& result) {
    QList<int> still;
    for (qsizetype n = 0; n < indexes.size(); ++n) {
      const int i = indexes[n];
      const WriteOutcome* outcome = n < result.outcomes.size() ? &result.outcomes[n] : nullptr;
      if (outcome && outcome->verified()) {
        channels_[i].restored = true;
        continue;
      }
      if (outcome && outcome->readBack) seen_[i] = static_cast<std::int16_t>(*outcome->readBack);
      still.append(i);
    }
    if (still.isEmpty()) {
      finish(error);
      return;
    }
    // A silent line may come back (a module busy after a write, a gateway that lost its
    // path for a moment); a refusal, or a port that is gone, will not.
    const Failure failure = result.error.failure;
    // Failure::None with channels still unverified means the writes were answered but did not read
    // back right; that is retried as well.
    const bool mayAnswer = failure == Failure::None || failure == Failure::NoReply;
    const bool timeLeft =
        restoreClock_.elapsed() < static_cast<qint64>(settings_.restoreWithinS * 1000.0);
    if (mayAnswer && timeLeft) {
      QTimer::singleShot(kRestorePauseMs, this,
                         [this, still, error] { putBackAttempt(still, error); });
      return;
    }
    givenUp(still);
    // The trim's own error is reported before the error of the restore.
    finish(error ? error : result.error);
  });
}

void TrimOperation::givenUp(const QList<int>& indexes) {
  for (const int i : indexes) {
    ChannelTrim& trim = channels_[i];
    // A read-back that differs from the old offset is what the module is taken to hold; otherwise
    // the new offset. Example: old 15, new 19, read back 19 gives 19.
    trim.offsetMayBe = seen_[i] && *seen_[i] != trim.oldOffset ? seen_[i] : trim.newOffset;
  }
}

void TrimOperation::finish(Error error) {
  restoring_ = false;
  if (!done_) return;
  // done_ is emptied before the call, so a later finish, or one reached from inside done, reports
  // nothing twice.
  auto done = std::exchange(done_, nullptr);
  done(std::move(error));
}

}  // namespace qv52l::session
