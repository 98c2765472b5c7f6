/*
 * Scans a serial port for modules by trying every listed combination of rate, parity, stop bits
 * and station. start opens the port and builds the probe list. Each probe applies its line
 * settings, waits for the line to be quiet, sends one read request, and collects bytes until a
 * whole frame arrives with a good CRC or the timer runs out. The answer is classified and
 * recorded, and the next probe follows. finish closes the port and posts the result to the event
 * loop. The generation counter makes timers from an ended scan do nothing.
 */
#include "session/module_scanner.h"

#include "device/register_map.h"
#include "protocol/frame_codec.h"
#include "serial/device_loss.h"
#include "session/port_access.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <variant>

namespace qv52l::session {

namespace {

// Added to the wire time of request and reply to allow for the module's reaction.
constexpr int kTurnaroundMs = 200;
// Station, function, two address bytes, two count bytes and two CRC bytes.
constexpr int kProbeBytes = 8;
// The probe reads the station address, rate, module temperature and random ID in one
// request: a module that answers it has told all the scan wants to know.
constexpr std::uint16_t kProbeFirst = device::RegStationAddr;
// Inclusive count, so both the station register and the random ID are read.
constexpr std::uint16_t kProbeCount = device::RegRandomId - device::RegStationAddr + 1;
constexpr int kReadFunction = 0x03;
// An exception reply carries the function code with this bit set: 0x83 for a read.
constexpr int kExceptionBit = 0x80;

const std::uint8_t* bytesOf(const QByteArray& a) {
  return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// The length check keeps CheckCRC from being asked about bytes that have not arrived yet.
bool crcOk(const QByteArray& frame, qsizetype length) {
  return length >= 3 && frame.size() >= length &&
         CheckCRC({bytesOf(frame), static_cast<std::size_t>(frame.size())},
                  static_cast<std::int16_t>(length));
}

// Builds a function-3 request with address and count high byte first; GetCRC fills bytes 6 and 7
// from the first six bytes.
QByteArray readRequest(int station, std::uint16_t first, std::uint16_t count) {
  Bytes frame{static_cast<std::uint8_t>(station),
              kReadFunction,
              static_cast<std::uint8_t>(first >> 8),
              static_cast<std::uint8_t>(first & 0xFF),
              static_cast<std::uint8_t>(count >> 8),
              static_cast<std::uint8_t>(count & 0xFF),
              0,
              0};
  GetCRC(frame, 6, frame[6], frame[7]);
  return {reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())};
}

// High byte first: bytes 0x01 0x2C give 300.
std::uint16_t wordAt(const QByteArray& frame, qsizetype at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[at]) << 8 |
                                    static_cast<std::uint8_t>(frame[at + 1]));
}

}  // namespace

struct ModuleScanner::Impl {
  // What came back for one request.
  struct Answer {
    // Silent: nothing came before the timeout. Garbled: bytes came but did not form a read reply
    // or exception with a good CRC.
    enum class Kind { Silent, Reply, Exception, Garbled } kind = Kind::Silent;
    QByteArray frame;  // the reply (Reply, Exception)
  };
  using AnswerDone = std::function<void(Answer)>;

  struct Probe {
    LineSettings line;
    int station = 0;
  };

  explicit Impl(ModuleScanner* scanner) : q(scanner) {
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, q, [this] { finishAnswer(); });
    QObject::connect(&port, &QSerialPort::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(&port, &QSerialPort::errorOccurred, q, [this](QSerialPort::SerialPortError e) {
      // Other port errors are ignored; only a device that has gone away during a scan ends it.
      if (e != QSerialPort::NoError && running && serialDeviceGone(port)) {
        finish(Error{Failure::DeviceLost, 0, QStringLiteral("%1: the device went away").arg(path)});
      }
    });
  }

