/*
 * Pure arithmetic for the trim. StabilityWindow keeps the last samples readings and calls them
 * stable when a full window spans no more than the spread. trimmedOffset shifts an offset in
 * tenths by the difference between reference and mean. onReference tests a mean against the
 * reference. kSlack widens both tolerances alike.
 */
#include "session/trim_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace qv52l::session {

namespace {

// Readings are tenths of a degree; a spread typed as 0.2 must take two readings 0.2 apart
// although 20.2 - 20.0 is a hair more than 0.2 in binary.
constexpr double kSlack = 1e-6;

}  // namespace

// At least one sample, so a window can fill.
StabilityWindow::StabilityWindow(int samples, double spread)
    : samples_(std::max(samples, 1)), spread_(spread) {}

void StabilityWindow::add(std::optional<double> reading) {
  // A missing reading empties the window, so settling restarts from scratch.
  if (!reading) {
    readings_.clear();
    return;
  }
  readings_.push_back(*reading);
  while (static_cast<int>(readings_.size()) > samples_) readings_.pop_front();
}

bool StabilityWindow::stable() const {
  // A window that is not yet full is never stable.
  if (static_cast<int>(readings_.size()) < samples_) return false;
  const auto [low, high] = std::minmax_element(readings_.begin(), readings_.end());
  // Samples 3 with readings 20.0, 20.1 and 20.2 at spread 0.2: the range 0.2 does not exceed
  // 0.200001, so the window is stable.
  return *high - *low <= spread_ + kSlack;
}

double StabilityWindow::mean() const {
  // An empty window gives 0.0 rather than dividing by zero.
  if (readings_.empty()) return 0.0;
  return std::accumulate(readings_.begin(), readings_.end(), 0.0) /
         static_cast<double>(readings_.size());
}

std::optional<std::int16_t> trimmedOffset(std::int16_t currentTenths, double reference,
                                          double mean) {
  // Degrees scale to tenths: current 12, reference 25.0, mean 24.6 gives round(12 + 4.0) = 16.
  const double wanted = std::round(static_cast<double>(currentTenths) + (reference - mean) * 10.0);
  // A NaN or infinite result, or one outside the int16 range, cannot be written.
  if (!std::isfinite(wanted) || wanted < std::numeric_limits<std::int16_t>::min() ||
      wanted > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(wanted);
}

bool onReference(double mean, double reference, double spread) {
  return std::abs(mean - reference) <= spread + kSlack;
}

}  // namespace qv52l::session
