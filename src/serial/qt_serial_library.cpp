#include "serial/qt_serial_library.h"

#include "serial/device_loss.h"
#include "serial/line_codes.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <algorithm>

namespace qv52l {

QtSerialLibrary::QtSerialLibrary(PortMap map) : map_(std::move(map)) {}

QtSerialLibrary::~QtSerialLibrary() {
  for (auto& [number, port] : ports_) {
    port.serial->disconnect();
    if (port.serial->isOpen()) port.serial->close();
  }
}

bool QtSerialLibrary::isOpen(int port) const {
  const auto it = ports_.find(port);
  return it != ports_.end() && !it->second.lost;
}

QtSerialLibrary::Port* QtSerialLibrary::live(int port) {
  const auto it = ports_.find(port);
  if (it == ports_.end() || it->second.lost) return nullptr;
  return &it->second;
}

bool QtSerialLibrary::noteLoss(Port& port) {
  if (!port.lost && serialDeviceGone(*port.serial)) port.lost = true;
  return port.lost;
}

bool QtSerialLibrary::checkLost(Port& port) {
  if (!noteLoss(port)) return false;
  if (port.serial->isOpen()) port.serial->close();
  return true;
}

int QtSerialLibrary::sio_open(int port) {
  // A lost device still holds its number until sio_close, so that the loss is seen.
  if (ports_.contains(port)) return Sio::Refused;
  map_.reloadPin(port);
  const auto path = map_.devicePath(port);
  if (!path || !PortMap::isUsablePin(*path)) return Sio::BadPort;

  auto serial = std::make_unique<QSerialPort>();
  serial->setPortName(*path);
  serial->setReadBufferSize(kReadBufferSize);
  if (!serial->open(QIODevice::ReadWrite)) {
    qDebug("qv52l: cannot open %s: %s", qUtf8Printable(*path),
           qUtf8Printable(serial->errorString()));
    return Sio::Refused;
  }
  Port& entry = ports_[port];
  entry.serial = std::move(serial);
  QSerialPort* device = entry.serial.get();
  Port* slot = &entry;  // map nodes do not move
  // The read notifier of a dead descriptor keeps firing while the event loop runs: close
  // as soon as the device is seen to be gone, not at the next poll. The close is queued
  // because the error is reported from inside that notifier's own activation.
  QObject::connect(device, &QSerialPort::errorOccurred, device, [this, slot, device] {
    if (slot->lost || !noteLoss(*slot)) return;
    QMetaObject::invokeMethod(
        device,
        [device] {
          if (device->isOpen()) device->close();
        },
        Qt::QueuedConnection);
  });
  return Sio::Ok;
}

int QtSerialLibrary::sio_close(int port) {
  const auto it = ports_.find(port);
  if (it == ports_.end()) return Sio::BadPort;
  QSerialPort& serial = *it->second.serial;
  serial.disconnect();
  if (serial.isOpen()) serial.close();
  ports_.erase(it);
  return Sio::Ok;
}

int QtSerialLibrary::sio_ioctl(int port, int baudCode, int mode) {
  Port* p = live(port);
  if (!p) return ports_.contains(port) ? Sio::DeviceLost : Sio::BadPort;

  const int rate = Global::CodeToBaud(baudCode);
  constexpr int kKnownBits = Global::kParityMask | Global::kDataBitsMask | Global::kStopBitsMask;
  if (rate <= 0 || (mode & ~kKnownBits) != 0) return Sio::Refused;

  QSerialPort::Parity parity = QSerialPort::NoParity;
  switch (mode & Global::kParityMask) {
    case Global::kParityNone:
      parity = QSerialPort::NoParity;
      break;
    case Global::kParityOdd:
      parity = QSerialPort::OddParity;
      break;
    case Global::kParityEven:
      parity = QSerialPort::EvenParity;
      break;
    case Global::kParityMark:
      parity = QSerialPort::MarkParity;
      break;
    case Global::kParitySpace:
      parity = QSerialPort::SpaceParity;
      break;
    default:
      return Sio::Refused;
  }
  const auto dataBits = static_cast<QSerialPort::DataBits>(5 + (mode & Global::kDataBitsMask));
  const auto stopBits = (mode & Global::kStopBitsMask) == Global::kStopBits2 ? QSerialPort::TwoStop
                                                                             : QSerialPort::OneStop;

  QSerialPort& serial = *p->serial;
  const qint32 oldRate = serial.baudRate();
  const auto oldDataBits = serial.dataBits();
  const auto oldParity = serial.parity();
  const auto oldStopBits = serial.stopBits();
  if (serial.setBaudRate(rate) && serial.setDataBits(dataBits) && serial.setParity(parity) &&
      serial.setStopBits(stopBits)) {
    return Sio::Ok;
  }
  if (checkLost(*p)) return Sio::DeviceLost;
  qDebug("qv52l: line settings refused on %s: %s", qUtf8Printable(serial.portName()),
         qUtf8Printable(serial.errorString()));
  // All or nothing: the line keeps the settings it had, so sio_getbaud stays true.
  serial.setBaudRate(oldRate);
  serial.setDataBits(oldDataBits);
  serial.setParity(oldParity);
  serial.setStopBits(oldStopBits);
  serial.clearError();
  return Sio::Refused;
}

int QtSerialLibrary::sio_flowctrl(int port, int mode) {
  Port* p = live(port);
  if (!p) return ports_.contains(port) ? Sio::DeviceLost : Sio::BadPort;

  QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
  if (mode == Global::kFlowHardware) {
    flow = QSerialPort::HardwareControl;
  } else if (mode == Global::kFlowSoftware) {
    flow = QSerialPort::SoftwareControl;
  } else if (mode != 0) {
    return Sio::Refused;  // both at once, or bits we do not know
  }
  QSerialPort& serial = *p->serial;
  if (serial.setFlowControl(flow)) return Sio::Ok;
  if (checkLost(*p)) return Sio::DeviceLost;
  serial.clearError();
  return Sio::Refused;
}

int QtSerialLibrary::setModemLine(int port, bool dtr, int state) {
  Port* p = live(port);
  if (!p) return ports_.contains(port) ? Sio::DeviceLost : Sio::BadPort;

  QSerialPort& serial = *p->serial;
  // Under hardware handshake the driver owns RTS; QSerialPort reports that case with the
  // same error as a missing line, so it is told apart here.
  if (!dtr && serial.flowControl() == QSerialPort::HardwareControl) return Sio::Refused;
  const bool done =
      dtr ? serial.setDataTerminalReady(state != 0) : serial.setRequestToSend(state != 0);
  if (done) return Sio::Ok;
  if (checkLost(*p)) return Sio::DeviceLost;
  const bool noModemLines = serial.error() == QSerialPort::UnsupportedOperationError;
  serial.clearError();
  // A pseudo-terminal has no modem lines: there is nothing to raise, so it is done.
  return noModemLines ? Sio::Ok : Sio::Refused;
}

int QtSerialLibrary::sio_DTR(int port, int state) { return setModemLine(port, true, state); }

int QtSerialLibrary::sio_RTS(int port, int state) { return setModemLine(port, false, state); }

int QtSerialLibrary::sio_getbaud(int port) {
  Port* p = live(port);
  if (!p) return ports_.contains(port) ? Sio::DeviceLost : Sio::BadPort;
  const qint32 rate = p->serial->baudRate();
  return rate > 0 ? rate : Sio::Refused;
}

int QtSerialLibrary::sio_read(int port, char* buffer, int length) {
  const auto it = ports_.find(port);
  if (it == ports_.end()) return Sio::BadPort;
  Port& p = it->second;
  if (checkLost(p)) return Sio::DeviceLost;
  if (length <= 0 || buffer == nullptr) return 0;

  QSerialPort& serial = *p.serial;
  if (serial.bytesAvailable() == 0) {
    // Without a running event loop nothing moves bytes from the descriptor into
    // QSerialPort's buffer; one zero-time wait does, and never blocks.
    serial.waitForReadyRead(0);
    if (checkLost(p)) return Sio::DeviceLost;
    // A timeout is the normal idle case; a read error that is not a loss is transient.
    serial.clearError();
  }
  const qint64 got = serial.read(buffer, length);
  if (got < 0) {
    if (checkLost(p)) return Sio::DeviceLost;
    serial.clearError();
    return 0;
  }
  return static_cast<int>(got);
}

int QtSerialLibrary::sio_write(int port, const char* buffer, int length) {
  const auto it = ports_.find(port);
  if (it == ports_.end()) return Sio::BadPort;
  Port& p = it->second;
  if (checkLost(p)) return Sio::DeviceLost;
  if (length < 0 || (buffer == nullptr && length > 0)) return Sio::Refused;
  if (length == 0) return 0;

  QSerialPort& serial = *p.serial;
  if (serial.write(buffer, length) != length) {
    if (checkLost(p)) return Sio::DeviceLost;
    serial.clearError();
    return Sio::Refused;
  }
  const QDeadlineTimer deadline(std::max(p.writeTimeoutMs, 0));
  while (serial.bytesToWrite() > 0) {
    const bool expired = deadline.hasExpired();
    if (!serial.waitForBytesWritten(static_cast<int>(deadline.remainingTime())) || expired) {
      break;
    }
  }
  if (checkLost(p)) return Sio::DeviceLost;
  if (serial.error() == QSerialPort::TimeoutError) serial.clearError();
  // Bytes still queued after the timeout go out from the event loop later, in order.
  return length - static_cast<int>(std::min<qint64>(serial.bytesToWrite(), length));
}

int QtSerialLibrary::sio_SetWriteTimeouts(int port, int totalTimeoutMs) {
  const auto it = ports_.find(port);
  if (it == ports_.end()) return Sio::BadPort;
  if (totalTimeoutMs < 0) return Sio::Refused;
  it->second.writeTimeoutMs = totalTimeoutMs;
  return Sio::Ok;
}

int QtSerialLibrary::sio_GetWriteTimeouts(int port, int& totalTimeoutMs) {
  const auto it = ports_.find(port);
  if (it == ports_.end()) return Sio::BadPort;
  totalTimeoutMs = it->second.writeTimeoutMs;
  return Sio::Ok;
}

}  // namespace qv52l
