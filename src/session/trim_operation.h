#pragma once

// An offset trim against a reference: the sensors sit at a known temperature; each ticked
// channel is read until it settles, its offset moved by the difference between the
// reference and its mean, written, verified, and read again until it settles on the
// reference. A channel that does not follow gets its old offset back. The command line
// and the module window only present it.

#include "session/module_session.h"
#include "session/trim_rule.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace qv52l::session {

enum class TrimVerdict {
  Pending,      // not yet decided (or the operation stopped first): nothing was changed
  Trimmed,      // written, verified, and the reading now lies on the reference
  NotSettled,   // did not settle in time before the write: left as it was
  OutOfRange,   // the offset needed is more than the register holds: left as it was
  NotFollowed,  // written, but the reading did not follow (or did not settle after):
                // the old offset put back
  NotVerified,  // the module holds another offset than the one written: old one put back
};

enum class TrimPhase { Before, After };

struct ChannelTrim {
  int channel = 0;  // 0..15
  std::int16_t oldOffset = 0;
  std::optional<std::int16_t> newOffset;
  std::optional<double> meanBefore;
  std::optional<double> meanAfter;
  TrimVerdict verdict = TrimVerdict::Pending;
  bool restored = false;  // the old offset was written back and verified
  // Live, for a display: the last reading (nothing at the error marker) and whether the
  // channel has settled in the phase under way.
  std::optional<double> lastReading;
  bool settled = false;
};

class TrimOperation : public QObject {
  Q_OBJECT

 public:
  TrimOperation(ModuleSession& session, const QList<int>& channels, double reference,
                TrimSettings settings, QObject* parent = nullptr);

  // Runs the whole trim; `done` gets the line's failure, or nothing (the verdicts say the
  // rest). All ticked channels go in one block request per sample.
  void start(std::function<void(Error)> done);
  // Ends after the request on the line; a channel whose new offset is already written
  // gets its old one back first.
  void stop();

  [[nodiscard]] const QList<ChannelTrim>& channels() const { return channels_; }
  [[nodiscard]] double reference() const { return reference_; }
  [[nodiscard]] std::optional<std::uint16_t> moduleId() const { return moduleId_; }
  [[nodiscard]] TrimPhase phase() const { return phase_; }

 signals:
  // A sample was taken: lastReading and settled are fresh.
  void sampled();

 private:
  void sample(std::function<void()> next);
  void settle(std::function<void()> next);
  void writeNew();
  void putBack(const QList<int>& indexes);
  void finish(Error error = {});
  bool sessionGone();

  QPointer<ModuleSession> session_;
  QList<ChannelTrim> channels_;
  double reference_;
  TrimSettings settings_;
  std::optional<std::uint16_t> moduleId_;
  TrimPhase phase_ = TrimPhase::Before;
  QList<StabilityWindow> windows_;
  QList<int> active_;  // indexes into channels_ still sampling in this phase
  QElapsedTimer phaseClock_;
  std::function<void(Error)> done_;
  bool stopRequested_ = false;
};

}  // namespace qv52l::session
