#include "ui/module/trend_plot.h"

#include "ui/module/module_window_texts.h"
#include "ui/module/trend_legend.h"
#include "ui/ui_fonts.h"

#include <QClipboard>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace qv52l::ui {

namespace {

// Eight colours that stay apart on white; channels 9 to 16 repeat them dashed.
constexpr std::array<QRgb, 8> kColours = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e,
                                          0x9467bd, 0x17becf, 0x8c564b, 0xe377c2};

constexpr double kDefaultSpanMs = 60'000;
constexpr double kMinimumSpanMs = 50'000;
constexpr double kZoomMinSpanMs = 1'000;
constexpr double kZoomMaxSpanMs = 10 * 365 * 86'400'000.0;
constexpr int kMaxTickIntervals = 7;
constexpr std::array<double, 17> kTickSteps = {10e3,    15e3,    30e3,    60e3,    120e3,  300e3,
                                               600e3,   720e3,   900e3,   1800e3,  3600e3, 7200e3,
                                               10800e3, 14400e3, 21600e3, 43200e3, 86400e3};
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

// The curves, painted over the plot area from the reduced points: a polyline per curve,
// where a series would build a path and a stroked outline of every point it is given.
class CurveLayer : public QGraphicsItem {
 public:
  CurveLayer(QGraphicsItem* parent, std::function<void(QPainter*)> paint)
      : QGraphicsItem(parent), paint_(std::move(paint)) {}
  void setArea(const QRectF& area) {
    if (area == area_) return;
    prepareGeometryChange();
    area_ = area;
  }
  [[nodiscard]] QRectF boundingRect() const override { return area_; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* /*option*/,
             QWidget* /*widget*/) override {
    painter->setClipRect(area_);
    paint_(painter);
  }

 private:
  std::function<void(QPainter*)> paint_;
  QRectF area_;
};

}  // namespace

struct TrendPlot::Module {
  QString name;
  std::vector<TrendBuffer> buffers;
  std::array<QLineSeries*, kChannels> series{};
  std::array<bool, kChannels> enabled{};
  std::array<bool, kChannels> shown{};
  bool moduleShown = true;
  std::array<QList<QPointF>, kChannels> scratch;  // the points drawn
  std::array<QString, kChannels> tags;            // the plant's names; empty: none
};

TrendPlot::TrendPlot(QWidget* parent) : QChartView(parent) {
  setObjectName(QStringLiteral("trendPlot"));
  setRenderHint(QPainter::Antialiasing, false);
  setMouseTracking(true);

  auto* chart = new QChart;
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
  // Cut labels ("1…", "7…") say nothing; the ticks are few enough to take them whole.
  timeAxis_->setTruncateLabels(false);
  valueAxis_ = new QValueAxis;
  valueAxis_->setLabelFormat(QStringLiteral("%.1f"));
  valueAxis_->setTitleText(texts::kTemperature);
  valueAxis_->setLabelsFont(songFont(9));
  valueAxis_->setTitleFont(songFont(9));
  valueAxis_->setTruncateLabels(false);
  chart->addAxis(timeAxis_, Qt::AlignBottom);
  chart->addAxis(valueAxis_, Qt::AlignLeft);
  // The view came with a chart of its own, which it lets go of but does not delete.
  QChart* const unused = QChartView::chart();
  setChart(chart);
  delete unused;

  auto* curves = new CurveLayer(chart, [this](QPainter* painter) { paintCurves(painter); });
  // Above the grid and the (empty) series, below the cursor.
  curves->setZValue(15);
  curves_ = curves;
  connect(chart, &QChart::plotAreaChanged, this,
          [curves](const QRectF& area) { curves->setArea(area); });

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

  legend_ = new TrendLegend(this);
  legend_->hide();
  connect(legend_, &TrendLegend::moduleToggled, this, &TrendPlot::setModuleShown);
  connect(legend_, &TrendLegend::curveToggled, this, &TrendPlot::setModuleCurveShown);
  connect(legend_, &TrendLegend::onlyModuleRequested, this, &TrendPlot::showOnlyModule);
  connect(legend_, &TrendLegend::onlyChannelRequested, this, &TrendPlot::showOnlyChannel);
  connect(legend_, &TrendLegend::allRequested, this, &TrendPlot::showAll);

  const auto now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now - kDefaultSpanMs)),
                      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now)));
  valueAxis_->setRange(0, 100);
  valueAxis_->setTickCount(5);
  setModules({});
}

