#pragma once

#include "session/module/module_config.h"

#include <QGroupBox>

class QLabel;

namespace qv52l::ui {

// The module card, a part of the module window: the station, line settings, module
// temperature and ID of the module shown, as last read. It keeps what it was given until
// cleared, so that a read of a few settings leaves the others shown.
class ModuleCard : public QGroupBox {
  Q_OBJECT

 public:
  explicit ModuleCard(QWidget* parent = nullptr);

  // Takes the module settings among `values` and shows what it holds.
  void showValues(const session::RegisterValues& values);
  void clear();
  [[nodiscard]] const session::RegisterValues& values() const { return values_; }

  // Named by objectName for tests.
  QLabel* station = nullptr;
  QLabel* rate = nullptr;
  QLabel* parity = nullptr;
  QLabel* stopBits = nullptr;
  QLabel* temperature = nullptr;
  QLabel* id = nullptr;

 private:
  session::RegisterValues values_;
};

}  // namespace qv52l::ui