  void start(const ScanOptions& given, std::function<void(ScanResult)> whenDone);
  void runProbe();
  void probeAnswered(const Probe& probe, const Answer& answer);
  void identify(const Probe& probe, int station);
  void nextProbe();
  bool applyLine(const LineSettings& line);
  void ask(int station, std::uint16_t first, std::uint16_t count, AnswerDone then);
  void onReadyRead();
  void checkAnswer();
  void finishAnswer();
  void finish(const Error& error);
  [[nodiscard]] int timeoutMs(const LineSettings& line) const;
  [[nodiscard]] qint64 nowMs() const { return clock.elapsed(); }

  ModuleScanner* q;
  ScanOptions options;
  std::function<void(ScanResult)> done;
  QSerialPort port;
  QString path;
  QList<Probe> probes;
  qsizetype next = 0;
  ScanResult result;
  bool running = false;
  QElapsedTimer clock;

  // The request on the line.
  AnswerDone answerDone;
  QByteArray received;
  QTimer timeout;
  // Each start and each finish bumps this, and a delayed send captures it, so a send queued by an
  // earlier scan sees a different number and returns.
  std::uint64_t generation = 0;  // stale settle timers of an ended scan do nothing
};

int ModuleScanner::Impl::timeoutMs(const LineSettings& line) const {
  if (options.timeoutMs > 0) return options.timeoutMs;
  // A read reply is station, function, byte count, two bytes per register and CRC. At 9600 baud
  // with 8N1 a byte takes 10 bits, about 1.04 ms, so the wire time grows by roughly 1 ms per byte
  // before the 200 ms is added.
  const int replyBytes = 5 + 2 * kProbeCount;
  return static_cast<int>(std::ceil(wireTimeMs(kProbeBytes + replyBytes, line))) + kTurnaroundMs;
}

void ModuleScanner::Impl::start(const ScanOptions& given,
                                std::function<void(ScanResult)> whenDone) {
  options = given;
  done = std::move(whenDone);
  // Everything from a previous scan is reset before anything can fail, so even an early finish
  // reports an empty module list.
  result = {};
  probes.clear();
  next = 0;
  running = true;
  ++generation;

  auto resolved = resolvePort(options.port);
  if (const auto* error = std::get_if<Error>(&resolved)) {
    finish(*error);
    return;
  }
  path = std::get<QString>(resolved);
  if (Error access = checkDeviceAccess(path)) {
    finish(access);
    return;
  }
  port.setPortName(path);
  if (!port.open(QIODevice::ReadWrite)) {
    finish(openFailure(path, port.error(), port.errorString()));
    return;
  }
  clock.start();

  // An empty station list probes station 0 alone.
  const QList<int> stations = options.stations.isEmpty() ? QList<int>{0} : options.stations;
  for (const qint32 rate : std::as_const(options.rates)) {
    for (const auto parity : std::as_const(options.parities)) {
      for (const auto stopBits : std::as_const(options.stopBits)) {
        // Rate is the outer loop and station the inner one. The defaults give 8 rates × 1 parity ×
        // 1 stop-bits setting × 1 station = 8 probes.
        for (const int station : stations) probes.append({{rate, parity, stopBits}, station});
      }
    }
  }
  runProbe();
}

bool ModuleScanner::Impl::applyLine(const LineSettings& line) {
  // A refusal ends the scan through finish, which clears running.
  const Error refused = applyLineSettings(port, path, line);
  if (!refused) return true;
  // A setting the port cannot run ends the scan with the reason: probing on would only
  // say that no module answered.
  finish(refused);
  return false;
}

void ModuleScanner::Impl::runProbe() {
  if (!running) return;
  // Every probe has run: the scan ends without error.
  if (next >= probes.size()) {
    finish({});
    return;
  }
  const Probe probe = probes[next];
  if (!applyLine(probe.line)) {
    if (running) nextProbe();  // a rate this adapter cannot run: nothing answers there
    return;
  }
  // The probe is copied into the callback so the answer is matched to the settings and station it
  // was sent with.
  ask(probe.station, kProbeFirst, kProbeCount,
      [this, probe](const Answer& answer) { probeAnswered(probe, answer); });
}

