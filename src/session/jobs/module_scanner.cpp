#include "session/jobs/module_scanner.h"

#include "session/line/modbus_frames.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace qv52l::session {

namespace {

// The probe reads the station address, rate, module temperature and random ID in one
// request: a module that answers it has told all the scan wants to know.
constexpr std::uint16_t kProbeFirst = device::RegStationAddr;
constexpr std::uint16_t kProbeCount = device::RegRandomId - device::RegStationAddr + 1;
constexpr int kProbeRequestBytes = 8;
constexpr int kProbeReplyBytes = 5 + 2 * kProbeCount;
constexpr qsizetype kProbeReplyPduBytes = 2 + 2 * qsizetype{kProbeCount};

}  // namespace

struct ModuleScanner::Impl {
  struct Probe {
    LineSettings line;
    int station = 0;
  };

  explicit Impl(ModuleScanner* scanner) : q(scanner) {
    QObject::connect(&line, &Line::frame, q, &ModuleScanner::frame);
    QObject::connect(&line, &Line::frame, q,
                     [this](const FrameEvent& event) { takeLateReply(event); });
  }

  void takeLateReply(const FrameEvent& event);
  void found(const FoundModule& module);

  void start(const ScanOptions& given, std::function<void(ScanResult)> whenDone);
  void runProbe();
  void probeAnswered(const Probe& probe, const Reply& reply);
  void identify(const Probe& probe, int station);
  void nextProbe();
  void ask(int station, std::uint16_t first, std::uint16_t count, std::function<void(Reply)> then);
  void finish(const Error& error);
  [[nodiscard]] int timeoutMs() const;

  ModuleScanner* q;
  ScanOptions options;
  std::function<void(ScanResult)> done;
  Line line;
  QList<Probe> probes;
  qsizetype next = 0;
  int sent = 0;        // probes that went on the line
  Error firstRefusal;  // the port's reason for the first setting it refused
  ScanResult result;
  bool running = false;
  std::uint64_t generation = 0;  // answers to an ended scan do nothing
};

int ModuleScanner::Impl::timeoutMs() const {
  if (options.timeoutMs > 0) return options.timeoutMs;
  // The probe and its reply on the serial line, the module's turnaround, and over the
  // network the round trip to the server: a gateway answers an absent unit with its
  // exception, and one that stays silent has had the time a module would need.
  const LineSettings& settings = line.options().settings;
  const double wire = wireTimeMs(kProbeRequestBytes + kProbeReplyBytes, settings);
  const double roundTrip = line.address().isNetwork() ? 2 * line.roundTripMs() + 1 : 0;
  return static_cast<int>(std::ceil(wire + roundTrip)) + options.turnaroundMs;
}

// The wait for an absent station is short, so a module slowed down (or a PC that was
// busy) may answer just after it. Its reply still names it: a whole probe reply with a
// good CRC that came late from a station already probed is a module found, not lost.
void ModuleScanner::Impl::takeLateReply(const FrameEvent& event) {
  if (!running || event.sent || event.expected || !event.crcOk) return;
  // The station and PDU as the framing carries them.
  const bool rtu = line.framing() == Framing::Rtu;
  const qsizetype pduAt = rtu ? 1 : kMbapHeader;
  const qsizetype trailer = rtu ? 2 : 0;
  const QByteArray& adu = event.adu;
  if (adu.size() != pduAt + kProbeReplyPduBytes + trailer) return;
  const QByteArray pdu = adu.sliced(pduAt, adu.size() - pduAt - trailer);
  if (pdu.at(0) != kReadHoldingRegisters || pdu.at(1) != 2 * kProbeCount) return;
  const QList<quint16> values = registersOf(pdu);
  if (values.size() != kProbeCount) return;
  const int station = static_cast<quint8>(adu.at(pduAt - 1));
  const LineSettings& settings = line.options().settings;
  // Only a station whose probe at these settings has ended can be late; any other station
  // answering (the one being probed included: its reply came before its probe) is noise
  // on the line.
  const qsizetype ended = std::min(next, probes.size());
  const bool probed = std::any_of(probes.begin(), probes.begin() + ended, [&](const Probe& p) {
    return p.line == settings && p.station == station;
  });
  if (!probed) return;
  found({settings, values[0], values[device::RegRandomId - kProbeFirst], false});
}

// A module is listed once, however often it answered.
void ModuleScanner::Impl::found(const FoundModule& module) {
  const bool known =
      std::any_of(result.modules.begin(), result.modules.end(), [&](const FoundModule& m) {
        return m.line == module.line && m.station == module.station &&
               m.collision == module.collision;
      });
  if (!known) result.modules.append(module);
}

