#include "ui/module/trend_plot.h"

#include "ui/module/module_window_texts.h"
#include "ui/ui_fonts.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv52l::ui {

namespace {

// Eight colours that stay apart on white; channels 9 to 16 repeat them dashed.
constexpr std::array<QRgb, 8> kColours = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e,
                                          0x9467bd, 0x17becf, 0x8c564b, 0xe377c2};

constexpr double kDefaultSpanMs = 60'000;
constexpr double kMinimumSpanMs = 50'000;
constexpr int kMaxTickIntervals = 7;
constexpr std::array<double, 12> kTickSteps = {10e3,  15e3,  30e3,  60e3,   120e3,  300e3,
                                               600e3, 720e3, 900e3, 1800e3, 3600e3, 7200e3};
constexpr int kMaxValueIntervals = 6;

// The value axis from `low` to `high` with a margin, its ticks at round values: steps of
// 1, 2 or 5 times a power of ten, and 2.5 times one from 1 up (0.25 would not show as
// itself with one decimal), the smallest that needs no more than kMaxValueIntervals.
struct ValueScale {
  double bottom;
  double top;
  int ticks;
};
ValueScale valueScale(double low, double high) {
  const double margin = std::max((high - low) * 0.08, 0.5);
  const double from = low - margin;
  const double to = high + margin;
  const double least = (to - from) / kMaxValueIntervals;
  for (double magnitude = std::max(std::pow(10.0, std::floor(std::log10(least))), 0.1);;
       magnitude *= 10) {
    for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
      if (factor == 2.5 && magnitude < 1) continue;
      const double step = factor * magnitude;
      // In whole tenths, so that 101 * 0.2 is 20.2 and not a hair beside it.
      const double bottom = std::round(std::floor(from / step) * step * 10) / 10;
      const double top = std::round(std::ceil(to / step) * step * 10) / 10;
      const auto intervals = static_cast<int>(std::lround((top - bottom) / step));
      if (intervals <= kMaxValueIntervals) return {bottom, top, intervals + 1};
    }
  }
}

}  // namespace

TrendPlot::TrendPlot(QWidget* parent) : QChartView(parent) {
  setObjectName(QStringLiteral("trendPlot"));
  setRenderHint(QPainter::Antialiasing, false);
  setMouseTracking(true);
  setToolTip(texts::kLegendTip);

  auto* chart = new QChart;
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->setBackgroundRoundness(0);
  chart->setFont(songFont(9));
  chart->legend()->setAlignment(Qt::AlignTop);
  chart->legend()->setFont(songFont(9));

  timeAxis_ = new QDateTimeAxis;
  timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
  timeAxis_->setTickCount(kMaxTickIntervals);
  timeAxis_->setTitleText(texts::kTimeAxis);
  timeAxis_->setLabelsFont(songFont(9));
  timeAxis_->setTitleFont(songFont(9));
  valueAxis_ = new QValueAxis;
  valueAxis_->setLabelFormat(QStringLiteral("%.1f"));
  valueAxis_->setTitleText(texts::kTemperature);
  valueAxis_->setLabelsFont(songFont(9));
  valueAxis_->setTitleFont(songFont(9));
  chart->addAxis(timeAxis_, Qt::AlignBottom);
  chart->addAxis(valueAxis_, Qt::AlignLeft);

  buffers_.reserve(kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    buffers_.emplace_back(kCapacity);
    auto* line = new QLineSeries(this);
    line->setName(QStringLiteral("CH%1").arg(ch + 1));
    QPen pen{QColor(kColours[static_cast<std::size_t>(ch) % kColours.size()])};
    pen.setWidthF(1.6);
    pen.setCosmetic(true);
    if (ch >= static_cast<int>(kColours.size())) pen.setStyle(Qt::DashLine);
    line->setPen(pen);
    series_[static_cast<std::size_t>(ch)] = line;
    enabled_[static_cast<std::size_t>(ch)] = true;
    shown_[static_cast<std::size_t>(ch)] = true;
  }
  attachSeries(chart);
  // The view came with a chart of its own, which it lets go of but does not delete.
  QChart* const unused = QChartView::chart();
  setChart(chart);
  delete unused;

  cursorLine_ = new QGraphicsLineItem;
  cursorLine_->setPen(QPen(QColor(0x40, 0x40, 0x40), 1, Qt::DotLine));
  cursorLine_->setZValue(20);
  cursorBox_ = new QGraphicsRectItem;
  cursorBox_->setBrush(QColor(255, 255, 240, 230));
  cursorBox_->setPen(QPen(QColor(0x80, 0x80, 0x80)));
  cursorBox_->setZValue(21);
  cursorLabel_ = new QGraphicsSimpleTextItem;
  cursorLabel_->setFont(songFont(9));
  cursorLabel_->setZValue(22);
  scene()->addItem(cursorLine_);
  scene()->addItem(cursorBox_);
  scene()->addItem(cursorLabel_);
  hideCursor();

  const auto now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now - kDefaultSpanMs)),
                      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now)));
  valueAxis_->setRange(0, 100);
  valueAxis_->setTickCount(5);
}

