#include "session/line/line.h"

#include "serial/device_loss.h"
#include "session/line/port_access.h"
#include "session/line/tcp_link.h"

#include <QFileInfo>
#include <QSerialPort>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <variant>

namespace qv52l::session {

namespace {

constexpr int kTurnaroundMs = 200;
// The longest request the default timeout allows for: a function-16 write of 16 registers
// (station, function, address, count, byte count, 32 data bytes, CRC). Longer writes pass
// their own timeout.
constexpr int kLongestRequestBytes = 9 + 2 * 16;
constexpr double kSilenceCharacters = 3.5;
constexpr qint64 kNsPerMs = 1'000'000;
// A gateway's answers for a station that did not answer it.
constexpr int kGatewayPathUnavailable = 0x0A;
constexpr int kGatewayTargetFailed = 0x0B;

Error makeError(Failure failure, const QString& message) { return {failure, 0, message}; }

}  // namespace

double wireTimeMs(int bytes, const LineSettings& line) {
  const int bitsPerByte = 1 + 8 + (line.parity == QSerialPort::NoParity ? 0 : 1) +
                          (line.stopBits == QSerialPort::OneStop ? 1 : 2);
  return line.baud > 0 ? 1000.0 * bytes * bitsPerByte / line.baud : 0.0;
}

QString describeLine(const LineSettings& line) {
  const char parity = line.parity == QSerialPort::EvenParity  ? 'E'
                      : line.parity == QSerialPort::OddParity ? 'O'
                                                              : 'N';
  const QString stop = line.stopBits == QSerialPort::TwoStop          ? QStringLiteral("2")
                       : line.stopBits == QSerialPort::OneAndHalfStop ? QStringLiteral("1.5")
                                                                      : QStringLiteral("1");
  return QStringLiteral("%1 8%2%3").arg(line.baud).arg(QLatin1Char(parity)).arg(stop);
}

int defaultTimeoutMs(const LineSettings& line, int maxReadCount) {
  const int longestReply = 5 + 2 * std::clamp(maxReadCount, 1, kMaxReadCount);
  return static_cast<int>(std::ceil(wireTimeMs(kLongestRequestBytes + longestReply, line))) +
         kTurnaroundMs;
}

Presence presenceOf(const Reply& reply) {
  const Presence presence = presenceOf(reply.error);
  return presence == Presence::Absent && reply.garbled ? Presence::Collision : presence;
}

Presence presenceOf(const Error& error) {
  switch (error.failure) {
    case Failure::None:
      return Presence::Present;
    case Failure::Exception:
      return Presence::Refusing;
    case Failure::NoReply:
      return Presence::Absent;
    default:
      return Presence::LineLost;
  }
}

bool lineFailed(const Error& error) {
  return error.failure != Failure::BadStation && presenceOf(error) == Presence::LineLost;
}

int replyBytesFor(const QByteArray& requestPdu) {
  constexpr int kWriteReplyBytes = 8;  // station, function, address, value or count, CRC
  if (requestPdu.size() >= 5 && static_cast<std::uint8_t>(requestPdu[0]) == kReadHoldingRegisters) {
    const int count =
        static_cast<std::uint8_t>(requestPdu[3]) << 8 | static_cast<std::uint8_t>(requestPdu[4]);
    return 5 + 2 * std::clamp(count, 1, kMaxReadCount);
  }
  return kWriteReplyBytes;
}

QString exceptionName(int code) {
  switch (code) {
    case 0x01:
      return QStringLiteral("illegal function");
    case 0x02:
      return QStringLiteral("illegal data address");
    case 0x03:
      return QStringLiteral("illegal data value");
    case 0x04:
      return QStringLiteral("server device failure");
    case 0x05:
      return QStringLiteral("acknowledge");
    case 0x06:
      return QStringLiteral("server device busy");
    case 0x08:
      return QStringLiteral("memory parity error");
    case 0x0A:
      return QStringLiteral("gateway path unavailable");
    case 0x0B:
      return QStringLiteral("gateway target did not respond");
    default:
      return QStringLiteral("exception %1").arg(code);
  }
}

Line::Line(QObject* parent) : QObject(parent) {
  timeout_.setSingleShot(true);
  timeout_.setTimerType(Qt::PreciseTimer);
  connect(&timeout_, &QTimer::timeout, this, &Line::onTimeout);
  quiet_.setSingleShot(true);
  quiet_.setTimerType(Qt::PreciseTimer);
  connect(&quiet_, &QTimer::timeout, this, &Line::sendWhenQuiet);
}

Line::~Line() {
  // Nothing is reported any more: whoever destroys the line no longer listens.
  blockSignals(true);
  inLinkHandler_ = 0;
  dropLink();
  queue_.clear();
  current_.reset();
}

// ---------------------------------------------------------------------------------------
// Opening and closing

Error Line::open(const LineOptions& options) {
  if (Error error = prepareOpen(options)) return error;
  return opened(address_.isNetwork() ? openTcp() : openSerial(address_.port));
}

void Line::openAsync(const LineOptions& options, std::function<void(Error)> done) {
  Error error = prepareOpen(options);
  if (!error && address_.isNetwork()) {
    path_ = address_.text();
    // A child, deleted later: its callback may be what ends the attempt.
    connector_ = new TcpConnector(this);
    connector_->start(
        address_.host, address_.tcpPort, connectTimeoutMs(),
        [this, done = std::move(done)](ConnectResult connected) {
          connector_->deleteLater();
          connector_ = nullptr;
          Error result = connectionFailure(connected);
          if (!result) {
            attachConnection(std::move(std::get<std::unique_ptr<TcpLink>>(connected)));
          }
          done(opened(std::move(result)));
        });
    return;
  }
  if (!error) error = opened(openSerial(address_.port));
  QMetaObject::invokeMethod(
      this,
      [this, done = std::move(done), error, opening = openings_] {
        if (opening == openings_) done(error);
      },
      Qt::QueuedConnection);
}

bool Line::isOpening() const { return !connector_.isNull(); }

Error Line::prepareOpen(const LineOptions& options) {
  close();
  auto parsed = parsePort(options.port);
  if (const auto* error = std::get_if<Error>(&parsed)) return *error;
  if (options.settings.baud <= 0 || options.timeoutMs < 0 || options.retries < 0 ||
      options.maxReadCount < 1 || options.maxReadCount > kMaxReadCount) {
    return makeError(Failure::NotOpen, QStringLiteral("line options out of range"));
  }
  address_ = std::get<PortAddress>(parsed);
  options_ = options;
  roundTripMs_ = 0;
  framing_ = address_.kind == LinkKind::ModbusTcp ? Framing::Mbap : Framing::Rtu;
  return {};
}

Error Line::opened(Error error) {
  if (error) {
    link_.reset();
    path_.clear();
    return error;
  }
  timeoutGiven_ = options_.timeoutMs > 0;
  if (!timeoutGiven_) options_.timeoutMs = timeoutFor(options_.settings);
  ownsSettings_ = !address_.isNetwork();
  return {};
}

int Line::connectTimeoutMs() const { return std::max(kConnectTimeoutMs, options_.timeoutMs); }

void Line::open(std::unique_ptr<QIODevice> link, Framing framing, const LineOptions& options) {
  close();
  address_ = {};
  address_.port = options.port;
  options_ = options;
  framing_ = framing;
  path_ = options.port;
  ownsSettings_ = false;
  attachLink(std::move(link));
  timeoutGiven_ = options.timeoutMs > 0;
  if (!timeoutGiven_) options_.timeoutMs = timeoutFor(options.settings);
}

Error Line::openSerial(const QString& port) {
  auto resolved = resolvePort(port);
  if (const auto* error = std::get_if<Error>(&resolved)) return *error;
  const QString device = std::get<QString>(resolved);
  if (Error access = checkDeviceAccess(device)) return access;
  auto serial = std::make_unique<QSerialPort>();
  serial->setPortName(device);
  if (!serial->open(QIODevice::ReadWrite)) {
    return openFailure(device, serial->error(), serial->errorString());
  }
  path_ = device;
  if (Error refused = applyLineSettings(*serial, device, options_.settings)) {
    serial->close();
    return refused;
  }
  // What the port holds from before (a reply to a program that has given up on it) answers
  // nothing of ours.
  serial->clear(QSerialPort::Input);
  attachLink(std::move(serial));
  return {};
}

Error Line::openTcp() {
  path_ = address_.text();
  auto connected = TcpLink::connectTo(address_.host, address_.tcpPort, connectTimeoutMs());
  if (Error error = connectionFailure(connected)) return error;
  attachConnection(std::move(std::get<std::unique_ptr<TcpLink>>(connected)));
  return {};
}

void Line::attachConnection(std::unique_ptr<TcpLink> link) {
  roundTripMs_ = link->connectMs();
  attachLink(std::move(link));
}

Error Line::connectionFailure(const ConnectResult& connected) const {
  const auto* failure = std::get_if<ConnectFailure>(&connected);
  if (failure == nullptr) return {};
  switch (failure->kind) {
    case ConnectFailure::Kind::UnknownHost:
      return makeError(
          Failure::PortMissing,
          QStringLiteral("%1: unknown host %2 (%3)").arg(path_, address_.host, failure->detail));
    case ConnectFailure::Kind::Refused:
      return makeError(Failure::PortOther,
                       QStringLiteral("%1: connection refused (nothing listens there)").arg(path_));
    case ConnectFailure::Kind::TimedOut:
      return makeError(
          Failure::PortOther,
          QStringLiteral("%1: no connection within %2 ms").arg(path_).arg(connectTimeoutMs()));
    case ConnectFailure::Kind::Other:
      break;
  }
  return makeError(Failure::PortOther,
                   QStringLiteral("%1: cannot connect: %2").arg(path_, failure->detail));
}

void Line::attachLink(std::unique_ptr<QIODevice> link) {
  link_ = std::move(link);
  lost_ = false;
  assembler_ = ReplyAssembler(framing_);
  lastActivityNs_.reset();
  owed_.clear();
  echoes_ = false;
  clock_.start();
  connect(link_.get(), &QIODevice::readyRead, this, &Line::onReadyRead);
  if (auto* serial = qobject_cast<QSerialPort*>(link_.get())) {
    connect(serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
      if (e != QSerialPort::NoError && linkGone()) goneLost();
    });
  } else if (auto* socket = qobject_cast<TcpLink*>(link_.get())) {
    connect(socket, &TcpLink::disconnected, this, &Line::goneLost);
  }
}

