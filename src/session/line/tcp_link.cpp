/*
 * Opens TCP connections on Unix and wraps the connected, non-blocking descriptor in TcpLink, a
 * QIODevice. TcpLink reads through a read notifier into an inbox, and writes through an outbox
 * that a write notifier drains whenever a send would block. connectTo resolves and connects while
 * blocking the caller, trying each address in turn within one time budget. TcpConnector does the
 * same from the event loop: it takes numeric addresses at once, looks up names on a detached
 * thread whose answer is posted back, and follows each attempt with a write notifier under a
 * single deadline timer. finish delivers exactly one result to the callback.
 */
#include "session/line/tcp_link.h"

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
#include <mutex>
#include <thread>

namespace qv52l::session {

namespace {

constexpr qsizetype kReadChunk = 4096;

// Turns nanoseconds into fractional milliseconds: 1,500,000 ns gives 1.5 ms.
double elapsedMs(const QElapsedTimer& clock) {
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

#ifdef Q_OS_UNIX
#ifdef MSG_NOSIGNAL
// With MSG_NOSIGNAL, a send to a peer that has closed fails with an error instead of raising
// SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Sets O_NONBLOCK and close-on-exec, and fails at the first call that fails, leaving that call's
// errno.
bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Starts connecting a new socket to `address`: the descriptor (connected, or connecting
// when `error` is EINPROGRESS), or -1 with `error` set.
int startConnect(const addrinfo& address, int& error) {
  const int fd = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (!makeNonBlocking(fd)) {
    error = errno;
    ::close(fd);
    return -1;
  }
  // A connect may finish at once (error 0) or stay under way (EINPROGRESS); both keep the
  // descriptor.
  error = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
  if (error != 0 && error != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The outcome of a connection that was under way: 0 or the errno.
int connectOutcome(int fd) {
  int error = 0;
  socklen_t length = sizeof(error);
  // SO_ERROR holds the result of the connect that was under way.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Waits for the connection under way on `fd` within `remainingMs`: 0 when connected,
// else the errno (ETIMEDOUT when the time ran out).
int connectWithin(int fd, int remainingMs) {
  pollfd wait{fd, POLLOUT, 0};
  int ready = 0;
  do {
    // poll with a negative timeout would wait forever, so a spent budget becomes 0: poll checks
    // once and returns.
    ready = ::poll(&wait, 1, std::max(remainingMs, 0));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  return connectOutcome(fd);
}

void tuneConnected(int fd) {
  const int on = 1;
  // Each frame waits for its answer: nothing is gained by holding it back.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
#ifdef SO_NOSIGPIPE
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
}

// getaddrinfo's code; `numericOnly` never asks a name service, so it never waits.
int resolve(const QByteArray& host, quint16 port, bool numericOnly, addrinfo** found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is always the port's digits, so it is never looked up.
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  const QByteArray service = QByteArray::number(port);
  return ::getaddrinfo(host.constData(), service.constData(), &hints, found);
}

// getaddrinfo codes are not errno values, so their text comes from gai_strerror.
ConnectFailure unknownHost(int code) {
  return {ConnectFailure::Kind::UnknownHost, QString::fromLocal8Bit(::gai_strerror(code))};
}

ConnectFailure failureOf(int error) {
  using Kind = ConnectFailure::Kind;
  switch (error) {
    case ECONNREFUSED:
      return {Kind::Refused, systemError(error)};
    case ETIMEDOUT:
      return {Kind::TimedOut, systemError(error)};
    default:
      return {Kind::Other, systemError(error)};
  }
}
#endif

const QString kNeedsUnix = QStringLiteral("network ports need a Unix system");

}  // namespace

// The clock starts after the name lookup, so a slow name service adds to timeoutMs. Each address
// gets whatever budget is left. lastError starts as ETIMEDOUT, so an empty address list or a
// budget spent before any attempt reports a timeout.
ConnectResult TcpLink::connectTo(const QString& host, quint16 port, int timeoutMs) {
#ifdef Q_OS_UNIX
  addrinfo* found = nullptr;
  if (const int code = resolve(host.toUtf8(), port, false, &found); code != 0) {
    return unknownHost(code);
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  QElapsedTimer clock;
  clock.start();
  int lastError = ETIMEDOUT;
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    // With timeoutMs 3000 and a first address that fails after 2000 ms, the second address gets
    // 1000 ms.
    const int remaining = timeoutMs - static_cast<int>(clock.elapsed());
    if (remaining <= 0) break;
    QElapsedTimer attempt;
    attempt.start();
    const int fd = startConnect(*a, lastError);
    if (fd < 0) continue;
    if (lastError == EINPROGRESS) lastError = connectWithin(fd, remaining);
    if (lastError == 0) {
      tuneConnected(fd);
      // connectMs covers only the attempt that succeeded, not the earlier failed ones.
      return std::unique_ptr<TcpLink>(new TcpLink(fd, elapsedMs(attempt)));
    }
    ::close(fd);
  }
  return failureOf(lastError);
#else
  Q_UNUSED(host);
  Q_UNUSED(port);
  Q_UNUSED(timeoutMs);
  return ConnectFailure{ConnectFailure::Kind::Other, kNeedsUnix};
#endif
}

// Opened unbuffered, so every read goes straight to readData and the inbox. The write notifier
// stays off until a send would block.
TcpLink::TcpLink(int fd, double connectMs) : fd_(fd), connectMs_(connectMs) {
  QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
  readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &TcpLink::onReadable);
  writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
  writable_->setEnabled(false);
  connect(writable_, &QSocketNotifier::activated, this, &TcpLink::onWritable);
}

// A qualified call, because a destructor cannot dispatch to overrides.
TcpLink::~TcpLink() { TcpLink::close(); }

qint64 TcpLink::bytesAvailable() const { return inbox_.size() + QIODevice::bytesAvailable(); }

// fd_ < 0 marks the link as closed, so a second close does nothing.
void TcpLink::close() {
  if (fd_ < 0) return;
  // Notifiers first: a descriptor must not be closed under a notifier that watches it.
  readable_->setEnabled(false);
  writable_->setEnabled(false);
#ifdef Q_OS_UNIX
  ::close(fd_);
#endif
  fd_ = -1;
  QIODevice::close();
}

// Never blocks: it hands out only what onReadable has already put in the inbox, and 0 when the
// inbox is empty.
qint64 TcpLink::readData(char* data, qint64 maxSize) {
  const qint64 n = std::min<qint64>(maxSize, inbox_.size());
  std::copy_n(inbox_.constData(), n, data);
  inbox_.remove(0, n);
  return n;
}

qint64 TcpLink::writeData(const char* data, qint64 size) {
  if (!connected()) return -1;
  outbox_.append(data, size);
  flushOutbox();
  // Queued bytes count as written: a part left in outbox_ goes out later, when the write notifier
  // fires.
  return connected() ? size : -1;
}

// Sends until the outbox is empty, dropping whatever each partial send took. A send that would
// block arms the write notifier, whose onWritable calls back here. Any other error ends the link.
void TcpLink::flushOutbox() {
#ifdef Q_OS_UNIX
  while (!outbox_.isEmpty() && connected()) {
    const auto sent =
        ::send(fd_, outbox_.constData(), static_cast<std::size_t>(outbox_.size()), kSendFlags);
    if (sent > 0) {
      outbox_.remove(0, sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writable_->setEnabled(true);
      return;
    } else {
      end();
      return;
    }
  }
  // Disabled once the outbox is empty; a writable socket would otherwise fire the notifier without
  // end.
  writable_->setEnabled(false);
#endif
}

void TcpLink::onWritable() { flushOutbox(); }

// Reads until the socket would block, so one activation takes everything waiting. readyRead is
// emitted once per activation, and only when bytes arrived. It comes before end(), so data that
// arrived together with the peer's close still reaches readers.
void TcpLink::onReadable() {
#ifdef Q_OS_UNIX
  bool closedByPeer = false;
  const qsizetype before = inbox_.size();
  char chunk[kReadChunk];
  while (fd_ >= 0) {
    const auto got = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (got > 0) {
      inbox_.append(chunk, got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // recv returning 0 is an orderly close by the peer; any error other than "would block" also
      // ends the link.
      closedByPeer = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
  }
  if (inbox_.size() > before) emit readyRead();
  if (closedByPeer) end();
#endif
}

// ended_ makes disconnected fire once; the descriptor stays open until close().
void TcpLink::end() {
  if (ended_) return;
  ended_ = true;
  if (readable_) readable_->setEnabled(false);
  if (writable_) writable_->setEnabled(false);
  emit disconnected();
}

// ---------------------------------------------------------------------------------------
// Connecting from the event loop

struct TcpConnector::Lookup {
  // Shared by the connector and its lookup thread; the mutex guards receiver between them.
  std::mutex mutex;
  TcpConnector* receiver = nullptr;  // null once the answer is no longer wanted
};

// Owns the getaddrinfo list, with next as tryNext's cursor. It cannot be copied, so the list is
// freed exactly once, when the last shared owner lets go.
struct TcpConnector::Addresses {
  explicit Addresses(addrinfo* found) : list(found), next(found) {}
  ~Addresses() {
#ifdef Q_OS_UNIX
    if (list != nullptr) ::freeaddrinfo(list);
#endif
  }
  Addresses(const Addresses&) = delete;
  Addresses& operator=(const Addresses&) = delete;
  addrinfo* list;
  const addrinfo* next;
};

TcpConnector::TcpConnector(QObject* parent) : QObject(parent) {
  deadline_.setSingleShot(true);
  // The deadline covers the name lookup and every address attempt together.
  connect(&deadline_, &QTimer::timeout, this, [this] {
    closeAttempt();
    finish(ConnectFailure{ConnectFailure::Kind::TimedOut,
#ifdef Q_OS_UNIX
                          systemError(ETIMEDOUT)
#else
                          kNeedsUnix
#endif
    });
  });
}

TcpConnector::~TcpConnector() { cancel(); }

// Cancels any attempt still running, then starts the deadline before the lookup, so unlike
// connectTo, lookup time counts toward timeoutMs.
void TcpConnector::start(const QString& host, quint16 port, int timeoutMs,
                         std::function<void(ConnectResult)> done) {
  cancel();
  done_ = std::move(done);
  lastError_ = 0;
  deadline_.start(std::max(timeoutMs, 0));
  lookup_ = std::make_shared<Lookup>();
  lookup_->receiver = this;
#ifdef Q_OS_UNIX
  const QByteArray name = host.toUtf8();
  addrinfo* found = nullptr;
  // An address is taken apart here and now; only a name goes to a name service, which
  // may take seconds to answer, or never.
  const int numeric = resolve(name, port, true, &found);
  // EAI_NONAME means the host is not a numeric address and needs a name service. Any other
  // outcome, failures included, is posted rather than handled at once, so done never runs before
  // start returns.
  if (numeric != EAI_NONAME) {
    auto addresses = std::make_shared<Addresses>(numeric == 0 ? found : nullptr);
    QMetaObject::invokeMethod(
        this,
        [this, lookup = lookup_, numeric, addresses] { resolved(lookup, numeric, addresses); },
        Qt::QueuedConnection);
    return;
  }
  // The thread holds a copy of the name and the shared Lookup, never `this`.
  std::thread([lookup = lookup_, name, port] {
    addrinfo* list = nullptr;
    const int code = resolve(name, port, false, &list);
    auto addresses = std::make_shared<Addresses>(code == 0 ? list : nullptr);
    const std::lock_guard lock(lookup->mutex);
    // Posted while the connector cannot go away: it clears `receiver` under this lock
    // before it is destroyed, and a posted call dies with its receiver.
    if (lookup->receiver != nullptr) {
      TcpConnector* receiver = lookup->receiver;
      QMetaObject::invokeMethod(
          receiver,
          [receiver, lookup, code, addresses] { receiver->resolved(lookup, code, addresses); },
          Qt::QueuedConnection);
    }
  }).detach();
#else
  Q_UNUSED(host);
  Q_UNUSED(port);
  QMetaObject::invokeMethod(
      this,
      [this, lookup = lookup_] {
        if (lookup == lookup_) finish(ConnectFailure{ConnectFailure::Kind::Other, kNeedsUnix});
      },
      Qt::QueuedConnection);
#endif
}

// Clearing receiver under the lock means a lookup thread that finishes afterwards posts nothing.
// Clearing done_ means no result is delivered.
void TcpConnector::cancel() {
  if (lookup_) {
    const std::lock_guard lock(lookup_->mutex);
    lookup_->receiver = nullptr;
  }
  lookup_.reset();
  closeAttempt();
  addresses_.reset();
  deadline_.stop();
  done_ = nullptr;
}

void TcpConnector::resolved(const std::shared_ptr<Lookup>& lookup, int code,
                            const std::shared_ptr<Addresses>& addresses) {
  // An answer to an attempt that was cancelled or replaced meanwhile.
  if (lookup != lookup_ || !done_) return;
#ifdef Q_OS_UNIX
  if (code != 0) {
    finish(unknownHost(code));
    return;
  }
#else
  Q_UNUSED(code);
#endif
  addresses_ = addresses;
  lastError_ = 0;
  tryNext();
}

// Tries addresses in turn. An immediate connect is finished at once through onWritable; a connect
// under way waits on a write notifier. When no address is left, the report is the last errno, or
// ETIMEDOUT when there is none.
void TcpConnector::tryNext() {
#ifdef Q_OS_UNIX
  while (addresses_ && addresses_->next != nullptr) {
    const addrinfo& address = *addresses_->next;
    addresses_->next = address.ai_next;
    attemptClock_.start();
    const int fd = startConnect(address, lastError_);
    if (fd < 0) continue;
    fd_ = fd;
    if (lastError_ == 0) {
      onWritable();
      return;
    }
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    connect(writable_, &QSocketNotifier::activated, this, &TcpConnector::onWritable);
    return;
  }
  finish(failureOf(lastError_ != 0 ? lastError_ : ETIMEDOUT));
#endif
}

void TcpConnector::onWritable() {
#ifdef Q_OS_UNIX
  const int fd = fd_;
  // On failure the next address is tried, still under the same deadline.
  const int error = connectOutcome(fd);
  if (error == 0) {
    // The descriptor goes to the link: not closed with the attempt.
    fd_ = -1;
    closeAttempt();
    tuneConnected(fd);
    finish(std::unique_ptr<TcpLink>(new TcpLink(fd, elapsedMs(attemptClock_))));
    return;
  }
  lastError_ = error;
  closeAttempt();
  tryNext();
#endif
}

void TcpConnector::closeAttempt() {
  if (writable_ != nullptr) {
    // Perhaps inside the notifier's own signal: it goes once that has returned, and
    // before the descriptor it watches is closed it watches nothing.
    writable_->setEnabled(false);
    writable_->disconnect(this);
    writable_->deleteLater();
    writable_ = nullptr;
  }
#ifdef Q_OS_UNIX
  if (fd_ >= 0) ::close(fd_);
#endif
  fd_ = -1;
}

void TcpConnector::finish(ConnectResult result) {
  // done_ is moved out and all state is cleared before the call, so the callback may start this
  // connector again without that new attempt being wiped.
  auto done = std::move(done_);
  done_ = nullptr;
  deadline_.stop();
  addresses_.reset();
  if (lookup_) {
    const std::lock_guard lock(lookup_->mutex);
    lookup_->receiver = nullptr;
  }
  lookup_.reset();
  if (done) done(std::move(result));
}

}  // namespace qv52l::session
