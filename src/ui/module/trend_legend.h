#pragma once

#include <QPen>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

class QMenu;

namespace qv52l::ui {

// The trend's legend for several modules: a row per module, whose check shows or hides all
// its curves at once, folded over a row per channel with the curve's colour and a check of
// its own. It scales to a cabinet of modules where the chart's own legend, one entry per
// curve in a row, runs out of room for its labels.
//
// It holds no state of its own: the plot tells it what each row shows, and a click on a
// check is passed on as a request for the plot to carry out (and then show).
class TrendLegend : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr int kChannels = 16;

  // How a channel's row looks.
  struct Curve {
    QString label;       // "CH3", or "CH3 关闭" for a channel switched off
    QPen pen;            // the curve's colour and line style
    bool ticked = true;  // the curve's own switch
    bool drawn = true;   // drawn now: ticked, and its module shown
    bool enabled = true;
  };

  explicit TrendLegend(QWidget* parent = nullptr);

  // A row per module, folded, every check ticked.
  void setModules(const QStringList& names);
  void showModule(int module, bool ticked);
  void showCurve(int module, int channel, const Curve& curve);

  [[nodiscard]] QTreeWidgetItem* moduleRow(int module) const { return topLevelItem(module); }
  [[nodiscard]] QTreeWidgetItem* curveRow(int module, int channel) const;

  // The context menu of a row: "只显示此模块", the row's channel of every module alone
  // (on a channel's row), "全部显示". The caller owns it.
  [[nodiscard]] QMenu* menuFor(QTreeWidgetItem* row);

  // Wide enough for the longest row unfolded ("CH16 关闭") beside its check and swatch,
  // and for the scroll bar a cabinet of modules needs.
  [[nodiscard]] QSize sizeHint() const override;

 signals:
  void moduleToggled(int module, bool shown);
  void curveToggled(int module, int channel, bool shown);
  void onlyModuleRequested(int module);
  void onlyChannelRequested(int channel);
  void allRequested();

 private:
  void checkChanged(QTreeWidgetItem* item);

  bool syncing_ = false;  // the plot is setting the rows: nothing to pass back
};

}  // namespace qv52l::ui