void Line::dropLink() {
  timeout_.stop();
  quiet_.stop();
  if (!link_) return;
  link_->disconnect(this);
  link_->close();
  if (inLinkHandler_ > 0) {
    // Inside one of the link's own signals: it goes once that has returned.
    QIODevice* old = link_.release();
    old->setParent(this);
    old->deleteLater();
  } else {
    link_.reset();
  }
}

void Line::close() {
  ++openings_;
  if (connector_) {
    connector_->cancel();
    connector_->deleteLater();
    connector_ = nullptr;
  }
  if (link_ && !lost_) {
    for (const Received& r : assembler_.flush()) take(r);
  }
  dropLink();
  path_.clear();
  lost_ = false;
  failAll(makeError(Failure::NotOpen, QStringLiteral("the line was closed")));
}

bool Line::isOpen() const { return link_ && link_->isOpen() && !lost_; }

bool Line::canChangeSettings() const { return isOpen() && ownsSettings_; }

Error Line::setSettings(const LineSettings& settings) {
  auto* serial = qobject_cast<QSerialPort*>(link_.get());
  if (!canChangeSettings() || serial == nullptr) {
    return makeError(Failure::PortOther,
                     QStringLiteral("%1: the line's settings are set at the server").arg(path_));
  }
  if (Error refused = applyLineSettings(*serial, path_, settings)) {
    if (linkGone()) {
      goneLost();
      return notOpenError();
    }
    // Put back what worked before, so that the line stays as it was.
    (void)applyLineSettings(*serial, path_, options_.settings);
    serial->clearError();
    return refused;
  }
  options_.settings = settings;
  if (!timeoutGiven_) options_.timeoutMs = timeoutFor(settings);
  // What arrived at the old settings is noise now.
  if (!current_) {
    for (const Received& r : assembler_.flush()) take(r);
  }
  serial->clear(QSerialPort::Input);
  return {};
}