TrendPlot::~TrendPlot() = default;

void TrendPlot::addSample(double timeMs,
                          const std::array<std::optional<double>, kChannels>& values) {
  std::optional<double> last;
  for (const TrendBuffer& buffer : buffers_) {
    if (!buffer.isEmpty()) last = std::max(last.value_or(0), buffer.at(buffer.size() - 1).x());
  }
  if (last && timeMs > *last) {
    // Smoothed spacing of the samples, so the cursor reaches as far as the data is dense.
    spacingMs_ = 0.8 * spacingMs_ + 0.2 * (timeMs - *last);
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    if (const auto& value = values[static_cast<std::size_t>(ch)]) {
      buffers_[static_cast<std::size_t>(ch)].append(timeMs, *value);
    }
  }
  if (!paused_) refresh();
}

void TrendPlot::clear() {
  for (TrendBuffer& buffer : buffers_) buffer.clear();
  spacingMs_ = 1000;
  refresh();
}

bool TrendPlot::drawn(int channel) const {
  // A channel switched off keeps the curve it had: what it measured stays history.
  return shown_[static_cast<std::size_t>(channel)];
}

void TrendPlot::setChannelEnabled(int channel, bool enabled) {
  if (channel < 0 || channel >= kChannels) return;
  if (enabled_[static_cast<std::size_t>(channel)] == enabled) return;
  enabled_[static_cast<std::size_t>(channel)] = enabled;
  updateLegendMarker(channel);
  refresh();
}

bool TrendPlot::channelEnabled(int channel) const {
  return channel >= 0 && channel < kChannels && enabled_[static_cast<std::size_t>(channel)];
}

void TrendPlot::setCurveShown(int channel, bool shown) {
  if (channel < 0 || channel >= kChannels) return;
  shown_[static_cast<std::size_t>(channel)] = shown;
  updateLegendMarker(channel);
  // A curve switched off keeps its series, empty: hiding the series would take its
  // legend entry away, and with it the way to switch the curve back on.
  refresh();
}

bool TrendPlot::curveShown(int channel) const {
  return channel >= 0 && channel < kChannels && shown_[static_cast<std::size_t>(channel)];
}

void TrendPlot::attachSeries(QChart* chart) {
  for (int ch = 0; ch < kChannels; ++ch) {
    QLineSeries* line = series_[static_cast<std::size_t>(ch)];
    chart->addSeries(line);
    line->attachAxis(timeAxis_);
    line->attachAxis(valueAxis_);
    const auto markers = chart->legend()->markers(line);
    for (QLegendMarker* marker : markers) {
      connect(marker, &QLegendMarker::clicked, this,
              [this, ch] { setCurveShown(ch, !curveShown(ch)); });
    }
  }
}

