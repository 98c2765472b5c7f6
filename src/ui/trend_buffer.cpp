#include "ui/trend_buffer.h"

#include <algorithm>
#include <cmath>

namespace qv52l::ui {

TrendBuffer::TrendBuffer(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

void TrendBuffer::append(double timeMs, double value) {
  const std::size_t slot = (head_ + size_) % ring_.size();
  ring_[slot] = QPointF(timeMs, value);
  if (size_ < ring_.size()) {
    ++size_;
  } else {
    head_ = (head_ + 1) % ring_.size();
  }
}

void TrendBuffer::clear() {
  head_ = 0;
  size_ = 0;
}

const QPointF& TrendBuffer::at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

void TrendBuffer::copyTo(QList<QPointF>& out) const {
  out.resize(static_cast<qsizetype>(size_));
  // The ring holds the samples in at most two runs: head to the end, then from the start.
  const std::size_t first = std::min(size_, ring_.size() - head_);
  const auto begin = ring_.begin() + static_cast<std::ptrdiff_t>(head_);
  std::copy(begin, begin + static_cast<std::ptrdiff_t>(first), out.begin());
  std::copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(size_ - first),
            out.begin() + static_cast<qsizetype>(first));
}

std::optional<double> TrendBuffer::valueNear(double timeMs, double reachMs) const {
  if (size_ == 0) return std::nullopt;
  // First sample at or after the time, by bisection over the logical order.
  std::size_t low = 0;
  std::size_t high = size_;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (at(mid).x() < timeMs) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  std::optional<std::size_t> best;
  double bestDistance = reachMs;
  for (const std::size_t i : {low, low - 1}) {
    if (i >= size_) continue;  // also catches low - 1 wrapping below zero
    const double distance = std::abs(at(i).x() - timeMs);
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  if (!best) return std::nullopt;
  return at(*best).y();
}

}  // namespace qv52l::ui