int Line::timeoutFor(const LineSettings& settings) const {
  const int wire = defaultTimeoutMs(settings, options_.maxReadCount);
  return address_.isNetwork() ? std::max(wire, kNetworkTimeoutMs) : wire;
}

// ---------------------------------------------------------------------------------------
// The link going away

bool Line::linkGone() const {
  if (!link_ || !link_->isOpen()) return true;
  if (const auto* serial = qobject_cast<const QSerialPort*>(link_.get())) {
    return serialDeviceGone(*serial) || serialLineHungUp(*serial) || !QFileInfo::exists(path_);
  }
  if (const auto* socket = qobject_cast<const TcpLink*>(link_.get())) return !socket->connected();
  return false;
}

void Line::goneLost() {
  if (lost_ || !link_) return;
  lost_ = true;
  timeout_.stop();
  quiet_.stop();
  // Reported from inside the link's own notifier, whose dead descriptor keeps firing
  // until the port is closed: close from the event loop, at once.
  QMetaObject::invokeMethod(
      this,
      [this, which = link_.get()] {
        if (lost_ && link_.get() == which) dropLink();
      },
      Qt::QueuedConnection);
  failAll(notOpenError());
  emit lost();
}

Error Line::notOpenError() const {
  if (lost_) {
    const QString what = address_.isNetwork() ? QStringLiteral("the connection dropped")
                                              : QStringLiteral("the device went away");
    return makeError(Failure::DeviceLost, QStringLiteral("%1: %2").arg(path_, what));
  }
  return makeError(Failure::NotOpen, QStringLiteral("the line is not open"));
}

