#pragma once

#include <QList>
#include <QPointF>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv52l::ui {

// The newest samples of one curve, at most `capacity` of them: the oldest is dropped
// for each new one once the buffer is full, so a day of polling keeps the memory of the
// first hour. x is the time in milliseconds since the epoch (what a date-time axis
// takes), y the value. Times are expected to grow. A gap (a missed cycle, an error
// marker) is a sample whose value is NaN: the line breaks there instead of bridging it.
class TrendBuffer {
 public:
  explicit TrendBuffer(std::size_t capacity);
  // A buffer that holds `points` (in time order) and as many more as there are of them.
  static TrendBuffer of(std::vector<QPointF> points);

  void append(double timeMs, double value);
  // A gap at `timeMs`: taken once per run of them, and not before the first value.
  void appendGap(double timeMs);
  void clear();

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return ring_.size(); }
  [[nodiscard]] bool isEmpty() const { return size_ == 0; }
  // The i-th sample, oldest first.
  [[nodiscard]] const QPointF& at(std::size_t i) const {
    const std::size_t slot = head_ + i;
    return ring_[slot < ring_.size() ? slot : slot - ring_.size()];
  }

  // The samples between `fromMs` and `toMs` drawn `columns` pixels wide, reduced to what
  // a line through them shows: per pixel column the first, lowest, highest and last
  // sample, and of a run of equal values only its ends. Outside that range only the
  // nearest sample on each side is kept, so that the line runs to the plot's edges. With
  // no columns, every sample in the range. The cost follows the columns, not the samples
  // in the range: a day in view costs what an hour does. Gaps are kept where they fall as
  // first or last of a column (the lowest and highest are of the values), so that a line
  // drawn through the points breaks wherever the gap is wider than a column.
  void copyForWidth(QList<QPointF>& out, double fromMs, double toMs, int columns) const;
  // The value of the sample nearest to `timeMs`, or nothing when the buffer is empty, the
  // nearest sample is further away than `reachMs`, or it is a gap.
  [[nodiscard]] std::optional<double> valueNear(double timeMs, double reachMs) const;

 private:
  // The lowest and highest value of a run of samples, each at its earliest position
  // (counted from the first sample the buffer ever took, so that a bucket stays put while
  // the ring turns).
  struct Extremes {
    double low;
    double high;
    std::uint64_t lowAt;
    std::uint64_t highAt;
  };
  static const Extremes kNone;
  // Extremes of aligned buckets of 2^shift samples, kept in a ring of their own (of a
  // power of two, mask + 1, buckets) that outlives the samples it sums up.
  struct Level {
    unsigned shift;
    std::uint64_t mask;
    std::vector<Extremes> buckets;
    [[nodiscard]] std::uint64_t span() const { return std::uint64_t{1} << shift; }
    [[nodiscard]] Extremes& at(std::uint64_t position) {
      return buckets[(position >> shift) & mask];
    }
    [[nodiscard]] const Extremes& at(std::uint64_t position) const {
      return buckets[(position >> shift) & mask];
    }
  };

  // The position of the first sample at or after `timeMs` (size() when none is).
  [[nodiscard]] std::size_t lowerBound(double timeMs) const;
  // The same, known to lie in [low, high].
  [[nodiscard]] std::size_t bisect(double timeMs, std::size_t low, std::size_t high) const;
  // The same within [from, to] (`to` when none is), searched outwards from `guess`: a
  // good guess costs two looks.
  [[nodiscard]] std::size_t lowerBoundFrom(double timeMs, std::size_t from, std::size_t to,
                                           std::size_t guess) const;
  // The extremes of the samples [from, to) (positions, oldest first; from < to).
  [[nodiscard]] Extremes extremes(std::size_t from, std::size_t to) const;
  void buildLevels();
  void addToLevels(std::uint64_t position, double value);

  std::vector<QPointF> ring_;
  std::vector<Level> levels_;
  std::size_t head_ = 0;  // position of the oldest sample
  std::size_t size_ = 0;
  std::uint64_t first_ = 0;  // what the oldest sample is in the count of all taken
};

}  // namespace qv52l::ui
