#pragma once

#include "ui/module/trend_buffer.h"
#include "ui/module/trend_log.h"

#include <QChartView>
#include <QList>
#include <QPointF>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QDateTimeAxis;
class QGraphicsItem;
class QGraphicsLineItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QPainter;
class QValueAxis;

namespace qv52l::ui {

class TrendLegend;

// The trend of the channel temperatures of one module or of several against wall-clock
// time. Every channel keeps a bounded window of samples (an hour at one sample a second);
// the curves of enabled channels are drawn, a click on a legend entry hides or shows its
// curve, a pause freezes the picture while samples keep being recorded, and a vertical
// cursor that follows the pointer lists the drawn curves' values at its time: every one
// while they are few, else those nearest the pointer, so that the read-out stays on the
// plot. A click copies the values of every module at the cursor's time to the clipboard.
//
// With several modules the chart's own legend gives way to a TrendLegend at the plot's
// right: a row per module whose check hides or shows its 16 curves at once, folded over a
// row per channel. The chart's legend, one entry per curve in a row, has no room left for
// its labels beyond a module. A single module keeps the chart's legend and looks as a plot
// of one module always did.
//
// The functions without a module argument work on the first module.
class TrendPlot : public QChartView {
  Q_OBJECT

 public:
  static constexpr int kChannels = 16;
  static constexpr std::size_t kCapacity = 3600;
  using Sample = std::array<std::optional<double>, kChannels>;

  explicit TrendPlot(QWidget* parent = nullptr);
  ~TrendPlot() override;

  // The modules the plot follows, by the names their legend entries and cursor lines
  // carry ("S1", "S2", ...). Starts afresh: every sample goes, every channel is enabled
  // and every curve shown. One name (or none) is the single-module plot.
  void setModules(const QStringList& names);
  [[nodiscard]] int moduleCount() const { return static_cast<int>(modules_.size()); }
  [[nodiscard]] QString moduleName(int module) const;

  // The plant's name of a curve ("TT-101") by its module's name ("S2"; empty in the
  // single-module plot) and channel (0..15); empty for a curve without one. The legend
  // shows it after the channel ("CH1 TT-101"), the cursor in place of "S2.CH1". Kept
  // when the modules change; a log shown carries the names of its own first line instead.
  using CurveNames = std::function<QString(const QString& module, int channel)>;
  void setCurveNames(CurveNames names);
  [[nodiscard]] QString curveTag(int module, int channel) const;

  // One sample of every channel of a module at `timeMs` (ms since the epoch); a channel
  // without a value (error marker, not read) gets no point. A module the plot does not
  // follow is ignored.
  void addModuleSample(int module, double timeMs, const Sample& values);
  void addSample(double timeMs, const Sample& values) { addModuleSample(0, timeMs, values); }
  // Empties every curve; a log shown goes, and the plot follows its modules again.
  void clear();

  // A log read back in place of the live curves, with its modules, every sample of it and
  // the whole of it in view. Live samples are not drawn into it: they go on in the window's
  // own log, and clear() (or setModules) brings the live plot back.
  void showLog(const TrendLog& log);
  [[nodiscard]] bool showingLog() const { return showingLog_; }

  // Channels that take part: their curves and legend entries exist.
  void setModuleChannelEnabled(int module, int channel, bool enabled);
  void setChannelEnabled(int channel, bool enabled) {
    setModuleChannelEnabled(0, channel, enabled);
  }
  [[nodiscard]] bool moduleChannelEnabled(int module, int channel) const;
  [[nodiscard]] bool channelEnabled(int channel) const { return moduleChannelEnabled(0, channel); }
  // A legend click's switch: the curve of a channel drawn or not.
  void setModuleCurveShown(int module, int channel, bool shown);
  void setCurveShown(int channel, bool shown) { setModuleCurveShown(0, channel, shown); }
  [[nodiscard]] bool moduleCurveShown(int module, int channel) const;
  [[nodiscard]] bool curveShown(int channel) const { return moduleCurveShown(0, channel); }
  // A group entry's switch: every curve of the module drawn or not; each channel keeps
  // its own switch for when the module is shown again.
  void setModuleShown(int module, bool shown);
  [[nodiscard]] bool moduleShown(int module) const;
  // Whole modules and channels at once: one module alone, one channel of every module
  // alone, or everything again (every module and curve switch on).
  void showOnlyModule(int module);
  void showOnlyChannel(int channel);
  void showAll();

  void setPaused(bool paused);
  [[nodiscard]] bool paused() const { return paused_; }

  // Reduces every drawn curve's buffer to the points its picture needs, fits the axes and
  // schedules a paint.
  void refresh();

