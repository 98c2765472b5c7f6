#pragma once

#include <QDialog>

#include <optional>

class QDialogButtonBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace qv52l::ui {

// Which module gets which station: the one module on the line (reached through station 0)
// or the module at a station the engineer names, and its new station, 1..247. It only
// asks: the window gives the station.
class AddressDialog : public QDialog {
  Q_OBJECT

 public:
  // `from`: the station of the module picked in the bus list, if any.
  explicit AddressDialog(std::optional<int> from, QWidget* parent = nullptr);

  // The module's present station; nothing for the one module on the line.
  [[nodiscard]] std::optional<int> from() const;
  [[nodiscard]] int to() const;

  QRadioButton* loneButton = nullptr;
  QRadioButton* atButton = nullptr;
  QSpinBox* fromBox = nullptr;
  QSpinBox* toBox = nullptr;
  QLabel* problemLabel = nullptr;
  QDialogButtonBox* buttons = nullptr;

 private:
  // A module moved to the station it holds is no change: "确定" waits for another.
  void check();
};

}  // namespace qv52l::ui