TrendPlot::~TrendPlot() = default;

void TrendPlot::setModules(const QStringList& names) {
  liveModules_ = names;
  showingLog_ = false;
  view_.reset();
  rebuild(names, kCapacity);
}

void TrendPlot::rebuild(const QStringList& names, std::size_t capacity) {
  for (const auto& old : modules_) {
    for (QLineSeries* line : old->series) {
      chart()->removeSeries(line);
      delete line;
    }
  }
  modules_.clear();
  const QStringList wanted = names.isEmpty() ? QStringList{QString()} : names;
  for (int m = 0; m < wanted.size(); ++m) {
    auto entry = std::make_unique<Module>();
    entry->name = wanted.size() > 1 ? wanted[m] : QString();
    for (int ch = 0; ch < kChannels && curveNames_; ++ch) {
      entry->tags[static_cast<std::size_t>(ch)] = curveNames_(entry->name, ch);
    }
    modules_.push_back(std::move(entry));
  }
  const bool several = moduleCount() > 1;
  legend_->setModules(several ? wanted : QStringList{});
  for (int m = 0; m < moduleCount(); ++m) {
    buildModule(*modules_[static_cast<std::size_t>(m)], m, capacity);
    updateLegend(m);
  }
  // A date-time axis whose series were just attached builds its labels and title only on
  // a change of its ticks or format, not of its range: without this the time axis stays
  // blank until the tick count happens to change, on an empty plot for good.
  const int ticks = timeAxis_->tickCount();
  timeAxis_->setTickCount(ticks == 2 ? 3 : 2);
  timeAxis_->setTickCount(ticks);
  chart()->legend()->setVisible(!several);
  legend_->setVisible(several);
  placeLegend();
  spacingMs_ = 1000;
  hideCursor();
  refresh();
}

void TrendPlot::showLog(const TrendLog& log) {
  rebuild(log.modules, 0);
  for (std::size_t m = 0; m < modules_.size(); ++m) {
    if (m < log.enabled.size()) modules_[m]->enabled = log.enabled[m];
    modules_[m]->tags = m < log.tags.size() ? log.tags[m] : std::array<QString, kChannels>{};
    updateLegend(static_cast<int>(m));
  }
  // The log's tags make the legend's rows longer than when it was placed.
  placeLegend();
  std::optional<double> first;
  std::optional<double> last;
  for (std::size_t m = 0; m < log.curves.size() && m < modules_.size(); ++m) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
      const std::vector<QPointF>& points = log.curves[m][ch];
      modules_[m]->buffers[ch] = TrendBuffer::of(points);
      if (points.empty()) continue;
      first = std::min(first.value_or(points.front().x()), points.front().x());
      last = std::max(last.value_or(points.back().x()), points.back().x());
    }
  }
  // The cursor reaches as far as the log's lines are apart on average.
  if (first && last && log.rows > 1)
    spacingMs_ = (*last - *first) / static_cast<double>(log.rows - 1);
  showingLog_ = true;
  view_.reset();
  refresh();
}

void TrendPlot::buildModule(Module& entry, int index, std::size_t capacity) {
  entry.buffers.clear();
  entry.buffers.reserve(kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto c = static_cast<std::size_t>(ch);
    entry.buffers.emplace_back(capacity);
    auto* line = new QLineSeries(this);
    line->setName(QStringLiteral("CH%1").arg(ch + 1));
    // The modules after the first shift the colours, so that CH1 of two modules differ.
    QPen pen{QColor(kColours[(c + static_cast<std::size_t>(index)) % kColours.size()])};
    pen.setWidthF(1.6);
    pen.setCosmetic(true);
    if (ch >= static_cast<int>(kColours.size())) pen.setStyle(Qt::DashLine);
    line->setPen(pen);
    entry.series[c] = line;
    entry.enabled[c] = true;
    entry.shown[c] = true;
    chart()->addSeries(line);
    line->attachAxis(timeAxis_);
    line->attachAxis(valueAxis_);
    const auto markers = chart()->legend()->markers(line);
    for (QLegendMarker* marker : markers) {
      connect(marker, &QLegendMarker::clicked, this,
              [this, index, ch] { setModuleCurveShown(index, ch, !moduleCurveShown(index, ch)); });
    }
  }
}

