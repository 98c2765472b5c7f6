#pragma once

// What the user typed as a port, told apart before anything is opened: a serial port
// ("COM3" or a device path), a Modbus TCP gateway ("tcp://HOST[:PORT]", port 502 by
// default) or a transparent serial server carrying RTU frames ("rtu+tcp://HOST:PORT").

#include "session/line/session_types.h"

#include <QString>

#include <optional>
#include <variant>

namespace qv52l::session {

enum class LinkKind {
  Serial,      // a serial port: RTU frames
  ModbusTcp,   // a Modbus TCP gateway or server: MBAP frames, the station is the unit id
  RtuOverTcp,  // a serial device server that passes bytes through: RTU frames
};

inline constexpr quint16 kModbusTcpPort = 502;

struct PortAddress {
  LinkKind kind = LinkKind::Serial;
  QString port;  // Serial: "COM3" or a device path, as typed (trimmed)
  QString host;  // TCP: a name or an address (IPv6 without brackets)
  quint16 tcpPort = 0;

  [[nodiscard]] bool isNetwork() const { return kind != LinkKind::Serial; }
  // The address as it is written: "tcp://gw.local:502", "/dev/ttyUSB0".
  [[nodiscard]] QString text() const;
};

// Anything with "://" must be a well-formed tcp:// or rtu+tcp:// address (host, and a
// port 1..65535: required for rtu+tcp://, 502 when tcp:// has none; no path, user or
// query); anything else is a serial port, unless it looks like a mistyped network address
// ("tcp:/HOST", "HOST:PORT", a bare IPv4 address): that is refused with the address it
// most likely meant ("did you mean tcp://HOST:PORT?"). A malformed address is Failure::BadAddress,
// found before anything is opened or sent.
[[nodiscard]] std::variant<PortAddress, Error> parsePort(const QString& text);

}  // namespace qv52l::session
