#include "ui/module/config_files.h"

#include "device/register_map.h"
#include "ui/message_box.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/job_folders.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/restore_dialog.h"
#include "ui/module/window_line.h"

#include <QDate>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QSpinBox>

#include <memory>

namespace qv52l::ui {

using parts::moduleSetting;
using session::Error;
using session::Failure;
using session::ReadResult;
using session::RegisterValues;
using session::SettingRef;

// ---- Backup and restore ---------------------------------------------------------

namespace {

// Why a restore's station was not written, naming the module found there as the command
// line names it; nothing when no station check found one.
std::optional<QString> stationTakenText(const session::RestoreOperation& restore) {
  for (const session::LineSettingResult& change : restore.lineChanges()) {
    if (!change.check || change.check->free || change.check->error) continue;
    const session::StationCheck& check = *change.check;
    if (check.collision) return texts::kStationCollision.arg(check.station);
    return check.id ? texts::kStationTaken.arg(check.station).arg(*check.id)
                    : texts::kStationTakenNoId.arg(check.station);
  }
  return std::nullopt;
}

}  // namespace

ConfigFiles::ConfigFiles(WindowLine& line, ChannelTableModel& model, ModuleCard& card,
                         QWidget* parent)
    : QObject(parent), line_(line), model_(model), card_(card), window_(parent) {}

bool ConfigFiles::tookConfig(const QString& what, const ReadResult& result) {
  model_.takeModuleValues(result.values, false);
  card_.showValues(result.values);
  if (!result.error) return true;
  line_.failed(what, result.error);
  line_.operationEnded();
  return false;
}

QString ConfigFiles::suggestedBackupName() const {
  const QDate today = QDate::currentDate();
  if (const auto id = card_.values().get(moduleSetting("id"))) {
    // Named as the bus backups are, so that a folder of either reads the same.
    const int station =
        card_.values().get(moduleSetting("station")).value_or(line_.bar().stationBox->value());
    return session::backupFileName(station, *id, today);
  }
  return QStringLiteral("QV52L-%1.json").arg(today.toString(QStringLiteral("yyyyMMdd")));
}

void ConfigFiles::saveConfig() {
  QString path =
      line_.prompts().dialogs.saveFile(window_, texts::kSaveCaption, texts::kBackupFilter,
                                       jobPath(JobFiles::Backups, suggestedBackupName()));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Backups, path);
  // Without its suffix the file would be hidden by the load dialog's filter.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".json");
  line_.runJob(session::JobKind::Read, [this, path](const session::JobRunner::Finished& finished) {
    line_.setStatus(texts::kReading);
    line_.session().read(session::backupSettings(), this,
                         [this, path, finished](const ReadResult& result) {
                           finished();
                           savedConfig(path, result);
                         });
  });
}

void ConfigFiles::savedConfig(const QString& path, const ReadResult& result) {
  if (!tookConfig(texts::kSaveConfig, result)) return;
  QSaveFile file(path);
  // The command line's own file text: a backup from either face reads the same.
  const QByteArray json =
      session::backupFileText(session::toBackup(result.values, QDateTime::currentDateTime()));
  if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
    line_.prompts().messages(
        {texts::kFileFailed.arg(path, file.errorString()), MessageIcon::Warning, {}});
  } else {
    line_.setStatus(texts::kSaved.arg(path));
  }
  line_.operationEnded();
}

