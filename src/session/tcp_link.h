#pragma once

// A TCP connection as the line's link: a QIODevice over the system's socket, read and
// written from the event loop through socket notifiers.
//
// Not QTcpSocket: Qt Network and the libraries it pulls in (Kerberos, proxy lookup,
// compression) cost every start of the command line about 5 ms, a third of its whole
// start-up, for a connection that needs none of them. Frames are a few hundred bytes,
// one request at a time, so the link is small: connect within a timeout, no Nagle delay,
// bytes in, bytes out, and "disconnected" once when the peer or the network ends it.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <variant>

class QSocketNotifier;

namespace qv52l::session {

struct ConnectFailure {
  enum class Kind { UnknownHost, Refused, TimedOut, Other } kind = Kind::Other;
  QString detail;  // the system's words, for the message
};

class TcpLink : public QIODevice {
  Q_OBJECT

 public:
  // Connects to `host` (a name or an address) within `timeoutMs`, trying each address
  // the name has. Blocks meanwhile, as opening a serial port does.
  static std::variant<std::unique_ptr<TcpLink>, ConnectFailure> connectTo(const QString& host,
                                                                          quint16 port,
                                                                          int timeoutMs);
  ~TcpLink() override;
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  [[nodiscard]] bool isSequential() const override { return true; }
  [[nodiscard]] qint64 bytesAvailable() const override;
  void close() override;
  // Open and not ended by the peer or the network.
  [[nodiscard]] bool connected() const { return fd_ >= 0 && !ended_; }

 signals:
  // The peer closed the connection or the network failed it; sent once.
  void disconnected();

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  explicit TcpLink(int fd);
  void onReadable();
  void onWritable();
  void flushOutbox();
  void end();

  int fd_ = -1;
  bool ended_ = false;
  QSocketNotifier* readable_ = nullptr;
  QSocketNotifier* writable_ = nullptr;
  QByteArray inbox_;
  QByteArray outbox_;  // what the socket did not take at once
};

}  // namespace qv52l::session
