#pragma once

// The tool's side of the emulator in plain POSIX: the slave end of a pty set with
// termios, a loopback TCP connection, frames built with our codec and reads that wait a
// little longer for bytes that should not come. Header-only, for the emulator's tests.

#include "protocol/frame_codec.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv52l::test {

// Registers (address, value) set through the emulator's own access before a request.
using Presets = std::vector<std::pair<int, int>>;

inline constexpr int kReplyTimeoutMs = 5000;
// After the expected bytes, how long to look for bytes that should not be there.
inline constexpr int kTrailingWaitMs = 150;

// A request or reply from its text without CRC, CRC appended.
inline Bytes frame(const QString& text) {
  auto bytes = buildFrame(text.toStdString());
  if (!bytes) qFatal("bad frame text %s", qPrintable(text));
  return *bytes;
}

// The bytes of a text as they stand, no CRC added.
inline Bytes rawBytes(const QString& text) {
  auto bytes = GetByteArrForHexString(text.toStdString(), " ");
  if (!bytes) qFatal("bad byte text %s", qPrintable(text));
  return *bytes;
}

// "01 2C" for 0x012C.
inline QString word(unsigned value) {
  return QStringLiteral("%1 %2")
      .arg(value >> 8 & 0xFF, 2, 16, QLatin1Char('0'))
      .arg(value & 0xFF, 2, 16, QLatin1Char('0'))
      .toUpper();
}

inline QString hexText(const Bytes& bytes) { return QString::fromStdString(GetHEXString(bytes)); }

inline int openLine(const std::string& path, speed_t speed) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  ::tcgetattr(fd, &settings);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  ::tcsetattr(fd, TCSANOW, &settings);
  return fd;
}

inline bool setSpeed(int fd, speed_t speed, bool twoStopBits = false) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  settings.c_cflag = twoStopBits ? settings.c_cflag | CSTOPB : settings.c_cflag & ~tcflag_t(CSTOPB);
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// A connection to 127.0.0.1:`port`, non-blocking once made; -1 when refused.
inline int connectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// True when the peer has closed the connection (end of stream within the timeout).
inline bool closedByPeer(int fd, int timeoutMs = kReplyTimeoutMs) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, timeoutMs) <= 0) return false;
  std::uint8_t byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// To a socket or a terminal; a socket whose peer has gone fails instead of raising SIGPIPE.
inline bool sendAll(int fd, const Bytes& bytes) {
  auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0 && errno == ENOTSOCK) sent = ::write(fd, bytes.data(), bytes.size());
  return sent == static_cast<ssize_t>(bytes.size());
}

// Reads until `count` bytes have come (or the timeout), then `trailingMs` longer so that
// bytes beyond the expected reply show up too.
inline Bytes readBytes(int fd, std::size_t count, int timeoutMs = kReplyTimeoutMs,
                       int trailingMs = kTrailingWaitMs) {
  using Clock = std::chrono::steady_clock;
  Bytes received;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto trailingEnd = Clock::time_point::max();
  for (;;) {
    const auto now = Clock::now();
    if (received.size() >= count && trailingEnd == Clock::time_point::max()) {
      trailingEnd = now + std::chrono::milliseconds(trailingMs);
    }
    const auto end = std::min(deadline, trailingEnd);
    if (now >= end) break;
    pollfd ready{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (::poll(&ready, 1, static_cast<int>(left) + 1) <= 0 || (ready.revents & POLLIN) == 0)
      continue;
    std::uint8_t chunk[256];
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) received.insert(received.end(), chunk, chunk + n);
    if (n == 0) break;  // a connection closed by the peer
  }
  return received;
}

}  // namespace qv52l::test

Q_DECLARE_METATYPE(qv52l::test::Presets)
