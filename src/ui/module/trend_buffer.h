#pragma once

#include <QList>
#include <QPointF>

#include <cstddef>
#include <optional>
#include <vector>

namespace qv52l::ui {

// The newest samples of one curve, at most `capacity` of them: the oldest is dropped
// for each new one once the buffer is full, so a day of polling keeps the memory of the
// first hour. x is the time in milliseconds since the epoch (what a date-time axis
// takes), y the value. Times are expected to grow.
class TrendBuffer {
 public:
  explicit TrendBuffer(std::size_t capacity);
  // A buffer that holds `points` (in time order) and as many more as there are of them.
  static TrendBuffer of(std::vector<QPointF> points);

  void append(double timeMs, double value);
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
  // no columns, every sample in the range. The cost follows the samples in the range.
  void copyForWidth(QList<QPointF>& out, double fromMs, double toMs, int columns) const;
  // The value of the sample nearest to `timeMs`, or nothing when the buffer is empty or
  // the nearest sample is further away than `reachMs`.
  [[nodiscard]] std::optional<double> valueNear(double timeMs, double reachMs) const;

 private:
  // The position of the first sample at or after `timeMs` (size() when none is).
  [[nodiscard]] std::size_t lowerBound(double timeMs) const;

  std::vector<QPointF> ring_;
  std::size_t head_ = 0;  // position of the oldest sample
  std::size_t size_ = 0;
};

}  // namespace qv52l::ui