// ---------------------------------------------------------------------------------------
// Requests, one at a time

void Line::transact(Request request, const QObject* context, std::function<void(Reply)> done) {
  Pending pending{std::move(request), context, context != nullptr, std::move(done)};
  if (!isOpen()) {
    // Never from inside the call: a caller that queues its next step from `done` must
    // not recurse.
    QMetaObject::invokeMethod(
        this,
        [pending = std::move(pending), error = notOpenError()] {
          if (!pending.hasContext || pending.context) pending.done({error, 0, {}, false});
        },
        Qt::QueuedConnection);
    return;
  }
  queue_.push_back(std::move(pending));
  pump();
}

void Line::transact(Request request, std::function<void(Reply)> done) {
  transact(std::move(request), nullptr, std::move(done));
}

void Line::pump() {
  while (!current_ && isOpen() && !queue_.empty()) {
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    if (next.hasContext && !next.context) continue;
    const int attempts = next.request.attempts > 0 ? next.request.attempts : options_.retries + 1;
    current_ = Current{};
    current_->pending = std::move(next);
    current_->attemptsLeft = attempts;
    attempt();
  }
}

void Line::attempt() {
  --current_->attemptsLeft;
  current_->garbled = false;
  current_->sentNs = 0;
  current_->frameEndsNs = 0;
  current_->echoMatched = 0;
  current_->echoPossible = false;
  // Whatever is left from before answers nothing.
  for (const Received& r : assembler_.flush()) take(r);
  sendWhenQuiet();
}

qint64 Line::silenceNs() const {
  if (framing_ != Framing::Rtu) return 0;
  return std::llround(wireTimeMs(1, options_.settings) * kSilenceCharacters * kNsPerMs);
}

