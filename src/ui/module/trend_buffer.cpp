#include "ui/module/trend_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace qv52l::ui {

namespace {

// The smallest bucket (16 samples), and how much larger each level's is than the one
// below (8 times): a column is a short scan at each end and a few buckets per level
// between. Powers of two, so that finding a bucket is a shift and a mask.
constexpr unsigned kFirstShift = 4;
constexpr unsigned kShiftStep = 3;

}  // namespace

// Extremes of nothing (of gaps only): any value is lower and higher.
const TrendBuffer::Extremes TrendBuffer::kNone{std::numeric_limits<double>::infinity(),
                                               -std::numeric_limits<double>::infinity(), 0, 0};

TrendBuffer::TrendBuffer(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {
  buildLevels();
}

void TrendBuffer::buildLevels() {
  levels_.clear();
  for (unsigned shift = kFirstShift; (std::uint64_t{1} << shift) <= ring_.size();
       shift += kShiftStep) {
    // At least two buckets more than the ring holds: a bucket is overwritten only once
    // none of its samples is left.
    std::uint64_t count = 1;
    while (count < (ring_.size() >> shift) + 2) count *= 2;
    levels_.push_back({shift, count - 1, std::vector<Extremes>(count)});
  }
}

void TrendBuffer::addToLevels(std::uint64_t position, double value) {
  for (Level& level : levels_) {
    Extremes& e = level.at(position);
    if ((position & (level.span() - 1)) == 0) {
      // A gap has no value: a bucket that starts with one has no extremes yet.
      e = std::isnan(value) ? Extremes{kNone.low, kNone.high, position, position}
                            : Extremes{value, value, position, position};
      continue;
    }
    // Strictly lower or higher: of equal values the earliest stays, as a scan finds it.
    if (value < e.low) {
      e.low = value;
      e.lowAt = position;
    }
    if (value > e.high) {
      e.high = value;
      e.highAt = position;
    }
  }
}

void TrendBuffer::append(double timeMs, double value) {
  const std::size_t slot = (head_ + size_) % ring_.size();
  ring_[slot] = QPointF(timeMs, value);
  addToLevels(first_ + size_, value);
  if (size_ < ring_.size()) {
    ++size_;
  } else {
    head_ = (head_ + 1) % ring_.size();
    ++first_;
  }
}

void TrendBuffer::appendGap(double timeMs) {
  if (size_ == 0 || std::isnan(at(size_ - 1).y())) return;
  append(timeMs, std::numeric_limits<double>::quiet_NaN());
}

void TrendBuffer::clear() {
  head_ = 0;
  size_ = 0;
  first_ = 0;
}

TrendBuffer TrendBuffer::of(std::vector<QPointF> points) {
  TrendBuffer buffer(0);
  if (points.empty()) return buffer;
  buffer.size_ = points.size();
  buffer.ring_ = std::move(points);
  buffer.buildLevels();
  for (std::size_t i = 0; i < buffer.size_; ++i) buffer.addToLevels(i, buffer.ring_[i].y());
  return buffer;
}

std::size_t TrendBuffer::lowerBound(double timeMs) const { return bisect(timeMs, 0, size_); }

std::size_t TrendBuffer::bisect(double timeMs, std::size_t low, std::size_t high) const {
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

std::size_t TrendBuffer::lowerBoundFrom(double timeMs, std::size_t from, std::size_t to,
                                        std::size_t guess) const {
  guess = std::clamp(guess, from, to);
  // The answer lies in [low, high]; the bounds widen in doubling steps from the guess.
  std::size_t low = guess;
  std::size_t high = guess;
  std::size_t step = 1;
  if (guess < to && at(guess).x() < timeMs) {
    low = high = guess + 1;
    while (high < to && at(high).x() < timeMs) {
      low = high + 1;
      high = std::min(high + step, to);
      step *= 2;
    }
  } else {
    while (low > from && at(low - 1).x() >= timeMs) {
      high = low - 1;
      low = high > from + step ? high - step : from;
      step *= 2;
    }
  }
  return bisect(timeMs, low, high);
}

TrendBuffer::Extremes TrendBuffer::extremes(std::size_t from, std::size_t to) const {
  const double first = at(from).y();
  Extremes sum = std::isnan(first) ? kNone : Extremes{first, first, 0, 0};
  sum.lowAt = sum.highAt = first_ + from;
  // Left to right, strictly: of equal values the earliest stays.
  const auto merge = [&sum](const Extremes& e) {
    if (e.low < sum.low) {
      sum.low = e.low;
      sum.lowAt = e.lowAt;
    }
    if (e.high > sum.high) {
      sum.high = e.high;
      sum.highAt = e.highAt;
    }
  };
  const auto sample = [this, &merge](std::uint64_t position) {
    const double value = at(static_cast<std::size_t>(position - first_)).y();
    merge({value, value, position, position});
  };
  std::uint64_t i = first_ + from + 1;
  const std::uint64_t end = first_ + to;
  // Up: single samples to the first bucket's start, then at each level buckets until the
  // next level's start; down: from the top, as many buckets of each level as fit; then
  // the samples after the last bucket.
  const std::uint64_t firstSpan = std::uint64_t{1} << kFirstShift;
  while (i < end && (i & (firstSpan - 1)) != 0) sample(i++);
  std::size_t level = 0;
  for (; level < levels_.size(); ++level) {
    const Level& l = levels_[level];
    const std::uint64_t nextSpan = l.span() << kShiftStep;
    while ((i & (nextSpan - 1)) != 0 && i + l.span() <= end) {
      merge(l.at(i));
      i += l.span();
    }
    if ((i & (nextSpan - 1)) != 0 || level + 1 == levels_.size()) break;
  }
  for (std::size_t down = std::min(level + 1, levels_.size()); down-- > 0;) {
    const Level& l = levels_[down];
    while (i + l.span() <= end) {
      merge(l.at(i));
      i += l.span();
    }
  }
  while (i < end) sample(i++);
  return sum;
}

void TrendBuffer::copyForWidth(QList<QPointF>& out, double fromMs, double toMs, int columns) const {
  out.clear();
  if (columns > 0) out.reserve(4 * static_cast<qsizetype>(columns) + 2);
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
  std::size_t perColumn = 1;
  while (i < inTo) {
    if (width <= 0) {
      keep(at(i++));
      continue;
    }
    // The column's right edge as a time: the samples before it share the column.
    const double column = std::floor((at(i).x() - fromMs) / width);
    const double edge = fromMs + (column + 1) * width;
    const std::size_t first = i;
    // The next column most likely holds as many samples as this one's neighbour did.
    i = lowerBoundFrom(edge, i + 1, inTo, i + perColumn);
    perColumn = std::max<std::size_t>(i - first, 1);
    const std::size_t last = i - 1;
    const Extremes e = extremes(first, i);
    const auto low = static_cast<std::size_t>(e.lowAt - first_);
    const auto high = static_cast<std::size_t>(e.highAt - first_);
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
  if (!best || std::isnan(at(*best).y())) return std::nullopt;
  return at(*best).y();
}

}  // namespace qv52l::ui
