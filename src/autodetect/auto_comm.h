#pragma once

#include "protocol/frame_codec.h"
#include "serial/port_connection.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv52l {

// Looks for a module on ports 1..16: on each port it walks a fixed list of rates,
// opening the port through the borrowed connection, sending one probe and waiting for
// any answer. The first answer ends the scan unless the RecvData handler asks to go
// on. It owns no port and no timer: both are lent by the window for the scan.
class cAutoComm : public QObject {
  Q_OBJECT

 public:
  enum DetectStates : std::int32_t {
    DetectIdle = 0,
    DetectTryNext = 1,
    DetectWait = 2,
    DetectGotReply = 3,
  };

  static constexpr int kLastPort = 16;
  static constexpr int kFirstStepMs = 300;
  static constexpr int kBetweenStepsMs = 10;
  static constexpr int kSettleMs = 300;
  static constexpr int kMinReplyWaitMs = 100;

  explicit cAutoComm(QObject* parent = nullptr);

  void InitComm(cComm* oFrmComm, QTimer* oFrmTimer, const Bytes& arrSendBuff);
  void StartAutoDetect();

  [[nodiscard]] std::int32_t ComPort() const { return ComPort_; }
  // The rate being tried; meaningful while a step is under way (inside RecvData).
  [[nodiscard]] std::int32_t Baudrate() const;
  [[nodiscard]] std::int32_t DetectState() const { return DetectState_; }
  [[nodiscard]] const std::array<std::int32_t, 11>& BaudList() const { return BaudList_; }

  // The frame codec, offered by the engine as well.
  static void GetCRC(std::span<const std::uint8_t> data, std::int16_t nums, std::uint8_t& crcL,
                     std::uint8_t& crcH) {
    qv52l::GetCRC(data, nums, crcL, crcH);
  }
  static bool CheckCRC(std::span<const std::uint8_t> data, std::int16_t nums) {
    return qv52l::CheckCRC(data, nums);
  }
  static std::string GetHEXString(std::span<const std::uint8_t> data) {
    return qv52l::GetHEXString(data);
  }
  static std::optional<Bytes> GetByteArrForHexString(std::string_view text,
                                                     std::string_view delimiter) {
    return qv52l::GetByteArrForHexString(text, delimiter);
  }

  // The reply wait after sending `bytes` bytes at `rate` bit/s: 4.5 times the time of
  // the probe on the wire (ten bits a byte), halves to even, never below 100 ms.
  static int replyWaitMs(std::size_t bytes, std::int32_t rate);

 signals:
  void StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
  void EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
  // Handlers run directly (same thread) and may set isContinue to go on scanning.
  void RecvData(qv52l::Bytes& outData, bool& isContinue);
  void AllOK();

 private slots:
  void onTimerTick();
  void onComm();

 private:
  void tryNext();
  void commonEnd();

  std::int32_t DetectState_ = DetectIdle;
  std::array<std::int32_t, 11> BaudList_{};
  std::int32_t ComPort_ = 0;
  std::int32_t BaudIndex_ = 0;
  Bytes SendBuff_;
  Bytes ReplyData_;
  bool ContinueScan_ = false;
  QPointer<cComm> oComm_;
  QPointer<QTimer> oTimer_;
};

}  // namespace qv52l
