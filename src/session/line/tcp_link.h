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
#include <QElapsedTimer>
#include <QIODevice>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <variant>

class QSocketNotifier;

namespace qv52l::session {

struct ConnectFailure {
  enum class Kind { UnknownHost, Refused, TimedOut, Other } kind = Kind::Other;
  QString detail;  // the system's words, for the message
};

class TcpLink;
using ConnectResult = std::variant<std::unique_ptr<TcpLink>, ConnectFailure>;

class TcpLink : public QIODevice {
  Q_OBJECT

 public:
  // Connects to `host` (a name or an address) within `timeoutMs`, trying each address
  // the name has. Blocks meanwhile, as opening a serial port does: for the command line,
  // which has nothing else to do. A window connects with TcpConnector.
  static ConnectResult connectTo(const QString& host, quint16 port, int timeoutMs);
  ~TcpLink() override;
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  [[nodiscard]] bool isSequential() const override { return true; }
  [[nodiscard]] qint64 bytesAvailable() const override;
  void close() override;
  // Open and not ended by the peer or the network.
  [[nodiscard]] bool connected() const { return fd_ >= 0 && !ended_; }
  // How long the connection took to open, from connect() to connected: one round trip
  // to the server (a name's lookup and addresses that failed before not counted).
  [[nodiscard]] double connectMs() const { return connectMs_; }

 signals:
  // The peer closed the connection or the network failed it; sent once.
  void disconnected();

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  friend class TcpConnector;
  TcpLink(int fd, double connectMs);
  void onReadable();
  void onWritable();
  void flushOutbox();
  void end();

  int fd_ = -1;
  double connectMs_ = 0;
  bool ended_ = false;
  QSocketNotifier* readable_ = nullptr;
  QSocketNotifier* writable_ = nullptr;
  QByteArray inbox_;
  QByteArray outbox_;  // what the socket did not take at once
};

// Connects like TcpLink::connectTo without ever blocking the thread of the event loop: a
// host name is resolved on a worker thread (an address needs no lookup), each address is
// connected through a socket notifier, and the whole attempt, lookup included, ends with
// TimedOut after `timeoutMs`. `done` runs once, from the event loop, never inside start();
// not at all after cancel(), another start() or the connector's destruction. A lookup
// still running then finishes on its own thread and its answer is dropped.
class TcpConnector : public QObject {
  Q_OBJECT

 public:
  explicit TcpConnector(QObject* parent = nullptr);
  ~TcpConnector() override;
  TcpConnector(const TcpConnector&) = delete;
  TcpConnector& operator=(const TcpConnector&) = delete;

  void start(const QString& host, quint16 port, int timeoutMs,
             std::function<void(ConnectResult)> done);
  void cancel();
  [[nodiscard]] bool running() const { return static_cast<bool>(done_); }

 private:
  struct Lookup;  // shared with the worker thread that resolves a name
  struct Addresses;

  void resolved(const std::shared_ptr<Lookup>& lookup, int code,
                const std::shared_ptr<Addresses>& addresses);
  void tryNext();
  void onWritable();
  void closeAttempt();
  void finish(ConnectResult result);

  std::function<void(ConnectResult)> done_;
  std::shared_ptr<Lookup> lookup_;
  std::shared_ptr<Addresses> addresses_;
  int fd_ = -1;  // the connection under way
  QSocketNotifier* writable_ = nullptr;
  int lastError_ = 0;
  QElapsedTimer attemptClock_;  // since the connection under way was started
  QTimer deadline_;
};

}  // namespace qv52l::session