// When the next attempt to `station` may go: 3.5 characters after the last byte on the
// line; a retry also after a late reply that has begun would have ended (a reply's wire time
// and the adapter's allowance of quiet, so as not to talk over the module); a new request
// only once every reply the station still owes has come, or can no longer come.
qint64 Line::sendAllowedAtNs(int station, bool retry) const {
  qint64 at = 0;
  if (lastActivityNs_) {
    qint64 quiet = silenceNs();
    if (retry && framing_ == Framing::Rtu) {
      const int replyBytes = replyBytesFor(current_->pending.request.pdu);
      quiet = std::max(
          quiet, std::llround((wireTimeMs(replyBytes, options_.settings) + kAdapterAllowanceMs) *
                              kNsPerMs));
    }
    at = *lastActivityNs_ + quiet;
  }
  if (retry) return at;
  for (const auto& [owing, owed] : owed_) {
    if (owed.replies <= 0) continue;
    // A reply owed to station 0 may come from any module, and a request to station 0 may be
    // answered by any module that still owes one.
    if (owing == station || owing == 0 || station == 0) {
      at = std::max(at, std::max(owed.lastSentNs, owed.lastFrameNs) + owed.waitNs);
    }
  }
  return at;
}

// An attempt to `station` went out: the station owes its reply until a frame from it comes.
void Line::owedReplySent(int station, int timeoutMs) {
  if (framing_ != Framing::Rtu) return;  // MBAP's transaction id tells replies apart
  Owed& owed = owed_[station];
  ++owed.replies;
  owed.lastSentNs = clock_.nsecsElapsed();
  const int replyBytes = replyBytesFor(current_->pending.request.pdu);
  // Late replies not seen yet: one more timeout, the reply's own wire time and the adapter.
  const qint64 atLeast = std::llround(
      (timeoutMs + wireTimeMs(replyBytes, options_.settings) + kAdapterAllowanceMs) * kNsPerMs);
  owed.waitNs = std::max(owed.waitNs, atLeast);
}

// A whole frame from `station` came: one reply fewer owed. True when one was owed.
bool Line::owedReplyCame(int station) {
  for (const int owing : {station, 0}) {
    const auto it = owed_.find(owing);
    if (it == owed_.end() || it->second.replies <= 0) continue;
    --it->second.replies;
    it->second.lastFrameNs = clock_.nsecsElapsed();
    return true;
  }
  return false;
}

void Line::sendWhenQuiet() {
  if (!current_ || !isOpen()) return;
  const int station = current_->pending.request.station;
  const bool retry = current_->timedOut;
  const qint64 remaining = sendAllowedAtNs(station, retry) - clock_.nsecsElapsed();
  if (remaining >= kNsPerMs) {
    // The timer runs in whole milliseconds; the rest is slept below once it fired.
    quiet_.start(static_cast<int>(remaining / kNsPerMs));
    return;
  }
  if (remaining > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(remaining));
  if (!retry) {
    // What is still owed has had its time: a module that took the request and never
    // answered.
    for (auto& [owing, owed] : owed_) {
      if (owing == station || owing == 0 || station == 0) owed.replies = 0;
    }
  }
  send();
}

void Line::send() {
  const Request& request = current_->pending.request;
  const quint16 transaction = ++transaction_;
  const QByteArray frame = framing_ == Framing::Rtu
                               ? rtuFrame(request.station, request.pdu)
                               : mbapFrame(transaction, request.station, request.pdu);
  // A piece of a frame left from before can only be noise now.
  for (const Received& r : assembler_.flush()) take(r);
  assembler_.expect({request.station, request.pdu, transaction});
  if (link_->write(frame) != frame.size()) {
    if (linkGone()) {
      goneLost();
      return;
    }
  }
  const qint64 now = clock_.nsecsElapsed();
  current_->sentNs = now;
  if (current_->firstSentNs == 0) current_->firstSentNs = now;
  current_->frame = frame;
  current_->echoPossible = framing_ == Framing::Rtu;
  // The last byte leaves the port once the whole frame has crossed the line.
  lastActivityNs_ =
      now + std::llround(wireTimeMs(static_cast<int>(frame.size()), options_.settings) * kNsPerMs);
  counters_.requestSent();
  emitFrame(true, frame, true, true);
  emit countersChanged();
  const int timeout = request.timeoutMs > 0 ? request.timeoutMs : options_.timeoutMs;
  owedReplySent(request.station, timeout);
  timeout_.start(timeout);
}

