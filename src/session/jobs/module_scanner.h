#pragma once

// Finds modules on a port: probes every combination of the listed line settings, at
// station 0 (a module answers it with its own address) or at each listed station, then
// reads each answering module's station address and random ID. The probes go through a
// line like every other request; on a serial port its settings change in place between
// probes.

#include "device/register_map.h"
#include "session/line/line.h"
#include "session/line/session_types.h"

#include <QList>
#include <QObject>
#include <QSerialPort>

#include <functional>
#include <memory>

namespace qv52l::session {

// How long a probe waits for the module to turn round, beyond the wire time of the probe
// and of its reply. A module answers within a few milliseconds; the wait for an absent
// station is what makes a sweep of 247 stations long, so it stays short.
inline constexpr int kSweepTurnaroundMs = 20;

struct ScanOptions {
  QString port;  // as for a session; over TCP only one combination of line settings
  QList<qint32> rates = device::pcRates();
  QList<QSerialPort::Parity> parities{QSerialPort::NoParity};
  QList<QSerialPort::StopBits> stopBits{QSerialPort::OneStop};
  QList<int> stations;  // empty: station 0 only
  int timeoutMs = 0;    // 0: wire time of the probe and its reply at the rate + turnaroundMs,
                        // over TCP plus the round trip to the server (a gateway's own
                        // exception for an absent unit ends the wait at once)
  int turnaroundMs = kSweepTurnaroundMs;
};

struct FoundModule {
  LineSettings line;
  int station = 0;  // the address it holds (the address probed for a collision)
  std::uint16_t id = 0;
  // Bytes came that formed no valid reply: several modules answered at once (at station
  // 0, or several holding the listed address). Not a module: station and id say nothing.
  bool collision = false;
};

struct ScanProgress {
  int done = 0;
  int total = 0;
  LineSettings line;
  int station = 0;
};

struct ScanResult {
  QList<FoundModule> modules;
  // Line settings the port refused (an adapter without that rate, a pseudo-terminal
  // with parity): nothing was probed there.
  QList<LineSettings> refusedSettings;
  // A port that cannot be opened or is lost ends the scan; so does a port that refused
  // every combination asked for (PortOther).
  Error error;
};

class ModuleScanner : public QObject {
  Q_OBJECT

 public:
  explicit ModuleScanner(QObject* parent = nullptr);
  ~ModuleScanner() override;

  // Opens the port and probes every combination in turn; `done` runs on the event loop
  // once, with every module found (also after cancel(), with those found so far).
  void start(const ScanOptions& options, std::function<void(ScanResult)> done);
  void cancel();

 signals:
  // After each probe: how many of how many are done, and the one just done.
  void progress(const qv52l::session::ScanProgress& progress);
  void frame(const qv52l::session::FrameEvent& event);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::session
