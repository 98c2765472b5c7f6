#pragma once

#include "ui/module/trend_buffer.h"

#include <QChartView>
#include <QList>
#include <QPointF>

#include <array>
#include <optional>
#include <vector>

class QDateTimeAxis;
class QGraphicsLineItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QValueAxis;

namespace qv52l::ui {

// The trend of the 16 channel temperatures against wall-clock time. Every channel keeps
// a bounded window of samples (an hour at one sample a second); the curves of enabled
// channels are drawn, a click on a legend entry hides or shows its curve, a pause
// freezes the picture while samples keep being recorded, and a vertical cursor that
// follows the pointer lists every drawn curve's value at its time.
class TrendPlot : public QChartView {
  Q_OBJECT

 public:
  static constexpr int kChannels = 16;
  static constexpr std::size_t kCapacity = 3600;

  explicit TrendPlot(QWidget* parent = nullptr);
  ~TrendPlot() override;

  // One sample of every channel at `timeMs` (ms since the epoch); a channel without a
  // value (error marker, not read) gets no point.
  void addSample(double timeMs, const std::array<std::optional<double>, kChannels>& values);
  void clear();

  // Channels that take part: their curves and legend entries exist.
  void setChannelEnabled(int channel, bool enabled);
  [[nodiscard]] bool channelEnabled(int channel) const;
  // A legend click's switch: the curve of an enabled channel drawn or not.
  void setCurveShown(int channel, bool shown);
  [[nodiscard]] bool curveShown(int channel) const;

  void setPaused(bool paused);
  [[nodiscard]] bool paused() const { return paused_; }

  // Puts every drawn curve's buffer into its series and fits the axes.
  void refresh();

  [[nodiscard]] const TrendBuffer& buffer(int channel) const;
  [[nodiscard]] QLineSeries* series(int channel) const;
  [[nodiscard]] QDateTimeAxis* timeAxis() const { return timeAxis_; }
  [[nodiscard]] QValueAxis* valueAxis() const { return valueAxis_; }

  // The cursor at a time: the text it shows ("时间" line, then one line per drawn
  // curve with a value near that time).
  [[nodiscard]] QString cursorText(double timeMs) const;
  void showCursorAt(double timeMs);
  void hideCursor();
  [[nodiscard]] bool cursorVisible() const;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void attachSeries(QChart* chart);
  void updateLegendMarker(int channel);
  [[nodiscard]] bool drawn(int channel) const;

  std::vector<TrendBuffer> buffers_;
  std::array<QLineSeries*, kChannels> series_{};
  std::array<bool, kChannels> enabled_{};
  std::array<bool, kChannels> shown_{};
  std::array<QList<QPointF>, kChannels> scratch_;
  QDateTimeAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QGraphicsLineItem* cursorLine_ = nullptr;
  QGraphicsRectItem* cursorBox_ = nullptr;
  QGraphicsSimpleTextItem* cursorLabel_ = nullptr;
  std::optional<double> cursorTime_;
  double spacingMs_ = 1000;  // typical time between samples, for the cursor's reach
  bool paused_ = false;
};

}  // namespace qv52l::ui
