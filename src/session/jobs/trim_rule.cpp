/*
 * Rules of the trim that hold no state beyond a window of readings. StabilityWindow keeps the last
 * readings and says whether their spread lies within a band, trimmedOffset moves an offset in
 * tenths by the error of the mean, parseChannelList turns text such as "1-4,7" into zero-based
 * channel indexes, and onReference judges a mean against the reference with the same slack as the
 * window.
 */
#include "session/jobs/trim_rule.h"

#include "device/register_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace qv52l::session {

namespace {

// Readings are tenths of a degree; a spread typed as 0.2 must take two readings 0.2 apart
// although 20.2 - 20.0 is a hair more than 0.2 in binary.
constexpr double kSlack = 1e-6;

// One or two ASCII digits in 1..kChannelCount give the zero-based index: "16" gives 15, while "0"
// and "17" give nothing.
std::optional<int> channelOf(const QString& text) {
  const QString trimmed = text.trimmed();
  // Digits only: toInt would take "+5" and " 5", and a list is no place for signs.
  if (trimmed.isEmpty() || trimmed.size() > 2) return std::nullopt;
  for (const QChar c : trimmed) {
    // isDigit also takes digits of other scripts; the check on 0x7f keeps to ASCII.
    if (!c.isDigit() || c.unicode() > 0x7f) return std::nullopt;
  }
  const int channel = trimmed.toInt();
  if (channel < 1 || channel > device::kChannelCount) return std::nullopt;
  return channel - 1;
}

QString noChannel(const QString& part) {
  return QStringLiteral("\"%1\" is no channel: channels are 1..%2")
      .arg(part.trimmed())
      .arg(device::kChannelCount);
}

}  // namespace

StabilityWindow::StabilityWindow(int samples, double spread)
    : samples_(std::max(samples, 1)), spread_(spread) {}

void StabilityWindow::add(std::optional<double> reading) {
  if (!reading) {
    // A missing reading ends the run: the window fills again from nothing, so a settled channel
    // gives that many good readings in a row.
    readings_.clear();
    return;
  }
  readings_.push_back(*reading);
  while (static_cast<int>(readings_.size()) > samples_) readings_.pop_front();
}

bool StabilityWindow::stable() const {
  // Example with 5 samples and a spread of 0.2: readings 20.0, 20.1, 20.2, 20.1 and 20.0 span 0.2,
  // which lies within 0.2 plus the slack, so the window is stable.
  if (static_cast<int>(readings_.size()) < samples_) return false;
  const auto [low, high] = std::minmax_element(readings_.begin(), readings_.end());
  return *high - *low <= spread_ + kSlack;
}

double StabilityWindow::spread() const {
  // The raw spread, without the slack, shown beside the band; it is 0 with fewer than two
  // readings.
  if (readings_.size() < 2) return 0.0;
  const auto [low, high] = std::minmax_element(readings_.begin(), readings_.end());
  return *high - *low;
}

double StabilityWindow::mean() const {
  // Zero for an empty window; sample takes the mean only once the window is stable.
  if (readings_.empty()) return 0.0;
  return std::accumulate(readings_.begin(), readings_.end(), 0.0) /
         static_cast<double>(readings_.size());
}

std::optional<std::int16_t> trimmedOffset(std::int16_t currentTenths, double reference,
                                          double mean) {
  // Example: 15 tenths, reference 20.0, mean 19.63 gives 15 + 3.7 = 18.7, rounded to 19; a result
  // that is not finite or does not fit 16 signed bits gives nothing.
  const double wanted = std::round(static_cast<double>(currentTenths) + (reference - mean) * 10.0);
  if (!std::isfinite(wanted) || wanted < std::numeric_limits<std::int16_t>::min() ||
      wanted > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(wanted);
}

std::variant<QList<int>, QString> parseChannelList(const QString& text) {
  if (text.trimmed().isEmpty()) return QStringLiteral("the channel list is empty");
  QList<int> channels;
  // "all", in any case, gives every channel in order.
  if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
    for (int channel = 0; channel < device::kChannelCount; ++channel) channels.append(channel);
    return channels;
  }
  for (const QString& part : text.split(QLatin1Char(','))) {
    if (part.trimmed().isEmpty()) {
      return QStringLiteral("\"%1\" has an empty entry between commas").arg(text.trimmed());
    }
    // A single channel gives one end, so first and last are the same; "-3" gives an empty first
    // end, which is refused as no channel.
    const QStringList ends = part.split(QLatin1Char('-'));
    if (ends.size() > 2) return QStringLiteral("\"%1\" is no channel or range").arg(part.trimmed());
    const auto first = channelOf(ends.first());
    const auto last = channelOf(ends.last());
    if (!first) return noChannel(ends.first());
    if (!last) return noChannel(ends.last());
    if (*last < *first) {
      return QStringLiteral("\"%1\" runs backwards: write the lower channel first")
          .arg(part.trimmed());
    }
    for (int channel = *first; channel <= *last; ++channel) {
      // Channels already listed are skipped and the order of first mention is kept: "5,1-3,2"
      // gives 4, 0, 1, 2.
      if (!channels.contains(channel)) channels.append(channel);
    }
  }
  return channels;
}

bool onReference(double mean, double reference, double spread) {
  return std::abs(mean - reference) <= spread + kSlack;
}

}  // namespace qv52l::session
