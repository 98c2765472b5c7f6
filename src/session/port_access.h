#pragma once

// From what the user typed as a port to an open device, with the reason when it cannot
// be opened: the port name resolved like the classic window resolves it, and an open
// failure told apart as missing, busy, no permission or other.

#include "session/session_types.h"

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

}  // namespace qv52l::session
