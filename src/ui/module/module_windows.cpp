/*
 * Opens module windows that share one port map, counts those still alive, and emits allClosed when
 * the last one is destroyed.
 */
#include "ui/module/module_windows.h"

#include "ui/module/module_window.h"

namespace qv52l::ui {

ModuleWindows::ModuleWindows(PortMap& ports, QObject* parent) : QObject(parent), ports_(ports) {}

ModuleWindow* ModuleWindows::open(const PortHandOver& handOver) {
  auto* window = new ModuleWindow(ports_);
  window->setAttribute(Qt::WA_DeleteOnClose);
  ++open_;
  // Closing deletes the window, so each one destroyed lowers the count once; allClosed fires only
  // when it falls to zero.
  connect(window, &QObject::destroyed, this, [this] {
    if (--open_ == 0) emit allClosed();
  });
  window->show();
  window->takeHandOver(handOver);
  return window;
}

}  // namespace qv52l::ui
