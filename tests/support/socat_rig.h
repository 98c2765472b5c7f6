#pragma once

// socat as the independent middle man between TCP and a serial line. Header-only.
//
// SocatSerialServer: a transparent serial device server in front of a device (the
// emulator's pty): every byte from a TCP client goes to the line and back, nothing
// framed, nothing translated. Serves clients one after another; one that connects while
// another is served waits its turn.
// SocatPtyBridge: the other way round, a pty whose bytes go to a TCP port, so that a
// program that only speaks RTU on a serial device (mbpoll) can reach an RTU-over-TCP
// server.

#include "peer_process.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <string>

namespace qv52l::test {

// socat's terminal options for a line that carries binary frames: raw, no echo, and no
// software flow control, which would swallow the bytes 0x11 and 0x13.
inline QString socatRawLine() { return QStringLiteral("cfmakeraw,echo=0,ixon=0,ixoff=0"); }

class SocatSerialServer : public ListeningPeer {
 public:
  // Listens on a free port of 127.0.0.1 in front of `device`, set to `baud` (a standard
  // rate). False, with the reason in output(), when socat did not come up.
  bool start(const std::string& device, int baud = 9600) {
    const QString line = QStringLiteral("FILE:%1,%2,b%3")
                             .arg(QString::fromStdString(device), socatRawLine())
                             .arg(baud);
    static const QRegularExpression listening(
        QStringLiteral(R"(listening on \S+ 127\.0\.0\.1:(\d+))"));
    // One client on the line at a time (max-children=1: the next waits for the previous
    // child to end), and a child whose client has gone ends at once (-t 0) instead of
    // reading the line a while longer, where it would take replies meant for the next.
    return startListening(
        QStringLiteral("socat"),
        {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-t"), QStringLiteral("0"),
         QStringLiteral("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork,max-children=1,nodelay"), line},
        listening);
  }
};

class SocatPtyBridge {
 public:
  // A new pty connected to 127.0.0.1:`port`; false when socat could not connect.
  bool start(int port) {
    if (!process_.start(
            QStringLiteral("socat"),
            {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("PTY,") + socatRawLine(),
             QStringLiteral("TCP:127.0.0.1:%1,nodelay").arg(port)})) {
      return false;
    }
    // socat names the pty first and connects afterwards: the pty is only worth using
    // once the connection stands.
    static const QRegularExpression pty(QStringLiteral(R"(PTY is (\S+))"));
    static const QRegularExpression connected(QStringLiteral("(starting data transfer loop)"));
    const auto path = process_.waitForLine(pty);
    if (!path || !process_.waitForLine(connected)) return false;
    path_ = *path;
    return true;
  }

  [[nodiscard]] QString ptyPath() const { return path_; }
  QString output() { return process_.output(); }
  [[nodiscard]] pid_t group() const { return process_.group(); }
  void stop() {
    process_.stop();
    path_.clear();
  }

 private:
  PeerProcess process_;
  QString path_;
};

}  // namespace qv52l::test
