#pragma once

#include "protocol/frame_codec.h"
#include "protocol/port_link.h"
#include "protocol/reply_kind.h"
#include "protocol/user_message.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string_view>

namespace qv52l {

// The window's request/reply path: sends a command text with its CRC, waits for the
// reply to settle 300 ms after the connection's end-of-reply, validates it by length
// and CRC, hands it to the decoding chosen by ReplyKind and logs both directions.
// It keeps no record of a request beyond ReplyKind: no queue, retry or timeout.
class CommandChannel : public QObject {
  Q_OBJECT

 public:
  // Appends one entry to the traffic monitor: the text, a line end, caret to the end.
  using Monitor = std::function<void(const QString& text)>;
  // Decodes an accepted reply for the awaited kind (never called for None/AutoDetect).
  using Decoder = std::function<void(std::int32_t kind, const Bytes& reply)>;

  static constexpr int kSettleMs = 300;

  CommandChannel(PortLink& link, Monitor monitor, MessageSink messages, QObject* parent = nullptr);

  void setDecoder(Decoder decoder) { decoder_ = std::move(decoder); }

  void SendHexCommand(std::string_view text);
  // Takes, validates, decodes and logs the reply. A decoding may show a modal box, and
  // the event loop runs on while it is open: a reply that settles meanwhile is taken
  // only after this one is logged, as a reply of its own.
  void ParseReply();
  void AppendMonitor(const QString& text);

  std::int32_t ReplyKind = ReplyKinds::None;
  Bytes ReplyBytes;
  bool AllowMonitor = false;
  // The settle timer. The auto-detect engine borrows it during a scan and attaches its
  // own tick handler after ours; see onTimer1Tick.
  QTimer Timer1;

 public slots:
  // Handler of the connection's OnComm.
  void onComm();
  // Handler of Timer1's tick.
  void onTimer1Tick();

 private:
  void takeReply();

  PortLink& link_;
  Monitor monitor_;
  MessageSink messages_;
  Decoder decoder_;
  bool parsing_ = false;
  bool parseDeferred_ = false;  // a tick came while a reply was being handled
};

}  // namespace qv52l