void TrendPlot::updateLegendMarker(int channel) {
  const auto index = static_cast<std::size_t>(channel);
  QLineSeries* line = series_[index];
  // A disabled channel keeps its legend entry, marked off, so the legend says why its
  // curve does not go on; the series stays visible either way (hiding it would hide its
  // entry).
  line->setName(enabled_[index] ? QStringLiteral("CH%1").arg(channel + 1)
                                : QStringLiteral("CH%1 %2").arg(channel + 1).arg(texts::kOff));
  const auto markers = chart()->legend()->markers(line);
  for (QLegendMarker* marker : markers) {
    QColor label = palette().color(QPalette::WindowText);
    QColor colour = line->pen().color();
    if (!drawn(channel)) {
      label.setAlpha(90);
      colour.setAlpha(50);
    }
    marker->setLabelBrush(label);
    marker->setBrush(colour);
    marker->setPen(QPen(colour));
  }
}

void TrendPlot::setPaused(bool paused) {
  paused_ = paused;
  if (!paused_) refresh();
}

void TrendPlot::refresh() {
  // The time axis moves in whole steps, not with every sample: a new range makes every
  // curve lay out all its points again, which costs as much as the update itself.
  std::optional<double> firstTime;
  std::optional<double> lastTime;
  for (int ch = 0; ch < kChannels; ++ch) {
    const TrendBuffer& samples = buffers_[static_cast<std::size_t>(ch)];
    if (!drawn(ch) || samples.isEmpty()) continue;
    firstTime = std::min(firstTime.value_or(samples.at(0).x()), samples.at(0).x());
    lastTime = std::max(lastTime.value_or(0), samples.at(samples.size() - 1).x());
  }
  auto from = static_cast<double>(timeAxis_->min().toMSecsSinceEpoch());
  auto to = static_cast<double>(timeAxis_->max().toMSecsSinceEpoch());
  int intervals = timeAxis_->tickCount() - 1;
  if (firstTime && lastTime) {
    // The range runs over whole steps of a round size, so every tick lands on a round
    // time and the range moves once a step rather than with every sample.
    const double first = std::min(*firstTime, *lastTime - kMinimumSpanMs);
    double tickStep = kTickSteps.back();
    for (const double step : kTickSteps) {
      if (std::ceil(*lastTime / step) - std::floor(first / step) <= kMaxTickIntervals) {
        tickStep = step;
        break;
      }
    }
    to = std::ceil(*lastTime / tickStep) * tickStep;
    from = std::floor(first / tickStep) * tickStep;
    intervals = static_cast<int>(std::lround((to - from) / tickStep));
  }
  const int columns = std::max(1, static_cast<int>(chart()->plotArea().width()));

  double low = std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::lowest();
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto index = static_cast<std::size_t>(ch);
    QList<QPointF>& points = scratch_[index];
    if (drawn(ch)) {
      buffers_[index].copyForWidth(points, from, to, columns);
      for (const QPointF& p : std::as_const(points)) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
      }
    } else {
      points.clear();
    }
  }
  double bottom = valueAxis_->min();
  double top = valueAxis_->max();
  int valueTicks = valueAxis_->tickCount();
  if (high >= low) {
    // Ticks at round values (17.5, 20.0, 22.5), so that the labels read as the values
    // they stand for.
    const ValueScale scale = valueScale(low, high);
    bottom = scale.bottom;
    top = scale.top;
    valueTicks = scale.ticks;
  }
  const bool rescale = from != static_cast<double>(timeAxis_->min().toMSecsSinceEpoch()) ||
                       to != static_cast<double>(timeAxis_->max().toMSecsSinceEpoch()) ||
                       bottom != valueAxis_->min() || top != valueAxis_->max() ||
                       intervals + 1 != timeAxis_->tickCount() ||
                       valueTicks != valueAxis_->tickCount();
  if (rescale) {
    // Emptied first, so the new range lays out no points that are about to be replaced.
    for (QLineSeries* line : series_) {
      if (line->count() > 0) line->clear();
    }
    timeAxis_->setTickCount(intervals + 1);
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from)),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to)));
    valueAxis_->setRange(bottom, top);
    valueAxis_->setTickCount(valueTicks);
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto index = static_cast<std::size_t>(ch);
    // Handing the series a prepared list replaces its points in one step (one signal,
    // one layout) instead of one per point.
    if (!scratch_[index].isEmpty() || series_[index]->count() > 0) {
      series_[index]->replace(scratch_[index]);
    }
  }
  if (cursorTime_) showCursorAt(*cursorTime_);
}

