/*
 * Turns what the user typed as a port into a device path, and explains why a device cannot be
 * opened. resolvePort keeps text that portNumber does not recognise as a path, and looks
 * recognised names up in the PortMap built from the user's settings. checkDeviceAccess inspects
 * the path with stat and access on Unix. openFailure maps a QSerialPort error to a Failure, and
 * calls checkDeviceAccess to tell a permission problem from a busy device.
 */
#include "session/port_access.h"

#include "serial/port_map.h"
#include "serial/port_name.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qv52l::session {

namespace {

// Appended to both permission-denied messages in checkDeviceAccess.
const QString kDialoutFix = QStringLiteral(
    "the user must be in the dialout group: sudo usermod -aG dialout $USER, then log in again");

// Every Error built here carries 0 in its second field.
Error failure(Failure kind, const QString& message) { return {kind, 0, message}; }

}  // namespace

std::variant<QString, Error> resolvePort(const QString& port) {
  const QString name = port.trimmed();
  // Blank or whitespace-only input is rejected before any lookup.
  if (name.isEmpty()) return failure(Failure::PortMissing, QStringLiteral("no port given"));
  const auto number = portNumber(name);
  // No number means the text is not a numbered name, so it is used unchanged as a path, e.g.
  // "/dev/ttyUSB0".
  if (!number) return name;
  // The user's pins ([Ports] COMn=..., AutoNumber), as the classic window numbers ports.
  const PortMap map = PortMap::fromUserSettings();
  const auto path = map.devicePath(*number);
  // A valid number with no device behind it in the map is reported as missing.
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
  if (::stat(native.constData(), &st) != 0) {
    // EACCES from stat means a directory on the path denies search; any other errno, such as
    // ENOENT, is reported as a missing device.
    if (errno == EACCES) {
      return failure(Failure::PortPermission,
                     QStringLiteral("%1: permission denied; %2").arg(path, kDialoutFix));
    }
    return failure(Failure::PortMissing, QStringLiteral("%1: no such device").arg(path));
  }
  // Only character devices pass, so a regular file or a directory is PortOther.
  if (!S_ISCHR(st.st_mode)) {
    return failure(Failure::PortOther, QStringLiteral("%1: not a serial device").arg(path));
  }
  // The device exists, but this user cannot both read and write it.
  if (::access(native.constData(), R_OK | W_OK) != 0) {
    return failure(Failure::PortPermission,
                   QStringLiteral("%1: permission denied; %2").arg(path, kDialoutFix));
  }
#else
  // Other systems skip the checks and report no failure.
  Q_UNUSED(path);
#endif
  return {};
}

Error openFailure(const QString& path, QSerialPort::SerialPortError error, const QString& detail) {
  switch (error) {
    case QSerialPort::DeviceNotFoundError:
      return failure(Failure::PortMissing, QStringLiteral("%1: no such device").arg(path));
    case QSerialPort::PermissionError: {
      Error access = checkDeviceAccess(path);
      // A non-empty Error names the cause. Otherwise the user may read and write the device, so
      // the refusal is taken as busy.
      if (access) return access;
      return failure(Failure::PortBusy,
                     QStringLiteral("%1: busy, another program has it open").arg(path));
    }
    default:
      return failure(Failure::PortOther, QStringLiteral("%1: cannot open: %2").arg(path, detail));
  }
}

}  // namespace qv52l::session
