/*
 * Decides whether an open port's device is gone: ResourceError counts at once, while read and
 * write errors count only when the descriptor itself reports a hang-up or error.
 */
#include "serial/device_loss.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace qv52l {

bool serialDeviceGone(const QSerialPort& serial) {
  switch (serial.error()) {
    case QSerialPort::ResourceError:
      return true;
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
      return serialLineHungUp(serial);
    default:
      return false;
  }
}

bool serialLineHungUp(const QSerialPort& serial) {
#ifdef Q_OS_UNIX
  if (!serial.isOpen()) return false;
  pollfd fd{static_cast<int>(serial.handle()), POLLIN, 0};
  // A zero timeout makes poll sample the descriptor without waiting; a negative handle or no
  // pending event means no hang-up.
  return fd.fd >= 0 && ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
  Q_UNUSED(serial);
  return false;
#endif
}

}  // namespace qv52l
