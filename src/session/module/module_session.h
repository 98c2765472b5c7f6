#pragma once

// The module session: one module, a station on a line, asynchronous on the event loop.
// Reads are planned as the fewest function-03 block requests; writes use the classic
// window's function codes and are read back; a write of the module's station, rate,
// parity or stop bits finds the module afterwards. Used by the command line and the
// module window; never by the classic window's command channel.

#include "session/line/line.h"
#include "session/line/session_counters.h"
#include "session/line/session_types.h"
#include "session/module/module_config.h"
#include "session/module/settings_table.h"
#include "session/module/write_plan.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv52l::session {

struct SessionOptions {
  // "COM3" (through the port map and the user's pins), a device path,
  // "tcp://HOST[:PORT]" or "rtu+tcp://HOST:PORT": see parsePort.
  QString port;
  LineSettings line;
  int station = 1;    // 1..247; 0 is refused (the scanner probes it, a session does not)
  int timeoutMs = 0;  // 0: wire time of the longest request and reply at the rate + 200 ms
                      // on a serial port, at least 1000 ms over TCP
  int retries = 2;
  int maxReadCount = kMaxReadCount;  // registers per block request
  int maxGap = 0;                    // unknown registers a block may read through
};

struct ReadResult {
  RegisterValues values;  // every register that was read, even when a later block failed
  Error error;            // the first failure; the read stops at it
};

// Where the module answers after a write of its station or line settings. When it
// applies them is not known: some firmware at once, some only after a restart.
enum class LineChange {
  AtNewSettings,   // it answers at the new settings: the change is in force
  PendingRestart,  // it answers at the old settings and holds the new value: in force
                   // after a restart
  AtOldSettings,   // it answers at the old settings and holds something else
  NotFound,        // it answers at neither
};

// What answers a station before a module is given it. A station is written only when
// it is free: two modules on one station garble every reply there, and only unplugging
// one of them undoes it.
struct StationCheck {
  int station = 0;
  bool free = false;
  // Taken: whole replies (or an exception: a module there that refuses the read) ...
  std::optional<std::uint16_t> id;  // ... with the ID of the module found, when it gave it
  bool collision = false;           // or several modules answered at once
  Error error;  // asking failed (the line was lost, the station is not 1..247): unknown
};

// Asks `station` at the line's settings in force whether a module answers there: a
// reply, an exception other than a gateway's "no path" / "target did not respond" (0x0A,
// 0x0B), or a garbled answer means taken; silence or 0x0A/0x0B means free. Station 0 and
// stations outside 1..247 are never free. `done` runs once, not once `context` is gone.
void checkStation(Line& line, int station, const QObject* context,
                  std::function<void(StationCheck)> done);
// The failure (Failure::BadStation, or the line's own) that keeps a write off a station
// that is not free, naming the module found there; nothing when it is free.
[[nodiscard]] Error stationRefusal(const StationCheck& check);
// What answers a taken station, in a few words: "station 5 already answers (module ID
// 4660)", "several modules already answer station 5".
[[nodiscard]] QString stationTakenReason(const StationCheck& check);

struct LineSettingResult {
  WriteOutcome outcome;  // written: acknowledged; readBack: what it holds where it answers
  LineChange change = LineChange::NotFound;
  // Where the session talks to the module from now on (the old settings unless it was
  // found at the new ones).
  LineSettings line;
  int station = 0;
  // The write failed: refused (Exception), acknowledged nowhere (NoReply), the line lost,
  // or not sent because the new station is not free (BadStation). A write the module
  // acknowledged never fails with NoReply: NotFound says it.
  Error error;
  // A station write: what answered the new station before it (nothing when the station
  // did not change).
  std::optional<StationCheck> check;
};

struct WriteResult {
  QList<WriteOutcome> outcomes;  // one per item, in the order given
  // One per line setting written (station, rate, parity, stop bits), in order.
  QList<LineSettingResult> lineChanges;
  Error error;  // the first failure; items after it are not written
};

class ModuleSession : public QObject {
  Q_OBJECT

 public:
  explicit ModuleSession(QObject* parent = nullptr);
  ~ModuleSession() override;

  // Opens the port synchronously (a TCP connection within its timeout). On failure the
  // session stays closed. Station 0 and options out of range are refused with
  // Failure::NotOpen, a malformed network address with Failure::BadAddress; nothing is
  // opened then.
  Error open(const SessionOptions& options);
  // The same without blocking the event loop's thread (see Line::openAsync): `done` runs
  // once from the event loop, the session open when it has no error; not at all once
  // close(), another open or the session's destruction came first.
  void openAsync(const SessionOptions& options, std::function<void(Error)> done);
  // openAsync is still connecting.
  [[nodiscard]] bool isOpening() const;
  // The module at `options.station` on a line that is already open, which other
  // sessions may share (options.port, line, timeoutMs and retries are the line's then).
  // close() leaves the line open.
  Error open(Line& line, const SessionOptions& options);
  void close();
  // Talks to the module at `station` on the same line from now on; requests already
  // queued still go to the one before. Refused as open() refuses a station.
  Error setStation(int station);
  [[nodiscard]] bool isOpen() const;
  // The options in force: timeoutMs holds the timeout actually used; station and line
  // where the module answers now (they follow a write of the station or line settings).
  [[nodiscard]] const SessionOptions& options() const;
  // The device path the port resolved to, or the network address (empty while closed).
  [[nodiscard]] QString devicePath() const;
  // The line the session uses (null while closed).
  [[nodiscard]] Line* line() const;

  // Each call queues its requests behind the ones before; `done` runs on the event loop
  // exactly once, also when the session is closed or the device is lost meanwhile (but
  // not once the session has been destroyed).
  void read(const QList<SettingRef>& settings, std::function<void(ReadResult)> done);
  // Writes the items (function 16 for a whole all-channel block of one setting given in
  // channel order, function 06 otherwise) and reads every acknowledged one back. Line
  // settings (station, rate, parity, stop bits) go last, one at a time, in the order
  // given, each as writeLineSetting does. After a lost device nothing is read back.
  void write(const QList<WriteItem>& items, std::function<void(WriteResult)> done);
  // The 16 live temperatures in one request.
  void readTemperatures(std::function<void(ReadResult)> done);
  // Writes the module's station, rate, parity or stop bits and finds the module: at the
  // new settings first, then at the old ones. A new station is asked first (checkStation)
  // and written only when it is free (on a serial port the port's settings
  // change in place). A lost acknowledgement is retried at the new settings first, then
  // at the old. The session follows the module to where it answers.
  void writeLineSetting(const WriteItem& item, std::function<void(LineSettingResult)> done);

  // The same with a context object, as Qt's own APIs take one: `done` is not called once
  // `context` has been destroyed (the operation itself still runs to its end).
  void read(const QList<SettingRef>& settings, const QObject* context,
            std::function<void(ReadResult)> done);
  void write(const QList<WriteItem>& items, const QObject* context,
             std::function<void(WriteResult)> done);
  void readTemperatures(const QObject* context, std::function<void(ReadResult)> done);
  void writeLineSetting(const WriteItem& item, const QObject* context,
                        std::function<void(LineSettingResult)> done);

  // What the line has seen since it was opened (kept after close).
  [[nodiscard]] const SessionCounters& counters() const;

 signals:
  void frame(const qv52l::session::FrameEvent& event);
  void countersChanged();
  // The adapter went away or the connection dropped: pending requests fail with
  // DeviceLost, the session is closed.
  void deviceLost();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::session
