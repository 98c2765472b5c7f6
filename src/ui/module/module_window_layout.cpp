/*
 * Builds the module window's widgets and wires their signals. createControls makes the connection
 * bar and the WindowLine, and shares that line with the table, the configuration files, the
 * commissioning actions and the monitoring pane. It then stacks the upper row and the monitoring
 * pane in a vertical splitter and adds the status bar. createActions runs inside createControls
 * before the save, load, trim and report buttons are connected, so those buttons already exist
 * when they are wired. The commissioning actions and the monitoring pane ask the bus panel for its
 * ticked stations through a lambda, so they always get the current ticks.
 */
#include "ui/module/module_window.h"

#include "ui/module/bus_panel.h"
#include "ui/module/channel_table.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/commissioning_actions.h"
#include "ui/module/config_files.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/sensor_type_delegate.h"
#include "ui/module/window_line.h"
#include "ui/module/window_status_bar.h"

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
  // The one button toggles. A click disconnects while the session is open, still opening or the
  // runner is monitoring; otherwise it connects.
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
  table_ = new ChannelTable(*line_, upper);
  // model_ points into the table's own channel model rather than owning one, so it is valid only
  // while table_ lives.
  model_ = &table_->channels();
  auto* side = new QVBoxLayout;
  card_ = new ModuleCard(upper);
  side->addWidget(card_);
  createActions(side, upper);
  side->addStretch(1);
  upperLayout->addLayout(side);

  // With stretch factor 1, the table alone takes the row's spare width.
  upperLayout->addWidget(table_, 1);
  bus_ = new BusPanel(upper);
  upperLayout->addWidget(bus_);

  // The configuration files and commissioning parts, behind their buttons in the actions.
  configFiles_ = new ConfigFiles(*line_, *model_, *card_, this);
  connect(saveButton, &QPushButton::clicked, configFiles_, &ConfigFiles::saveConfig);
  connect(loadButton, &QPushButton::clicked, configFiles_, &ConfigFiles::loadConfig);
  connect(configFiles_, &ConfigFiles::summaryChanged, this,
          [this](const QString& summary) { status_->explain(summary); });
  commissioning_ = new CommissioningActions(
      *line_, *model_, *card_, *configFiles_, [this] { return bus_->tickedStations(); }, this);
  connect(trimButton, &QPushButton::clicked, commissioning_, &CommissioningActions::openTrim);
  connect(reportButton, &QPushButton::clicked, commissioning_, &CommissioningActions::openReport);
  connect(commissioning_, &CommissioningActions::busyChanged, bus_, &BusPanel::setBusy);

  // Monitoring bar and the trend.
  monitorPane_ = new MonitorPane(
      *line_, *model_, [this] { return bus_->tickedStations(); }, central);
  QWidget* lower = monitorPane_;
  connect(monitorPane_, &MonitorPane::cycleDone, this, &ModuleWindow::cycleDone);
  // A configuration read by the monitoring pane updates the table and the card the same way
  // tookConfig does.
  connect(monitorPane_, &MonitorPane::configRead, this, [this](const RegisterValues& values) {
    model_->takeModuleValues(values, false);
    showModuleCard(values);
  });

  auto* splitter = new QSplitter(Qt::Vertical, central);
  splitter->addWidget(upper);
  splitter->addWidget(lower);
  // Only the monitoring pane grows when the window gets taller, and neither part can be dragged
  // shut.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);

  // This needs monitorPane_ to exist already, because the status bar is given its
  // monitorStateText. The summaryChanged lambda above reads status_ only when it fires.
  status_ = new WindowStatusBar(monitorPane_->monitorStateText, this);
  setStatusBar(status_);
  connect(line_, &WindowLine::statusChanged, status_, &WindowStatusBar::say);
}

// The whole-module actions, one under the other below the card. A new action is one
// button here and one connection to the slot that does it.
void ModuleWindow::createActions(QVBoxLayout* side, QWidget* parent) {
  // The object names let tests find each button.
  readAllButton = button(texts::kReadAll, "readAllButton", parent);
  writeButton = button(texts::kWriteChanges, "writeButton", parent);
  discardButton = button(texts::kDiscardEdits, "discardButton", parent);
  saveButton = button(texts::kSaveConfig, "saveButton", parent);
  loadButton = button(texts::kLoadConfig, "loadButton", parent);
  trimButton = button(texts::kTrim, "trimButton", parent);
  reportButton = button(texts::kReport, "reportButton", parent);
  // The order of this list is the buttons' order from top to bottom.
  for (QPushButton* b : {readAllButton, writeButton, discardButton, saveButton, loadButton,
                         trimButton, reportButton}) {
    side->addWidget(b);
  }
  // Only the table's three actions are connected here; the other four buttons are wired in
  // createControls to the parts that own them.
  connect(readAllButton, &QPushButton::clicked, table_, &ChannelTable::readAll);
  connect(writeButton, &QPushButton::clicked, table_, &ChannelTable::writeChanges);
  connect(discardButton, &QPushButton::clicked, table_, &ChannelTable::discardEdits);
}

}  // namespace qv52l::ui