void Line::onReadyRead() {
  if (!link_) return;
  ++inLinkHandler_;
  const QPointer<Line> self(this);
  QByteArray bytes = link_->readAll();
  if (!bytes.isEmpty()) {
    const qint64 now = clock_.nsecsElapsed();
    lastActivityNs_ = now;
    if (current_ && current_->sentNs != 0 && current_->frameEndsNs == 0 &&
        framing_ == Framing::Rtu) {
      // The reply has begun: it gets the time its length needs, even past the timeout.
      const int replyBytes = replyBytesFor(current_->pending.request.pdu);
      current_->frameEndsNs =
          now + std::llround((wireTimeMs(replyBytes, options_.settings) + kAdapterAllowanceMs) *
                             kNsPerMs);
    }
    bytes = withoutEcho(std::move(bytes));
    for (const Received& r : assembler_.feed(bytes)) {
      take(r);
      if (!self) return;
    }
  }
  --inLinkHandler_;
}

// The bytes that come first after a request may be the request itself, given back by an
// adapter that hears its own transmitter. They are held back while they match it; a whole
// copy is dropped as echo.
QByteArray Line::withoutEcho(QByteArray bytes) {
  if (!current_ || !current_->echoPossible) return bytes;
  Current& c = *current_;
  qsizetype n = 0;
  while (n < bytes.size() && c.echoMatched + n < c.frame.size() &&
         bytes[n] == c.frame[c.echoMatched + n]) {
    ++n;
  }
  if (c.echoMatched + n < c.frame.size()) {
    if (n == bytes.size()) {
      c.echoMatched += n;  // so far the request's own bytes: wait for the rest
      return {};
    }
    c.echoPossible = false;  // not the request: what was held is the reply's beginning
    return c.frame.first(c.echoMatched) + bytes;
  }
  c.echoPossible = false;
  const Request& request = c.pending.request;
  // A write of one register is answered with the request itself: a copy is only taken for
  // echo on an adapter already seen echoing a request that no reply could be mistaken for.
  if (replyFits(request.pdu, request.pdu) && !echoes_) return c.frame + bytes.sliced(n);
  echoes_ = true;
  counters_.echo();
  emitFrame(false, c.frame, true, false);
  emit countersChanged();
  c.frameEndsNs = 0;  // the reply itself has not begun
  return bytes.sliced(n);
}

void Line::take(const Received& received) {
  using Kind = Received::Kind;
  switch (received.kind) {
    case Kind::Reply: {
      if (!current_) return;  // the assembler awaits only what is on the line
      timeout_.stop();
      const qint64 now = clock_.nsecsElapsed();
      const double responseMs = static_cast<double>(now - current_->sentNs) / kNsPerMs;
      (void)owedReplyCame(received.station);
      if (current_->timedOut && framing_ == Framing::Rtu) {
        // A reply to a retried request may be an earlier attempt's: the station's later
        // replies may come as late as this one did after the first attempt.
        Owed& owed = owed_[current_->pending.request.station];
        owed.waitNs = std::max(owed.waitNs, now - current_->firstSentNs +
                                                std::llround(kAdapterAllowanceMs * kNsPerMs));
      }
      counters_.replyReceived(responseMs);
      const int code = exceptionCodeOf(received.pdu);
      if (code != 0) counters_.exceptionReply(code);
      emitFrame(false, received.bytes, true, true);
      emit countersChanged();
      Reply reply{{}, received.station, received.pdu, false};
      if (code == kGatewayPathUnavailable || code == kGatewayTargetFailed) {
        // The gateway's word that no module answered it: an attempt without a reply.
        reply.error = {Failure::NoReply, code,
                       QStringLiteral("no reply from station %1: the gateway answered "
                                      "exception %2 (%3)")
                           .arg(current_->pending.request.station)
                           .arg(code, 2, 16, QLatin1Char('0'))
                           .arg(exceptionName(code))};
        attemptFailed(std::move(reply));
        return;
      }
      if (code != 0) {
        reply.error = {Failure::Exception, code,
                       QStringLiteral("exception %1 (%2)")
                           .arg(code, 2, 10, QLatin1Char('0'))
                           .arg(exceptionName(code))};
      }
      finish(std::move(reply));
      return;
    }
    case Kind::BadCrc:
      counters_.crcError();
      // A reply damaged on the way: the attempt on the line was answered, however badly.
      if (current_ && current_->sentNs != 0) (void)owedReplyCame(current_->pending.request.station);
      if (current_) current_->garbled = true;
      emitFrame(false, received.bytes, false, false);
      break;
    case Kind::Noise:
      counters_.unexpectedFrame();
      if (current_) current_->garbled = true;
      emitFrame(false, received.bytes, false, false);
      break;
    case Kind::Foreign: {
      counters_.unexpectedFrame();
      // A whole frame while no request is on the line, or from a station whose reply was
      // given up: a reply that came too late.
      const bool onLine = current_ && current_->sentNs != 0;
      if (owedReplyCame(received.station) || !onLine) counters_.lateReply();
      emitFrame(false, received.bytes, true, false);
      break;
    }
  }
  emit countersChanged();
}

