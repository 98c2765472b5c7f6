#pragma once

#include "serial/serial_library.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv52l::test {

// A scriptable serial library that records every call. Ports in `openable` open;
// results of the setting routines can be scripted per routine name; bytes handed to
// feed() are returned by the following sio_read calls on the open port.
class FakeSerialLibrary : public SerialLibrary {
 public:
  struct Call {
    std::string routine;
    std::vector<int> args;
    friend bool operator==(const Call&, const Call&) = default;
  };

  std::set<int> openable;
  std::map<std::string, int> results;  // routine name -> result (default 0)
  std::vector<Call> calls;
  std::vector<std::vector<std::uint8_t>> written;
  std::vector<int> timeoutDuringWrite;  // write timeout in force at each sio_write
  int writeTimeoutMs = 0;
  int currentBaudCode = -1;
  bool deviceLost = false;  // sio_read reports the device gone
  // When set, sio_read reports this count whatever it copied (a library that overstates).
  std::optional<int> claimedReadCount;
  // Called after each sio_write with the port, its current rate and the bytes: lets a
  // test play the module (feed() a reply).
  std::function<void(int port, int rate, const std::vector<std::uint8_t>& bytes)> onWrite;

  void feed(const std::vector<std::uint8_t>& bytes);
  [[nodiscard]] bool isOpen(int port) const { return open_.contains(port); }
  // Bytes fed and not yet read.
  [[nodiscard]] std::size_t pendingBytes() const { return pending_.size(); }
  [[nodiscard]] std::vector<Call> callsTo(const std::string& routine) const;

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
  int result(const std::string& routine) const;
  std::set<int> open_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace qv52l::test
