#include "serial/port_connection.h"

#include "serial/line_codes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qv52l {

TickSource steadyTickSource() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

cComm::cComm(SerialLibrary& library, TickSource ticks, QObject* parent)
    : QObject(parent), library_(library), ticks_(std::move(ticks)), DataBuf_(kDataBufSize, 0) {}

cComm::~cComm() {
  if (oTimer_) {
    oTimer_->stop();
    disconnect(oTimer_, nullptr, this, nullptr);
  }
  CloseComm();
}

void cComm::InitObject(QTimer* oFrmTimer) {
  if (oTimer_) disconnect(oTimer_, nullptr, this, nullptr);
  oTimer_ = oFrmTimer;
  if (!oTimer_) return;
  oTimer_->stop();
  oTimer_->setInterval(kPollIntervalMs);
  // The silence that ends a reply is measured in poll ticks; keep them on time.
  oTimer_->setTimerType(Qt::PreciseTimer);
  connect(oTimer_, &QTimer::timeout, this, &cComm::poll);
}

int cComm::GetComPortList(std::vector<std::int32_t>& outComPortList) {
  outComPortList.assign(kMaxPortNumber, 0);
  int count = 0;
  for (int number = 1; number <= kMaxPortNumber; ++number) {
    if (library_.sio_open(number) == Sio::Ok) {
      outComPortList[static_cast<std::size_t>(count++)] = number;
    }
    library_.sio_close(number);
  }
  return count;
}

int cComm::OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                    std::int32_t Parity) {
  if (PortOpen_) return kOpenAlreadyOpen;
  PortNo_ = ComPort;
  BaudCode_ = static_cast<std::int16_t>(Global::BaudToCode(Baudrate));
  if (StopBit == 0) StopBitsCode_ = Global::kStopBits1;
  if (StopBit == 1) StopBitsCode_ = Global::kStopBits2;
  if (Parity == 0) ParityCode_ = Global::kParityNone;
  if (Parity == 1) ParityCode_ = Global::kParityOdd;
  if (Parity == 2) ParityCode_ = Global::kParityEven;
  if (BaudCode_ == -1) return kOpenNoBaudCode;

  if (oTimer_) oTimer_->stop();
  if (library_.sio_open(PortNo_) != Sio::Ok) {
    library_.sio_close(PortNo_);
    return kOpenRefused;
  }
  if (!ApplyLineSettings()) {
    library_.sio_close(PortNo_);
    return kOpenRefused;
  }
  PortOpen_ = true;
  if (oTimer_) oTimer_->start();
  return kOpenOk;
}

bool cComm::ApplyLineSettings() {
  if (library_.sio_ioctl(PortNo_, BaudCode_, ParityCode_ | DataBitsCode_ | StopBitsCode_) != 0) {
    return false;
  }
  const int flow =
      (HwFlow_ == 1 ? Global::kFlowHardware : 0) | (SwFlow_ == 1 ? Global::kFlowSoftware : 0);
  if (library_.sio_flowctrl(PortNo_, flow) != 0) return false;
  if (library_.sio_DTR(PortNo_, DtrState_) != 0) return false;
  if (HwFlow_ == 0 && library_.sio_RTS(PortNo_, RtsState_) != 0) return false;

  // Three bit-times per millisecond of rate, never below 100 ms: 100 ms at every rate
  // of the table, kept as a formula so that slower custom rates stay safe.
  const int baud = library_.sio_getbaud(PortNo_);
  long t = baud > 0 ? std::lrint(1000.0 / baud) : 1;
  if (t < 1) t = 1;
  t *= 3;
  if (t < 100) t = 100;
  library_.sio_SetWriteTimeouts(PortNo_, static_cast<int>(t));
  return true;
}

void cComm::CloseComm() {
  library_.sio_close(PortNo_);
  PortOpen_ = false;
}

void cComm::SendData(const Bytes& arrData) {
  int held = 0;
  library_.sio_GetWriteTimeouts(PortNo_, held);
  const int baud = library_.sio_getbaud(PortNo_);
  double w = baud > 0 ? 1000.0 / baud : 1.0;
  if (w < 1.0) w = 1.0;
  // Room for 256 characters of ten bits and a factor of two: a whole frame at any rate.
  library_.sio_SetWriteTimeouts(PortNo_, static_cast<int>(std::lrint(w * 256 * 2)));
  library_.sio_write(PortNo_, reinterpret_cast<const char*>(arrData.data()),
                     static_cast<int>(arrData.size()));
  library_.sio_SetWriteTimeouts(PortNo_, held);
  emit OnSend(arrData);
}

Bytes cComm::GetData() {
  const auto n = static_cast<std::size_t>(std::max(DataLen_ - 1, 0));
  Bytes data(DataBuf_.begin(), DataBuf_.begin() + static_cast<std::ptrdiff_t>(n + 1));
  DataLen_ = 0;
  return data;
}

void cComm::poll() {
  const int read = library_.sio_read(PortNo_, RecvBuf_.data(), kRecvBufSize);
  if (read == Sio::DeviceLost && PortOpen_) {
    // The device went away under us. Close once and let the owner return to its
    // closed state; the poll goes on harmlessly, as after any close, so that a reply
    // cut short still ends with its OnComm.
    CloseComm();
    emit deviceLost();
  }
  if (read > 0) {
    // The library's count is trusted no further than the buffer it was given.
    const auto count = std::min(static_cast<std::size_t>(read), RecvBuf_.size());
    const auto room = static_cast<std::size_t>(kDataBufSize - DataLen_);
    const auto kept = std::min(count, room);
    std::memcpy(DataBuf_.data() + DataLen_, RecvBuf_.data(), kept);
    DataLen_ += static_cast<std::int32_t>(kept);
    // A full accumulator means nobody is taking replies; the excess is noise by then.
    droppedBytes_ += count - kept;
    IdleReported_ = false;
    LastRecvTick_ = ticks_();
  }
  if (IdleReported_) return;
  const std::int64_t now = ticks_();
  if (now - LastRecvTick_ > kIdleTimeoutMs) {
    IdleReported_ = true;
    emit OnComm();
  }
}

}  // namespace qv52l
