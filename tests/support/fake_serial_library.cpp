/*
 * Plays a serial library for tests: every routine but sio_read appends a Call to `calls`, several
 * return the result scripted for their name or else Ok, and the state kept (open ports, baud code,
 * write timeout, queued bytes) lets later calls answer as a port would. Bytes queued by feed(),
 * often from onWrite, are drained in order by sio_read.
 */
#include "fake_serial_library.h"

#include "serial/line_codes.h"

#include <algorithm>
#include <cstring>

namespace qv52l::test {

void FakeSerialLibrary::feed(const std::vector<std::uint8_t>& bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::vector<FakeSerialLibrary::Call> FakeSerialLibrary::callsTo(const std::string& routine) const {
  std::vector<Call> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
               [&](const Call& c) { return c.routine == routine; });
  return out;
}

int FakeSerialLibrary::result(const std::string& routine) const {
  const auto it = results.find(routine);
  return it == results.end() ? Sio::Ok : it->second;
}

int FakeSerialLibrary::sio_open(int port) {
  calls.push_back({"sio_open", {port}});
  // A port not in openable fails with BadPort before any scripted result is looked up; only an Ok
  // result marks the port open.
  if (!openable.contains(port)) return Sio::BadPort;
  const int r = result("sio_open");
  if (r == Sio::Ok) open_.insert(port);
  return r;
}

int FakeSerialLibrary::sio_close(int port) {
  calls.push_back({"sio_close", {port}});
  open_.erase(port);
  return Sio::Ok;
}

int FakeSerialLibrary::sio_ioctl(int port, int baudCode, int mode) {
  calls.push_back({"sio_ioctl", {port, baudCode, mode}});
  const int r = result("sio_ioctl");
  // The baud code changes only on an Ok result, so sio_getbaud reports the last rate that took.
  if (r == Sio::Ok) currentBaudCode = baudCode;
  return r;
}

int FakeSerialLibrary::sio_flowctrl(int port, int mode) {
  calls.push_back({"sio_flowctrl", {port, mode}});
  return result("sio_flowctrl");
}

int FakeSerialLibrary::sio_DTR(int port, int state) {
  calls.push_back({"sio_DTR", {port, state}});
  return result("sio_DTR");
}

int FakeSerialLibrary::sio_RTS(int port, int state) {
  calls.push_back({"sio_RTS", {port, state}});
  return result("sio_RTS");
}

int FakeSerialLibrary::sio_getbaud(int port) {
  calls.push_back({"sio_getbaud", {port}});
  return isOpen(port) ? Global::CodeToBaud(currentBaudCode) : Sio::BadPort;
}

int FakeSerialLibrary::sio_read(int port, char* buffer, int length) {
  if (!isOpen(port)) return Sio::BadPort;
  // Checked after the port test: a closed port reports BadPort even when deviceLost is set.
  if (deviceLost) return Sio::DeviceLost;
  // At most `length` bytes are copied and removed: with 10 queued and length 4, 4 go and 6 wait;
  // claimedReadCount changes only the count returned.
  const auto n = std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(length));
  if (n > 0) std::memcpy(buffer, pending_.data(), n);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  return claimedReadCount.value_or(static_cast<int>(n));
}

int FakeSerialLibrary::sio_write(int port, const char* buffer, int length) {
  calls.push_back({"sio_write", {port, length}});
  written.emplace_back(buffer, buffer + length);
  timeoutDuringWrite.push_back(writeTimeoutMs);
  // onWrite runs before sio_write returns, so a reply it feeds is already queued for the next
  // sio_read.
  if (onWrite) onWrite(port, Global::CodeToBaud(currentBaudCode), written.back());
  return length;
}

int FakeSerialLibrary::sio_SetWriteTimeouts(int port, int totalTimeoutMs) {
  calls.push_back({"sio_SetWriteTimeouts", {port, totalTimeoutMs}});
  writeTimeoutMs = totalTimeoutMs;
  return Sio::Ok;
}

int FakeSerialLibrary::sio_GetWriteTimeouts(int port, int& totalTimeoutMs) {
  calls.push_back({"sio_GetWriteTimeouts", {port}});
  totalTimeoutMs = writeTimeoutMs;
  return Sio::Ok;
}

}  // namespace qv52l::test
