#pragma once

// From what the user typed as a port to an open device, with the reason when it cannot
// be opened: the port name resolved like the classic window resolves it, and an open
// failure told apart as missing, busy, no permission or other.

#include "session/line/session_types.h"

#include <QSerialPort>
#include <QString>

#include <variant>

namespace qv52l::session {

// "COM3" (any letter case) through the port map and the user's pins, exactly as the
// classic window numbers its ports; anything else is taken as a device path.
[[nodiscard]] std::variant<QString, Error> resolvePort(const QString& port);

// Whether the device at `path` can be opened by this user, judged before opening it:
// missing, not a serial device, or no permission (with the dialout fix).
[[nodiscard]] Error checkDeviceAccess(const QString& path);

// An open that QSerialPort refused, told apart. QSerialPort reports a device held by
// another program (locked or opened exclusively) as a permission error too, so a
// permission error on a device the user may read and write means busy.
[[nodiscard]] Error openFailure(const QString& path, QSerialPort::SerialPortError error,
                                const QString& detail);

// Sets the line settings on an open port, each one checked: a port that refuses one (a
// pseudo-terminal refuses parity, many adapters 1.5 stop bits) gives Failure::PortOther
// naming it ("/dev/pts/3: the port refused parity even"), never a line quietly run
// without it. A device that went away meanwhile gives Failure::DeviceLost.
[[nodiscard]] Error applyLineSettings(QSerialPort& port, const QString& path,
                                      const LineSettings& line);

}  // namespace qv52l::session
