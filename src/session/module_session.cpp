#include "session/module_session.h"

#include "device/register_map.h"
#include "protocol/frame_codec.h"
#include "serial/device_loss.h"
#include "session/block_plan.h"
#include "session/port_access.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QModbusDataUnit>
#include <QModbusReply>
#include <QModbusRtuSerialClient>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <variant>

namespace qv52l::session {

namespace {

constexpr int kMaxStation = 247;
constexpr int kMaxReadCount = 125;
constexpr int kTurnaroundMs = 200;
// The longest request the session sends: function 16 with the 16 registers of a channel
// block (station, function, address, count, byte count, 32 data bytes, CRC).
constexpr int kLongestRequestBytes = 9 + 2 * device::kChannelCount;
// The session's own limit on one attempt, beyond the client's timeout. The client starts
// its timer only when QSerialPort reports the request's bytes written, and in Qt 6.4 that
// report comes late on a fast line and is then added to the next request's count: a
// function-16 request after a read never sees its count match, and its timer never
// starts. A device that stopped taking bytes never reports at all.
constexpr int kGuardMarginMs = 200;

constexpr int kIllegalDataAddress = 0x02;
constexpr int kIllegalDataValue = 0x03;

Error makeError(Failure failure, const QString& message, int code = 0) {
  return {failure, code, message};
}

QString hex4(int address) { return QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')); }

// "sensor of channel 3" / "station": how people name a register.
QString describe(const SettingRef& ref) {
  QString name = QString::fromLatin1(ref.setting->name.data(),
                                     static_cast<qsizetype>(ref.setting->name.size()));
  if (ref.setting->scope == Scope::Module) return name;
  return QStringLiteral("%1 of channel %2").arg(name).arg(ref.channel + 1);
}

// The line settings the module may switch to as soon as it has acknowledged them.
bool isLineSetting(const SettingRef& ref) {
  const Encoding e = ref.setting->encoding;
  return e == Encoding::DeviceRate || e == Encoding::Parity || e == Encoding::StopBits;
}

// Whether the module is known to serve `address`: a readable register of the table.
bool knownRegister(std::uint16_t address) {
  for (const Setting& setting : settingsTable()) {
    if (!setting.readable) continue;
    const int span = setting.scope == Scope::Channel ? device::kChannelCount : 1;
    if (address >= setting.address && address < setting.address + span) return true;
  }
  return false;
}

void appendWord(Bytes& bytes, quint16 word) {
  bytes.push_back(static_cast<std::uint8_t>(word >> 8));
  bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// The request frame as it goes on the line: station, function, `words` (with the byte
// count before the values of a function-16 request), CRC.
QByteArray requestAdu(int station, const QModbusDataUnit& unit, bool write) {
  Bytes frame{static_cast<std::uint8_t>(station)};
  const auto start = static_cast<quint16>(unit.startAddress());
  const auto count = static_cast<quint16>(unit.valueCount());
  if (!write) {
    frame.push_back(0x03);
    appendWord(frame, start);
    appendWord(frame, count);
  } else if (count == 1) {
    // Qt writes a single register with function 06, several with function 16.
    frame.push_back(0x06);
    appendWord(frame, start);
    appendWord(frame, unit.value(0));
  } else {
    frame.push_back(0x10);
    appendWord(frame, start);
    appendWord(frame, count);
    frame.push_back(static_cast<std::uint8_t>(2 * count));
    for (const quint16 value : unit.values()) appendWord(frame, value);
  }
  const auto size = frame.size();
  frame.resize(size + 2);
  GetCRC(frame, static_cast<std::int16_t>(size), frame[size], frame[size + 1]);
  return {reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())};
}

bool crcOk(const QByteArray& frame) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(frame.constData());
  return frame.size() >= 3 && CheckCRC({data, static_cast<std::size_t>(frame.size())},
                                       static_cast<std::int16_t>(frame.size()));
}

// The length of the reply frame at the start of `bytes`, as far as it can be told yet.
std::optional<qsizetype> replyLength(const QByteArray& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto function = static_cast<std::uint8_t>(bytes[1]);
  if ((function & 0x80) != 0) return 5;
  if (function == 0x03) {
    if (bytes.size() < 3) return std::nullopt;
    return 5 + static_cast<std::uint8_t>(bytes[2]);
  }
  if (function == 0x06 || function == 0x10) return 8;
  return std::nullopt;
}

}  // namespace

double wireTimeMs(int bytes, const LineSettings& line) {
  const int bitsPerByte = 1 + 8 + (line.parity == QSerialPort::NoParity ? 0 : 1) +
                          (line.stopBits == QSerialPort::OneStop ? 1 : 2);
  return line.baud > 0 ? 1000.0 * bytes * bitsPerByte / line.baud : 0.0;
}

int defaultTimeoutMs(const LineSettings& line, int maxReadCount) {
  const int longestReply = 5 + 2 * std::clamp(maxReadCount, 1, kMaxReadCount);
  return static_cast<int>(std::ceil(wireTimeMs(kLongestRequestBytes + longestReply, line))) +
         kTurnaroundMs;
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
      return QStringLiteral("gateway target device failed to respond");
    default:
      return QStringLiteral("exception %1").arg(code);
  }
}

