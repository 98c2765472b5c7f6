#include "ui/module/module_window.h"

#include "ui/module/bus_panel.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/sensor_type_delegate.h"
#include "ui/module/window_line.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

namespace qv52l::ui {

using parts::button;
using session::RegisterValues;

// The window's frame: connection bar on top, the module card with the window's actions
// beside the channel table, the monitoring pane below, the status bar.
void ModuleWindow::createControls() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 8, 8, 4);
  bar_ = new ConnectionBar(ports_, central);
  line_ = new WindowLine(*bar_, prompts_, this);
  connect(line_, &WindowLine::statusChanged, this, &ModuleWindow::setStatus);
  connect(bar_, &ConnectionBar::connectClicked, this, [this] {
    if (line_->session().isOpen() || line_->session().isOpening() || line_->runner().monitoring()) {
      disconnectPort();
    } else {
      connectPort();
    }
  });
  layout->addWidget(bar_);

  // Module card and the whole-module actions beside the channel table.
  auto* upper = new QWidget(central);
  auto* upperLayout = new QHBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  auto* side = new QVBoxLayout;
  card_ = new ModuleCard(upper);
  side->addWidget(card_);
  createActions(side, upper);
  side->addStretch(1);
  upperLayout->addLayout(side);

  model_ = new ChannelTableModel(this);
  table = new QTableView(upper);
  table->setObjectName(QStringLiteral("channelTable"));
  table->setModel(model_);
  table->setItemDelegate(new FillDownDelegate(table));
  table->setItemDelegateForColumn(ChannelTableModel::Sensor, new SensorTypeDelegate(table));
  // The whole-module counterpart of setting every channel at once: one cell's value to
  // the channels selected in its column.
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex source = table->indexAt(at);
    if (!source.isValid()) return;
    QMenu menu(table);
    QAction* copy = menu.addAction(texts::kCopyToSelected);
    copy->setEnabled((model_->flags(source) & Qt::ItemIsEditable ||
                      model_->flags(source) & Qt::ItemIsUserCheckable) &&
                     !sameColumnSelected(*table, source).isEmpty());
    if (menu.exec(table->viewport()->mapToGlobal(at)) == copy) copyToSelectedChannels(source);
  });
  table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // All 16 channels in view; the trend takes the height that is left.
  table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                          ChannelTableModel::kChannels *
                              table->verticalHeader()->defaultSectionSize() +
                          2 * table->frameWidth());
  upperLayout->addWidget(table, 1);
  upperLayout->addWidget(createBusPanel(upper));

  // Monitoring bar and the trend.
  monitorPane_ = new MonitorPane(
      *line_, *model_, [this] { return bus_->tickedStations(); }, central);
  QWidget* lower = monitorPane_;
  connect(monitorPane_, &MonitorPane::cycleDone, this, &ModuleWindow::cycleDone);
  connect(monitorPane_, &MonitorPane::configRead, this, [this](const RegisterValues& values) {
    model_->takeModuleValues(values, false);
    showModuleCard(values);
  });

  auto* splitter = new QSplitter(Qt::Vertical, central);
  splitter->addWidget(upper);
  splitter->addWidget(lower);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);

  statusText = new QLabel(this);
  statusText->setObjectName(QStringLiteral("statusText"));
  editsText = new QLabel(this);
  editsText->setObjectName(QStringLiteral("editsText"));
  editsText->setContentsMargins(8, 0, 12, 0);
  countersText = new QLabel(this);
  countersText->setObjectName(QStringLiteral("countersText"));
  statusBar()->addWidget(statusText, 1);
  statusBar()->addPermanentWidget(monitorPane_->monitorStateText);
  statusBar()->addPermanentWidget(editsText);
  statusBar()->addPermanentWidget(countersText);
}

// The whole-module actions, one under the other below the card. A new action is one
// button here and one connection to the slot that does it.
void ModuleWindow::createActions(QVBoxLayout* side, QWidget* parent) {
  readAllButton = button(texts::kReadAll, "readAllButton", parent);
  writeButton = button(texts::kWriteChanges, "writeButton", parent);
  discardButton = button(texts::kDiscardEdits, "discardButton", parent);
  saveButton = button(texts::kSaveConfig, "saveButton", parent);
  loadButton = button(texts::kLoadConfig, "loadButton", parent);
  trimButton = button(texts::kTrim, "trimButton", parent);
  reportButton = button(texts::kReport, "reportButton", parent);
  for (QPushButton* b : {readAllButton, writeButton, discardButton, saveButton, loadButton,
                         trimButton, reportButton}) {
    side->addWidget(b);
  }
  connect(readAllButton, &QPushButton::clicked, this, &ModuleWindow::readAll);
  connect(writeButton, &QPushButton::clicked, this, &ModuleWindow::writeChanges);
  connect(discardButton, &QPushButton::clicked, this, &ModuleWindow::discardEdits);
  connect(saveButton, &QPushButton::clicked, this, &ModuleWindow::saveConfig);
  connect(loadButton, &QPushButton::clicked, this, &ModuleWindow::loadConfig);
  connect(trimButton, &QPushButton::clicked, this, &ModuleWindow::openTrim);
  connect(reportButton, &QPushButton::clicked, this, &ModuleWindow::openReport);
}

}  // namespace qv52l::ui
