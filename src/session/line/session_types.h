#pragma once

// What the line, the module session and the scanner share: the serial character format,
// the failures they report, and the frames they log.

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace qv52l::session {

struct LineSettings {
  qint32 baud = 9600;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  QSerialPort::StopBits stopBits = QSerialPort::OneStop;
  // Eight data bits always.
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Time `bytes` take on the line: a start bit, eight data bits, the parity bit when there
// is one, and the stop bits, at the rate.
[[nodiscard]] double wireTimeMs(int bytes, const LineSettings& line);
// "9600 8N1", "19200 8E2": how people write a line's settings.
[[nodiscard]] QString describeLine(const LineSettings& line);

enum class Failure {
  None,
  PortMissing,     // no such port / device, unknown host
  PortBusy,        // another program holds it
  PortPermission,  // the user may not open it (message carries the dialout fix)
  PortOther,       // refused connection, connect timeout, a line setting the port refuses
  NoReply,         // timeout after the retries
  Exception,       // the module answered with a Modbus exception
  DeviceLost,      // the adapter went away or the connection dropped while open
  NotOpen,
  BadAddress,  // the port text is malformed ("tcp://host:99999"); nothing was opened
  // A station write that was not sent: the new station is not 1..247, or a module (or
  // several) already answers there. The module holds what it held.
  BadStation,
};

struct Error {
  Failure failure = Failure::None;
  int exceptionCode = 0;  // with Failure::Exception
  QString message;        // English, one line, for the command line and the logs
  explicit operator bool() const { return failure != Failure::None; }
};

// The Modbus exception's name ("illegal data address") for messages.
[[nodiscard]] QString exceptionName(int code);

// One frame on the line, for --verbose and the logs: sent or received, its bytes as they
// travelled (station and CRC, or the MBAP header), and milliseconds since the line opened.
struct FrameEvent {
  bool sent = false;
  QByteArray adu;
  qint64 atMs = 0;
  // False for a received frame whose CRC does not check and for bytes that form no
  // frame at all (noise, a frame cut short).
  bool crcOk = true;
  // False for what answered no request: noise, a frame from another station, with
  // another function or transaction id, a reply that came after its timeout. Counted,
  // logged, never taken as an answer.
  bool expected = true;
};

}  // namespace qv52l::session