struct ModuleSession::Impl {
  // One request on the line: a read of `count` registers or a write of `values`.
  struct Transaction {
    bool write = false;
    std::uint16_t start = 0;
    std::uint16_t count = 0;
    QList<quint16> values;
  };
  struct TransactionResult {
    Error error;
    QList<quint16> values;
  };
  using TransactionDone = std::function<void(TransactionResult)>;

  struct Current {
    Transaction transaction;
    TransactionDone done;
    int attemptsLeft = 0;
    QPointer<QModbusReply> reply;
    QByteArray adu;
    QByteArray lastReply;     // the last whole frame with a good CRC received for it
    qint64 handedOverNs = 0;  // when the attempt went to the client
    qint64 writtenAfter = 0;  // the port has written the attempt once it reports this many
    std::optional<qint64> sentAtNs;
  };

  explicit Impl(ModuleSession* session) : q(session) {
    guard.setSingleShot(true);
    guard.setTimerType(Qt::PreciseTimer);
    QObject::connect(&guard, &QTimer::timeout, q, [this] { onGuardExpired(); });
  }
  ~Impl() { close(false); }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Error open(const SessionOptions& given);
  void close(bool later);
  // Closes the client; `later` deletes it from the event loop, as it may be in the middle
  // of emitting one of its signals (a frame handler closing the session).
  void dropClient(bool later);
  // Ends the request on the line with `error`, leaving whatever the client still does
  // with it unheard.
  void stopCurrent(const Error& error);

  // --- one request at a time, with retries and the guard
  void transact(Transaction transaction, TransactionDone done);
  void attempt();
  void onReplyFinished(QModbusReply* reply);
  void retryOrFail(const QString& why);
  void finishTransaction(TransactionResult result);
  void onGuardExpired();
  [[nodiscard]] Error notOpenError() const;

  // --- the device going away
  [[nodiscard]] bool lineGone() const;
  void deviceGone();

  // --- what goes over the line, for frame events
  void markSent();
  void onReadyRead();
  void takeReceivedFrames();
  void flushReceived();
  [[nodiscard]] qint64 nowMs() const { return clock.isValid() ? clock.elapsed() : 0; }

  // --- the operations callers queue
  void enqueue(std::function<void(std::function<void()>)> operation);
  void runNext();
  void post(std::function<void()> call);
  struct ReadJob {
    QList<SettingRef> settings;
    std::set<std::uint16_t> pending;  // addresses not read yet
    std::deque<Block> blocks;
    ReadResult result;
    std::function<void(ReadResult)> done;
  };
  struct WriteJob {
    struct Request {
      qsizetype first = 0;  // index of the first item it writes
      qsizetype count = 1;  // items it writes (16 for a function-16 block)
    };
    WriteResult result;
    std::vector<Request> requests;
    std::size_t next = 0;
    std::function<void(WriteResult)> done;
  };
  void readSettings(const QList<SettingRef>& settings, std::function<void(ReadResult)> done);
  void planRead(ReadJob& job) const;
  void readStep(const std::shared_ptr<ReadJob>& job);
  void writeItems(const QList<WriteItem>& items, std::function<void(WriteResult)> done);
  void writeStep(const std::shared_ptr<WriteJob>& job);
  void readBack(const std::shared_ptr<WriteJob>& job, bool lineSettings);

