#pragma once

// Finds modules on a port: probes every combination of the listed line settings, at
// station 0 (a module answers it with its own address) or at each listed station, then
// reads each answering module's station address and random ID.
//
// Qt's Modbus client treats station 0 as a broadcast and never waits for its reply, so
// the probe is a plain read request sent on a QSerialPort and completed as soon as the
// reply's length has arrived with a valid CRC (or at its timeout).

#include "session/module_session.h"

#include <QList>
#include <QObject>
#include <QSerialPort>

#include <functional>
#include <memory>

namespace qv52l::session {

struct ScanOptions {
  QString port;
  QList<qint32> rates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  QList<QSerialPort::Parity> parities{QSerialPort::NoParity};
  QList<QSerialPort::StopBits> stopBits{QSerialPort::OneStop};
  QList<int> stations;  // empty: station 0 only
  int timeoutMs = 0;    // 0: wire time of the probe at the rate + 200 ms
};

struct FoundModule {
  LineSettings line;
  int station = 0;  // the address it holds
  std::uint16_t id = 0;
  bool collision = false;  // station 0 got a garbled answer: several modules on the line
};

struct ScanProgress {
  int done = 0;
  int total = 0;
  LineSettings line;
  int station = 0;
};

struct ScanResult {
  QList<FoundModule> modules;
  Error error;  // a port that cannot be opened or is lost ends the scan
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
