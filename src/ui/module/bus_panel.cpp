/*
 * Lays out the bus group box: a station range field, the sweep button with its progress bar, a
 * four-column module list, and the buttons for work on listed modules. Each row's station cell
 * holds the station number in Qt::UserRole and the collision flag in Qt::UserRole + 1. rowOf,
 * pickedStation, tickedStations and the selection handler all read these roles rather than the
 * cell text. setBusy, setSweeping and setDiagnosing only switch widgets on and off. The panel does
 * no bus work itself; it exposes its widgets and emits stationChosen when a row is picked.
 */
#include "ui/module/bus_panel.h"

#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv52l::ui {

BusPanel::BusPanel(QWidget* parent) : QGroupBox(texts::kBus, parent) {
  setObjectName(QStringLiteral("busPanel"));
  auto* layout = new QVBoxLayout(this);
  auto* range = new QHBoxLayout;
  range->addWidget(new QLabel(texts::kBusStations, this));
  // Starts with the full range as text; nothing in the panel checks what is typed here.
  stationsEdit = new QLineEdit(QStringLiteral("1-247"), this);
  stationsEdit->setObjectName(QStringLiteral("busStations"));
  stationsEdit->setToolTip(texts::kBusStationsTip);
  range->addWidget(stationsEdit, 1);
  layout->addLayout(range);
  sweepButton = parts::button(texts::kSweep, "sweepButton", this);
  layout->addWidget(sweepButton);
  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("sweepProgress"));
  progress->setTextVisible(true);
  progress->hide();
  layout->addWidget(progress);

  // No rows at first; setModules and placeModule add them, in the column order of the Column enum.
  list = new QTableWidget(0, 4, this);
  list->setObjectName(QStringLiteral("busList"));
  list->setHorizontalHeaderLabels(
      {texts::kStation, texts::kId, texts::kBusState, texts::kLineQuality});
  list->verticalHeader()->hide();
  // Read-only, with one whole row picked at a time, so a pick names at most one module.
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(list, 1);
  // Picked by mouse or keyboard alike.
  connect(list, &QTableWidget::itemSelectionChanged, this, [this] {
    const QList<QTableWidgetItem*> picked = list->selectedItems();
    if (picked.isEmpty()) return;
    const QTableWidgetItem* item = list->item(picked.first()->row(), StationColumn);
    // Only the station cell of a collision row lacks ItemIsSelectable, and a click on its other
    // cells still selects the row. The flag is therefore checked before stationChosen is emitted.
    if (item && !item->data(Qt::UserRole + 1).toBool()) {
      emit stationChosen(item->data(Qt::UserRole).toInt());
    }
  });

  backupAllButton = parts::button(texts::kBackupAll, "backupAllButton", this);
  templateButton = parts::button(texts::kApplyTemplate, "templateButton", this);
  layout->addWidget(backupAllButton);
  layout->addWidget(templateButton);
  doctorButton = parts::button(texts::kDiagnoseLine, "doctorButton", this);
  doctorButton->setToolTip(texts::kDiagnoseLineTip);
  layout->addWidget(doctorButton);
  // The inventory names its stations: no sweep is needed first.
  cabinetButton = parts::button(texts::kRestoreCabinet, "cabinetButton", this);
  layout->addWidget(cabinetButton);
  // Neither needs a sweep first: a new module is not listed, nor one that does not answer.
  addressButton = parts::button(texts::kSetAddress, "addressButton", this);
  findButton = parts::button(texts::kFindModule, "findButton", this);
  findButton->setToolTip(texts::kFindTip);
  // Side by side: the list keeps the height for a cabinet's rows.
  auto* stationWork = new QHBoxLayout;
  stationWork->addWidget(addressButton);
  stationWork->addWidget(findButton);
  layout->addLayout(stationWork);
  // The list starts empty, so the buttons that need rows start disabled.
  setBusy(false);
}

void BusPanel::setModules(const QList<Module>& modules) {
  // Clears every row first; modules go in the order given and are not sorted here.
  list->setRowCount(0);
  for (const Module& module : modules) insertModule(list->rowCount(), module);
  setBusy(false);
}

void BusPanel::placeModule(int oldStation, const Module& module) {
  // Rows come and go here, no row is picked: the module shown stays.
  const QSignalBlocker quiet(list);
  // Removes the old row and any row already at the target, so the module ends up listed once. When
  // both stations are equal, the second lookup finds nothing.
  for (const int station : {oldStation, module.station}) {
    if (const int row = rowOf(station); row >= 0) list->removeRow(row);
  }
  // Inserts before the first row whose station is not lower. With rows 3, 7 and 12 and station 9,
  // it goes at row 2, so an ascending list stays ascending.
  int row = 0;
  while (row < list->rowCount() &&
         list->item(row, StationColumn)->data(Qt::UserRole).toInt() < module.station) {
    ++row;
  }
  insertModule(row, module);
}