  ModuleSession* q;
  SessionOptions options;
  QString path;
  std::unique_ptr<QModbusRtuSerialClient> client;
  QPointer<QSerialPort> port;  // the client's own port
  bool lost = false;
  bool closing = false;  // the session itself closes the client: not a loss
  SessionCounters counters;
  QElapsedTimer clock;
  // What the session learnt about the module: refused block lengths and read-through.
  int readLimit = kMaxReadCount;
  int gapLimit = 0;

  std::optional<Current> current;
  QTimer guard;
  int interFrameMs = 0;
  // Bytes the session handed to the client and bytes the port reported written, since
  // the port was opened: the client writes exactly one frame per attempt.
  qint64 bytesHandedOver = 0;
  qint64 bytesReported = 0;
  QByteArray received;  // bytes since the last request was sent

  std::deque<std::function<void(std::function<void()>)>> operations;
  bool operationRunning = false;
};

// ---------------------------------------------------------------------------------------
// Opening and closing

Error ModuleSession::Impl::open(const SessionOptions& given) {
  if (given.station < 1 || given.station > kMaxStation) {
    return makeError(Failure::NotOpen,
                     QStringLiteral("station %1 cannot be addressed: use 1..247 (0 is the "
                                    "broadcast address, which no module answers)")
                         .arg(given.station));
  }
  if (given.line.baud <= 0 || given.timeoutMs < 0 || given.retries < 0 || given.maxReadCount < 1 ||
      given.maxReadCount > kMaxReadCount || given.maxGap < 0) {
    return makeError(Failure::NotOpen, QStringLiteral("session options out of range"));
  }
  auto resolved = resolvePort(given.port);
  if (const auto* error = std::get_if<Error>(&resolved)) return *error;
  const QString device = std::get<QString>(resolved);
  if (Error access = checkDeviceAccess(device)) return access;

  auto modbus = std::make_unique<QModbusRtuSerialClient>();
  modbus->setConnectionParameter(QModbusDevice::SerialPortNameParameter, device);
  modbus->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, given.line.baud);
  modbus->setConnectionParameter(QModbusDevice::SerialParityParameter, given.line.parity);
  modbus->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
  modbus->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, given.line.stopBits);
  const int timeout =
      given.timeoutMs > 0 ? given.timeoutMs : defaultTimeoutMs(given.line, given.maxReadCount);
  modbus->setTimeout(timeout);
  // Retries are the session's own, so that each attempt is counted and guarded.
  modbus->setNumberOfRetries(0);
  auto* serial = modbus->findChild<QSerialPort*>();
  if (!modbus->connectDevice()) {
    return serial ? openFailure(device, serial->error(), serial->errorString())
                  : makeError(
                        Failure::PortOther,
                        QStringLiteral("%1: cannot open: %2").arg(device, modbus->errorString()));
  }
  // The client opens whatever the port accepts; a setting it refused must not pass.
  if (Error refused = serial ? applyLineSettings(*serial, device, given.line) : Error{}) {
    modbus->disconnectDevice();
    return refused;
  }

  options = given;
  options.timeoutMs = timeout;
  path = device;
  client = std::move(modbus);
  port = serial;
  lost = false;
  readLimit = given.maxReadCount;
  gapLimit = given.maxGap;
  received.clear();
  bytesHandedOver = 0;
  bytesReported = 0;
  interFrameMs = (client->interFrameDelay() + 999) / 1000;
  clock.start();

  QObject::connect(client.get(), &QModbusDevice::errorOccurred, q, [this](QModbusDevice::Error) {
    if (lineGone()) deviceGone();
  });
  QObject::connect(client.get(), &QModbusDevice::stateChanged, q, [this](QModbusDevice::State s) {
    if (s == QModbusDevice::UnconnectedState && !closing) deviceGone();
  });
  if (port) {
    // Connected after the client's own handlers, so these see each signal last.
    QObject::connect(port, &QSerialPort::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(port, &QSerialPort::bytesWritten, q, [this](qint64 bytes) {
      bytesReported += bytes;
      if (current && bytesReported >= current->writtenAfter) markSent();
    });
    QObject::connect(port, &QSerialPort::errorOccurred, q, [this](QSerialPort::SerialPortError e) {
      if (e != QSerialPort::NoError && lineGone()) deviceGone();
    });
    port->startTransaction();
  }
  return {};
}

