#pragma once

// The arithmetic of an offset trim, without a line: when a run of readings has settled,
// what their mean is, and which offset brings a channel onto the reference.

#include <cstdint>
#include <deque>
#include <optional>
#include <variant>

#include <QList>
#include <QString>

namespace qv52l::session {

struct TrimSettings {
  int samples = 10;        // consecutive readings that must agree
  double spread = 0.2;     // degrees they may differ by, and the tolerance around the reference
  double withinS = 120.0;  // seconds a channel gets to settle, before and after the write
  int intervalMs = 500;    // between two readings of the channels
  // How long a trim cut short keeps trying to put the old offsets back while the line
  // does not answer.
  double restoreWithinS = 10.0;
};

// The last `samples` readings of one channel. A reading at the error marker breaks the
// run: the channel starts counting afresh.
class StabilityWindow {
 public:
  StabilityWindow(int samples, double spread);
  void add(std::optional<double> reading);
  void clear() { readings_.clear(); }
  // `samples` readings, the highest no more than `spread` above the lowest.
  [[nodiscard]] bool stable() const;
  [[nodiscard]] double mean() const;
  [[nodiscard]] int count() const { return static_cast<int>(readings_.size()); }
  // The highest reading less the lowest of the run (0 below two readings): set against
  // the band, it tells whether to wait longer or widen the band.
  [[nodiscard]] double spread() const;

 private:
  int samples_;
  double spread_;
  std::deque<double> readings_;
};

// The offset (tenths of a degree, as the register holds it) that moves a reading of
// `mean` onto `reference`, given the offset in force: current + (reference - mean),
// rounded to tenths. Nothing when the register cannot hold it.
[[nodiscard]] std::optional<std::int16_t> trimmedOffset(std::int16_t currentTenths,
                                                        double reference, double mean);
// The channels of `text` (0..15) in the order given, each once: "all", or channels 1..16
// and ranges "FIRST-LAST" separated by commas, as station lists are typed. The reason,
// in one English line, for an empty list, a malformed part, a channel out of range or a
// range that runs backwards.
[[nodiscard]] std::variant<QList<int>, QString> parseChannelList(const QString& text);

// The reading lies within `spread` of the reference.
[[nodiscard]] bool onReference(double mean, double reference, double spread);

}  // namespace qv52l::session
