/*
 * Counts what a session sees on the line, and keeps response times as last, min, max and a median
 * taken from a histogram of tiered buckets rather than from every sample. replyReceived files each
 * time into a bucket through bucketOf. medianMs adds up the buckets until it reaches the middle
 * ranks, and bucketValue turns those buckets back into times. toJson gathers the counters and
 * times into one object.
 */
#include "session/line/session_counters.h"

#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv52l::session {

namespace {

// Bucket widths grow with the time so that the histogram stays bounded (at most
// kBucketCount counters) while the median keeps its precision where replies lie:
// 0.1 ms below 1 s, 1 ms below 10 s, 10 ms below 100 s, one bucket for the rest.
struct Tier {
  double upToMs;
  double widthMs;
};
constexpr Tier kTiers[] = {{1000.0, 0.1}, {10000.0, 1.0}, {100000.0, 10.0}};
// Buckets per tier are the tier's span over its width: 1000/0.1 = 10000, (10000-1000)/1 = 9000 and
// (100000-10000)/10 = 9000.
constexpr std::size_t kTierBuckets[] = {10000, 9000, 9000};
constexpr std::size_t kBucketCount = 10000 + 9000 + 9000 + 1;

// Rounds to the nearest bucket of the tier the time falls in: 12.34 ms gives llround(123.4) = 123,
// and 2500.4 ms gives 10000 + llround(1500.4) = 11500. 999.97 ms rounds to 10000 and is held at
// the tier's last bucket, 9999. Times of 100 s and beyond go to bucket 28000.
std::size_t bucketOf(double ms) {
  double from = 0.0;
  std::size_t first = 0;
  for (std::size_t t = 0; t < std::size(kTiers); ++t) {
    if (ms < kTiers[t].upToMs) {
      const auto index = static_cast<std::size_t>(std::llround((ms - from) / kTiers[t].widthMs));
      return first + std::min(index, kTierBuckets[t] - 1);
    }
    from = kTiers[t].upToMs;
    first += kTierBuckets[t];
  }
  return kBucketCount - 1;
}

// The time a bucket stands for; nothing for the open-ended last bucket.
std::optional<double> bucketValue(std::size_t bucket) {
  double from = 0.0;
  std::size_t first = 0;
  for (std::size_t t = 0; t < std::size(kTiers); ++t) {
    if (bucket < first + kTierBuckets[t]) {
      // The inverse of bucketOf: bucket 123 stands for 12.3 ms and bucket 11500 for 2500 ms.
      return from + static_cast<double>(bucket - first) * kTiers[t].widthMs;
    }
    from = kTiers[t].upToMs;
    first += kTierBuckets[t];
  }
  return std::nullopt;
}

QJsonValue orNull(std::optional<double> value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

void SessionCounters::requestSent() { ++requests_; }

void SessionCounters::replyReceived(double responseMs) {
  ++replies_;
  // A negative time is counted as 0 ms, so it lands in the first bucket.
  responseMs = std::max(responseMs, 0.0);
  last_ = responseMs;
  min_ = min_ ? std::min(*min_, responseMs) : responseMs;
  max_ = max_ ? std::max(*max_, responseMs) : responseMs;
  const std::size_t bucket = bucketOf(responseMs);
  // The histogram grows only up to the highest bucket used, so fast replies keep it short.
  if (histogram_.size() <= bucket) histogram_.resize(bucket + 1, 0);
  ++histogram_[bucket];
}

void SessionCounters::timedOut() { ++timeouts_; }

void SessionCounters::crcError() { ++crcErrors_; }

void SessionCounters::exceptionReply(int code) { ++exceptions_[code]; }

void SessionCounters::unexpectedFrame() { ++unexpected_; }

void SessionCounters::lateReply() { ++late_; }

void SessionCounters::echo() { ++echoes_; }

std::uint64_t SessionCounters::exceptionCount() const {
  return std::accumulate(exceptions_.begin(), exceptions_.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

std::optional<double> SessionCounters::lastMs() const { return last_; }
std::optional<double> SessionCounters::minMs() const { return min_; }
std::optional<double> SessionCounters::maxMs() const { return max_; }

std::optional<double> SessionCounters::medianMs() const {
  const std::uint64_t total =
      std::accumulate(histogram_.begin(), histogram_.end(), std::uint64_t{0});
  if (total == 0) return std::nullopt;
  // The samples at positions (total-1)/2 and total/2 of the sorted list; their mean.
  const std::uint64_t lowRank = (total - 1) / 2;
  const std::uint64_t highRank = total / 2;
  std::optional<double> low, high;
  std::uint64_t seen = 0;
  // Stops once both ranks are passed, and lowRank is never above highRank, so low is set no later
  // than high. With four samples the ranks are 1 and 2, the second and third.
  for (std::size_t bucket = 0; bucket < histogram_.size() && !high; ++bucket) {
    seen += histogram_[bucket];
    // The open last bucket has no value of its own and stands for max_, which is set by every
    // counted reply.
    if (!low && seen > lowRank) low = bucketValue(bucket).value_or(*max_);
    if (seen > highRank) high = bucketValue(bucket).value_or(*max_);
  }
  // Bucket values are rounded, so the result is held within the range of the samples. A single
  // sample of 12.34 ms falls in bucket 123 (12.3 ms) and is clamped back to 12.34.
  return std::clamp((*low + *high) / 2.0, *min_, *max_);
}

QJsonObject SessionCounters::toJson() const {
  QJsonObject exceptions;
  for (const auto& [code, count] : exceptions_) {
    exceptions.insert(QString::number(code), static_cast<double>(count));
  }
  return {
      {QStringLiteral("requests"), static_cast<double>(requests_)},
      {QStringLiteral("replies"), static_cast<double>(replies_)},
      {QStringLiteral("timeouts"), static_cast<double>(timeouts_)},
      {QStringLiteral("crc-errors"), static_cast<double>(crcErrors_)},
      {QStringLiteral("unexpected"), static_cast<double>(unexpected_)},
      {QStringLiteral("late"), static_cast<double>(late_)},
      {QStringLiteral("echo"), static_cast<double>(echoes_)},
      {QStringLiteral("exceptions"), exceptions},
      {QStringLiteral("response-ms"), QJsonObject{{QStringLiteral("min"), orNull(min_)},
                                                  {QStringLiteral("median"), orNull(medianMs())},
                                                  {QStringLiteral("max"), orNull(max_)}}},
  };
}

}  // namespace qv52l::session
