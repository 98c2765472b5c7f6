/*
 * Backs up, restores and re-reads module configuration through the session, each step an
 * asynchronous read or write whose callback carries the rest of the work. A save reads the backup
 * settings and writes them as JSON. A load parses a backup, reads the module's current values,
 * shows the differences in a RestoreDialog and writes the chosen ones through restoreChosen. When
 * line settings were among those written, followLineSettings moves the connection controls to the
 * new values, reconnects and reads them back. Each path that started an operation ends by emitting
 * operationDone, which tookConfig does itself on a failed read.
 */
#include "ui/module/module_window.h"

#include "device/register_map.h"
#include "ui/message_box.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/restore_dialog.h"

#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSpinBox>

namespace qv52l::ui {

using parts::moduleSetting;
using session::Failure;
using session::ReadResult;
using session::RegisterValues;
using session::SettingRef;

// ---- Backup and restore ---------------------------------------------------------

bool ModuleWindow::tookConfig(const QString& what, const ReadResult& result) {
  // Whatever values did arrive are shown even when the read failed. A false return tells the
  // caller that the failure is already reported and operationDone already emitted.
  model_->takeModuleValues(result.values, false);
  showModuleCard(result.values);
  if (!result.error) return true;
  failed(what, result.error);
  emit operationDone();
  return false;
}

QString ModuleWindow::suggestedBackupName() const {
  const QString date = QDate::currentDate().toString(Qt::ISODate);
  // With an id the name is QV52L-<id>-YYYY-MM-DD.json; without one it is QV52L-YYYY-MM-DD.json.
  if (const auto id = card_.get(moduleSetting("id"))) {
    return QStringLiteral("QV52L-%1-%2.json").arg(*id).arg(date);
  }
  return QStringLiteral("QV52L-%1.json").arg(date);
}

void ModuleWindow::saveConfig() {
  QString path =
      dialogs_.saveFile(this, texts::kSaveCaption, texts::kBackupFilter, suggestedBackupName());
  if (path.isEmpty()) return;
  // Without its suffix the file would be hidden by the load dialog's filter.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".json");
  setStatus(texts::kReading);
  session_->read(session::backupSettings(), this, [this, path](const ReadResult& result) {
    if (!tookConfig(texts::kSaveConfig, result)) return;
    // QSaveFile replaces the target only on commit, so a failed write leaves any older file at
    // that path as it was.
    QSaveFile file(path);
    // The command line's own file text: a backup from either face reads the same.
    const QByteArray json =
        session::backupFileText(session::toBackup(result.values, QDateTime::currentDateTime()));
    // A short write counts as a failure, the same as a failed open or commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
      messages_({texts::kFileFailed.arg(path, file.errorString()), MessageIcon::Warning, {}});
    } else {
      setStatus(texts::kSaved.arg(path));
    }
    emit operationDone();
  });
}

void ModuleWindow::loadConfig() {
  const QString path = dialogs_.openFile(this, texts::kLoadCaption, texts::kBackupFilter);
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    messages_({texts::kFileUnreadable.arg(path, file.errorString()), MessageIcon::Warning, {}});
    return;
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (!document.isObject()) {
    messages_({texts::kNotBackup.arg(path, parseError.errorString()), MessageIcon::Warning, {}});
    return;
  }
  auto parsed = session::fromBackup(document.object());
  if (const auto* why = std::get_if<QString>(&parsed)) {
    messages_({texts::kNotBackup.arg(path, *why), MessageIcon::Warning, {}});
    return;
  }
  const RegisterValues wanted = std::get<RegisterValues>(std::move(parsed));
  // The id is read along with the restorable settings so that the file's module can be compared
  // with the connected one.
  const QList<SettingRef> order = session::restoreSettings(true);
  const SettingRef id = moduleSetting("id");
  const QList<SettingRef> toRead = order + QList<SettingRef>{id};
  setStatus(texts::kReading);
  session_->read(toRead, this, [this, wanted, order, id, path](const ReadResult& result) {
    if (!tookConfig(texts::kLoadConfig, result)) return;
    // Cloning is what a restore is for: another module's file goes on, and is said.
    QString otherModule;
    const auto fileId = wanted.get(id);
    const auto moduleId = result.values.get(id);
    // The warning appears only when both ids are known and differ; the restore still goes on.
    if (fileId && moduleId && *fileId != *moduleId) {
      otherModule = texts::kOtherModule.arg(*fileId).arg(*moduleId);
    }
    const QList<session::Difference> found = session::differences(wanted, result.values, order);
    if (found.isEmpty()) {
      QString text = texts::kNoDifference.arg(QFileInfo(path).fileName());
      if (!otherModule.isEmpty()) text = otherModule + QLatin1Char('\n') + text;
      setStatus(text);
      messages_({text, MessageIcon::Information, {}});
      emit operationDone();
      return;
    }
    if (!otherModule.isEmpty()) setStatus(otherModule);
    // The dialog deletes itself when closed. open() returns at once, and the finished handler
    // carries the outcome.
    auto* dialog = new RestoreDialog(path, found, otherModule, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog](int verdict) {
      if (verdict == QDialog::Accepted) {
        restoreChosen(dialog->chosen(), dialog->withComm());
      } else {
        emit operationDone();
      }
    });
    dialog->open();
  });
}