TrendPlot::Module* TrendPlot::module(int index) const {
  if (index < 0 || index >= moduleCount()) return nullptr;
  return modules_[static_cast<std::size_t>(index)].get();
}

QString TrendPlot::moduleName(int module) const {
  const Module* entry = this->module(module);
  return entry ? entry->name : QString();
}

void TrendPlot::addModuleSample(int module, double timeMs, const Sample& values) {
  Module* entry = this->module(module);
  if (!entry || showingLog_) return;
  std::optional<double> last;
  for (const TrendBuffer& buffer : entry->buffers) {
    if (!buffer.isEmpty()) last = std::max(last.value_or(0), buffer.at(buffer.size() - 1).x());
  }
  if (last && timeMs > *last) {
    // Smoothed spacing of the samples, so the cursor reaches as far as the data is dense.
    spacingMs_ = 0.8 * spacingMs_ + 0.2 * (timeMs - *last);
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    TrendBuffer& buffer = entry->buffers[static_cast<std::size_t>(ch)];
    if (const auto& value = values[static_cast<std::size_t>(ch)]) {
      buffer.append(timeMs, *value);
    } else {
      buffer.appendGap(timeMs);
    }
  }
  if (!paused_) refresh();
}

void TrendPlot::clear() {
  if (showingLog_) {
    setModules(liveModules_);
    return;
  }
  for (const auto& entry : modules_) {
    for (TrendBuffer& buffer : entry->buffers) buffer.clear();
  }
  spacingMs_ = 1000;
  refresh();
}

bool TrendPlot::drawn(const Module& entry, int channel) const {
  // A channel switched off keeps the curve it had: what it measured stays history.
  return entry.moduleShown && entry.shown[static_cast<std::size_t>(channel)];
}

QString TrendPlot::curveName(const Module& entry, int channel) const {
  const QString& tag = entry.tags[static_cast<std::size_t>(channel)];
  if (!tag.isEmpty()) return tag;
  const QString name = QStringLiteral("CH%1").arg(channel + 1);
  return entry.name.isEmpty() ? name : entry.name + QLatin1Char('.') + name;
}

QString TrendPlot::channelLabel(const Module& entry, int channel) const {
  const auto index = static_cast<std::size_t>(channel);
  QString label = QStringLiteral("CH%1").arg(channel + 1);
  if (!entry.tags[index].isEmpty()) label += QLatin1Char(' ') + entry.tags[index];
  if (!entry.enabled[index]) label += QLatin1Char(' ') + texts::kOff;
  return label;
}

void TrendPlot::setCurveNames(CurveNames names) {
  curveNames_ = std::move(names);
  // A log shown keeps the names it carries; the live curves take the new ones.
  if (showingLog_) return;
  for (int m = 0; m < moduleCount(); ++m) {
    Module& entry = *modules_[static_cast<std::size_t>(m)];
    for (int ch = 0; ch < kChannels; ++ch) {
      entry.tags[static_cast<std::size_t>(ch)] =
          curveNames_ ? curveNames_(entry.name, ch) : QString();
    }
    updateLegend(m);
  }
  placeLegend();
  if (cursorTime_) showCursorAt(*cursorTime_, cursorValue_);
}

QString TrendPlot::curveTag(int module, int channel) const {
  const Module* entry = this->module(module);
  return entry && channel >= 0 && channel < kChannels
             ? entry->tags[static_cast<std::size_t>(channel)]
             : QString();
}