void ModuleSession::Impl::dropClient(bool later) {
  guard.stop();
  if (!client) return;
  if (port) QObject::disconnect(port, nullptr, q, nullptr);
  QObject::disconnect(client.get(), nullptr, q, nullptr);
  closing = true;
  client->disconnectDevice();
  closing = false;
  port = nullptr;
  if (!later) {
    client.reset();
    return;
  }
  QModbusRtuSerialClient* old = client.release();
  old->setParent(q);  // gone with the session at the latest
  old->deleteLater();
}

void ModuleSession::Impl::stopCurrent(const Error& error) {
  if (!current) return;
  if (current->reply) QObject::disconnect(current->reply, nullptr, q, nullptr);
  finishTransaction({error, {}});
}

void ModuleSession::Impl::close(bool later) {
  if (later) flushReceived();  // not while the session is being destroyed
  if (current && current->reply) QObject::disconnect(current->reply, nullptr, q, nullptr);
  dropClient(later);
  path.clear();
  lost = false;
  stopCurrent(makeError(Failure::NotOpen, QStringLiteral("the session was closed")));
}

// ---------------------------------------------------------------------------------------
// The device going away

bool ModuleSession::Impl::lineGone() const {
  if (!port || serialDeviceGone(*port) || serialLineHungUp(*port)) return true;
  return !QFileInfo::exists(path);
}

void ModuleSession::Impl::deviceGone() {
  if (lost || !client) return;
  lost = true;
  guard.stop();
  // Reported from inside the port's own notifier, whose dead descriptor keeps firing
  // until the port is closed: close from the event loop, at once.
  QMetaObject::invokeMethod(
      q,
      [this, which = QPointer<QModbusRtuSerialClient>(client.get())] {
        if (lost && which && which == client.get()) dropClient(true);
      },
      Qt::QueuedConnection);
  stopCurrent(notOpenError());
  post([this] { emit q->deviceLost(); });
}

// ---------------------------------------------------------------------------------------
// One request at a time

Error ModuleSession::Impl::notOpenError() const {
  if (lost)
    return makeError(Failure::DeviceLost, QStringLiteral("%1: the device went away").arg(path));
  return makeError(Failure::NotOpen, QStringLiteral("the session is not open"));
}

void ModuleSession::Impl::transact(Transaction transaction, TransactionDone done) {
  Q_ASSERT(!current);
  if (!client || lost) {
    done({notOpenError(), {}});
    return;
  }
  // Assigned rather than emplaced: clang decides the nested type's default constructor
  // while the session's own type is still incomplete and then refuses emplace().
  current = Current{};
  current->transaction = std::move(transaction);
  current->done = std::move(done);
  current->attemptsLeft = options.retries + 1;
  attempt();
}

void ModuleSession::Impl::attempt() {
  Current& c = *current;
  --c.attemptsLeft;
  flushReceived();
  const Transaction& t = c.transaction;
  const QModbusDataUnit unit =
      t.write ? QModbusDataUnit(QModbusDataUnit::HoldingRegisters, t.start, t.values)
              : QModbusDataUnit(QModbusDataUnit::HoldingRegisters, t.start, t.count);
  QModbusReply* reply = t.write ? client->sendWriteRequest(unit, options.station)
                                : client->sendReadRequest(unit, options.station);
  c.adu = requestAdu(options.station, unit, t.write);
  if (reply == nullptr) {
    if (lineGone()) {
      deviceGone();
    } else {
      finishTransaction({makeError(Failure::NotOpen, client->errorString()), {}});
    }
    return;
  }
  c.reply = reply;
  c.lastReply.clear();
  c.handedOverNs = clock.nsecsElapsed();
  bytesHandedOver += c.adu.size();
  c.writtenAfter = bytesHandedOver;
  c.sentAtNs.reset();
  counters.requestSent();
  emit q->countersChanged();
  QObject::connect(reply, &QModbusReply::intermediateErrorOccurred, q,
                   [this](QModbusDevice::IntermediateError error) {
                     if (error != QModbusDevice::ResponseCrcError) return;
                     counters.crcError();
                     emit q->countersChanged();
                   });
  QObject::connect(reply, &QModbusReply::finished, q, [this, reply] { onReplyFinished(reply); });
  guard.start(interFrameMs + options.timeoutMs + kGuardMarginMs);
}