void ConfigFiles::loadConfig() {
  const QString path = line_.prompts().dialogs.openFile(
      window_, texts::kLoadCaption, texts::kBackupFilter, jobPath(JobFiles::Backups));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Backups, path);
  // The session's reader, as for restore on the command line: the same refusals, in the
  // window's words.
  auto read = session::readBackupFile(path, session::Wording::Chinese);
  if (const auto* why = std::get_if<QString>(&read)) {
    line_.prompts().messages({texts::kNotBackup.arg(*why), MessageIcon::Warning, {}});
    return;
  }
  const RegisterValues wanted = std::get<session::BackupFile>(std::move(read)).values;
  // Every difference is listed, the line settings too: the dialog offers them behind a
  // tick box of their own, and what is not ticked is dropped before the write.
  auto* restore = new session::RestoreOperation(line_.session(), wanted, true, this);
  const bool started = line_.runJob(
      session::JobKind::Read, [this, restore, path](const session::JobRunner::Finished& finished) {
        line_.setStatus(texts::kReading);
        restore->compare([this, restore, path, finished](const Error& error) {
          finished();
          compared(restore, path, error);
        });
      });
  if (!started) restore->deleteLater();
}

void ConfigFiles::compared(session::RestoreOperation* restore, const QString& path,
                           const Error& error) {
  model_.takeModuleValues(restore->module(), false);
  card_.showValues(restore->module());
  if (error || restore->items().isEmpty()) {
    if (error) {
      line_.failed(texts::kLoadConfig, error);
    } else {
      QString text = texts::kNoDifference.arg(QFileInfo(path).fileName());
      if (const QString note = otherModuleText(*restore); !note.isEmpty()) {
        text = note + QLatin1Char('\n') + text;
      }
      line_.setStatus(text);
      line_.prompts().messages({text, MessageIcon::Information, {}});
    }
    restore->deleteLater();
    line_.operationEnded();
    return;
  }
  const QString note = otherModuleText(*restore);
  if (!note.isEmpty()) line_.setStatus(note);
  QList<session::Difference> found;
  for (const session::RestoreItem& item : restore->items()) found.append(item.difference);
  auto* dialog = new RestoreDialog(path, found, note, window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Set once "写入" has started the write: from then on the write's end finishes the
  // operation, not the dialog's.
  auto started = std::make_shared<bool>(false);
  connect(dialog, &RestoreDialog::writeRequested, this, [this, dialog, restore, started] {
    QList<SettingRef> refs;
    for (const session::WriteItem& item : dialog->chosen()) refs.append(item.ref);
    if (refs.isEmpty()) {
      line_.setStatus(texts::kNothingToWrite);
      return;
    }
    if (line_.runner().busy() || line_.runner().finishing()) {
      line_.setStatus(texts::kLineBusy);
      return;
    }
    *started = true;
    restore->keepOnly(refs);
    dialog->showWriting();
    connect(restore, &session::RestoreOperation::progressed, dialog,
            [dialog, restore] { dialog->showStatuses(restore->items()); });
    line_.runJob(
        session::JobKind::Write,
        [this, restore, refs,
         shown = QPointer<RestoreDialog>(dialog)](const session::JobRunner::Finished& finished) {
          line_.setStatus(texts::kWriting.arg(refs.size()));
          restore->write([this, restore, finished, shown](const Error& failure) {
            finished();
            restoreWritten(*restore, failure, shown);
            restore->deleteLater();
          });
        },
        // Ends after the request on the line.
        [guard = QPointer<session::RestoreOperation>(restore)] {
          if (guard) guard->stop();
        });
  });
  connect(dialog, &QDialog::finished, this,
          [this, dialog, started, guard = QPointer<session::RestoreOperation>(restore)] {
            if (!*started) {
              if (guard) guard->deleteLater();
              line_.operationEnded();
            } else if (guard && dialog->writing()) {
              // Closed while writing: the restore ends after the request on the line,
              // and its summary goes to the status bar and a box.
              guard->stop();
            }
          });
  dialog->open();
}

QString ConfigFiles::otherModuleText(const session::RestoreOperation& restore) const {
  // Cloning is what a restore is for: another module's file goes on, and is said.
  if (!session::otherModuleNote(restore.file(), restore.module())) return {};
  const SettingRef id = moduleSetting("id");
  return texts::kOtherModule.arg(*restore.file().get(id)).arg(*restore.module().get(id));
}

void ConfigFiles::restoreWritten(const session::RestoreOperation& restore, const Error& error,
                                 RestoreDialog* dialog) {
  // The table's cells get their verdicts as a write of their own would give them.
  session::WriteResult result;
  result.error = error;
  RegisterValues readBack;
  for (const session::RestoreItem& item : restore.items()) {
    if (item.status == session::ItemStatus::Pending) continue;
    session::WriteOutcome outcome{
        {item.difference.ref, item.difference.wanted}, false, item.readBack};
    outcome.written = item.status == session::ItemStatus::Verified ||
                      item.status == session::ItemStatus::Different ||
                      item.status == session::ItemStatus::Written;
    result.outcomes.append(outcome);
    if (item.readBack) readBack.set(item.difference.ref, *item.readBack);
  }
  model_.takeWriteResult(result);
  model_.takeModuleValues(readBack, false);
  card_.showValues(readBack);

  // The session has followed the module to where it answers; so does the connection bar,
  // so that the next "连接" finds it there.
  QList<SettingRef> pending;
  bool moved = false;
  for (const session::LineSettingResult& change : restore.lineChanges()) {
    if (change.change == session::LineChange::PendingRestart) {
      pending.append(change.outcome.item.ref);
    } else if (change.change == session::LineChange::AtNewSettings) {
      moved = true;
    }
  }
  if (!restore.lineChanges().isEmpty()) line_.bar().showLine(line_.session().options());

  const QList<SettingRef> verified = restore.refsWith(session::ItemStatus::Verified);
  const QList<SettingRef> different = restore.refsWith(session::ItemStatus::Different);
  QString summary;
  const bool cut = error || restore.stopped();
  if (!cut) {
    summary = texts::kWriteDone.arg(verified.size()).arg(different.size());
  } else {
    // Every item's fate, so that nobody has to guess what the module holds now.
    QStringList lines{
        error ? texts::kRestoreStopped.arg(stationTakenText(restore).value_or(line_.reason(error)))
              : texts::kRestoreStopped.arg(texts::kStopped)};
    const std::pair<session::ItemStatus, QString> fates[] = {
        {session::ItemStatus::Verified, texts::kStatusVerified},
        {session::ItemStatus::Different, texts::kStatusDifferent},
        {session::ItemStatus::Written, texts::kStatusWritten},
        {session::ItemStatus::Failed, texts::kStatusFailed},
        {session::ItemStatus::Unknown, texts::kStatusUnknown},
        {session::ItemStatus::Pending, texts::kStatusPending}};
    for (const auto& [status, title] : fates) {
      const QList<SettingRef> refs = restore.refsWith(status);
      if (!refs.isEmpty() || status == session::ItemStatus::Verified ||
          status == session::ItemStatus::Pending) {
        lines << texts::kRestoreFates.arg(title, RestoreDialog::settingsText(refs));
      }
    }
    summary = lines.join(QLatin1Char('\n'));
  }
  const int station = line_.session().options().station;
  QString lineNote;
  if (!pending.isEmpty()) {
    lineNote = texts::kPendingRestart.arg(line_.bar().lineText())
                   .arg(station)
                   .arg(RestoreDialog::settingsText(pending));
  } else if (moved && !cut) {
    lineNote = texts::kWroteComm.arg(line_.bar().lineText()).arg(station);
  }
  if (!lineNote.isEmpty()) summary += QLatin1Char('\n') + lineNote;

  if (dialog) {
    dialog->showStatuses(restore.items());
    dialog->showSummary(summary);
  }
  line_.setStatus(summary.section(QLatin1Char('\n'), 0, 0));
  emit summaryChanged(summary);
  // A cut-short restore is a failure worth a box; a finished one with new line
  // settings says where the module answers now.
  if (cut && error.failure != Failure::NotOpen) {
    line_.prompts().messages({summary, MessageIcon::Warning, {}});
  } else if (!cut && !lineNote.isEmpty()) {
    line_.prompts().messages({lineNote, MessageIcon::Information, {}});
  }
  line_.operationEnded();
}

}  // namespace qv52l::ui
