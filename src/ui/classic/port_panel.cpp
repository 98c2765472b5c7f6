// The port panel of the main window: port list, PC-side line settings, open and close,
// and the two saved settings.

#include "serial/port_name.h"
#include "serial/user_settings.h"
#include "ui/classic/main_window.h"
#include "ui/saved_config.h"

#include <QComboBox>
#include <QPushButton>

namespace qv52l {

using ui::kBaudrateKey;
using ui::kComPortKey;
using ui::savedNumber;

void frmMain::SetButtonState() {
  const bool open = oComm && oComm->PortOpen();
  ComboPort->setEnabled(!open);
  cmdOpenPort->setEnabled(!open);
  cmdClosePort->setEnabled(open);
}

void frmMain::setLineSettingsEnabled(bool enabled) {
  Command1->setEnabled(enabled);
  Combt->setEnabled(enabled);
  StopBit->setEnabled(enabled);
  Parity->setEnabled(enabled);
}

void frmMain::fillPortListAndRestore() {
  std::vector<std::int32_t> ports;
  const int count = oComm->GetComPortList(ports);
  const auto settings = userSettings();
  if (count <= 0) {
    messages_({QStringLiteral("未发现串口!"), MessageIcon::Information, QStringLiteral("警告")});
  } else {
    ComboPort->clear();
    for (int i = 0; i < count; ++i) {
      const int port = ports[static_cast<std::size_t>(i)];
      ComboPort->addItem(portName(port));
      if (describePort_) {
        const QString description = describePort_(port);
        if (!description.isEmpty()) {
          ComboPort->setItemData(ComboPort->count() - 1, description, Qt::ToolTipRole);
        }
      }
    }
    // The saved value is the port's number, so the same port is selected again
    // wherever it now stands in the list, and none when it is gone.
    ComboPort->setCurrentIndex(-1);
    if (const auto saved = savedNumber(*settings, kComPortKey, 1, cComm::kMaxPortNumber)) {
      ComboPort->setCurrentIndex(ComboPort->findText(portName(*saved)));
    }
  }
  Combt->setCurrentIndex(savedNumber(*settings, kBaudrateKey, 0, Combt->count() - 1).value_or(0));
}

void frmMain::cmdOpenPort_Click() {
  const auto number = portNumber(ComboPort->currentText());
  if (!number) return;
  const int port = *number;
  const int baud = Combt->currentText().toInt();
  oComm->OpenComm(port, baud, StopBit->currentIndex(), Parity->currentIndex());
  SetButtonState();
  {
    const auto settings = userSettings();
    settings->setValue(kComPortKey, QString::number(port));
    settings->setValue(kBaudrateKey, QString::number(Combt->currentIndex()));
    settings->sync();
  }
  setLineSettingsEnabled(false);
}

void frmMain::cmdClosePort_Click() {
  oComm->CloseComm();
  SetButtonState();
  setLineSettingsEnabled(true);
}

}  // namespace qv52l
