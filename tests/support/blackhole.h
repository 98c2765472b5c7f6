#pragma once

// A TCP host that never answers a connection, on loopback: a listener whose queue of
// accepted connections is full (backlog 0, one connection queued and never accepted).
// The kernel then drops every further SYN, so a connect waits as for a host that is off
// or behind a firewall that drops, until its own timeout. An unrouted address does not
// do that on every machine (a default route may refuse it at once, or a proxy accept
// it); this one does on Linux. Header-only, POSIX.

#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

namespace qv52l::test {

class Blackhole {
 public:
  Blackhole() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Fills the queue: this one is taken, everything after it waits.
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (filler_ < 0 ||
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      port_ = 0;
    }
  }
  ~Blackhole() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;

  // 0 when the listener could not be set up.
  [[nodiscard]] quint16 port() const { return port_; }
  [[nodiscard]] QString address(const QString& scheme = QStringLiteral("tcp")) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port_);
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  quint16 port_ = 0;
};

}  // namespace qv52l::test
