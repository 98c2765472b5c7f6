/*
 * Implements TcpLink as a QIODevice over a non-blocking system socket. connectTo resolves the host
 * with getaddrinfo and tries each address in turn against one shared deadline. The first connected
 * descriptor goes to the private constructor. From then on, the read notifier drains the socket
 * into inbox_, which readData hands out. writeData queues into outbox_, and flushOutbox sends what
 * the socket takes, enabling the write notifier only while bytes remain. end() marks the link
 * ended and emits disconnected once, while close() releases the descriptor. Off Unix, connectTo
 * always fails.
 */
#include "session/tcp_link.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <QElapsedTimer>

#include <algorithm>

namespace qv52l::session {

namespace {

// Bytes asked of each recv; onReadable loops, so larger arrivals take several calls.
constexpr qsizetype kReadChunk = 4096;

#ifdef Q_OS_UNIX
#ifdef MSG_NOSIGNAL
// With MSG_NOSIGNAL, a send to a closed peer fails with EPIPE instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Also marks the descriptor close-on-exec. It returns false at the first failing fcntl, with errno
// from that call.
bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Connects `fd` to `address` within `remainingMs`: 0 when connected, else the errno
// (ETIMEDOUT when the time ran out).
int connectWithin(int fd, const addrinfo& address, int remainingMs) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  // A non-blocking connect normally answers EINPROGRESS; any other errno is a final failure for
  // this address.
  if (errno != EINPROGRESS) return errno;
  pollfd wait{fd, POLLOUT, 0};
  int ready = 0;
  do {
    // A negative remaining time becomes 0, so poll only checks and does not wait.
    ready = ::poll(&wait, 1, std::max(remainingMs, 0));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  int error = 0;
  socklen_t length = sizeof(error);
  // SO_ERROR carries the outcome of the pending connect: 0 when it succeeded, otherwise its errno.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}
#endif

}  // namespace

std::variant<std::unique_ptr<TcpLink>, ConnectFailure> TcpLink::connectTo(const QString& host,
                                                                          quint16 port,
                                                                          int timeoutMs) {
  using Kind = ConnectFailure::Kind;
#ifdef Q_OS_UNIX
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AF_UNSPEC yields both IPv4 and IPv6 addresses. AI_NUMERICSERV fits the service, which is the
  // port number as text.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const QByteArray name = host.toUtf8();
  const QByteArray service = QByteArray::number(port);
  if (const int code = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
      code != 0) {
    return ConnectFailure{Kind::UnknownHost, QString::fromLocal8Bit(::gai_strerror(code))};
  }
  // Frees the address list on every return path below.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  QElapsedTimer clock;
  clock.start();
  // Starts as ETIMEDOUT so that a deadline passing before any attempt reports TimedOut.
  int lastError = ETIMEDOUT;
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    // The deadline is shared: with timeoutMs 3000 and 2500 ms spent on the first address, the
    // second gets 500.
    const int remaining = timeoutMs - static_cast<int>(clock.elapsed());
    if (remaining <= 0) break;
    const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    lastError = makeNonBlocking(fd) ? connectWithin(fd, *a, remaining) : errno;
    if (lastError == 0) {
      const int on = 1;
      // Each frame waits for its answer: nothing is gained by holding it back.
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
#ifdef SO_NOSIGPIPE
      ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
      // The constructor is private, so the link is built with new rather than make_unique.
      return std::unique_ptr<TcpLink>(new TcpLink(fd));
    }
    ::close(fd);
  }
  // Only the error of the last address tried decides the kind.
  switch (lastError) {
    case ECONNREFUSED:
      return ConnectFailure{Kind::Refused, systemError(lastError)};
    case ETIMEDOUT:
      return ConnectFailure{Kind::TimedOut, systemError(lastError)};
    default:
      return ConnectFailure{Kind::Other, systemError(lastError)};
  }
#else
  Q_UNUSED(host);
  Q_UNUSED(port);
  Q_UNUSED(timeoutMs);
  return ConnectFailure{Kind::Other, QStringLiteral("network ports need a Unix system")};
#endif
}

TcpLink::TcpLink(int fd) : fd_(fd) {
  // Unbuffered, so each read goes straight to readData and inbox_.
  QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
  readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &TcpLink::onReadable);
  writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
  // A connected socket is almost always writable, so this notifier stays off until a send would
  // block.
  writable_->setEnabled(false);
  connect(writable_, &QSocketNotifier::activated, this, &TcpLink::onWritable);
}

// The qualified call runs this class's close, since virtual dispatch does not reach further during
// destruction.
TcpLink::~TcpLink() { TcpLink::close(); }

qint64 TcpLink::bytesAvailable() const { return inbox_.size() + QIODevice::bytesAvailable(); }

void TcpLink::close() {
  // A second close, such as the destructor after an explicit close, does nothing.
  if (fd_ < 0) return;
  // Notifiers first: a descriptor must not be closed under a notifier that watches it.
  readable_->setEnabled(false);
  writable_->setEnabled(false);
#ifdef Q_OS_UNIX
  ::close(fd_);
#endif
  // fd_ at -1 makes connected() false. Closing does not emit disconnected.
  fd_ = -1;
  QIODevice::close();
}

qint64 TcpLink::readData(char* data, qint64 maxSize) {
  // Returns 0, not -1, when inbox_ is empty.
  const qint64 n = std::min<qint64>(maxSize, inbox_.size());
  std::copy_n(inbox_.constData(), n, data);
  inbox_.remove(0, n);
  return n;
}

qint64 TcpLink::writeData(const char* data, qint64 size) {
  if (!connected()) return -1;
  outbox_.append(data, size);
  flushOutbox();
  // A send failure inside flushOutbox ends the link, so the write reports -1 even though the bytes
  // were queued.
  return connected() ? size : -1;
}

void TcpLink::flushOutbox() {
#ifdef Q_OS_UNIX
  while (!outbox_.isEmpty() && connected()) {
    const auto sent =
        ::send(fd_, outbox_.constData(), static_cast<std::size_t>(outbox_.size()), kSendFlags);
    if (sent > 0) {
      // A partial send removes only the bytes that went out; the loop offers the rest at once.
      outbox_.remove(0, sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The rest waits in outbox_ until the write notifier calls onWritable.
      writable_->setEnabled(true);
      return;
    } else {
      // A send of 0 or any other error, such as EPIPE, ends the link; outbox_ keeps its bytes.
      end();
      return;
    }
  }
  // Reached when everything was sent or the link has ended.
  writable_->setEnabled(false);
#endif
}

void TcpLink::onWritable() { flushOutbox(); }

void TcpLink::onReadable() {
#ifdef Q_OS_UNIX
  bool closedByPeer = false;
  const qsizetype before = inbox_.size();
  char chunk[kReadChunk];
  // Reads until the socket would block, so everything that has arrived is taken in one
  // notification.
  while (fd_ >= 0) {
    const auto got = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (got > 0) {
      inbox_.append(chunk, got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // recv returning 0 is the peer's orderly close; any error other than would-block also ends
      // the link.
      closedByPeer = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
  }
  // readyRead comes before disconnected, so a reader gets the last bytes first.
  if (inbox_.size() > before) emit readyRead();
  if (closedByPeer) end();
#endif
}

void TcpLink::end() {
  // ended_ is never reset, so disconnected is sent at most once.
  if (ended_) return;
  ended_ = true;
  if (readable_) readable_->setEnabled(false);
  if (writable_) writable_->setEnabled(false);
  emit disconnected();
}

}  // namespace qv52l::session