void ModuleScanner::Impl::probeAnswered(const Probe& probe, const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::Silent:
      nextProbe();
      return;
    case Answer::Kind::Garbled:
      // Several modules answering station 0 at once garble each other; at a listed
      // station something answered at least.
      result.modules.append({probe.line, probe.station, 0, probe.station == 0});
      nextProbe();
      return;
    case Answer::Kind::Reply: {
      const auto& f = answer.frame;
      // Offset 3 skips station, function and byte count. The first data word is the station
      // register, and the random ID sits 2 × (RegRandomId − kProbeFirst) bytes further on.
      const int station = wordAt(f, 3);
      const std::uint16_t id = wordAt(f, 3 + 2 * (device::RegRandomId - kProbeFirst));
      result.modules.append({probe.line, station, id, false});
      nextProbe();
      return;
    }
    case Answer::Kind::Exception:
      // It is there but refused the probe's block: ask its address and ID one by one.
      identify(probe, static_cast<std::uint8_t>(answer.frame[0]));
      return;
  }
}

void ModuleScanner::Impl::identify(const Probe& probe, int station) {
  // Shared so both nested callbacks fill one record, which is appended only after the second read.
  auto found = std::make_shared<FoundModule>(FoundModule{probe.line, station, 0, false});
  // A module that answered with station 0 is asked again at the probed station.
  const int askAt = station != 0 ? station : probe.station;
  ask(askAt, device::RegStationAddr, 1, [this, found, askAt](const Answer& answer) {
    // A failed read leaves that field at its initial value; the module is recorded anyway.
    if (answer.kind == Answer::Kind::Reply) found->station = wordAt(answer.frame, 3);
    ask(askAt, device::RegRandomId, 1, [this, found](const Answer& idAnswer) {
      if (idAnswer.kind == Answer::Kind::Reply) found->id = wordAt(idAnswer.frame, 3);
      result.modules.append(*found);
      nextProbe();
    });
  });
}

// next counts the probes done, so progress reports the one just finished before the following
// probe starts.
void ModuleScanner::Impl::nextProbe() {
  if (!running) return;
  const Probe& probe = probes[next];
  ++next;
  emit q->progress(
      {static_cast<int>(next), static_cast<int>(probes.size()), probe.line, probe.station});
  runProbe();
}

void ModuleScanner::Impl::ask(int station, std::uint16_t first, std::uint16_t count,
                              AnswerDone then) {
  // Read from the port, so the quiet time and timeout follow the settings actually applied.
  const LineSettings line{port.baudRate(), port.parity(), port.stopBits()};
  // The line must be quiet for 3.5 characters before a request; after a change of the
  // line settings whatever came before is noise at the new settings.
  const int quietMs = std::max(2, static_cast<int>(std::ceil(wireTimeMs(4, line))));
  answerDone = std::move(then);
  QTimer::singleShot(quietMs, q, [this, station, first, count, line, g = generation] {
    if (!running || g != generation) return;
    // Bytes from before the request, such as noise from earlier settings, are dropped so they
    // cannot be taken as the reply.
    port.clear(QSerialPort::Input);
    received.clear();
    const QByteArray frame = readRequest(station, first, count);
    // On a short write, a device that has gone ends the scan. Otherwise the error is cleared and
    // the probe still waits for its timeout, which then gives Silent or Garbled.
    if (port.write(frame) != frame.size()) {
      if (serialDeviceGone(port)) {
        finish(Error{Failure::DeviceLost, 0, QStringLiteral("%1: the device went away").arg(path)});
        return;
      }
      port.clearError();
    }
    emit q->frame({true, frame, nowMs(), true});
    // The timer starts only after the write, and its being active is what lets onReadyRead keep
    // bytes.
    timeout.start(timeoutMs(line));
  });
}