void Line::onTimeout() {
  if (!current_) return;
  if (linkGone()) {
    goneLost();
    return;
  }
  const qint64 now = clock_.nsecsElapsed();
  if (current_->frameEndsNs > now) {
    // A reply began within the timeout and is still on its way.
    timeout_.start(static_cast<int>((current_->frameEndsNs - now + kNsPerMs - 1) / kNsPerMs));
    return;
  }
  assembler_.stopExpecting();
  for (const Received& r : assembler_.flush()) take(r);
  if (current_->echoMatched > 0) {
    // A piece of the request's echo and nothing more.
    emitFrame(false, current_->frame.first(current_->echoMatched), false, false);
    current_->echoMatched = 0;
  }
  counters_.timedOut();
  emit countersChanged();
  const Request& request = current_->pending.request;
  const int attempts = request.attempts > 0 ? request.attempts : options_.retries + 1;
  const int timeout = request.timeoutMs > 0 ? request.timeoutMs : options_.timeoutMs;
  const QString why =
      current_->garbled ? QStringLiteral("no valid reply") : QStringLiteral("no reply");
  Reply reply;
  reply.garbled = current_->garbled;
  reply.error = makeError(Failure::NoReply,
                          QStringLiteral("%1 from station %2 after %3 attempt%4 (timeout %5 ms)")
                              .arg(why)
                              .arg(request.station)
                              .arg(attempts)
                              .arg(attempts == 1 ? QString() : QStringLiteral("s"))
                              .arg(timeout));
  attemptFailed(std::move(reply));
}

// An attempt ended without a reply (a timeout, a gateway's word that the station did not
// answer): the next attempt, or the request's end with `reply`.
void Line::attemptFailed(Reply reply) {
  timeout_.stop();
  assembler_.stopExpecting();
  current_->timedOut = true;
  if (current_->attemptsLeft > 0) {
    attempt();
    return;
  }
  finish(std::move(reply));
}

void Line::finish(Reply reply) {
  timeout_.stop();
  assembler_.stopExpecting();
  Pending pending = std::move(current_->pending);
  current_.reset();
  const QPointer<Line> self(this);
  if (!pending.hasContext || pending.context) pending.done(std::move(reply));
  if (self) pump();
}

void Line::failAll(const Error& error) {
  std::deque<Pending> ended;
  if (current_) ended.push_back(std::move(current_->pending));
  current_.reset();
  timeout_.stop();
  quiet_.stop();
  assembler_.stopExpecting();
  for (Pending& p : queue_) ended.push_back(std::move(p));
  queue_.clear();
  const QPointer<Line> self(this);
  for (Pending& p : ended) {
    if (!p.hasContext || p.context) p.done({error, 0, {}, false});
    if (!self) return;
  }
}

void Line::emitFrame(bool sent, const QByteArray& bytes, bool crcOk, bool expected) {
  emit frame({sent, bytes, nowMs(), crcOk, expected});
}

}  // namespace qv52l::session
