/*
 * Runs the trim as a chain of asynchronous session requests, each callback starting the next step.
 * start reads the module id and the offsets. settle and sample poll the temperatures until each
 * active channel is stable or the time is up. writeNew writes the computed offsets, a second
 * settle checks the readings against the reference, and putBack rewrites the old offsets. active_
 * holds the channel indexes still sampling, and windows_ runs parallel to channels_. finish calls
 * done_ once, and sessionGone ends the run with NotOpen when the QPointer to the session has
 * become null.
 */
#include "session/trim_operation.h"

#include "device/register_map.h"

#include <QTimer>

#include <utility>

namespace qv52l::session {

namespace {

const Setting& offsetSetting() { return *findSetting("offset"); }

std::optional<double> degrees(std::optional<std::uint16_t> raw) {
  // The error marker becomes no reading, which empties the channel's stability window.
  if (!raw || static_cast<std::int16_t>(*raw) == device::kTemperatureError) return std::nullopt;
  // Raw values are signed tenths: 0xFF9C is -100, that is -10.0 degrees.
  return static_cast<std::int16_t>(*raw) / 10.0;
}

}  // namespace

TrimOperation::TrimOperation(ModuleSession& session, const QList<int>& channels, double reference,
                             TrimSettings settings, QObject* parent)
    : QObject(parent), session_(&session), reference_(reference), settings_(settings) {
  for (const int channel : channels) {
    ChannelTrim trim;
    trim.channel = channel;
    channels_.append(trim);
    // One window per channel at the same index, so channels_[i] pairs with windows_[i].
    windows_.append(StabilityWindow(settings_.samples, settings_.spread));
  }
}

void TrimOperation::start(std::function<void(Error)> done) {
  done_ = std::move(done);
  // done_ is stored first so that sessionGone can report through it.
  if (sessionGone()) return;
  // The module id travels in the same request as the offsets, as its first reference.
  QList<SettingRef> refs{{findSetting("id"), kNoChannel}};
  for (const ChannelTrim& trim : channels_) refs.append({&offsetSetting(), trim.channel});
  session_->read(refs, this, [this, refs](const ReadResult& result) {
    if (result.error) {
      finish(result.error);
      return;
    }
    moduleId_ = result.values.get(refs.first());
    for (ChannelTrim& trim : channels_) {
      trim.oldOffset = static_cast<std::int16_t>(
          result.values.get({&offsetSetting(), trim.channel}).value_or(0));
    }
    active_.clear();
    // Every channel samples in the first phase.
    for (qsizetype i = 0; i < channels_.size(); ++i) active_.append(static_cast<int>(i));
    phase_ = TrimPhase::Before;
    settle([this] { writeNew(); });
  });
}

// Only sets a flag: sample checks it after each reading, writeNew before writing, and the second
// settle's check when judging.
void TrimOperation::stop() { stopRequested_ = true; }

void TrimOperation::settle(std::function<void()> next) {
  for (const int i : active_) {
    // Clearing the windows starts each phase from fresh readings.
    windows_[i].clear();
    channels_[i].settled = false;
  }
  // The phase's time limit is measured from here.
  phaseClock_.start();
  sample(std::move(next));
}

bool TrimOperation::sessionGone() {
  if (session_) return false;
  finish({Failure::NotOpen, 0, QStringLiteral("the session is gone")});
  return true;
}

void TrimOperation::sample(std::function<void()> next) {
  if (sessionGone()) return;
  session_->readTemperatures(this, [this,
                                    next = std::move(next)](const ReadResult& result) mutable {
    if (result.error) {
      finish(result.error);
      return;
    }
    const Setting& temperature = *findSetting("temperature");
    QList<int> still;
    for (const int i : active_) {
      ChannelTrim& trim = channels_[i];
      trim.lastReading = degrees(result.values.get({&temperature, trim.channel}));
      windows_[i].add(trim.lastReading);
      trim.settled = windows_[i].stable();
      if (!trim.settled) {
        still.append(i);
        continue;
      }
      (phase_ == TrimPhase::Before ? trim.meanBefore : trim.meanAfter) = windows_[i].mean();
    }
    active_ = still;
    emit sampled();
    // withinS is in seconds: 30.0 allows 30000 ms.
    const bool timeUp = phaseClock_.elapsed() >= static_cast<qint64>(settings_.withinS * 1000.0);
    // next runs even with channels unsettled; their mean for this phase stays empty.
    if (active_.isEmpty() || timeUp || stopRequested_) {
      next();
      return;
    }
    // Waits intervalMs before the next sample, keeping the same next.
    QTimer::singleShot(settings_.intervalMs, this,
                       [this, next = std::move(next)]() mutable { sample(std::move(next)); });
  });
}

void TrimOperation::writeNew() {
  if (stopRequested_) {
    finish();
    return;
  }
  QList<WriteItem> items;
  QList<int> written;
  for (qsizetype i = 0; i < channels_.size(); ++i) {
    ChannelTrim& trim = channels_[i];
    // No mean before the write means the channel never settled, so it is left alone.
    if (!trim.meanBefore) {
      trim.verdict = TrimVerdict::NotSettled;
      continue;
    }
    // Old offset 12, reference 25.0, mean 24.6: 12 + 4 gives 16.
    trim.newOffset = trimmedOffset(trim.oldOffset, reference_, *trim.meanBefore);
    if (!trim.newOffset) {
      trim.verdict = TrimVerdict::OutOfRange;
      continue;
    }
    // The signed offset goes into the register as its 16-bit pattern.
    items.append({{&offsetSetting(), trim.channel}, static_cast<std::uint16_t>(*trim.newOffset)});
    written.append(static_cast<int>(i));
  }
  // No channel to write ends the run with no error.
  if (items.isEmpty()) {
    finish();
    return;
  }
  if (sessionGone()) return;
  session_->write(items, this, [this, written](const WriteResult& result) {
    QList<int> following;
    QList<int> back;
    for (qsizetype n = 0; n < written.size(); ++n) {
      // Outcomes match the written channels by position; a channel without an outcome gets neither
      // list.
      const bool verified = n < result.outcomes.size() && result.outcomes[n].verified();
      if (verified) {
        following.append(written[n]);
      } else if (n < result.outcomes.size() && result.outcomes[n].written) {
        channels_[written[n]].verdict = TrimVerdict::NotVerified;
        back.append(written[n]);
      }
    }
    // On a line error, the run ends here and the put-back list is not written.
    if (result.error) {
      finish(result.error);
      return;
    }
    phase_ = TrimPhase::After;
    // Only verified channels are sampled after the write.
    active_ = following;
    settle([this, following, back]() mutable {
      for (const int i : following) {
        ChannelTrim& trim = channels_[i];
        // The mean must lie within spread of the reference.
        if (trim.meanAfter && onReference(*trim.meanAfter, reference_, settings_.spread)) {
          trim.verdict = TrimVerdict::Trimmed;
          continue;
        }
        // A stop before the reading could be judged leaves no verdict, but the offset is
        // not left unconfirmed either.
        if (trim.meanAfter || !stopRequested_) trim.verdict = TrimVerdict::NotFollowed;
        back.append(i);
      }
      // back holds the NotVerified channels as well as those that did not follow.
      putBack(back);
    });
  });
}

void TrimOperation::putBack(const QList<int>& indexes) {
  if (indexes.isEmpty()) {
    finish();
    return;
  }
  QList<WriteItem> items;
  for (const int i : indexes) {
    items.append({{&offsetSetting(), channels_[i].channel},
                  static_cast<std::uint16_t>(channels_[i].oldOffset)});
  }
  if (sessionGone()) return;
  session_->write(items, this, [this, indexes](const WriteResult& result) {
    // Outcomes pair with indexes by position; a missing outcome leaves restored false.
    for (qsizetype n = 0; n < indexes.size() && n < result.outcomes.size(); ++n) {
      channels_[indexes[n]].restored = result.outcomes[n].verified();
    }
    // An empty Error means the put-back request succeeded.
    finish(result.error);
  });
}

void TrimOperation::finish(Error error) {
  if (!done_) return;
  // done_ is cleared before the call, so any later or reentrant finish is ignored.
  auto done = std::exchange(done_, nullptr);
  done(std::move(error));
}

}  // namespace qv52l::session