void ModuleWindow::restoreChosen(const QList<session::WriteItem>& items, bool withComm) {
  // An empty choice writes nothing but still ends the operation.
  if (items.isEmpty()) {
    setStatus(texts::kNothingToWrite);
    emit operationDone();
    return;
  }
  setStatus(texts::kWriting.arg(items.size()));
  session_->write(items, this, [this, withComm](const session::WriteResult& result) {
    model_->takeWriteResult(result);
    RegisterValues readBack;
    int verified = 0;
    int different = 0;
    // An outcome that neither verified nor was written or read back counts in neither tally. For
    // example, with 3 verified, 1 written but read back different, and 1 that got no write and no
    // read back, the status reports 3 and 1.
    for (const session::WriteOutcome& outcome : result.outcomes) {
      if (outcome.readBack) readBack.set(outcome.item.ref, *outcome.readBack);
      if (outcome.verified()) {
        ++verified;
      } else if (outcome.written || outcome.readBack) {
        ++different;
      }
    }
    // Only read-back values go to the table and card, so they show what the module holds.
    model_->takeModuleValues(readBack, false);
    showModuleCard(readBack);
    QList<session::WriteItem> commWritten;
    for (const session::WriteOutcome& outcome : result.outcomes) {
      // Only line settings that were actually written are followed.
      if (outcome.written && RestoreDialog::isComm(outcome.item.ref)) {
        commWritten.append(outcome.item);
      }
    }
    const bool follow = withComm && !commWritten.isEmpty();
    // After new line settings the module no longer answers at the old ones, so a read
    // back there that got no reply is expected; they are checked after reconnecting.
    if (result.error && !(follow && result.error.failure == Failure::NoReply)) {
      failed(texts::kLoadConfig, result.error);
    } else {
      setStatus(texts::kWriteDone.arg(verified).arg(different));
    }
    // followLineSettings emits operationDone itself, so this path returns before the emit below.
    if (follow) {
      followLineSettings(commWritten);
      return;
    }
    emit operationDone();
  });
}

// Each written line setting is copied into its connection control so that the reconnect below uses
// it.
void ModuleWindow::followLineSettings(const QList<session::WriteItem>& written) {
  for (const session::WriteItem& item : written) {
    const QJsonValue value = session::toJson(*item.ref.setting, item.value);
    const std::string_view name = item.ref.setting->name;
    if (name == "baud") {
      // A baud rate missing from the box's list leaves the box as it was.
      if (const int index = rateBox->findData(value.toInt()); index >= 0) {
        rateBox->setCurrentIndex(index);
      }
    } else if (name == "parity" && item.value <= 2) {
      // Parity values 0 to 2 serve directly as the box's index.
      parityBox->setCurrentIndex(item.value);
    } else if (name == "stop-bits") {
      // A stop-bit value of 2 selects index 1, and anything else selects index 0.
      stopBitsBox->setCurrentIndex(value.toDouble() == 2.0 ? 1 : 0);
    } else if (name == "station" && item.value >= device::kMinStation &&
               item.value <= device::kMaxStation) {
      stationBox->setValue(item.value);
    }
  }
  // The same module at its new settings: what the window shows stays.
  disconnectPort();
  // If the port will not open at the new settings, the operation ends without reading back.
  if (!openPort()) {
    emit operationDone();
    return;
  }
  QList<SettingRef> refs;
  for (const session::WriteItem& item : written) refs.append(item.ref);
  session_->read(refs, this, [this, written](const ReadResult& result) {
    showModuleCard(result.values);
    int different = 0;
    for (const session::WriteItem& item : written) {
      // get returns an optional, so a setting with no value read back counts as different.
      if (result.values.get(item.ref) != item.value) ++different;
    }
    if (result.error) {
      failed(texts::kLoadConfig, result.error);
    } else {
      const QString text = texts::kWroteComm.arg(lineText()).arg(stationBox->value());
      // For example, with 3 written and 1 different, the status reads kWriteDone with 2 and 1.
      setStatus(different == 0 ? text
                               : texts::kWriteDone.arg(written.size() - different).arg(different));
      messages_({text, MessageIcon::Information, {}});
    }
    emit operationDone();
  });
}

}  // namespace qv52l::ui