void ModuleScanner::Impl::start(const ScanOptions& given,
                                std::function<void(ScanResult)> whenDone) {
  options = given;
  done = std::move(whenDone);
  result = {};
  probes.clear();
  next = 0;
  sent = 0;
  firstRefusal = {};
  running = true;
  ++generation;

  const QList<int> stations = options.stations.isEmpty() ? QList<int>{0} : options.stations;
  for (const qint32 rate : std::as_const(options.rates)) {
    for (const auto parity : std::as_const(options.parities)) {
      for (const auto stopBits : std::as_const(options.stopBits)) {
        for (const int station : stations) probes.append({{rate, parity, stopBits}, station});
      }
    }
  }
  const auto address = parsePort(options.port);
  if (const auto* error = std::get_if<Error>(&address)) {
    finish(*error);
    return;
  }
  if (std::get<PortAddress>(address).isNetwork() && probes.size() > stations.size()) {
    finish({Failure::BadAddress, 0,
            QStringLiteral("%1: the line behind a network port keeps the settings its server "
                           "gives it; scan it with one rate, parity and stop bits")
                .arg(options.port.trimmed())});
    return;
  }
  const LineSettings first = probes.isEmpty() ? LineSettings{} : probes.first().line;
  // Opened at the usual settings: each probe sets its own, and one the port refuses must
  // not fail the whole scan.
  const bool network = std::get<PortAddress>(address).isNetwork();
  // Never blocking: a window sweeps over the network while it stays responsive, and
  // cancel() ends the connection attempt too.
  line.openAsync({options.port, network ? first : LineSettings{}, 0, 0, kProbeCount},
                 [this, g = generation](const Error& error) {
                   if (!running || g != generation) return;
                   if (error) {
                     finish(error);
                     return;
                   }
                   runProbe();
                 });
}

void ModuleScanner::Impl::runProbe() {
  if (!running) return;
  if (next >= probes.size()) {
    const bool nothingProbed = sent == 0 && !result.refusedSettings.isEmpty();
    if (nothingProbed) {
      if (result.refusedSettings.size() == 1) {
        firstRefusal.message +=
            QStringLiteral(" (%1)").arg(describeLine(result.refusedSettings[0]));
        finish(firstRefusal);
        return;
      }
      QStringList refused;
      for (const LineSettings& s : std::as_const(result.refusedSettings)) {
        refused << describeLine(s);
      }
      finish(
          {Failure::PortOther, 0,
           QStringLiteral("%1: the port refused every setting asked for (%2; first: %3)")
               .arg(line.devicePath(), refused.join(QStringLiteral(", ")), firstRefusal.message)});
      return;
    }
    finish({});
    return;
  }
  const Probe probe = probes[next];
  if (line.canChangeSettings() && probe.line != line.options().settings) {
    if (const Error error = line.setSettings(probe.line)) {
      if (error.failure == Failure::DeviceLost) {
        finish(error);
        return;
      }
      if (!result.refusedSettings.contains(probe.line)) result.refusedSettings.append(probe.line);
      if (!firstRefusal) firstRefusal = error;
      nextProbe();  // nothing answers at settings the port cannot run
      return;
    }
  }
  ++sent;
  ask(probe.station, kProbeFirst, kProbeCount,
      [this, probe](const Reply& reply) { probeAnswered(probe, reply); });
}

void ModuleScanner::Impl::probeAnswered(const Probe& probe, const Reply& reply) {
  switch (presenceOf(reply)) {
    case Presence::Present: {
      // The line took it only if it is a whole function-03 reply of the probe's length
      // from the probed station (any station for a probe of 0).
      const QList<quint16> values = registersOf(reply.pdu);
      found({probe.line, values[0], values[device::RegRandomId - kProbeFirst], false});
      nextProbe();
      return;
    }
    case Presence::Refusing:
      // It is there but refused the probe's block: ask its address and ID one by one.
      identify(probe, reply.station);
      return;
    case Presence::Collision:
      result.modules.append({probe.line, probe.station, 0, true});
      nextProbe();
      return;
    case Presence::Absent:
      nextProbe();
      return;
    case Presence::LineLost:
      finish(reply.error);
      return;
  }
}

void ModuleScanner::Impl::identify(const Probe& probe, int station) {
  auto module = std::make_shared<FoundModule>(FoundModule{probe.line, station, 0, false});
  ask(station, device::RegStationAddr, 1, [this, module, station](const Reply& reply) {
    if (!reply.error) module->station = registersOf(reply.pdu).first();
    ask(station, device::RegRandomId, 1, [this, module](const Reply& idReply) {
      if (!idReply.error) module->id = registersOf(idReply.pdu).value(0);
      found(*module);
      nextProbe();
    });
  });
}

void ModuleScanner::Impl::nextProbe() {
  if (!running) return;
  const Probe& probe = probes[next];
  ++next;
  emit q->progress(
      {static_cast<int>(next), static_cast<int>(probes.size()), probe.line, probe.station});
  runProbe();
}

void ModuleScanner::Impl::ask(int station, std::uint16_t first, std::uint16_t count,
                              std::function<void(Reply)> then) {
  line.transact({station, readRegistersPdu(first, count), timeoutMs(), 1},
                [this, then = std::move(then), g = generation](const Reply& reply) {
                  if (!running || g != generation) return;
                  if (lineFailed(reply.error)) {
                    finish(reply.error);
                    return;
                  }
                  then(reply);
                });
}

void ModuleScanner::Impl::finish(const Error& error) {
  if (!running) return;
  running = false;
  ++generation;
  line.close();
  result.error = error;
  auto call = std::move(done);
  QMetaObject::invokeMethod(
      q, [call = std::move(call), scan = result] { call(scan); }, Qt::QueuedConnection);
}

ModuleScanner::ModuleScanner(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this)) {}

ModuleScanner::~ModuleScanner() {
  impl_->running = false;
  ++impl_->generation;
}

void ModuleScanner::start(const ScanOptions& options, std::function<void(ScanResult)> done) {
  if (impl_->running) {
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done)] {
          done({{}, {}, {Failure::PortBusy, 0, QStringLiteral("a scan is already running")}});
        },
        Qt::QueuedConnection);
    return;
  }
  impl_->start(options, std::move(done));
}

void ModuleScanner::cancel() { impl_->finish({}); }

}  // namespace qv52l::session
