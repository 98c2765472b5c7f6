#pragma once

// The cabinet file edited in the window: the project, the cabinet, each module's name and
// each channel's tag and description, a row per channel. "确定" takes it only when the
// cabinet file's own reader would take it (a tag with a comma, one tag on two channels are
// refused there, with the place named), so what is saved always opens again.

#include "session/module/cabinet_file.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QTableWidget;

namespace qv52l::ui {

class CabinetEditor : public QDialog {
  Q_OBJECT

 public:
  enum Column { PlaceColumn, NameColumn, TagColumn, DescriptionColumn };

  explicit CabinetEditor(const session::CabinetFile& file, QWidget* parent = nullptr);

  // The file as edited; what the editor did not show (IDs, sensors) is kept.
  [[nodiscard]] session::CabinetFile file() const;

  void accept() override;

  QLineEdit* projectEdit = nullptr;
  QLineEdit* cabinetEdit = nullptr;
  // A row per channel of every station, in the file's order; the module's name is typed on
  // its first channel's row.
  QTableWidget* table = nullptr;
  QLabel* problem = nullptr;

 private:
  session::CabinetFile file_;
};

}  // namespace qv52l::ui
