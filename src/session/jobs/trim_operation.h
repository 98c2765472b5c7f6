#pragma once

// An offset trim against a reference: the sensors sit at a known temperature; each ticked
// channel is read until it settles, its offset moved by the difference between the
// reference and its mean, written, verified, and read again until it settles on the
// reference. A channel that does not follow gets its old offset back, and so does every
// channel whose new offset went out when the trim cannot finish (the line fails, it is
// stopped): a trim never ends half done. The command line and the module window only
// present it.

#include "session/jobs/trim_rule.h"
#include "session/module/module_session.h"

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
  Failed,       // the new offset went out, then the trim could not go on (the line failed
                // during its read-back or the readings after it): old one put back
  SwitchedOff,  // the channel is switched off in the module: it would never settle, so
                // it is skipped and left as it was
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
  // Putting the old offset back failed: what the module may hold instead of it (the new
  // offset, or what it was last read to hold).
  std::optional<std::int16_t> offsetMayBe;
  // Live, for a display: the last reading (nothing at the error marker) and whether the
  // channel has settled in the phase under way.
  std::optional<double> lastReading;
  bool settled = false;
  // The run of readings in the phase under way (or the last phase the channel took part
  // in): how many in a row, and the highest less the lowest. Set against the band, they
  // tell a channel that did not settle whether to wait longer or widen the band.
  int runLength = 0;
  double runSpread = 0.0;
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
  // The old offsets are being put back (a retry while the line does not answer included).
  [[nodiscard]] bool restoring() const { return restoring_; }

  [[nodiscard]] const QList<ChannelTrim>& channels() const { return channels_; }
  [[nodiscard]] double reference() const { return reference_; }
  [[nodiscard]] std::optional<std::uint16_t> moduleId() const { return moduleId_; }
  [[nodiscard]] TrimPhase phase() const { return phase_; }
  [[nodiscard]] const TrimSettings& settings() const { return settings_; }

 signals:
  // A sample was taken: lastReading and settled are fresh.
  void sampled();
  // Putting the old offsets back has begun.
  void restoringStarted();
  // The module was read: the channels switched off in it are skipped (their verdict is
  // SwitchedOff), the others go on.
  void channelsChecked();

 private:
  void sample(std::function<void()> next);
  void settle(std::function<void()> next);
  void writeNew();
  // The channels in `indexes` get their old offsets back, retried while the line does not
  // answer; then the trim ends with `error`.
  void putBack(const QList<int>& indexes, Error error = {});
  void putBackAttempt(const QList<int>& indexes, const Error& error);
  void givenUp(const QList<int>& indexes);
  void finish(Error error = {});
  bool sessionGone();

  QPointer<ModuleSession> session_;
  QList<ChannelTrim> channels_;
  double reference_;
  TrimSettings settings_;
  std::optional<std::uint16_t> moduleId_;
  TrimPhase phase_ = TrimPhase::Before;
  QList<StabilityWindow> windows_;
  QList<int> active_;   // indexes into channels_ still sampling in this phase
  QList<int> changed_;  // indexes whose new offset may have reached the module
  // Per channel what the module was last read to hold after a write, when it was.
  QList<std::optional<std::int16_t>> seen_;
  QElapsedTimer phaseClock_;
  QElapsedTimer restoreClock_;
  std::function<void(Error)> done_;
  bool stopRequested_ = false;
  bool restoring_ = false;
};

}  // namespace qv52l::session
