#include "ui/module/trend_buffer.h"

#include <algorithm>
#include <array>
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

TrendBuffer TrendBuffer::of(std::vector<QPointF> points) {
  TrendBuffer buffer(0);
  if (points.empty()) return buffer;
  buffer.size_ = points.size();
  buffer.ring_ = std::move(points);
  return buffer;
}

std::size_t TrendBuffer::lowerBound(double timeMs) const {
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
  return low;
}

void TrendBuffer::copyForWidth(QList<QPointF>& out, double fromMs, double toMs, int columns) const {
  out.clear();
  const auto keep = [&out](const QPointF& point) {
    // The middle of three equal values lies on the line between the other two.
    const qsizetype n = out.size();
    if (n >= 2 && out[n - 1].y() == point.y() && out[n - 2].y() == point.y()) {
      out[n - 1] = point;
    } else {
      out.append(point);
    }
  };
  // Only what is in view and its two neighbours: a day of samples zoomed to a minute
  // costs a minute's worth.
  const std::size_t inFrom = lowerBound(fromMs);
  const std::size_t inTo = std::max(inFrom, lowerBound(std::nextafter(toMs, toMs + 1)));
  if (inFrom > 0) keep(at(inFrom - 1));
  const double width = columns > 0 && toMs > fromMs ? (toMs - fromMs) / columns : 0;
  std::size_t i = inFrom;
  while (i < inTo) {
    if (width <= 0) {
      keep(at(i++));
      continue;
    }
    // The column's right edge as a time: the samples before it share the column.
    const double column = std::floor((at(i).x() - fromMs) / width);
    const double edge = fromMs + (column + 1) * width;
    const std::size_t first = i;
    std::size_t low = i;
    std::size_t high = i;
    std::size_t last = i;
    for (++i; i < inTo && at(i).x() < edge; ++i) {
      last = i;
      if (at(i).y() < at(low).y()) low = i;
      if (at(i).y() > at(high).y()) high = i;
    }
    // In time order; an index met twice is drawn once.
    const std::array<std::size_t, 4> picks{first, std::min(low, high), std::max(low, high), last};
    std::size_t previous = size_;
    for (const std::size_t pick : picks) {
      if (pick != previous) keep(at(pick));
      previous = pick;
    }
  }
  if (inTo < size_) keep(at(inTo));
}

std::optional<double> TrendBuffer::valueNear(double timeMs, double reachMs) const {
  if (size_ == 0) return std::nullopt;
  const std::size_t low = lowerBound(timeMs);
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
