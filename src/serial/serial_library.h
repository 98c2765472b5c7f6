#pragma once

#include <QObject>

#include <cstdint>

namespace qv52l {

// Results of the sio_ routines. 0 is success; negative values are failures.
namespace Sio {
inline constexpr int Ok = 0;
inline constexpr int BadPort = -1;     // no such port number, or it is not open
inline constexpr int Refused = -2;     // the device refused the open or a setting
inline constexpr int DeviceLost = -3;  // the device disappeared while open (sio_read)
}  // namespace Sio

// The serial library layer: the routines the port connection relies on, addressed by
// port number (1 is COM1). Implementations: QtSerialLibrary over QSerialPort, and a
// recording fake for tests.
class SerialLibrary {
 public:
  virtual ~SerialLibrary() = default;

  virtual int sio_open(int port) = 0;
  virtual int sio_close(int port) = 0;
  // Baud code 0..19 and mode word (parity | data bits | stop bits codes).
  virtual int sio_ioctl(int port, int baudCode, int mode) = 0;
  // Flow-control word: 3 hardware handshake, 12 software handshake.
  virtual int sio_flowctrl(int port, int mode) = 0;
  virtual int sio_DTR(int port, int state) = 0;
  virtual int sio_RTS(int port, int state) = 0;
  // The current rate in bit/s; greater than 0 on an open port.
  virtual int sio_getbaud(int port) = 0;
  // Non-blocking: copies up to `length` received bytes into `buffer`, returns their
  // count; 0 when nothing is waiting, negative on a failure (Sio::DeviceLost when the
  // device has gone away).
  virtual int sio_read(int port, char* buffer, int length) = 0;
  // Writes the bytes, waiting at most the write timeout in force.
  virtual int sio_write(int port, const char* buffer, int length) = 0;
  virtual int sio_SetWriteTimeouts(int port, int totalTimeoutMs) = 0;
  virtual int sio_GetWriteTimeouts(int port, int& totalTimeoutMs) = 0;
};

}  // namespace qv52l
