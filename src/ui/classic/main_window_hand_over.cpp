// The classic window's way to the module window: an entry in the traffic monitor's
// context menu. The window first lets go of its port, so that one window owns it.

#include "device/register_map.h"
#include "ui/classic/main_window.h"
#include "ui/window_texts.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include <memory>

namespace qv52l {

void frmMain::createModuleWindowEntry() {
  moduleWindowAction = new QAction(ui::texts::kOpenFromMonitor, this);
  moduleWindowAction->setObjectName(QStringLiteral("moduleWindowAction"));
  connect(moduleWindowAction, &QAction::triggered, this, [this] {
    const ui::PortHandOver handOver = handOverPort();
    if (openModuleWindow_) openModuleWindow_(handOver);
  });
  txtMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(txtMonitor, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const std::unique_ptr<QMenu> menu(txtMonitor->createStandardContextMenu(pos));
    menu->addSeparator();
    menu->addAction(moduleWindowAction);
    menu->exec(txtMonitor->viewport()->mapToGlobal(pos));
  });
}

ui::PortHandOver frmMain::handOverPort() {
  ui::PortHandOver handOver;
  const QString entry = ComboPort->currentText();
  if (entry.startsWith(QStringLiteral("COM"))) handOver.port = entry.mid(3).toInt();
  handOver.baud = Combt->currentText().toInt();
  handOver.parity = std::max(0, Parity->currentIndex());
  handOver.stopBits = StopBit->currentIndex() == 1 ? 2 : 1;
  bool ok = false;
  const int station = Slaveaddr->text().trimmed().toInt(&ok);
  // 0 is the broadcast address, which a module session does not talk to.
  if (ok && station >= device::kMinStation && station <= device::kMaxStation) {
    handOver.station = station;
  }
  handOver.wasOpen = oComm && oComm->PortOpen();
  if (handOver.wasOpen) cmdClosePort_Click();
  return handOver;
}

}  // namespace qv52l
