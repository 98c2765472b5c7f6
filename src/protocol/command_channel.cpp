#include "protocol/command_channel.h"

#include <QtGlobal>

namespace qv52l {

CommandChannel::CommandChannel(PortLink& link, Monitor monitor, MessageSink messages,
                               QObject* parent)
    : QObject(parent), link_(link), monitor_(std::move(monitor)), messages_(std::move(messages)) {
  Timer1.setObjectName(QStringLiteral("Timer1"));
  Timer1.setInterval(kSettleMs);
  // A coarse timer may fire several milliseconds late, straight onto every reply's latency.
  Timer1.setTimerType(Qt::PreciseTimer);
  // This handler is connected first, at construction, so it runs first on every tick.
  // The auto-detect engine connects its own handler later and may restart the timer
  // while handling the same tick; our stop has then already happened and cannot
  // cancel that restart.
  connect(&Timer1, &QTimer::timeout, this, &CommandChannel::onTimer1Tick);
}

void CommandChannel::SendHexCommand(std::string_view text) {
  const auto frame = buildFrame(text);
  if (!frame) {
    // Every command text is composed by the program itself; a bad one is a bug.
    qWarning("qv52l: refusing a malformed command text");
    return;
  }
  if (link_.portOpen()) {
    link_.sendData(*frame);
    if (AllowMonitor) {
      AppendMonitor(QStringLiteral("发送: \r\n") + QString::fromLatin1(GetHEXString(*frame)));
    }
  } else {
    messages_({QStringLiteral("串口未打开!"), MessageIcon::Information, {}});
  }
}

void CommandChannel::onComm() {
  if (ReplyKind == ReplyKinds::AutoDetect) return;
  Timer1.stop();
  Timer1.start();
}

void CommandChannel::onTimer1Tick() {
  Timer1.stop();
  if (ReplyKind != ReplyKinds::AutoDetect) ParseReply();
}

void CommandChannel::ParseReply() {
  if (ReplyKind == ReplyKinds::AutoDetect) return;
  if (parsing_) {
    parseDeferred_ = true;
    return;
  }
  parsing_ = true;
  do {
    parseDeferred_ = false;
    takeReply();
    // Bytes still arriving restart Timer1, whose tick then takes them; otherwise what
    // settled while a box was open is handled now.
  } while (parseDeferred_ && !Timer1.isActive() && ReplyKind != ReplyKinds::AutoDetect);
  parsing_ = false;
}

void CommandChannel::takeReply() {
  const std::int32_t kind = ReplyKind;
  const Bytes reply = link_.getData();
  ReplyBytes = reply;
  if (reply.size() < 2) return;
  if (!CheckCRC(reply, static_cast<std::int16_t>(std::min<std::size_t>(reply.size(), 0x7FFF)))) {
    return;
  }
  // A Modbus exception (function code with its top bit set) is logged like any accepted
  // reply, but its bytes are not a register value and never reach a field.
  const bool exception = (reply[1] & 0x80U) != 0;
  if (!exception && kind != ReplyKinds::None && decoder_) decoder_(kind, reply);
  if (AllowMonitor) {
    AppendMonitor(QStringLiteral("接收: \r\n") + QString::fromLatin1(GetHEXString(reply)));
  }
}

void CommandChannel::AppendMonitor(const QString& text) {
  if (monitor_) monitor_(text);
}

}  // namespace qv52l
