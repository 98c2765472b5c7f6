#pragma once

#include "session/jobs/restore_operation.h"
#include "session/module/module_session.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace qv52l::ui {

class ChannelTableModel;
class ModuleCard;
class RestoreDialog;
class WindowLine;

// The configuration files of the connected module, a part of the module window: "保存配置..."
// reads the module and saves its backup file, "载入配置..." compares a backup file with the
// module and writes, in the restore dialog, what the user ticks. What it reads shows in the
// channel table and the module card it is given; its dialogs open over `parent`.
class ConfigFiles : public QObject {
  Q_OBJECT

 public:
  ConfigFiles(WindowLine& line, ChannelTableModel& model, ModuleCard& card, QWidget* parent);

  // The name a backup of the module shown gets, as the bus backups name theirs.
  [[nodiscard]] QString suggestedBackupName() const;

 public slots:
  void saveConfig();
  void loadConfig();

 signals:
  // The whole summary of a restore, for the status bar's tip: the bar itself shows its
  // first line only.
  void summaryChanged(const QString& summary);

 private:
  // Shows the configuration a backup or restore has read; false (said, and done) when
  // the read failed.
  bool tookConfig(const QString& what, const session::ReadResult& result);
  void savedConfig(const QString& path, const session::ReadResult& result);
  // A backup compared with the module: the differences offered in the restore dialog.
  void compared(session::RestoreOperation* restore, const QString& path,
                const session::Error& error);
  [[nodiscard]] QString otherModuleText(const session::RestoreOperation& restore) const;
  // Shows how a restore ended: verdicts in the table, statuses and summary in the dialog
  // (when it is still open), and where the module answers after new line settings.
  void restoreWritten(const session::RestoreOperation& restore, const session::Error& error,
                      RestoreDialog* dialog);

  WindowLine& line_;
  ChannelTableModel& model_;
  ModuleCard& card_;
  QWidget* window_;
};

}  // namespace qv52l::ui
