#pragma once

#include "serial/port_map.h"
#include "serial/serial_library.h"

#include <QSerialPort>

#include <map>
#include <memory>

namespace qv52l {

// The serial library layer over QSerialPort. Ports are addressed by number through a
// PortMap. Everything runs on the thread that owns the object; nothing blocks except
// sio_write, for at most the write timeout in force.
class QtSerialLibrary : public SerialLibrary {
 public:
  // Write timeout of a freshly opened port, until sio_SetWriteTimeouts says otherwise.
  static constexpr int kDefaultWriteTimeoutMs = 1000;
  // Received bytes held per port until sio_read takes them. Beyond this the device keeps
  // them (and a real line without handshake overruns): a device that sends faster than
  // the port connection reads can never grow the program's memory.
  static constexpr qint64 kReadBufferSize = qint64{64} * 1024;

  explicit QtSerialLibrary(PortMap map = PortMap::fromUserSettings());
  ~QtSerialLibrary() override;

  QtSerialLibrary(const QtSerialLibrary&) = delete;
  QtSerialLibrary& operator=(const QtSerialLibrary&) = delete;

  [[nodiscard]] PortMap& portMap() { return map_; }
  [[nodiscard]] const PortMap& portMap() const { return map_; }
  // True while `port` holds a live device (opened and not lost).
  [[nodiscard]] bool isOpen(int port) const;

  int sio_open(int port) override;
  int sio_close(int port) override;
  int sio_ioctl(int port, int baudCode, int mode) override;
  int sio_flowctrl(int port, int mode) override;
  int sio_DTR(int port, int state) override;
  int sio_RTS(int port, int state) override;
  int sio_getbaud(int port) override;
  int sio_read(int port, char* buffer, int length) override;
  int sio_write(int port, const char* buffer, int length) override;
  int sio_SetWriteTimeouts(int port, int totalTimeoutMs) override;
  int sio_GetWriteTimeouts(int port, int& totalTimeoutMs) override;

 private:
  struct Port {
    std::unique_ptr<QSerialPort> serial;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
    bool lost = false;  // the device failed; sio_read reports it until sio_close
  };

  // The open port `port`, or nullptr when it is not open or its device was lost.
  Port* live(int port);
  // Marks the port lost when its device is gone; true when it is lost.
  bool noteLoss(Port& port);
  // As noteLoss, and closes the dead device at once.
  bool checkLost(Port& port);
  int setModemLine(int port, bool dtr, int state);

  PortMap map_;
  std::map<int, Port> ports_;
};

}  // namespace qv52l