void TrendPlot::setModuleChannelEnabled(int module, int channel, bool enabled) {
  Module* entry = this->module(module);
  if (!entry || channel < 0 || channel >= kChannels) return;
  if (entry->enabled[static_cast<std::size_t>(channel)] == enabled) return;
  entry->enabled[static_cast<std::size_t>(channel)] = enabled;
  updateLegend(module);
  refresh();
}

bool TrendPlot::moduleChannelEnabled(int module, int channel) const {
  const Module* entry = this->module(module);
  return entry && channel >= 0 && channel < kChannels &&
         entry->enabled[static_cast<std::size_t>(channel)];
}

void TrendPlot::setModuleCurveShown(int module, int channel, bool shown) {
  Module* entry = this->module(module);
  if (!entry || channel < 0 || channel >= kChannels) return;
  entry->shown[static_cast<std::size_t>(channel)] = shown;
  updateLegend(module);
  // A curve switched off keeps its series, empty: hiding the series would take its
  // legend entry away, and with it the way to switch the curve back on.
  refresh();
}

bool TrendPlot::moduleCurveShown(int module, int channel) const {
  const Module* entry = this->module(module);
  return entry && channel >= 0 && channel < kChannels &&
         entry->shown[static_cast<std::size_t>(channel)];
}

void TrendPlot::setModuleShown(int module, bool shown) {
  Module* entry = this->module(module);
  if (!entry) return;
  entry->moduleShown = shown;
  updateLegend(module);
  refresh();
}

bool TrendPlot::moduleShown(int module) const {
  const Module* entry = this->module(module);
  return entry && entry->moduleShown;
}

void TrendPlot::showModulesAndCurves(const std::function<bool(int module)>& moduleOn,
                                     const std::function<bool(int channel)>& curveOn) {
  // One refresh for the lot: a cabinet's 480 curves would otherwise be laid out per switch.
  for (int m = 0; m < moduleCount(); ++m) {
    Module& entry = *modules_[static_cast<std::size_t>(m)];
    entry.moduleShown = moduleOn(m);
    if (curveOn) {
      for (int ch = 0; ch < kChannels; ++ch)
        entry.shown[static_cast<std::size_t>(ch)] = curveOn(ch);
    }
    updateLegend(m);
  }
  refresh();
}

void TrendPlot::showOnlyModule(int module) {
  if (!this->module(module)) return;
  // The module's own curve switches stay as they were.
  showModulesAndCurves([module](int m) { return m == module; }, nullptr);
}

void TrendPlot::showOnlyChannel(int channel) {
  if (channel < 0 || channel >= kChannels) return;
  showModulesAndCurves([](int) { return true; }, [channel](int ch) { return ch == channel; });
}

void TrendPlot::showAll() {
  showModulesAndCurves([](int) { return true; }, [](int) { return true; });
}

void TrendPlot::updateLegend(int module) {
  const Module& entry = *modules_[static_cast<std::size_t>(module)];
  const auto dim = [](QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
  };
  const QColor text = palette().color(QPalette::WindowText);
  legend_->showModule(module, entry.moduleShown);
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto index = static_cast<std::size_t>(ch);
    QLineSeries* line = entry.series[index];
    // A disabled channel keeps its legend entry, marked off, so the legend says why its
    // curve does not go on; the series stays visible either way (hiding it would hide
    // its entry).
    line->setName(channelLabel(entry, ch));
    const bool on = drawn(entry, ch);
    legend_->showCurve(module, ch,
                       {line->name(), line->pen(), entry.shown[index], on, entry.enabled[index]});
    const auto markers = chart()->legend()->markers(line);
    for (QLegendMarker* marker : markers) {
      QColor colour = line->pen().color();
      marker->setLabelBrush(on ? text : dim(text, 90));
      marker->setBrush(on ? colour : dim(colour, 50));
      marker->setPen(QPen(on ? colour : dim(colour, 50)));
    }
  }
}