void ModuleSession::Impl::onReplyFinished(QModbusReply* reply) {
  reply->deleteLater();
  if (!current || current->reply != reply) return;
  // The client finishes the reply from inside its own readyRead handler; take the bytes it
  // read now, while they still belong to this request.
  onReadyRead();
  guard.stop();
  const double responseMs =
      current->sentAtNs ? static_cast<double>(clock.nsecsElapsed() - *current->sentAtNs) / 1e6
                        : 0.0;
  switch (reply->error()) {
    case QModbusDevice::NoError: {
      counters.replyReceived(responseMs);
      emit q->countersChanged();
      const Transaction& t = current->transaction;
      QList<quint16> values = reply->result().values();
      if (!t.write && values.size() != t.count) {
        retryOrFail(QStringLiteral("the reply does not match the request"));
        return;
      }
      finishTransaction({{}, t.write ? QList<quint16>{} : values});
      return;
    }
    case QModbusDevice::ProtocolError: {
      // The exception code comes from the frame itself: QModbusPdu keeps an exception's
      // function code in an enum that cannot hold it, and reading it back is undefined.
      const QByteArray& f = current->lastReply;
      if (f.size() != 5 || (static_cast<std::uint8_t>(f[1]) & 0x80) == 0) {
        retryOrFail(QStringLiteral("the reply does not match the request"));
        return;
      }
      const int code = static_cast<std::uint8_t>(f[2]);
      counters.replyReceived(responseMs);
      counters.exceptionReply(code);
      emit q->countersChanged();
      finishTransaction({makeError(Failure::Exception,
                                   QStringLiteral("exception %1 (%2)")
                                       .arg(code, 2, 10, QLatin1Char('0'))
                                       .arg(exceptionName(code)),
                                   code),
                         {}});
      return;
    }
    case QModbusDevice::TimeoutError:
      counters.timedOut();
      emit q->countersChanged();
      retryOrFail(QStringLiteral("no reply"));
      return;
    default:
      if (lost || lineGone()) {
        deviceGone();
        return;
      }
      retryOrFail(reply->errorString());
      return;
  }
}

void ModuleSession::Impl::retryOrFail(const QString& why) {
  if (current->attemptsLeft > 0) {
    attempt();
    return;
  }
  const int attempts = options.retries + 1;
  finishTransaction(
      {makeError(Failure::NoReply,
                 QStringLiteral("%1 from station %2 after %3 attempt%4 (timeout %5 ms)")
                     .arg(why)
                     .arg(options.station)
                     .arg(attempts)
                     .arg(attempts == 1 ? QString() : QStringLiteral("s"))
                     .arg(options.timeoutMs)),
       {}});
}

void ModuleSession::Impl::finishTransaction(TransactionResult result) {
  guard.stop();
  Current finished = std::move(*current);
  current.reset();
  if (finished.reply) QObject::disconnect(finished.reply, nullptr, q, nullptr);
  finished.done(std::move(result));
}

