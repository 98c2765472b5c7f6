#pragma once

#include "session/jobs/restore_operation.h"
#include "session/module/module_config.h"
#include "session/module/module_session.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace qv52l::ui {

// The differences between a configuration file and the module, one row per setting
// (setting, file, module), each with a tick: the user confirms what gets written. The
// station address and the line settings are offered only when their own tick box is on.
// Values are in the module window's words. "写入" does not close it: it then shows each
// item's status as the restore goes, and the summary at the end.
class RestoreDialog : public QDialog {
  Q_OBJECT

 public:
  // `note` says something the user should know before writing (the file came from
  // another module); empty: nothing.
  RestoreDialog(const QString& fileName, const QList<session::Difference>& differences,
                const QString& note = {}, QWidget* parent = nullptr);

  // The ticked rows as writes, in the order the restore writes them.
  [[nodiscard]] QList<session::WriteItem> chosen() const;
  [[nodiscard]] bool withComm() const;

  // The ticks are fixed and every row gets its status: the ticked ones "未写入" until
  // showStatuses() says otherwise.
  void showWriting();
  void showStatuses(const QList<session::RestoreItem>& items);
  // The restore is over: `text` says how it went; the dialog only closes now.
  void showSummary(const QString& text);
  [[nodiscard]] bool writing() const { return writing_; }
  [[nodiscard]] QLabel* summaryLabel() const { return summary_; }
  // The status of a row's setting as shown ("已确认"), empty before the write.
  [[nodiscard]] QString statusOf(int row) const;

  [[nodiscard]] QTableWidget* table() const { return table_; }
  [[nodiscard]] QCheckBox* commBox() const { return commBox_; }
  [[nodiscard]] QLabel* noteLabel() const { return note_; }

  // "CH3 偏移值(℃)", "站地址".
  [[nodiscard]] static QString settingTitle(const session::SettingRef& ref);
  [[nodiscard]] static bool isComm(const session::SettingRef& ref);
  [[nodiscard]] static QString statusText(session::ItemStatus status);
  // "K值 CH1-CH16、校验": settings grouped, channel runs joined; "无" when empty.
  [[nodiscard]] static QString settingsText(const QList<session::SettingRef>& refs);

 signals:
  // "写入" was pressed; chosen() says what to write.
  void writeRequested();

 private:
  void commToggled(bool on);

  QList<session::Difference> differences_;
  QTableWidget* table_ = nullptr;
  QCheckBox* commBox_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* write_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool writing_ = false;
};

}  // namespace qv52l::ui
