#pragma once

#include "protocol/port_link.h"
#include "serial/serial_library.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace qv52l {

// A steady millisecond count that never wraps in practice (64 bits).
using TickSource = std::function<std::int64_t()>;
TickSource steadyTickSource();

// The port connection: lists, opens, configures, polls and closes a serial port
// through the serial library layer, and raises OnComm once the line has been silent
// for more than kIdleTimeoutMs after at least one received byte. It knows nothing of
// frames or CRCs: a reply is every byte that arrived before such a silence.
class cComm : public QObject, public PortLink {
  Q_OBJECT

 public:
  static constexpr int kRecvBufSize = 1024;
  static constexpr int kDataBufSize = 20480;
  static constexpr int kPollIntervalMs = 50;
  static constexpr int kMaxPortNumber = 100;
  // Silence after the last received byte that ends a reply.
  static constexpr int kIdleTimeoutMs = 100;

  // Result codes of OpenComm.
  static constexpr int kOpenOk = 0;
  static constexpr int kOpenRefused = 1;
  static constexpr int kOpenAlreadyOpen = 2;
  static constexpr int kOpenNoBaudCode = 3;

  cComm(SerialLibrary& library, TickSource ticks, QObject* parent = nullptr);
  ~cComm() override;

  cComm(const cComm&) = delete;
  cComm& operator=(const cComm&) = delete;

  // Makes `timer` the 50 ms poll timer; it stays stopped until a port opens.
  void InitObject(QTimer* oFrmTimer);
  // Port numbers 1..100 that open, ascending, in the first `count` entries of a
  // 100-entry list (the rest 0). Call only while no port is held open.
  int GetComPortList(std::vector<std::int32_t>& outComPortList);
  // StopBit: 0 one stop bit, 1 two. Parity: 0 none, 1 odd, 2 even.
  int OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
               std::int32_t Parity);
  void CloseComm();
  void SendData(const Bytes& arrData);
  Bytes GetData();

  [[nodiscard]] std::int32_t DataLen() const { return DataLen_; }
  [[nodiscard]] bool PortOpen() const { return PortOpen_; }
  [[nodiscard]] std::int32_t PortNo() const { return PortNo_; }
  [[nodiscard]] std::int16_t BaudCode() const { return BaudCode_; }
  [[nodiscard]] std::int16_t ParityCode() const { return ParityCode_; }
  [[nodiscard]] std::int16_t StopBitsCode() const { return StopBitsCode_; }
  // Bytes that arrived while the accumulator was full and were dropped.
  [[nodiscard]] std::uint64_t droppedBytes() const { return droppedBytes_; }
  [[nodiscard]] QTimer* pollTimer() const { return oTimer_; }

  // PortLink, for the command channel.
  [[nodiscard]] bool portOpen() const override { return PortOpen_; }
  void sendData(const Bytes& data) override { SendData(data); }
  Bytes getData() override { return GetData(); }

 public slots:
  // The tick of the poll timer; public so that tests can drive it with a fake clock.
  void poll();

 signals:
  void OnComm();
  void OnSend(const qv52l::Bytes& SendBytes);
  // The open device went away (adapter pulled, other end of a pty closed). The
  // connection has already closed itself; raised once per loss.
  void deviceLost();

 private:
  bool ApplyLineSettings();

  SerialLibrary& library_;
  TickSource ticks_;

  std::array<char, kRecvBufSize> RecvBuf_{};
  std::int64_t LastRecvTick_ = 0;
  bool IdleReported_ = true;
  std::vector<std::uint8_t> DataBuf_;
  std::int32_t DataLen_ = 0;
  bool PortOpen_ = false;
  std::int32_t PortNo_ = 1;
  std::int16_t BaudCode_ = 12;
  std::int16_t ParityCode_ = 0;
  std::int16_t DataBitsCode_ = 3;
  std::int16_t StopBitsCode_ = 0;
  std::int16_t HwFlow_ = 0;
  std::int16_t SwFlow_ = 0;
  std::int16_t DtrState_ = 1;
  std::int16_t RtsState_ = 1;
  QPointer<QTimer> oTimer_;
  std::uint64_t droppedBytes_ = 0;
};

}  // namespace qv52l
