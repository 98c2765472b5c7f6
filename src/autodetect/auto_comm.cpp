#include "autodetect/auto_comm.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cmath>

namespace qv52l {

namespace {
// 56000 has no line setting: its step is refused at once, which moves the scan to the
// next port, so 57600 and 115200 are never reached.
constexpr const char* kBaudListText = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";
}  // namespace

cAutoComm::cAutoComm(QObject* parent) : QObject(parent) {
  const QStringList pieces = QString::fromLatin1(kBaudListText).split(QLatin1Char(','));
  for (std::size_t i = 0; i < BaudList_.size(); ++i) {
    BaudList_[i] = pieces[static_cast<qsizetype>(i)].toInt();
  }
}

void cAutoComm::InitComm(cComm* oFrmComm, QTimer* oFrmTimer, const Bytes& arrSendBuff) {
  if (oFrmComm) oFrmComm->CloseComm();
  if (oFrmTimer) {
    oFrmTimer->stop();
    oFrmTimer->setInterval(kFirstStepMs);
  }
  if (oComm_) disconnect(oComm_, nullptr, this, nullptr);
  oComm_ = oFrmComm;
  if (oComm_) connect(oComm_, &cComm::OnComm, this, &cAutoComm::onComm);
  if (oTimer_) disconnect(oTimer_, nullptr, this, nullptr);
  oTimer_ = oFrmTimer;
  // Connected after the window's own handler of this timer, so on a shared tick the
  // window's stop comes first and our restart stands.
  if (oTimer_) connect(oTimer_, &QTimer::timeout, this, &cAutoComm::onTimerTick);
  SendBuff_ = arrSendBuff;
  DetectState_ = DetectIdle;
  ComPort_ = 0;
  BaudIndex_ = -1;
}

void cAutoComm::StartAutoDetect() {
  DetectState_ = DetectTryNext;
  ComPort_ = 0;
  BaudIndex_ = -1;
  if (oTimer_) oTimer_->start();
}

std::int32_t cAutoComm::Baudrate() const {
  if (BaudIndex_ < 0 || BaudIndex_ >= static_cast<std::int32_t>(BaudList_.size())) return 0;
  return BaudList_[static_cast<std::size_t>(BaudIndex_)];
}

int cAutoComm::replyWaitMs(std::size_t bytes, std::int32_t rate) {
  if (rate <= 0) return kMinReplyWaitMs;
  const double wait = static_cast<double>(bytes) * 10 / rate * 4.5 * 1000;
  const long rounded = std::lrint(wait);  // the default rounding takes halves to even
  return rounded < kMinReplyWaitMs ? kMinReplyWaitMs : static_cast<int>(rounded);
}

void cAutoComm::onComm() {
  if (!oTimer_) return;
  oTimer_->stop();
  oTimer_->setInterval(kSettleMs);
  oTimer_->start();
  DetectState_ = DetectGotReply;
}

void cAutoComm::commonEnd() {
  if (oTimer_) {
    oTimer_->stop();
    oTimer_->setInterval(kBetweenStepsMs);
    oTimer_->start();
  }
  DetectState_ = DetectTryNext;
}

void cAutoComm::onTimerTick() {
  if (oTimer_) oTimer_->stop();
  switch (DetectState_) {
    case DetectTryNext:
      tryNext();
      break;
    case DetectWait: {
      if (oComm_) oComm_->CloseComm();
      commonEnd();
      emit EndDetect(ComPort_, Baudrate(), false);
      break;
    }
    case DetectGotReply: {
      if (oComm_) {
        ReplyData_ = oComm_->GetData();
        ContinueScan_ = false;
        oComm_->CloseComm();
      } else {
        ReplyData_.clear();
        ContinueScan_ = false;
      }
      emit RecvData(ReplyData_, ContinueScan_);
      emit EndDetect(ComPort_, Baudrate(), true);
      if (ContinueScan_) {
        commonEnd();
      } else {
        // Raising AllOK is the last thing this handler does: the window may release
        // the engine from its handler (with deleteLater, so we stay valid until here).
        emit AllOK();
      }
      break;
    }
    default:
      break;
  }
}

void cAutoComm::tryNext() {
  const auto last = static_cast<std::int32_t>(BaudList_.size()) - 1;
  if (BaudIndex_ == last || ComPort_ == 0) {
    BaudIndex_ = -1;
    ++ComPort_;
    if (ComPort_ > kLastPort) {
      emit AllOK();
      return;
    }
  }
  ++BaudIndex_;
  const std::int32_t rate = Baudrate();
  emit StartDetect(ComPort_, rate);
  if (!oComm_) return;
  oComm_->CloseComm();
  QCoreApplication::processEvents();
  if (!oComm_) return;
  oComm_->OpenComm(ComPort_, rate, 0, 0);
  if (oComm_->PortOpen()) {
    oComm_->SendData(SendBuff_);
    QCoreApplication::processEvents();
    DetectState_ = DetectWait;
    if (oTimer_) {
      oTimer_->stop();
      oTimer_->setInterval(replyWaitMs(SendBuff_.size(), rate));
      oTimer_->start();
    }
    return;
  }
  emit EndDetect(ComPort_, rate, false);
  BaudIndex_ = last;
  commonEnd();
}

}  // namespace qv52l