void TrendPlot::placeLegend() {
  // The chart leaves the legend a margin of its own at the right, so the plot area, its
  // axes and the cursor all stay clear of it.
  constexpr int kMargin = 4;
  if (!legend_->isVisibleTo(this)) {
    chart()->setMargins(QMargins(kMargin, kMargin, kMargin, kMargin));
    return;
  }
  const int width = legend_->sizeHint().width();
  const QRect area = contentsRect();
  legend_->setGeometry(area.right() + 1 - width, area.top(), width, area.height());
  legend_->raise();
  chart()->setMargins(QMargins(kMargin, kMargin, width + kMargin, kMargin));
}

void TrendPlot::setPaused(bool paused) {
  paused_ = paused;
  if (!paused_) refresh();
}

int TrendPlot::timeIntervalsThatFit() const {
  // As many ticks as whole labels fit side by side, so that none is cut or dropped.
  const double width = chart()->plotArea().width();
  if (width <= 0) return kMaxTickIntervals;
  const int label =
      QFontMetrics(timeAxis_->labelsFont()).horizontalAdvance(QStringLiteral("00-00 00:00")) + 16;
  return std::clamp(static_cast<int>(width / label), 2, kMaxTickIntervals);
}

void TrendPlot::refresh() {
  const int most = timeIntervalsThatFit();
  std::optional<double> firstTime;
  std::optional<double> lastTime;
  for (const auto& entry : modules_) {
    for (int ch = 0; ch < kChannels; ++ch) {
      const TrendBuffer& samples = entry->buffers[static_cast<std::size_t>(ch)];
      if (!drawn(*entry, ch) || samples.isEmpty()) continue;
      firstTime = std::min(firstTime.value_or(samples.at(0).x()), samples.at(0).x());
      lastTime = std::max(lastTime.value_or(0), samples.at(samples.size() - 1).x());
    }
  }
  auto from = static_cast<double>(timeAxis_->min().toMSecsSinceEpoch());
  auto to = static_cast<double>(timeAxis_->max().toMSecsSinceEpoch());
  int intervals = timeAxis_->tickCount() - 1;
  if (view_) {
    // A zoomed or panned picture stays where the user put it while samples come in.
    from = view_->first;
    to = view_->second;
    intervals = most - 1;
  } else if (firstTime && lastTime) {
    // The time axis moves in whole steps, not with every sample: a new range makes every
    // curve lay out all its points again, which costs as much as the update itself. The
    // range runs over whole steps of a round size, so every tick lands on a round time.
    const double first = std::min(*firstTime, *lastTime - kMinimumSpanMs);
    double tickStep = kTickSteps.back();
    for (const double step : kTickSteps) {
      if (std::ceil(*lastTime / step) - std::floor(first / step) <= most) {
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
  for (const auto& entry : modules_) {
    for (int ch = 0; ch < kChannels; ++ch) {
      const auto index = static_cast<std::size_t>(ch);
      QList<QPointF>& points = entry->scratch[index];
      if (!drawn(*entry, ch)) {
        points.clear();
        continue;
      }
      entry->buffers[index].copyForWidth(points, from, to, columns);
      // The value axis fits what is inside the time range; the neighbours just outside,
      // kept so that the line reaches the edge, do not stretch it.
      for (const QPointF& p : std::as_const(points)) {
        if (p.x() < from || p.x() > to || std::isnan(p.y())) continue;
        low = std::min(low, p.y());
        high = std::max(high, p.y());
      }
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
    // Longer than a day, the date matters; shorter than a minute, the milliseconds do not
    // help: seconds are what the log holds.
    timeAxis_->setFormat(to - from > 86'400'000 ? QStringLiteral("MM-dd HH:mm")
                                                : QStringLiteral("HH:mm:ss"));
    timeAxis_->setTickCount(intervals + 1);
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from)),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to)));
    valueAxis_->setRange(bottom, top);
    valueAxis_->setTickCount(valueTicks);
  }
  static_cast<CurveLayer*>(curves_)->setArea(chart()->plotArea());
  curves_->update();
  if (cursorTime_) showCursorAt(*cursorTime_, cursorValue_);
}

