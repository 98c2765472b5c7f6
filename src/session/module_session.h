#pragma once

// The module session: the whole module in a few block requests over a Modbus RTU
// master (Qt Serial Bus), asynchronous on the event loop. Reads are planned as the
// fewest function-03 block requests; writes use the classic window's function codes and
// are read back. Used by the command line and the module window; never by the classic
// window's command channel.

#include "session/module_config.h"
#include "session/session_counters.h"
#include "session/settings_table.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv52l::session {

struct LineSettings {
  qint32 baud = 9600;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  QSerialPort::StopBits stopBits = QSerialPort::OneStop;
  // Eight data bits always.
};

// Time `bytes` take on the line: a start bit, eight data bits, the parity bit when there
// is one, and the stop bits, at the rate.
[[nodiscard]] double wireTimeMs(int bytes, const LineSettings& line);
// The default timeout of one request: the wire time of the longest request the session
// sends (function 16 with 16 registers) and of the longest reply it asks for (a read of
// `maxReadCount` registers), plus 200 ms for the module to turn round.
[[nodiscard]] int defaultTimeoutMs(const LineSettings& line, int maxReadCount);

struct SessionOptions {
  QString port;  // "COM3" (through the port map and the user's pins) or a device path
  LineSettings line;
  int station = 1;    // 1..247; 0 is refused (broadcast is never answered)
  int timeoutMs = 0;  // 0: wire time of the longest request and reply at the rate + 200 ms
  int retries = 2;
  int maxReadCount = 125;  // registers per block request
  int maxGap = 0;          // unknown registers a block may read through
};

enum class Failure {
  None,
  PortMissing,     // no such port / device
  PortBusy,        // another program holds it
  PortPermission,  // the user may not open it (message carries the dialout fix)
  PortOther,
  NoReply,     // timeout after the retries
  Exception,   // the module answered with a Modbus exception
  DeviceLost,  // the adapter went away while the session was open
  NotOpen,
};

struct Error {
  Failure failure = Failure::None;
  int exceptionCode = 0;  // with Failure::Exception
  QString message;        // English, one line, for the command line and the logs
  explicit operator bool() const { return failure != Failure::None; }
};

// The Modbus exception's name ("illegal data address") for messages.
[[nodiscard]] QString exceptionName(int code);

struct ReadResult {
  RegisterValues values;  // every register that was read, even when a later block failed
  Error error;            // the first failure; the read stops at it
};

struct WriteItem {
  SettingRef ref;
  std::uint16_t value;
};

struct WriteOutcome {
  WriteItem item;
  bool written = false;                   // the module acknowledged the write
  std::optional<std::uint16_t> readBack;  // what the module holds afterwards, when read
  [[nodiscard]] bool verified() const { return written && readBack == item.value; }
};

struct WriteResult {
  QList<WriteOutcome> outcomes;  // one per item, in the order given
  Error error;                   // the first failure; items after it are not written
};

// One frame on the line, for --verbose and the logs: sent or received, its bytes with
// station and CRC, and milliseconds since the session opened.
struct FrameEvent {
  bool sent = false;
  QByteArray adu;
  qint64 atMs = 0;
  bool crcOk = true;
};

class ModuleSession : public QObject {
  Q_OBJECT

 public:
  explicit ModuleSession(QObject* parent = nullptr);
  ~ModuleSession() override;

  // Opens the port synchronously. On failure the session stays closed. Station 0 (the
  // broadcast address, never answered) and options out of range are refused with
  // Failure::NotOpen and nothing is opened.
  Error open(const SessionOptions& options);
  void close();
  [[nodiscard]] bool isOpen() const;
  // The options in force: timeoutMs holds the timeout actually used (the default when
  // 0 was given), station the station requests go to now.
  [[nodiscard]] const SessionOptions& options() const;
  // The device path the port resolved to (empty while closed).
  [[nodiscard]] QString devicePath() const;
  // Later requests go to this station (after the module's address was changed). A write
  // of the module's station address that the module acknowledged does this itself, so
  // that the read-back reaches it. Values outside 1..247 are ignored.
  void setStation(int station);

  // Each call queues its requests behind the ones before; `done` runs on the event loop
  // exactly once, also when the session is closed or the device is lost meanwhile (but
  // not once the session has been destroyed).
  void read(const QList<SettingRef>& settings, std::function<void(ReadResult)> done);
  // Writes the items (function 16 for a whole all-channel block of one setting given in
  // channel order, function 06 otherwise), then reads every acknowledged setting back
  // (the line settings last, as the module may already have switched to them). After a
  // lost device nothing is read back.
  void write(const QList<WriteItem>& items, std::function<void(WriteResult)> done);
  // The 16 live temperatures in one request.
  void readTemperatures(std::function<void(ReadResult)> done);

  // The same with a context object, as Qt's own APIs take one: `done` is not called once
  // `context` has been destroyed (the operation itself still runs to its end).
  void read(const QList<SettingRef>& settings, const QObject* context,
            std::function<void(ReadResult)> done);
  void write(const QList<WriteItem>& items, const QObject* context,
             std::function<void(WriteResult)> done);
  void readTemperatures(const QObject* context, std::function<void(ReadResult)> done);

  [[nodiscard]] const SessionCounters& counters() const;

 signals:
  void frame(const qv52l::session::FrameEvent& event);
  void countersChanged();
  // The adapter went away: pending requests fail with DeviceLost, the session is closed.
  void deviceLost();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::session
