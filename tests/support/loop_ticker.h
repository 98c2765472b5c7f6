#pragma once

// Watches the event loop of the thread it lives on: a timer that ticks every
// `intervalMs` counts its ticks and keeps the longest gap between two of them. A loop
// blocked by a call that waits shows as a long gap and few ticks. Header-only.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace qv52l::test {

class LoopTicker {
 public:
  explicit LoopTicker(int intervalMs = 10) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longestNs_ = std::max(longestNs_, now - lastNs_);
      lastNs_ = now;
      ++ticks_;
    });
    clock_.start();
    timer_.start(intervalMs);
  }

  [[nodiscard]] int ticks() const { return ticks_; }
  // Up to now: a gap still open counts too.
  [[nodiscard]] double longestGapMs() const {
    return static_cast<double>(std::max(longestNs_, clock_.nsecsElapsed() - lastNs_)) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  qint64 longestNs_ = 0;
  int ticks_ = 0;
};

}  // namespace qv52l::test