void TrendPlot::paintCurves(QPainter* painter) const {
  const QRectF area = chart()->plotArea();
  const auto from = static_cast<double>(timeAxis_->min().toMSecsSinceEpoch());
  const auto to = static_cast<double>(timeAxis_->max().toMSecsSinceEpoch());
  const double bottom = valueAxis_->min();
  const double top = valueAxis_->max();
  if (to <= from || top <= bottom || area.isEmpty()) return;
  const double xScale = area.width() / (to - from);
  const double yScale = area.height() / (top - bottom);
  QPolygonF line;
  for (const auto& entry : modules_) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
      const QList<QPointF>& points = entry->scratch[ch];
      if (points.isEmpty()) continue;
      QPen pen = entry->series[ch]->pen();
      pen.setWidth(1);
      painter->setPen(pen);
      // A gap ends one line and the next value starts another; a value alone between
      // two gaps is a dot.
      const auto draw = [painter, &line] {
        if (line.size() == 1) painter->drawPoint(line.first());
        if (line.size() > 1) painter->drawPolyline(line);
        line.clear();
      };
      line.clear();
      for (const QPointF& point : points) {
        if (std::isnan(point.y())) {
          draw();
          continue;
        }
        line.append(QPointF(area.left() + (point.x() - from) * xScale,
                            area.bottom() - (point.y() - bottom) * yScale));
      }
      draw();
    }
  }
}

const TrendBuffer& TrendPlot::moduleBuffer(int module, int channel) const {
  return modules_[static_cast<std::size_t>(module)]->buffers[static_cast<std::size_t>(channel)];
}

const QList<QPointF>& TrendPlot::moduleDrawnPoints(int module, int channel) const {
  return modules_[static_cast<std::size_t>(module)]->scratch[static_cast<std::size_t>(channel)];
}

QLineSeries* TrendPlot::moduleSeries(int module, int channel) const {
  const Module* entry = this->module(module);
  return entry && channel >= 0 && channel < kChannels
             ? entry->series[static_cast<std::size_t>(channel)]
             : nullptr;
}

QString TrendPlot::cursorText(double timeMs, std::optional<double> pointerValue) const {
  struct Value {
    QString name;
    double value;
  };
  std::vector<Value> values;
  // A sample counts for the cursor within about half the usual spacing on either side,
  // so a gap (error marker, a missed cycle) shows as no value rather than an old one.
  const double reach = std::max(spacingMs_ * 0.6, 50.0);
  for (const auto& entry : modules_) {
    for (int ch = 0; ch < kChannels; ++ch) {
      if (!drawn(*entry, ch)) continue;
      if (const auto value =
              entry->buffers[static_cast<std::size_t>(ch)].valueNear(timeMs, reach)) {
        values.push_back({curveName(*entry, ch), *value});
      }
    }
  }
  const auto total = static_cast<qsizetype>(values.size());
  if (total > kCursorAll) {
    // A cabinet's curves would run off the plot: those nearest the pointer, highest first,
    // as they lie on the plot.
    const double near = pointerValue.value_or((valueAxis_->min() + valueAxis_->max()) / 2);
    std::stable_sort(values.begin(), values.end(), [near](const Value& a, const Value& b) {
      return std::abs(a.value - near) < std::abs(b.value - near);
    });
    values.resize(kCursorNearest);
    std::stable_sort(values.begin(), values.end(),
                     [](const Value& a, const Value& b) { return a.value > b.value; });
  }
  QStringList texts;
  for (const Value& value : values) {
    texts << QStringLiteral("%1  %2").arg(value.name).arg(value.value, 0, 'f', 1);
  }
  QStringList lines{QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(timeMs)))
                        .toString(QStringLiteral("HH:mm:ss"))};
  // More than eight values go in columns of up to eight, so the label fits a low plot.
  const qsizetype columns = (texts.size() + 7) / 8;
  const qsizetype rows = columns > 1 ? (texts.size() + columns - 1) / columns : texts.size();
  const int width =
      static_cast<int>(std::max<qsizetype>(12, texts.isEmpty() ? 0 : texts.first().size() + 3));
  for (qsizetype row = 0; row < rows; ++row) {
    QString line;
    for (qsizetype column = 0; column < columns; ++column) {
      const qsizetype at = row + column * rows;
      if (at >= texts.size()) break;
      line += column + 1 < columns && at + rows < texts.size() ? texts[at].leftJustified(width)
                                                               : texts[at];
    }
    lines << line;
  }
  if (total > kCursorAll) lines << texts::kCursorNearest.arg(kCursorNearest).arg(total);
  if (moduleCount() > 1) {
    lines << (copied_ && copied_->first == timeMs ? texts::kCursorCopied.arg(copied_->second)
                                                  : texts::kCursorCopyHint);
  }
  return lines.join(QLatin1Char('\n'));
}