void BusPanel::insertModule(int row, const Module& module) {
  list->insertRow(row);
  auto* station = new QTableWidgetItem(QString::number(module.station));
  station->setData(Qt::UserRole, module.station);
  // A collision is two modules at one address: neither can be worked on alone.
  station->setData(Qt::UserRole + 1, module.collision);
  // A collision's station cell is neither selectable nor checkable. With no check state set below,
  // it never counts in tickedStations.
  station->setFlags(module.collision
                        ? Qt::ItemIsEnabled
                        : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
  if (!module.collision) station->setCheckState(Qt::Checked);
  list->setItem(row, StationColumn, station);
  // The ID cell is empty when the module has no id.
  list->setItem(row, IdColumn,
                new QTableWidgetItem(module.id ? QString::number(*module.id) : QString()));
  list->setItem(row, StateColumn,
                new QTableWidgetItem(module.collision ? texts::kCollision : texts::kAnswering));
}

// Follows the same rule as the selection handler: nothing when no row is selected or the row is a
// collision.
std::optional<int> BusPanel::pickedStation() const {
  const QList<QTableWidgetItem*> picked = list->selectedItems();
  if (picked.isEmpty()) return std::nullopt;
  const QTableWidgetItem* item = list->item(picked.first()->row(), StationColumn);
  if (!item || item->data(Qt::UserRole + 1).toBool()) return std::nullopt;
  return item->data(Qt::UserRole).toInt();
}

int BusPanel::rowOf(int station) const {
  // A linear scan by the stored station, giving -1 when absent. Every caller here checks for -1
  // before touching a row.
  for (int row = 0; row < list->rowCount(); ++row) {
    if (list->item(row, StationColumn)->data(Qt::UserRole).toInt() == station) return row;
  }
  return -1;
}

void BusPanel::setState(int station, const QString& text) {
  if (const int row = rowOf(station); row >= 0) {
    // Replaces the whole cell; the table takes the new item and deletes the one it replaces.
    list->setItem(row, StateColumn, new QTableWidgetItem(text));
  }
}

void BusPanel::setSweeping(bool sweeping) {
  sweepButton->setText(sweeping ? texts::kStopSweep : texts::kSweep);
  progress->setVisible(sweeping);
  stationsEdit->setEnabled(!sweeping);
  // These two follow the ticks, unlike setBusy, which looks at the row count. The doctor button is
  // left as it is.
  backupAllButton->setEnabled(!sweeping && !tickedStations().isEmpty());
  templateButton->setEnabled(!sweeping && !tickedStations().isEmpty());
  cabinetButton->setEnabled(!sweeping);
  addressButton->setEnabled(!sweeping);
  findButton->setEnabled(!sweeping);
}

void BusPanel::setBusy(bool busy) {
  sweepButton->setEnabled(!busy);
  // Work on the list needs at least one row; the sweep, cabinet, address and find buttons need
  // none.
  backupAllButton->setEnabled(!busy && list->rowCount() > 0);
  templateButton->setEnabled(!busy && list->rowCount() > 0);
  cabinetButton->setEnabled(!busy);
  doctorButton->setEnabled(!busy && list->rowCount() > 0);
  addressButton->setEnabled(!busy);
  findButton->setEnabled(!busy);
}

void BusPanel::setDiagnosing(bool diagnosing) {
  // setBusy(true) disables the doctor button too, so it is switched back on next to act as the
  // stop button.
  setBusy(diagnosing);
  doctorButton->setEnabled(true);
  doctorButton->setText(diagnosing ? texts::kStopDiagnosis : texts::kDiagnoseLine);
  progress->setVisible(diagnosing);
  stationsEdit->setEnabled(!diagnosing);
  // The list is disabled while diagnosing, so no pick or tick can change during the run.
  list->setEnabled(!diagnosing);
}

void BusPanel::setQuality(int station, const QString& text, const QString& findings) {
  if (const int row = rowOf(station); row >= 0) {
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(findings);
    list->setItem(row, QualityColumn, item);
  }
}

QList<int> BusPanel::tickedStations() const {
  QList<int> stations;
  for (int row = 0; row < list->rowCount(); ++row) {
    const QTableWidgetItem* item = list->item(row, StationColumn);
    // Rows are read in table order. An unset check state reads as unchecked, which leaves
    // collision rows out.
    if (item->checkState() == Qt::Checked) stations.append(item->data(Qt::UserRole).toInt());
  }
  return stations;
}

}  // namespace qv52l::ui
