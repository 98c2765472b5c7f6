#pragma once

#include "session/module_config.h"
#include "session/module_session.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QTableWidget;

namespace qv52l::ui {

// The differences between a configuration file and the module, one row per setting
// (setting, file, module), each with a tick: the user confirms what gets written. The
// station address and the line settings are offered only when their own tick box is on.
// Values are in the module window's words.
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

  [[nodiscard]] QTableWidget* table() const { return table_; }
  [[nodiscard]] QCheckBox* commBox() const { return commBox_; }
  [[nodiscard]] QLabel* noteLabel() const { return note_; }

  // "CH3 偏移值(℃)", "站地址".
  [[nodiscard]] static QString settingTitle(const session::SettingRef& ref);
  [[nodiscard]] static bool isComm(const session::SettingRef& ref);

 private:
  void commToggled(bool on);

  QList<session::Difference> differences_;
  QTableWidget* table_ = nullptr;
  QCheckBox* commBox_ = nullptr;
  QLabel* note_ = nullptr;
};

}  // namespace qv52l::ui
