// "标签...": the cabinet file of the plant's names. Its tags name the trend's curves, the
// log's columns and the report's channels; the file chosen is used again at the next start.

#include "ui/module/module_window.h"

#include "ui/module/connection_bar.h"

#include "serial/user_settings.h"
#include "session/module/module_config.h"
#include "session/module/station_list.h"
#include "ui/module/bus_panel.h"
#include "ui/module/cabinet_editor.h"
#include "ui/module/commissioning_actions.h"
#include "ui/module/job_folders.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>

namespace qv52l::ui {

namespace {

const QString kTagsButton = QStringLiteral("标签...");
const QString kTagsTip = QStringLiteral(
    "选择机柜文件（qv52l tags init 生成）：趋势图例、光标、记录的列名和调试报告显示其位号");
const QString kTagsCaption = QStringLiteral("打开标签文件");
const QString kTagsFilter = QStringLiteral("机柜文件 (*.json);;所有文件 (*)");
const QString kTagsRefused = QStringLiteral("标签文件无法使用：%1");
const QString kTagsLoaded = QStringLiteral("已载入标签文件 %1：%2 个模块，%3 个位号");
const QString kTagsBesides = QStringLiteral("；文件中的站地址 %1 不在总线列表中");
// Settings key holding the absolute path of the last tag file loaded; it is written only after a
// successful load, so it never names a file that failed to read.
const QString kTagFileKey = QStringLiteral("Module/TagFile");
const QString kEditTagsButton = QStringLiteral("编辑标签...");
const QString kEditTagsTip =
    QStringLiteral("编辑所用标签文件的位号和描述；没有标签文件时，从总线列表中的模块新建一个");
const QString kSaveTagsCaption = QStringLiteral("保存标签文件");
const QString kNothingToTag = QStringLiteral("请先扫描总线或选择标签文件");

// Counts channels with a non-empty tag over all stations. For example, two stations with 3 and 2
// tagged channels give 5, the third number in the loaded message.
int taggedChannels(const session::CabinetFile& tags) {
  int count = 0;
  for (const session::CabinetStation& station : tags.stations) {
    for (const session::ChannelTag& channel : station.channels) count += !channel.tag.isEmpty();
  }
  return count;
}

}  // namespace

void ModuleWindow::createTagFileAction() {
  tagsButton = parts::button(kTagsButton, "tagsButton", bus_);
  tagsButton->setToolTip(kTagsTip);
  editTagsButton = parts::button(kEditTagsButton, "editTagsButton", bus_);
  editTagsButton->setToolTip(kEditTagsTip);
  // Side by side, as the station buttons: the list keeps its height.
  auto* row = new QHBoxLayout;
  row->addWidget(tagsButton);
  row->addWidget(editTagsButton);
  // The buttons are added only when the bus panel's layout is a box layout; otherwise they stay
  // unplaced.
  if (auto* layout = qobject_cast<QBoxLayout*>(bus_->layout())) layout->addLayout(row);
  connect(tagsButton, &QPushButton::clicked, this, &ModuleWindow::chooseTagFile);
  connect(editTagsButton, &QPushButton::clicked, this, &ModuleWindow::editTagFile);
  const QString remembered = userSettings()->value(kTagFileKey).toString();
  // An empty value means no file was ever loaded, so the window starts without tags.
  if (remembered.isEmpty()) return;
  // A remembered file that has gone or broken is said on the status bar: no box before the
  // window is even shown.
  const auto read = session::readCabinetFile(remembered, session::Wording::Chinese);
  if (const auto* reason = std::get_if<QString>(&read)) {
    line_->setStatus(kTagsRefused.arg(*reason));
    return;
  }
  // On success, useTagFile reads the file again and does the actual loading.
  useTagFile(remembered);
}

void ModuleWindow::chooseTagFile() {
  const QString remembered = userSettings()->value(kTagFileKey).toString();
  const QString path =
      prompts_.dialogs.openFile(this, kTagsCaption, kTagsFilter,
                                remembered.isEmpty() ? jobPath(JobFiles::Backups) : remembered);
  if (!path.isEmpty()) useTagFile(path);
}

// Returns false on an unreadable file and leaves tags_, the panes and the remembered path as they
// were. On success, the same tags go to the commissioning actions and the monitor pane, and the
// path is remembered.
bool ModuleWindow::useTagFile(const QString& path) {
  auto read = session::readCabinetFile(QDir::toNativeSeparators(path), session::Wording::Chinese);
  if (const auto* reason = std::get_if<QString>(&read)) {
    const QString text = kTagsRefused.arg(*reason);
    line_->setStatus(text);
    prompts_.messages({text, MessageIcon::Warning, {}});
    return false;
  }
  tags_ = std::get<session::CabinetFile>(std::move(read));
  commissioning_->setTags(tags_);
  {
    const auto settings = userSettings();
    settings->setValue(kTagFileKey, QFileInfo(path).absoluteFilePath());
    // Writes the path to storage now, not at some later point.
    settings->sync();
  }
  monitorPane_->setTags(tags_);
  QString text = kTagsLoaded.arg(QFileInfo(path).fileName())
                     .arg(tags_->stations.size())
                     .arg(taggedChannels(*tags_));
  // A file of another cabinet shows as stations the sweep did not find.
  QList<int> listed;
  for (int row = 0; row < bus_->list->rowCount(); ++row) {
    // The station address is stored as user data in each row's station cell, not taken from its
    // text.
    listed << bus_->list->item(row, BusPanel::StationColumn)->data(Qt::UserRole).toInt();
  }
  if (const QList<int> besides = tags_->stationsBesides(listed);
      !listed.isEmpty() && !besides.isEmpty()) {
    text += kTagsBesides.arg(session::stationListText(besides));
  }
  line_->setStatus(text);
  return true;
}

void ModuleWindow::editTagFile() {
  // Editing starts from a copy, so tags_ changes only once the edited file has been saved and
  // reloaded.
  session::CabinetFile file = tags_.value_or(session::CabinetFile{});
  // The listed modules the file does not name yet join it, with their IDs.
  for (int row = 0; row < bus_->list->rowCount(); ++row) {
    const int station = bus_->list->item(row, BusPanel::StationColumn)->data(Qt::UserRole).toInt();
    if (file.find(station)) continue;
    session::CabinetStation added;
    added.station = station;
    bool known = false;
    // A non-numeric ID cell leaves the new station's id at its default. A numeric one is narrowed
    // to 16 bits.
    const uint id = bus_->list->item(row, BusPanel::IdColumn)->text().toUInt(&known);
    if (known) added.id = static_cast<std::uint16_t>(id);
    file.stations.append(added);
  }
  // Reached when no file is loaded and the bus list is empty.
  if (file.stations.isEmpty()) {
    line_->setStatus(kNothingToTag);
    prompts_.messages({kNothingToTag, MessageIcon::Information, {}});
    return;
  }
  auto* editor = new CabinetEditor(file, this);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so saving happens only on accept. The editor deletes itself when
  // closed, after it has emitted accepted.
  connect(editor, &QDialog::accepted, this, [this, editor] { saveTagFile(editor->file()); });
  editor->open();
}

void ModuleWindow::saveTagFile(const session::CabinetFile& file) {
  // The file in use is saved in place; a new one where the user says.
  QString path = tags_ ? userSettings()->value(kTagFileKey).toString() : QString();
  if (path.isEmpty()) {
    path = prompts_.dialogs.saveFile(this, kSaveTagsCaption, kTagsFilter,
                                     QDir(jobPath(JobFiles::Backups)).filePath("cabinet.json"));
    if (path.isEmpty()) return;
  }
  const QByteArray text = session::cabinetFileText(file);
  QSaveFile out(path);
  // A failed open, a short write or a failed commit all count as failure. QSaveFile replaces the
  // target only on commit, so a failure leaves the old file as it was.
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    const QString why = texts::kFileFailed.arg(path, out.errorString());
    line_->setStatus(why);
    prompts_.messages({why, MessageIcon::Warning, {}});
    return;
  }
  // Reloading from disk puts the saved content into tags_ and the panes and remembers the path.
  // Its result is not checked.
  useTagFile(path);
}

}  // namespace qv52l::ui