void ModuleSession::Impl::onGuardExpired() {
  if (!current) return;
  if (lineGone()) {
    deviceGone();
    return;
  }
  // The client never finished the reply. Start it afresh so that nothing of the stuck
  // request remains queued in it, then count the attempt as timed out.
  if (current->reply) QObject::disconnect(current->reply, nullptr, q, nullptr);
  closing = true;
  client->disconnectDevice();
  const bool reopened = client->connectDevice();
  closing = false;
  if (!reopened) {
    deviceGone();
    return;
  }
  if (port && !port->isTransactionStarted()) port->startTransaction();
  bytesHandedOver = 0;
  bytesReported = 0;
  counters.timedOut();
  emit q->countersChanged();
  retryOrFail(QStringLiteral("no reply"));
}

// ---------------------------------------------------------------------------------------
// Frames on the line

// The client writes the request once the line has been quiet for the inter-frame delay;
// that is when it was sent. The event is emitted once the write is certain: when the port
// reports the bytes written or the first bytes of a reply come. On a fast line QSerialPort
// reports the bytes only after the reply has been read (the client then counts them for
// its next request), so the report's own time says nothing.
void ModuleSession::Impl::markSent() {
  if (!current || current->sentAtNs) return;
  const qint64 now = clock.nsecsElapsed();
  current->sentAtNs = std::min(now, current->handedOverNs + qint64{interFrameMs} * 1'000'000);
  emit q->frame({true, current->adu, *current->sentAtNs / 1'000'000, true});
}

// Qt's client reads every byte in its own readyRead handler and keeps them to itself. To
// see them too, the port stays inside a read transaction: the client's reads then leave
// the bytes in the port's buffer, and this handler, which runs after the client's, rolls
// the transaction back, takes exactly the bytes the client consumed and starts a new
// transaction. Only public QIODevice calls are involved (unlike filtering Qt's debug
// output, which depends on its wording and on the process-wide message handler), and a
// reply with a bad CRC, which the client drops without a trace, is seen byte for byte.
void ModuleSession::Impl::onReadyRead() {
  if (!port || !port->isOpen() || !port->isTransactionStarted()) return;
  const qint64 unread = port->bytesAvailable();
  port->rollbackTransaction();
  const qint64 consumed = port->bytesAvailable() - unread;
  const QByteArray bytes = consumed > 0 ? port->read(consumed) : QByteArray();
  port->startTransaction();
  if (bytes.isEmpty()) return;
  markSent();  // a reply cannot come before its request
  received += bytes;
  takeReceivedFrames();
}

void ModuleSession::Impl::takeReceivedFrames() {
  while (const auto length = replyLength(received)) {
    if (received.size() < *length) return;
    const QByteArray frameBytes = received.left(*length);
    received.remove(0, *length);
    const bool good = crcOk(frameBytes);
    if (good && current) current->lastReply = frameBytes;
    emit q->frame({false, frameBytes, nowMs(), good});
  }
}

void ModuleSession::Impl::flushReceived() {
  if (received.isEmpty()) return;
  const QByteArray rest = std::exchange(received, {});
  emit q->frame({false, rest, nowMs(), false});
}

// ---------------------------------------------------------------------------------------
// Operations

void ModuleSession::Impl::post(std::function<void()> call) {
  QMetaObject::invokeMethod(q, std::move(call), Qt::QueuedConnection);
}

void ModuleSession::Impl::enqueue(std::function<void(std::function<void()>)> operation) {
  operations.push_back(std::move(operation));
  if (!operationRunning) runNext();
}

void ModuleSession::Impl::runNext() {
  if (operations.empty()) {
    operationRunning = false;
    return;
  }
  operationRunning = true;
  auto operation = std::move(operations.front());
  operations.pop_front();
  operation([this] { post([this] { runNext(); }); });
}

void ModuleSession::Impl::readSettings(const QList<SettingRef>& settings,
                                       std::function<void(ReadResult)> done) {
  auto job = std::make_shared<ReadJob>();
  job->settings = settings;
  job->done = std::move(done);
  for (const SettingRef& ref : settings) job->pending.insert(ref.address());
  planRead(*job);
  readStep(job);
}

void ModuleSession::Impl::planRead(ReadJob& job) const {
  const std::vector<std::uint16_t> wanted(job.pending.begin(), job.pending.end());
  const auto blocks = planBlocks(wanted, {readLimit, gapLimit, knownRegister});
  job.blocks.assign(blocks.begin(), blocks.end());
}