const TrendBuffer& TrendPlot::buffer(int channel) const {
  return buffers_[static_cast<std::size_t>(channel)];
}

QLineSeries* TrendPlot::series(int channel) const {
  return series_[static_cast<std::size_t>(channel)];
}

QString TrendPlot::cursorText(double timeMs) const {
  QStringList values;
  // A sample counts for the cursor within about half the usual spacing on either side,
  // so a gap (error marker, a missed cycle) shows as no value rather than an old one.
  const double reach = std::max(spacingMs_ * 0.6, 50.0);
  for (int ch = 0; ch < kChannels; ++ch) {
    if (!drawn(ch)) continue;
    if (const auto value = buffers_[static_cast<std::size_t>(ch)].valueNear(timeMs, reach)) {
      values << QStringLiteral("CH%1  %2").arg(ch + 1).arg(*value, 0, 'f', 1);
    }
  }
  QStringList lines{QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(timeMs)))
                        .toString(QStringLiteral("HH:mm:ss"))};
  // More than eight values go in two columns, so the label fits a low plot.
  const qsizetype rows = values.size() > 8 ? (values.size() + 1) / 2 : values.size();
  for (qsizetype row = 0; row < rows; ++row) {
    QString line = values[row];
    if (row + rows < values.size()) line = line.leftJustified(12) + values[row + rows];
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

void TrendPlot::showCursorAt(double timeMs) {
  cursorTime_ = timeMs;
  const QRectF area = chart()->plotArea();
  const double x = chart()->mapToPosition(QPointF(timeMs, valueAxis_->min())).x();
  if (x < area.left() || x > area.right()) {
    cursorLine_->hide();
    cursorBox_->hide();
    cursorLabel_->hide();
    return;
  }
  cursorLine_->setLine(x, area.top(), x, area.bottom());
  cursorLabel_->setText(cursorText(timeMs));
  const QRectF text = cursorLabel_->boundingRect();
  // The label sits beside the line, on the side with room.
  double left = x + 6;
  if (left + text.width() + 6 > area.right()) left = x - 6 - text.width() - 6;
  cursorLabel_->setPos(left + 3, area.top() + 4);
  cursorBox_->setRect(left, area.top() + 2, text.width() + 6, text.height() + 4);
  cursorLine_->show();
  cursorBox_->show();
  cursorLabel_->show();
}

void TrendPlot::hideCursor() {
  cursorTime_.reset();
  cursorLine_->hide();
  cursorBox_->hide();
  cursorLabel_->hide();
}

bool TrendPlot::cursorVisible() const { return cursorLine_->isVisible(); }

void TrendPlot::mouseMoveEvent(QMouseEvent* event) {
  const QPointF scenePos = mapToScene(event->position().toPoint());
  const QPointF chartPos = chart()->mapFromScene(scenePos);
  if (chart()->plotArea().contains(chartPos)) {
    showCursorAt(chart()->mapToValue(chartPos).x());
  } else {
    hideCursor();
  }
  QChartView::mouseMoveEvent(event);
}

void TrendPlot::leaveEvent(QEvent* event) {
  hideCursor();
  QChartView::leaveEvent(event);
}

void TrendPlot::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  if (cursorTime_) showCursorAt(*cursorTime_);
}

}  // namespace qv52l::ui
