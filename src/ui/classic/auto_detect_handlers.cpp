// The window's side of an auto-detect scan: starting it, and the engine's events.

#include "serial/port_name.h"
#include "ui/classic/main_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace qv52l {

namespace {

// Station 0: the module's own address is not known while scanning.
constexpr std::string_view kProbeText = "00 03 00 00 00 05";

}  // namespace

void frmMain::Command1_Click() {
  if (!oComm) return;
  CH1->setText(QStringLiteral(" "));
  just1->setText(QStringLiteral(" "));
  fhGPRSaddr->setText(QStringLiteral(" "));
  bt->setCurrentIndex(0);

  const Bytes probe = buildFrame(kProbeText).value();

  Command1->setEnabled(false);
  channel_->ReplyKind = ReplyKinds::AutoDetect;

  releaseEngine();
  oAC = new cAutoComm(this);
  connect(oAC, &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect);
  connect(oAC, &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect);
  connect(oAC, &cAutoComm::RecvData, this, &frmMain::oAC_RecvData);
  connect(oAC, &cAutoComm::AllOK, this, &frmMain::oAC_AllOK);
  // The engine attaches to Timer1 after the channel did at its creation, so the
  // channel's stop runs first on every shared tick and the engine's restart stands.
  oAC->InitComm(oComm.get(), &channel_->Timer1, probe);
  oAC->StartAutoDetect();
}

void frmMain::releaseEngine() {
  if (!oAC) return;
  // Detach at once so that no further tick or OnComm reaches it, and free it once
  // control is back in the event loop: this may run inside the engine's own handler.
  oAC->disconnect();
  disconnect(oAC, nullptr, this, nullptr);
  if (oComm) disconnect(oComm.get(), nullptr, oAC, nullptr);
  disconnect(&channel_->Timer1, nullptr, oAC, nullptr);
  oAC->deleteLater();
  oAC = nullptr;
}

void frmMain::oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate) {
  channel_->AppendMonitor(
      QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void frmMain::oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK) {
  channel_->AppendMonitor(QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                              .arg(CurCommPort)
                              .arg(CurBaudrate)
                              .arg(isOK ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时")));
}

void frmMain::oAC_RecvData(Bytes& outData, bool& isContinue) {
  channel_->AppendMonitor(QStringLiteral("收到: \r\n    ") +
                          QString::fromStdString(cAutoComm::GetHEXString(outData)));
  isContinue = false;
  if (!oAC) return;
  if (const int entry = ComboPort->findText(portName(oAC->ComPort())); entry >= 0) {
    ComboPort->setCurrentIndex(entry);
  }
  if (const int entry = Combt->findText(QString::number(oAC->Baudrate())); entry >= 0) {
    Combt->setCurrentIndex(entry);
  }
}

void frmMain::oAC_AllOK() {
  channel_->AppendMonitor(QStringLiteral("检测完成!"));
  releaseEngine();
  Command1->setEnabled(true);
}

}  // namespace qv52l