void ModuleSession::Impl::readStep(const std::shared_ptr<ReadJob>& job) {
  if (job->blocks.empty()) {
    job->done(std::move(job->result));
    return;
  }
  const Block block = job->blocks.front();
  job->blocks.pop_front();
  transact({false, block.start, block.count, {}}, [this, job, block](TransactionResult r) {
    const auto inBlock = [&block](std::uint16_t a) {
      return a >= block.start && a < block.start + block.count;
    };
    if (!r.error) {
      for (const SettingRef& ref : std::as_const(job->settings)) {
        const std::uint16_t a = ref.address();
        if (inBlock(a)) job->result.values.set(ref, r.values[a - block.start]);
      }
      for (int a = block.start; a < block.start + block.count; ++a) {
        job->pending.erase(static_cast<std::uint16_t>(a));
      }
      readStep(job);
      return;
    }
    const bool refused =
        r.error.failure == Failure::Exception && (r.error.exceptionCode == kIllegalDataAddress ||
                                                  r.error.exceptionCode == kIllegalDataValue);
    if (refused && block.count > 1) {
      // Too long for the module, or it covers an address the module does not serve:
      // remember that for the rest of the session and read the rest in smaller blocks.
      const std::vector<std::uint16_t> wanted(job->pending.begin(), job->pending.end());
      if (unknownRegisters(block, wanted, knownRegister) > 0) {
        gapLimit = 0;
      } else {
        readLimit = std::min(readLimit, (block.count + 1) / 2);
      }
      planRead(*job);
      readStep(job);
      return;
    }
    if (r.error.failure == Failure::Exception) {
      const auto it = std::find_if(job->settings.cbegin(), job->settings.cend(),
                                   [&](const SettingRef& ref) { return inBlock(ref.address()); });
      const QString what = it != job->settings.cend() ? describe(*it) : QString();
      r.error.message = QStringLiteral("the module refused to read register %1 (%2): %3")
                            .arg(hex4(block.start), what, r.error.message);
    }
    job->result.error = r.error;
    job->blocks.clear();
    readStep(job);
  });
}

void ModuleSession::Impl::writeItems(const QList<WriteItem>& items,
                                     std::function<void(WriteResult)> done) {
  auto job = std::make_shared<WriteJob>();
  job->done = std::move(done);
  for (const WriteItem& item : items) job->result.outcomes.append({item, false, std::nullopt});

  // A whole all-channel block of one setting, in channel order, goes as one function-16
  // request, as the classic window's "set all channels" does; everything else one by one.
  for (qsizetype i = 0; i < items.size();) {
    const Setting* setting = items[i].ref.setting;
    bool block = setting->allChannelBlock && i + device::kChannelCount <= items.size();
    for (int n = 0; block && n < device::kChannelCount; ++n) {
      const SettingRef& ref = items[i + n].ref;
      block = ref.setting == setting && ref.channel == n;
    }
    const qsizetype count = block ? device::kChannelCount : 1;
    job->requests.push_back({i, count});
    i += count;
  }
  writeStep(job);
}

void ModuleSession::Impl::writeStep(const std::shared_ptr<WriteJob>& job) {
  const Failure failure = job->result.error.failure;
  if (failure == Failure::DeviceLost || failure == Failure::NotOpen) {
    job->done(std::move(job->result));
    return;
  }
  if (job->next == job->requests.size() || failure != Failure::None) {
    readBack(job, false);
    return;
  }
  const WriteJob::Request request = job->requests[job->next++];
  const WriteItem& first = job->result.outcomes[request.first].item;
  QList<quint16> values;
  for (qsizetype k = 0; k < request.count; ++k) {
    values.append(job->result.outcomes[request.first + k].item.value);
  }
  transact({true, first.ref.address(), static_cast<std::uint16_t>(values.size()), values},
           [this, job, request](TransactionResult r) {
             if (r.error) {
               if (r.error.failure == Failure::Exception) {
                 const WriteItem& item = job->result.outcomes[request.first].item;
                 r.error.message =
                     QStringLiteral("the module refused to write %1 (%2): %3")
                         .arg(describe(item.ref), hex4(item.ref.address()), r.error.message);
               }
               job->result.error = r.error;
             } else {
               for (qsizetype k = 0; k < request.count; ++k) {
                 job->result.outcomes[request.first + k].written = true;
               }
               const WriteItem& item = job->result.outcomes[request.first].item;
               // The module answers at its new address from the acknowledgement on.
               if (item.ref.address() == device::RegStationAddr && item.value >= 1 &&
                   item.value <= kMaxStation) {
                 options.station = item.value;
               }
             }
             writeStep(job);
           });
}

