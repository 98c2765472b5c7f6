/*
 * Shows the differences between a file and the module as a table with one ticked row per setting,
 * and turns the ticks into writes. Settings of module scope start unticked and greyed out; the
 * comm box enables and ticks them, and chosen() leaves them out while it is off. Once writing
 * starts, showWriting() freezes the ticks and reveals the status column, showStatuses() updates
 * rows as the restore reports them, and showSummary() ends the run and turns Cancel into Close.
 */
#include "ui/module/restore_dialog.h"

#include "ui/module/channel_table_model.h"
#include "ui/module/module_window_texts.h"
#include "ui/ui_fonts.h"

#include <QCheckBox>
#include <QColor>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv52l::ui {

namespace {
// Column order of the table; the status column stays hidden until writing starts.
enum Column { SettingColumn, FileColumn, ModuleColumn, StatusColumn };
}

bool RestoreDialog::isComm(const session::SettingRef& ref) {
  // Only settings of module scope count as communication settings; a ref without a setting does
  // not.
  return ref.setting && ref.setting->scope == session::Scope::Module;
}

QString RestoreDialog::settingTitle(const session::SettingRef& ref) {
  if (!ref.setting) return {};
  const std::string_view name = ref.setting->name;
  // A channel setting is named by the channel table column bound to the same setting, with the
  // channel counted from 1: channel 2 of that column gives "CH3 " followed by the column title.
  if (ref.setting->scope == session::Scope::Channel) {
    for (int column = 0; column < ChannelTableModel::ColumnCount; ++column) {
      if (ChannelTableModel::columnSetting(column) == ref.setting) {
        return QStringLiteral("CH%1 %2")
            .arg(ref.channel + 1)
            .arg(ChannelTableModel::columnTitle(column));
      }
    }
  }
  // Other settings, and channel settings that no column shows, get a fixed text for a known name
  // or else the raw name.
  if (name == "station") return texts::kStation;
  if (name == "baud") return texts::kRate;
  if (name == "parity") return texts::kParity;
  if (name == "stop-bits") return texts::kStopBits;
  if (name == "module-temperature") return texts::kModuleTemperature;
  if (name == "id") return texts::kId;
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

RestoreDialog::RestoreDialog(const QString& fileName, const QList<session::Difference>& differences,
                             const QString& note, QWidget* parent)
    : QDialog(parent), differences_(differences) {
  setObjectName(QStringLiteral("restoreDialog"));
  setWindowTitle(texts::kRestoreTitle);
  setFont(songFont(10.5));

  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      texts::kRestoreIntro.arg(QFileInfo(fileName).fileName()).arg(differences.size()), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  note_ = new QLabel(note, this);
  note_->setObjectName(QStringLiteral("note"));
  note_->setWordWrap(true);
  note_->setStyleSheet(QStringLiteral("color: #b05000;"));
  note_->setVisible(!note.isEmpty());
  layout->addWidget(note_);

  // One row per difference, in the given order; every difference needs a setting, since its value
  // texts are made from it.
  table_ = new QTableWidget(static_cast<int>(differences.size()), 4, this);
  table_->setObjectName(QStringLiteral("differences"));
  table_->setHorizontalHeaderLabels(
      {texts::kSettingColumn, texts::kFileColumn, texts::kModuleColumn, texts::kStatusColumn});
  table_->setColumnHidden(StatusColumn, true);
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  for (int row = 0; row < differences.size(); ++row) {
    const session::Difference& difference = differences[row];
    const session::Setting& setting = *difference.ref.setting;
    auto* title = new QTableWidgetItem(settingTitle(difference.ref));
    title->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // Module-scope rows start unticked; the commToggled(false) call below also disables them, so
    // they cannot be ticked until the box is on.
    title->setCheckState(isComm(difference.ref) ? Qt::Unchecked : Qt::Checked);
    table_->setItem(row, SettingColumn, title);
    table_->setItem(row, FileColumn,
                    new QTableWidgetItem(ChannelTableModel::valueText(setting, difference.wanted)));
    table_->setItem(row, ModuleColumn,
                    new QTableWidgetItem(difference.current ? ChannelTableModel::valueText(
                                                                  setting, *difference.current)
                                                            : texts::kNotRead));
  }
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // One line a row: laid out before the columns have their width, wrapped rows would
  // keep the height of texts broken into narrow columns.
  table_->setWordWrap(false);
  table_->resizeRowsToContents();
  layout->addWidget(table_);

  commBox_ = new QCheckBox(texts::kWithComm, this);
  commBox_->setObjectName(QStringLiteral("withComm"));
  layout->addWidget(commBox_);
  connect(commBox_, &QCheckBox::toggled, this, &RestoreDialog::commToggled);
  // Called once by hand because toggled fires only on a change, and the box starts off.
  commToggled(false);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("summary"));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summary_->hide();
  layout->addWidget(summary_);

  auto* buttons = new QDialogButtonBox(this);
  write_ = buttons->addButton(texts::kWrite, QDialogButtonBox::ActionRole);
  write_->setObjectName(QStringLiteral("write"));
  cancel_ = buttons->addButton(texts::kCancel, QDialogButtonBox::RejectRole);
  cancel_->setObjectName(QStringLiteral("cancel"));
  connect(write_, &QPushButton::clicked, this, &RestoreDialog::writeRequested);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(560, 480);
}