void ModuleScanner::Impl::onReadyRead() {
  const QByteArray bytes = port.readAll();
  // Bytes are read even when not kept, so stray data does not pile up in the port.
  if (!timeout.isActive()) return;  // nothing awaited: late or stray bytes
  received += bytes;
  checkAnswer();
}

void ModuleScanner::Impl::checkAnswer() {
  // The function byte decides the length. An exception reply is 5 bytes; a read reply is 5 plus
  // its byte count, so a count of 6 gives 11.
  if (received.size() < 2) return;
  const auto function = static_cast<std::uint8_t>(received[1]);
  qsizetype length = 0;
  if (function == (kReadFunction | kExceptionBit)) {
    length = 5;
  } else if (function == kReadFunction && received.size() >= 3) {
    length = 5 + static_cast<std::uint8_t>(received[2]);
  }
  // The probe ends early once the whole frame has arrived with a good CRC. Otherwise it waits for
  // more bytes or for the timeout.
  if (length > 0 && crcOk(received, length)) finishAnswer();
}

// Reached from checkAnswer or from the timeout. No bytes gives Silent. Any function other than 3
// is measured as 5 bytes and then fails the function test, so it is Garbled.
void ModuleScanner::Impl::finishAnswer() {
  timeout.stop();
  Answer answer;
  if (!received.isEmpty()) {
    const auto function = static_cast<std::uint8_t>(received.size() > 1 ? received[1] : 0);
    const qsizetype length = function == kReadFunction && received.size() >= 3
                                 ? 5 + static_cast<std::uint8_t>(received[2])
                                 : 5;
    if (crcOk(received, length) &&
        (function == kReadFunction || function == (kReadFunction | kExceptionBit))) {
      answer.kind = function == kReadFunction ? Answer::Kind::Reply : Answer::Kind::Exception;
      // Only the frame's own length is kept, so trailing bytes do not shift word offsets.
      answer.frame = received.left(length);
    } else {
      answer.kind = Answer::Kind::Garbled;
    }
    const QByteArray shown = answer.kind == Answer::Kind::Garbled ? received : answer.frame;
    emit q->frame({false, shown, nowMs(), answer.kind != Answer::Kind::Garbled});
  }
  received.clear();
  // The callback is taken out before it runs, because it usually calls ask, which sets a new one.
  if (answerDone) std::exchange(answerDone, nullptr)(answer);
}

// Runs once per scan: the running check makes later calls do nothing.
void ModuleScanner::Impl::finish(const Error& error) {
  if (!running) return;
  running = false;
  // Stale send timers see a different generation and return.
  ++generation;
  timeout.stop();
  answerDone = nullptr;
  if (port.isOpen()) port.close();
  result.error = error;
  auto call = std::move(done);
  // Queued, so done never runs inside start, cancel or a port signal. It gets a copy of the
  // result.
  QMetaObject::invokeMethod(
      q, [call = std::move(call), scan = result] { call(scan); }, Qt::QueuedConnection);
}

ModuleScanner::ModuleScanner(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this)) {}

// Signals from the port while it closes during destruction no longer reach Impl.
ModuleScanner::~ModuleScanner() {
  impl_->running = false;
  impl_->port.disconnect();
}

void ModuleScanner::start(const ScanOptions& options, std::function<void(ScanResult)> done) {
  // A second start does not disturb the running scan; its caller gets PortBusy from the event
  // loop.
  if (impl_->running) {
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done)] {
          done({{}, {Failure::PortBusy, 0, QStringLiteral("a scan is already running")}});
        },
        Qt::QueuedConnection);
    return;
  }
  impl_->start(options, std::move(done));
}

// Ends a running scan without error, and done gets the modules found so far; this does nothing
// when no scan is running.
void ModuleScanner::cancel() { impl_->finish({}); }

}  // namespace qv52l::session