void ModuleSession::Impl::readBack(const std::shared_ptr<WriteJob>& job, bool lineSettings) {
  QList<SettingRef> refs;
  for (const WriteOutcome& o : std::as_const(job->result.outcomes)) {
    if (o.written && isLineSetting(o.item.ref) == lineSettings && !refs.contains(o.item.ref)) {
      refs.append(o.item.ref);
    }
  }
  readSettings(refs, [this, job, lineSettings](const ReadResult& r) {
    for (WriteOutcome& o : job->result.outcomes) {
      if (o.written && r.values.contains(o.item.ref)) o.readBack = r.values.get(o.item.ref);
    }
    if (!job->result.error) job->result.error = r.error;
    if (!lineSettings && !r.error) {
      readBack(job, true);
      return;
    }
    job->done(std::move(job->result));
  });
}

// ---------------------------------------------------------------------------------------
// The public face

ModuleSession::ModuleSession(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this)) {}

ModuleSession::~ModuleSession() = default;

Error ModuleSession::open(const SessionOptions& options) {
  close();
  return impl_->open(options);
}

void ModuleSession::close() { impl_->close(true); }

bool ModuleSession::isOpen() const { return impl_->client && !impl_->lost; }

const SessionOptions& ModuleSession::options() const { return impl_->options; }

QString ModuleSession::devicePath() const { return isOpen() ? impl_->path : QString(); }

void ModuleSession::setStation(int station) {
  if (station < 1 || station > kMaxStation) {
    qWarning("qv52l: station %d cannot be addressed; keeping %d", station, impl_->options.station);
    return;
  }
  impl_->options.station = station;
}

void ModuleSession::read(const QList<SettingRef>& settings, std::function<void(ReadResult)> done) {
  impl_->enqueue([this, settings, done = std::move(done)](const std::function<void()>& next) {
    impl_->readSettings(settings, [this, done, next](ReadResult result) {
      impl_->post([done, result = std::move(result)] { done(result); });
      next();
    });
  });
}

void ModuleSession::write(const QList<WriteItem>& items, std::function<void(WriteResult)> done) {
  impl_->enqueue([this, items, done = std::move(done)](const std::function<void()>& next) {
    impl_->writeItems(items, [this, done, next](WriteResult result) {
      impl_->post([done, result = std::move(result)] { done(result); });
      next();
    });
  });
}

void ModuleSession::readTemperatures(std::function<void(ReadResult)> done) {
  const Setting* temperature = findSetting("temperature");
  QList<SettingRef> refs;
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    refs.append({temperature, channel});
  }
  read(refs, std::move(done));
}

namespace {

// `done` guarded by `context`: dropped once the context is gone.
template <typename Result>
std::function<void(Result)> guarded(const QObject* context, std::function<void(Result)> done) {
  return [context = QPointer<const QObject>(context), done = std::move(done)](Result result) {
    if (context) done(std::move(result));
  };
}

}  // namespace

void ModuleSession::read(const QList<SettingRef>& settings, const QObject* context,
                         std::function<void(ReadResult)> done) {
  read(settings, guarded(context, std::move(done)));
}

void ModuleSession::write(const QList<WriteItem>& items, const QObject* context,
                          std::function<void(WriteResult)> done) {
  write(items, guarded(context, std::move(done)));
}

void ModuleSession::readTemperatures(const QObject* context,
                                     std::function<void(ReadResult)> done) {
  readTemperatures(guarded(context, std::move(done)));
}

const SessionCounters& ModuleSession::counters() const { return impl_->counters; }

}  // namespace qv52l::session