void RestoreDialog::commToggled(bool on) {
  for (int row = 0; row < differences_.size(); ++row) {
    if (!isComm(differences_[row].ref)) continue;
    QTableWidgetItem* item = table_->item(row, SettingColumn);
    // Without ItemIsEnabled the row is greyed out and cannot be ticked; turning the box on ticks
    // every comm row, turning it off unticks them.
    item->setFlags(on ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsUserCheckable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
}

bool RestoreDialog::withComm() const { return commBox_->isChecked(); }

QString RestoreDialog::statusText(session::ItemStatus status) {
  switch (status) {
    case session::ItemStatus::Pending:
      return texts::kStatusPending;
    case session::ItemStatus::Verified:
      return texts::kStatusVerified;
    case session::ItemStatus::Different:
      return texts::kStatusDifferent;
    case session::ItemStatus::Written:
      return texts::kStatusWritten;
    case session::ItemStatus::Failed:
      return texts::kStatusFailed;
    case session::ItemStatus::Unknown:
      return texts::kStatusUnknown;
  }
  // Reached only by a value outside the enumerators; it gives an empty text.
  return {};
}

QString RestoreDialog::settingsText(const QList<session::SettingRef>& refs) {
  if (refs.isEmpty()) return texts::kNothing;
  QStringList groups;
  // Example: one setting on channels 0, 1, 2 and 5, then parity, give "<title> CH1-CH3, CH6" and
  // the parity title, joined by "、". Only adjacent refs group: the same setting after another one
  // starts a new group.
  for (qsizetype i = 0; i < refs.size();) {
    const session::Setting* setting = refs[i].setting;
    if (refs[i].channel == session::kNoChannel) {
      groups << settingTitle(refs[i++]);
      continue;
    }
    // The column's title without its "CHn ".
    const QString title = settingTitle(refs[i]).section(QLatin1Char(' '), 1);
    QStringList runs;
    while (i < refs.size() && refs[i].setting == setting &&
           refs[i].channel != session::kNoChannel) {
      qsizetype last = i;
      // A run grows while the next ref is the same setting on the next channel; a gap or another
      // setting ends it.
      while (last + 1 < refs.size() && refs[last + 1].setting == setting &&
             refs[last + 1].channel == refs[last].channel + 1) {
        ++last;
      }
      runs << (last == i ? QStringLiteral("CH%1").arg(refs[i].channel + 1)
                         : QStringLiteral("CH%1-CH%2")
                               .arg(refs[i].channel + 1)
                               .arg(refs[last].channel + 1));
      i = last + 1;
    }
    groups << title + QLatin1Char(' ') + runs.join(QStringLiteral(", "));
  }
  return groups.join(QStringLiteral("、"));
}

void RestoreDialog::showWriting() {
  writing_ = true;
  commBox_->setEnabled(false);
  write_->setEnabled(false);
  table_->setColumnHidden(StatusColumn, false);
  for (int row = 0; row < differences_.size(); ++row) {
    QTableWidgetItem* title = table_->item(row, SettingColumn);
    // The same choice chosen() makes: ticked, and for a comm row only with the box on.
    const bool chosen =
        title->checkState() == Qt::Checked && (!isComm(differences_[row].ref) || withComm());
    // The tick can no longer be changed; its state still drives chosen().
    title->setFlags(title->flags() & ~Qt::ItemIsUserCheckable);
    table_->setItem(row, StatusColumn,
                    new QTableWidgetItem(chosen ? texts::kStatusPending : texts::kStatusSkipped));
  }
}

void RestoreDialog::showStatuses(const QList<session::RestoreItem>& items) {
  for (const session::RestoreItem& item : items) {
    for (int row = 0; row < differences_.size(); ++row) {
      // Rows are matched by their ref; an item with no matching row is ignored, and every matching
      // row gets the status.
      if (differences_[row].ref != item.difference.ref) continue;
      auto* cell = new QTableWidgetItem(statusText(item.status));
      // Anything but verified or pending is drawn in the note's orange.
      if (item.status != session::ItemStatus::Verified &&
          item.status != session::ItemStatus::Pending) {
        cell->setForeground(QColor(0xb0, 0x50, 0x00));
      }
      table_->setItem(row, StatusColumn, cell);
    }
  }
}

void RestoreDialog::showSummary(const QString& text) {
  // The run is over: the write button goes away, and Cancel, in the reject role, now closes the
  // dialog as Close.
  writing_ = false;
  summary_->setText(text);
  summary_->show();
  write_->hide();
  cancel_->setText(texts::kClose);
}

QString RestoreDialog::statusOf(int row) const {
  const QTableWidgetItem* cell = table_->item(row, StatusColumn);
  // Empty before showWriting(), while the status column is hidden, or when the row has no status
  // cell.
  return cell && !table_->isColumnHidden(StatusColumn) ? cell->text() : QString();
}

QList<session::WriteItem> RestoreDialog::chosen() const {
  QList<session::WriteItem> items;
  for (int row = 0; row < differences_.size(); ++row) {
    const session::Difference& difference = differences_[row];
    // Rows keep the order of the differences; module-scope rows need the box on as well as their
    // own tick.
    if (isComm(difference.ref) && !withComm()) continue;
    if (table_->item(row, SettingColumn)->checkState() != Qt::Checked) continue;
    items.append({difference.ref, difference.wanted});
  }
  return items;
}

}  // namespace qv52l::ui
