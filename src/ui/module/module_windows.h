#pragma once

#include "ui/port_hand_over.h"

#include <QObject>
#include <QPointer>

namespace qv52l {
class PortMap;
}

namespace qv52l::ui {

class ModuleWindow;

// The program's module windows: opens them (each deletes itself when closed) and says
// when the last one has gone, so that the program can end.
class ModuleWindows : public QObject {
  Q_OBJECT

 public:
  explicit ModuleWindows(PortMap& ports, QObject* parent = nullptr);

  // A new module window, shown, starting from `handOver` (port, line, station, and a
  // connection when the classic window had its port open).
  ModuleWindow* open(const PortHandOver& handOver = {});
  [[nodiscard]] int count() const { return open_; }

 signals:
  void allClosed();

 private:
  PortMap& ports_;
  int open_ = 0;
};

}  // namespace qv52l::ui