QString TrendPlot::valuesTable(double timeMs) const {
  const double reach = std::max(spacingMs_ * 0.6, 50.0);
  QStringList header{texts::kModuleColumn};
  for (int ch = 0; ch < kChannels; ++ch) header << QStringLiteral("CH%1").arg(ch + 1);
  QStringList lines{texts::kTimeAxis + QLatin1Char('\t') +
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(timeMs)))
                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                    header.join(QLatin1Char('\t'))};
  for (const auto& entry : modules_) {
    QStringList row{entry->name};
    for (int ch = 0; ch < kChannels; ++ch) {
      const auto value = entry->buffers[static_cast<std::size_t>(ch)].valueNear(timeMs, reach);
      row << (value ? QString::number(*value, 'f', 1) : QString());
    }
    lines << row.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

int TrendPlot::copyValuesAt(double timeMs) {
  const QString table = valuesTable(timeMs);
  int count = 0;
  // The values are what is left of the rows once the time, header and names are gone.
  const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (qsizetype i = 2; i < lines.size(); ++i) {
    const QStringList cells = lines[i].split(QLatin1Char('\t'));
    count += static_cast<int>(std::count_if(cells.begin() + 1, cells.end(),
                                            [](const QString& c) { return !c.isEmpty(); }));
  }
  QGuiApplication::clipboard()->setText(table);
  copied_ = std::pair{timeMs, count};
  if (cursorTime_) showCursorAt(*cursorTime_, cursorValue_);
  emit valuesCopied(count);
  return count;
}

void TrendPlot::showCursorAt(double timeMs, std::optional<double> pointerValue) {
  cursorTime_ = timeMs;
  cursorValue_ = pointerValue;
  const QRectF area = chart()->plotArea();
  const double x = chart()->mapToPosition(QPointF(timeMs, valueAxis_->min())).x();
  if (x < area.left() || x > area.right()) {
    cursorLine_->hide();
    cursorBox_->hide();
    cursorLabel_->hide();
    return;
  }
  cursorLine_->setLine(x, area.top(), x, area.bottom());
  cursorLabel_->setText(cursorText(timeMs, pointerValue));
  const QRectF text = cursorLabel_->boundingRect();
  // The label sits beside the line, on the side with room, and never leaves the plot.
  double left = x + 6;
  if (left + text.width() + 6 > area.right()) left = x - 6 - text.width() - 6;
  left = std::max(left, area.left() + 1);
  cursorLabel_->setPos(left + 3, area.top() + 4);
  cursorBox_->setRect(left, area.top() + 2, text.width() + 6, text.height() + 4);
  cursorLine_->show();
  cursorBox_->show();
  cursorLabel_->show();
}

void TrendPlot::hideCursor() {
  cursorTime_.reset();
  cursorValue_.reset();
  cursorLine_->hide();
  cursorBox_->hide();
  cursorLabel_->hide();
}

bool TrendPlot::cursorVisible() const { return cursorLine_->isVisible(); }

QRect TrendPlot::cursorRect() const {
  if (!cursorBox_->isVisible()) return {};
  return mapFromScene(cursorBox_->sceneBoundingRect()).boundingRect();
}

QString TrendPlot::toolTipAt(const QPoint& viewPos) const {
  const QLegend* legend = chart()->legend();
  if (!legend->isVisible()) return {};
  const QRect area = mapFromScene(legend->sceneBoundingRect()).boundingRect();
  return area.contains(viewPos) ? texts::kLegendTip : QString();
}

bool TrendPlot::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QChartView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QString text = toolTipAt(help->pos());
  if (text.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(help->globalPos(), text, viewport());
  }
  return true;
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event) {
  if (dragFrom_ && (event->buttons() & Qt::LeftButton)) {
    // The picture follows the pointer while the button is held.
    const QPoint to = event->position().toPoint();
    if (to != *dragFrom_) {
      panBy(timeAt(*dragFrom_) - timeAt(to));
      dragFrom_ = to;
      dragged_ = true;
    }
  }
  const QPointF scenePos = mapToScene(event->position().toPoint());
  const QPointF chartPos = chart()->mapFromScene(scenePos);
  if (chart()->plotArea().contains(chartPos)) {
    const QPointF value = chart()->mapToValue(chartPos);
    showCursorAt(value.x(), value.y());
  } else {
    hideCursor();
  }
  QChartView::mouseMoveEvent(event);
}

