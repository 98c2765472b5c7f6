#include "ui/module/trend_legend.h"

#include "ui/module/module_window_texts.h"
#include "ui/ui_fonts.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace qv52l::ui {

namespace {

constexpr QSize kSwatch{22, 10};

// A short stretch of the curve's line, so that a dashed curve looks dashed here too.
QIcon swatch(QPen pen, bool drawn) {
  QPixmap picture(kSwatch);
  picture.fill(Qt::transparent);
  QColor colour = pen.color();
  if (!drawn) colour.setAlpha(50);
  pen.setColor(colour);
  pen.setWidth(2);
  pen.setCosmetic(true);
  QPainter painter(&picture);
  painter.setPen(pen);
  painter.drawLine(1, kSwatch.height() / 2, kSwatch.width() - 1, kSwatch.height() / 2);
  return {picture};
}

}  // namespace

TrendLegend::TrendLegend(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("trendLegend"));
  setColumnCount(1);
  header()->hide();
  setFont(songFont(9));
  setIconSize(kSwatch);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setToolTip(texts::kLegendTip);
  connect(this, &QTreeWidget::itemChanged, this, &TrendLegend::checkChanged);
  // A cabinet's modules and channels at once, where ticking 30 rows one by one would not do.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QTreeWidgetItem* row = itemAt(pos);
    if (!row) return;
    QMenu* menu = menuFor(row);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(viewport()->mapToGlobal(pos));
  });
}

QMenu* TrendLegend::menuFor(QTreeWidgetItem* row) {
  auto* menu = new QMenu(this);
  QTreeWidgetItem* moduleRow = row->parent() ? row->parent() : row;
  const int module = indexOfTopLevelItem(moduleRow);
  menu->addAction(texts::kOnlyThisModule, this,
                  [this, module] { emit onlyModuleRequested(module); });
  if (row->parent()) {
    const int channel = moduleRow->indexOfChild(row);
    menu->addAction(texts::kOnlyThisChannel.arg(QStringLiteral("CH%1").arg(channel + 1)), this,
                    [this, channel] { emit onlyChannelRequested(channel); });
  }
  menu->addAction(texts::kShowAll, this, [this] { emit allRequested(); });
  return menu;
}

void TrendLegend::setModules(const QStringList& names) {
  syncing_ = true;
  clear();
  QFont bold = font();
  bold.setBold(true);
  for (const QString& name : names) {
    auto* row = new QTreeWidgetItem(this, {name});
    row->setFont(0, bold);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Checked);
    for (int ch = 0; ch < kChannels; ++ch) {
      auto* curve = new QTreeWidgetItem(row, {QStringLiteral("CH%1").arg(ch + 1)});
      curve->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
      curve->setCheckState(0, Qt::Checked);
    }
  }
  // Folded: a cabinet's modules fit the height, a module's channels are a click away.
  collapseAll();
  syncing_ = false;
}

QTreeWidgetItem* TrendLegend::curveRow(int module, int channel) const {
  QTreeWidgetItem* row = topLevelItem(module);
  return row ? row->child(channel) : nullptr;
}

void TrendLegend::showModule(int module, bool ticked) {
  QTreeWidgetItem* row = topLevelItem(module);
  if (!row) return;
  syncing_ = true;
  row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
  syncing_ = false;
}

void TrendLegend::showCurve(int module, int channel, const Curve& curve) {
  QTreeWidgetItem* row = curveRow(module, channel);
  if (!row) return;
  syncing_ = true;
  row->setText(0, curve.label);
  row->setIcon(0, swatch(curve.pen, curve.drawn));
  row->setCheckState(0, curve.ticked ? Qt::Checked : Qt::Unchecked);
  // Greyed as the chart's own legend greys an entry: not drawn, or its channel off.
  const QPalette::ColorGroup group =
      curve.drawn && curve.enabled ? QPalette::Active : QPalette::Disabled;
  row->setForeground(0, palette().brush(group, QPalette::Text));
  syncing_ = false;
}

void TrendLegend::checkChanged(QTreeWidgetItem* item) {
  if (syncing_) return;
  const bool ticked = item->checkState(0) == Qt::Checked;
  if (QTreeWidgetItem* module = item->parent()) {
    emit curveToggled(indexOfTopLevelItem(module), module->indexOfChild(item), ticked);
  } else {
    emit moduleToggled(indexOfTopLevelItem(item), ticked);
  }
}

QSize TrendLegend::sizeHint() const {
  // Tags make rows longer ("CH16 TT-116 关闭"): the longest row shown counts too.
  int text =
      fontMetrics().horizontalAdvance(QStringLiteral("CH%1 %2").arg(kChannels).arg(texts::kOff));
  for (int m = 0; m < topLevelItemCount(); ++m) {
    const QTreeWidgetItem* module = topLevelItem(m);
    for (int ch = 0; ch < module->childCount(); ++ch) {
      text = std::max(text, fontMetrics().horizontalAdvance(module->child(ch)->text(0)));
    }
  }
  const int check = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                    style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Two indentations: the fold arrow of the module rows, and the channel rows under them;
  // the rest is the item's inner margins and the spaces between its parts.
  const int width =
      2 * frameWidth() + 2 * indentation() + check + iconSize().width() + text + scrollBar + 16;
  return {width, QTreeWidget::sizeHint().height()};
}

}  // namespace qv52l::ui
