/*
 * Turns a typed port name into a device path and explains open failures in terms the user can act
 * on. resolvePort maps COM-style numbers through the user's port map. checkDeviceAccess inspects
 * the device node on Unix. openFailure sorts QSerialPort's open errors, calling checkDeviceAccess
 * to tell a permission problem from a busy port. applyLineSettings works on a port already open,
 * setting each line parameter and checking it. Nothing here keeps state.
 */
#include "session/line/port_access.h"

#include "serial/device_loss.h"
#include "serial/port_map.h"
#include "serial/port_name.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qv52l::session {

namespace {

// This hint is appended to every permission failure found on Unix.
const QString kDialoutFix = QStringLiteral(
    "the user must be in the dialout group: sudo usermod -aG dialout $USER, then log in again");

// These failures never carry an exception code, so it is always 0.
Error failure(Failure kind, const QString& message) { return {kind, 0, message}; }

// termios has no 1.5 stop bits with eight data bits: the port would quietly run one.
#ifdef Q_OS_WIN
constexpr bool kHalfStopBits = true;
#else
// With this false, a request for 1.5 stop bits is refused before it reaches the port.
constexpr bool kHalfStopBits = false;
#endif

// Whether the device holds the parity it was given. A device can take a setting without
// an error and still not hold it: a pseudo-terminal drops parity, and the line would then
// run without it while the module expects it.
bool parityHeld(const QSerialPort& port, QSerialPort::Parity parity) {
#ifdef Q_OS_UNIX
  termios attributes{};
  // The attributes are read back after setParity. If they cannot be read, the setting counts as
  // held rather than refused.
  if (tcgetattr(static_cast<int>(port.handle()), &attributes) != 0) return true;  // cannot tell
  const bool enabled = (attributes.c_cflag & PARENB) != 0;
  // No parity holds only while the parity bit is off. Odd or even also need PARODD to match the
  // one asked for.
  if (parity == QSerialPort::NoParity) return !enabled;
  const bool odd = (attributes.c_cflag & PARODD) != 0;
  return enabled && odd == (parity == QSerialPort::OddParity);
#else
  // Off Unix there is no read-back, so whatever the port accepted counts as held.
  Q_UNUSED(port);
  Q_UNUSED(parity);
  return true;
#endif
}

}  // namespace

std::variant<QString, Error> resolvePort(const QString& port) {
  const QString name = port.trimmed();
  // Surrounding whitespace is ignored, and an empty name is PortMissing.
  if (name.isEmpty()) return failure(Failure::PortMissing, QStringLiteral("no port given"));
  const auto number = portNumber(name);
  // A name that is no port number is used unchanged as a device path.
  if (!number) return name;
  // The user's pins ([Ports] COMn=..., AutoNumber), as the classic window numbers ports.
  const PortMap map = PortMap::fromUserSettings();
  const auto path = map.devicePath(*number);
  // A number that the map gives no device for is PortMissing, not a path to try.
  if (!path) {
    return failure(Failure::PortMissing,
                   QStringLiteral("%1: no such port (no device has that number)").arg(name));
  }
  return *path;
}

Error checkDeviceAccess(const QString& path) {
#ifdef Q_OS_UNIX
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  // stat tells a missing node from a present one. EACCES during stat is a permission failure; any
  // other stat error counts as missing.
  if (::stat(native.constData(), &st) != 0) {
    if (errno == EACCES) {
      return failure(Failure::PortPermission,
                     QStringLiteral("%1: permission denied; %2").arg(path, kDialoutFix));
    }
    return failure(Failure::PortMissing, QStringLiteral("%1: no such device").arg(path));
  }
  // Only character devices pass, so a regular file or a directory at that path is refused.
  if (!S_ISCHR(st.st_mode)) {
    return failure(Failure::PortOther, QStringLiteral("%1: not a serial device").arg(path));
  }
  // Both reading and writing are required, since the line sends requests and reads replies.
  if (::access(native.constData(), R_OK | W_OK) != 0) {
    return failure(Failure::PortPermission,
                   QStringLiteral("%1: permission denied; %2").arg(path, kDialoutFix));
  }
#else
  // Off Unix nothing is checked and no error is returned.
  Q_UNUSED(path);
#endif
  return {};
}

Error openFailure(const QString& path, QSerialPort::SerialPortError error, const QString& detail) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return failure(Failure::PortMissing, QStringLiteral("%1: no such device").arg(path));
    case QSerialPort::PermissionError: {
      // Because a held port also reports a permission error, a device the user may read and write
      // is taken as busy.
      Error access = checkDeviceAccess(path);
      if (access) return access;
      return failure(Failure::PortBusy,
                     QStringLiteral("%1: busy, another program has it open").arg(path));
    }
    default:
      // Any other error is PortOther, keeping QSerialPort's own text in the message.
      return failure(Failure::PortOther, QStringLiteral("%1: cannot open: %2").arg(path, detail));
  }
}

Error applyLineSettings(QSerialPort& port, const QString& path, const LineSettings& line) {
  // It first checks whether the device has gone, so a vanished adapter reports DeviceLost rather
  // than a refused setting. clearError resets the port's error so it does not carry into later
  // calls.
  const auto refused = [&port, &path](const QString& what) {
    if (serialDeviceGone(port)) {
      return failure(Failure::DeviceLost, QStringLiteral("%1: the device went away").arg(path));
    }
    port.clearError();
    return failure(Failure::PortOther, QStringLiteral("%1: the port refused %2").arg(path, what));
  };
  // Settings are applied in order (rate, 8 data bits, parity, stop bits, flow control). The first
  // refusal ends the call, and the settings after it are left untouched.
  if (!port.setBaudRate(line.baud)) return refused(QStringLiteral("%1 baud").arg(line.baud));
  if (!port.setDataBits(QSerialPort::Data8)) return refused(QStringLiteral("8 data bits"));
  // Parity must be both accepted and read back, because a pseudo-terminal can accept it silently
  // and then drop it.
  if (!port.setParity(line.parity) || !parityHeld(port, line.parity)) {
    return refused(line.parity == QSerialPort::OddParity    ? QStringLiteral("parity odd")
                   : line.parity == QSerialPort::EvenParity ? QStringLiteral("parity even")
                                                            : QStringLiteral("no parity"));
  }
  if ((!kHalfStopBits && line.stopBits == QSerialPort::OneAndHalfStop) ||
      !port.setStopBits(line.stopBits)) {
    return refused(line.stopBits == QSerialPort::OneAndHalfStop ? QStringLiteral("1.5 stop bits")
                   : line.stopBits == QSerialPort::TwoStop      ? QStringLiteral("2 stop bits")
                                                                : QStringLiteral("1 stop bit"));
  }
  if (!port.setFlowControl(QSerialPort::NoFlowControl)) {
    return refused(QStringLiteral("no flow control"));
  }
  return {};
}

}  // namespace qv52l::session