double TrendPlot::timeAt(const QPoint& viewPos) const {
  return chart()->mapToValue(chart()->mapFromScene(mapToScene(viewPos))).x();
}

void TrendPlot::zoomBy(double factor, double aroundMs) {
  const auto from = static_cast<double>(timeAxis_->min().toMSecsSinceEpoch());
  const auto to = static_cast<double>(timeAxis_->max().toMSecsSinceEpoch());
  const double around = std::clamp(aroundMs, from, to);
  setTimeRange(around - (around - from) * factor, around + (to - around) * factor);
}

void TrendPlot::panBy(double ms) {
  const auto from = static_cast<double>(timeAxis_->min().toMSecsSinceEpoch());
  const auto to = static_cast<double>(timeAxis_->max().toMSecsSinceEpoch());
  setTimeRange(from + ms, to + ms);
}

void TrendPlot::setTimeRange(double fromMs, double toMs) {
  // Down to a second across the plot (a sample or two); up to ten years, beyond which
  // the axis has nothing to say.
  const double span = std::clamp(toMs - fromMs, kZoomMinSpanMs, kZoomMaxSpanMs);
  const double middle = (fromMs + toMs) / 2;
  view_ = std::pair{std::round(middle - span / 2), std::round(middle + span / 2)};
  refresh();
}

void TrendPlot::resetZoom() {
  view_.reset();
  refresh();
}

void TrendPlot::wheelEvent(QWheelEvent* event) {
  const int notches = event->angleDelta().y();
  if (notches == 0) {
    event->ignore();
    return;
  }
  // One notch (120) narrows the range to four fifths, the other way widens it as much.
  zoomBy(std::pow(0.8, notches / 120.0), timeAt(event->position().toPoint()));
  event->accept();
}

void TrendPlot::mousePressEvent(QMouseEvent* event) {
  const QPointF chartPos = chart()->mapFromScene(mapToScene(event->position().toPoint()));
  if (event->button() == Qt::LeftButton && chart()->plotArea().contains(chartPos)) {
    dragFrom_ = event->position().toPoint();
    dragged_ = false;
  }
  // The legend's entries take their clicks through the scene.
  QChartView::mousePressEvent(event);
}

void TrendPlot::mouseReleaseEvent(QMouseEvent* event) {
  if (dragFrom_ && event->button() == Qt::LeftButton) {
    const QPoint to = event->position().toPoint();
    if (to != *dragFrom_) {
      panBy(timeAt(*dragFrom_) - timeAt(to));
      dragged_ = true;
    }
    // A click that moved nothing: every module's values at its time, one click away.
    if (!dragged_) copyValuesAt(timeAt(to));
    dragFrom_.reset();
  }
  QChartView::mouseReleaseEvent(event);
}

void TrendPlot::leaveEvent(QEvent* event) {
  hideCursor();
  QChartView::leaveEvent(event);
}

void TrendPlot::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  placeLegend();
  if (cursorTime_) showCursorAt(*cursorTime_, cursorValue_);
}

}  // namespace qv52l::ui