  // Zoom and pan of the time axis (the value axis fits what is in view). The wheel zooms
  // about the time under the pointer, a drag moves the picture; until then, and after
  // resetZoom, the time axis follows the samples.
  void zoomBy(double factor, double aroundMs);
  void panBy(double ms);
  void setTimeRange(double fromMs, double toMs);
  void resetZoom();
  [[nodiscard]] bool zoomed() const { return view_.has_value(); }

  [[nodiscard]] const TrendBuffer& moduleBuffer(int module, int channel) const;
  [[nodiscard]] const TrendBuffer& buffer(int channel) const { return moduleBuffer(0, channel); }
  // The points a curve is drawn through now (a hidden curve has none): what is in view,
  // reduced to the plot's width, with a neighbour on each side.
  [[nodiscard]] const QList<QPointF>& moduleDrawnPoints(int module, int channel) const;
  [[nodiscard]] const QList<QPointF>& drawnPoints(int channel) const {
    return moduleDrawnPoints(0, channel);
  }
  // A curve's series: its legend entry, name and pen. It holds no points: the curves are
  // painted from drawnPoints, which a series would lay out and stroke at many times the
  // cost.
  [[nodiscard]] QLineSeries* moduleSeries(int module, int channel) const;
  [[nodiscard]] QLineSeries* series(int channel) const { return moduleSeries(0, channel); }
  // The legend beside the plot, shown while the plot follows several modules.
  [[nodiscard]] TrendLegend* legendTree() const { return legend_; }
  [[nodiscard]] QDateTimeAxis* timeAxis() const { return timeAxis_; }
  [[nodiscard]] QValueAxis* valueAxis() const { return valueAxis_; }

  // Up to this many values the cursor lists every drawn curve; beyond, the nearest ones.
  static constexpr int kCursorAll = 32;
  static constexpr int kCursorNearest = 8;

  // The cursor at a time: the text it shows (the time, then one line per drawn curve with
  // a value near that time). Past kCursorAll values only the kCursorNearest nearest to
  // `pointerValue` (the value axis' middle without it), highest first, and a line that
  // says how many there are and that a click copies them all.
  [[nodiscard]] QString cursorText(double timeMs,
                                   std::optional<double> pointerValue = std::nullopt) const;
  // Every module's values at a time, as a table a spreadsheet takes (tab-separated): the
  // time, then a row per module with a column per channel; empty where a channel has no
  // value near the time. Hidden curves included: the table is for all modules.
  [[nodiscard]] QString valuesTable(double timeMs) const;
  // valuesTable onto the clipboard; the number of values it holds.
  int copyValuesAt(double timeMs);
  void showCursorAt(double timeMs, std::optional<double> pointerValue = std::nullopt);
  void hideCursor();
  [[nodiscard]] bool cursorVisible() const;
  // The cursor's read-out box, in view coordinates (empty while hidden).
  [[nodiscard]] QRect cursorRect() const;
  // The hint a pointer at `viewPos` gets: the legend's over the legend, none over the plot,
  // where it would cover the cursor's read-out.
  [[nodiscard]] QString toolTipAt(const QPoint& viewPos) const;

 signals:
  // A click copied the values of every module at a time onto the clipboard.
  void valuesCopied(int count);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Module;

  [[nodiscard]] Module* module(int index) const;
  void rebuild(const QStringList& names, std::size_t capacity);
  void buildModule(Module& entry, int index, std::size_t capacity);
  void updateLegend(int module);
  void placeLegend();
  [[nodiscard]] bool drawn(const Module& entry, int channel) const;
  [[nodiscard]] QString curveName(const Module& entry, int channel) const;
  [[nodiscard]] QString channelLabel(const Module& entry, int channel) const;
  [[nodiscard]] double timeAt(const QPoint& viewPos) const;
  void paintCurves(QPainter* painter) const;
  void showModulesAndCurves(const std::function<bool(int module)>& moduleOn,
                            const std::function<bool(int channel)>& curveOn);
  [[nodiscard]] int timeIntervalsThatFit() const;

  std::vector<std::unique_ptr<Module>> modules_;
  QDateTimeAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QGraphicsItem* curves_ = nullptr;
  TrendLegend* legend_ = nullptr;
  QGraphicsLineItem* cursorLine_ = nullptr;
  QGraphicsRectItem* cursorBox_ = nullptr;
  QGraphicsSimpleTextItem* cursorLabel_ = nullptr;
  std::optional<double> cursorTime_;
  std::optional<double> cursorValue_;
  std::optional<std::pair<double, int>> copied_;  // time and count of the last copy
  bool dragged_ = false;
  std::optional<std::pair<double, double>> view_;  // zoomed or panned time range
  std::optional<QPoint> dragFrom_;
  double spacingMs_ = 1000;  // typical time between samples, for the cursor's reach
  QStringList liveModules_;
  CurveNames curveNames_;
  bool showingLog_ = false;
  bool paused_ = false;
};

}  // namespace qv52l::ui
