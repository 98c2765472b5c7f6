#pragma once

// Emulated QV52-L modules on a pseudo-terminal (or a given serial device), and when
// asked on loopback TCP ports, answering Modbus functions 03, 06 and 16 through
// libmodbus. Usable in-process (tests) and as the qv52l-emulator program. One module by
// default; several share the line the way modules share an RS-485 bus, each with a
// register file of its own.
//
// Answers:
// - a module answers its own station and station 0 (the tool's station box starts at 0
//   and the auto-detect probe uses it); a reply always carries the module's own station
//   byte, so the tool learns the real address. Other stations get no answer.
// - when more than one module answers the same request (station 0 with several modules
//   attached, or two modules set to one address), all of them serve it (a write is
//   applied by each) and their replies overlap on the line: the tool receives the
//   bitwise AND of the replies, as a dominant-low bus shows it, whose CRC never checks.
// - exception 01 for a function other than 03/06/16; 02 for an address or range that is
//   not mapped, for a read of a write-only trigger and for a write to a read-only
//   register; 03 for a bad register count (a read of more registers than the firmware
//   serves included), a wrong restart or reset value, or a station address outside
//   1..247.
// - a communication reset echoes, then restores station 1, rate code 5, no parity, one
//   stop bit (at any time, not only in the first seconds after power-up), in force at
//   once whatever the line-change mode.
// - with the wire time on, a reply goes out when the request and the reply would have
//   crossed a real line at the rate and character format the tool set on its end,
//   counted from the request's last byte.
// - each module's random ID is fixed by the station it starts at (powerUpId); the new
//   module's is kNewModuleId.
//
// Station and line settings (a write of station, rate, parity or stop bits):
// - without a line-change mode (the default): the station is in force from the write's
//   echo on; rate, parity and stop bits are stored and read back but never checked, so
//   the module answers at whatever the tool's end is set to (--only-baud aside).
// - LineChange::Now: the four are in force from the echo on (the echo itself goes out at
//   the old ones). LineChange::Restart: they are stored and read back at once, but the
//   module keeps answering at the station and line settings it had until it is
//   restarted (a write of the restart value to the restart register; its echo still goes
//   out at the old settings). With Restart a value put in with setReg is like a write,
//   in force after the next restart; otherwise setReg's station is in force at once.
// - with either mode, a module on the serial line answers a request only while the
//   tool's end of the line is set to the module's rate, 8 data bits and its stop bits
//   (codes 1 and 2, 1.5 and 2 stop bits, both want the tool's end at two; code 0 at
//   one), and to its parity on a serial device. A pseudo-terminal cannot keep a parity
//   setting, so there parity is not compared. A rate code the module lists as
//   unsupported is never met.
// - the TCP servers below reach every module whatever its line settings (as a gateway
//   that follows them would); station changes follow the mode there too.
//
// TCP (127.0.0.1 only; several clients at once or one after another; a client that
// drops or sends a frame that cannot be framed is closed, the rest carry on):
// - tcpPort: Modbus TCP. A request's unit id is the station; unit 0 and a module's own
//   station are answered as on the line, and the reply's unit id is the module's own
//   station. Replies go out at once (no wire time). What the line would garble (several
//   modules answering) gets no reply, as from a gateway whose serial side saw a bad CRC.
//   A header with a protocol id other than 0 or a length outside 2..254 closes the
//   connection.
// - rtuTcpPort: raw RTU frames (station, PDU, CRC) on the connection, as through a
//   transparent serial device server in front of the line; overlapping replies arrive
//   garbled as on the line. The wire time, when on, is counted at the character format
//   of the serial line (the tool's end of the pty, or the device's), 9600 8N1 when it
//   cannot be read.
// - both serve the same modules and register files as the line, and stop()/start() quiet
//   and resume them like the line; closeLine() closes their ports and connections too.
//
// Faults of a real line, all off by default (see Faults):
// - a request's ordinal counts every whole request on every link (answered, dropped, or
//   for a station nobody here has) from 1, from the start or from the last setFaults();
//   a write's ordinal counts the writes (06, 16) a module here applied, the same way.
// - the modules work through one request at a time: while a reply is held late or slow,
//   requests on every link wait behind it (in the pty, or in the sockets) and are
//   answered afterwards, in order.
// - a late or slow reply is held on top of the wire time, when that is on; its time is
//   fixed when its request is taken, so faults changed meanwhile do not release it (a test
//   that wants one late reply sets lateEvery to its place and clears it afterwards). The
//   gateway forwards it however late it comes: its timeout stands for no reply.
// - while silent after a write, requests are taken and dropped, not applied; through the
//   gateway (gatewayExceptions) they get 0x0B, as the gateway's serial side times out.
// - the echo is the adapter's: every whole request on the pty or over rtuTcpPort comes
//   back as it was sent, before anything else is done with it, even when no module
//   answers it. It cannot come while the modules are busy with an earlier request (the
//   request is only taken afterwards).
//
// Readings: a temperature read shows the channel's stored value, plus its offset
// register (tenths) when the module applies its offset, plus a uniform random spread of
// up to +/- noise tenths, drawn afresh for each reply. A channel at the error marker
// shows the marker. reg() always gives the stored value.

#include "module_registers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv52l::emu {

enum class LineChange { Now, Restart };

// Faults of a real line, for tests that must be rude to the tool. Times in ms, 0..600000.
struct Faults {
  int lateMs = 0;                  // every lateEvery-th request answered this much later
  int lateEvery = 0;               // 0: no late replies; 1: every request
  bool byteByByte = false;         // replies leave a byte at a time, each held for its wire time
                                   // at the line's format (9600 8N1 when it cannot be read); on
                                   // the pty and over rtuTcpPort
  int slowStation = 0;             // 0: none; 1..247: the module at this station answers
  int slowMs = 0;                  // this much later than the others would
  int silenceAfterWrite = 0;       // 0: never; N: once the Nth write has been acknowledged,
  int silenceMs = 0;               // the emulator answers nothing for this long
  bool echo = false;               // the adapter echoes each request (pty and rtuTcpPort)
  bool gatewayExceptions = false;  // Modbus TCP: exception 0x0B for a unit that no module
                                   // holds, for replies garbled on the line and while silent
  int gatewayTimeoutMs = 0;        // after this long, as the gateway's serial timeout
  int idleNoiseMs = 0;             // 0: none; else a few random bytes go out on the pty each
                                   // time the line has been quiet this long (no request
                                   // taken, nothing sent): a line without bias or termination
  int crcStation = 0;              // 0: none; 1..247: the reply of the module at this station
  int crcPercent = 0;              // gets a corrupted CRC this often, 0..100 (pty, rtuTcpPort)

  bool operator==(const Faults&) const = default;
};

// A module that keeps line settings of its own: it answers on the line only while the
// tool's end is set to its rate (and parity, on a device: a pseudo-terminal keeps none),
// whatever the line-change mode. Its rate and parity registers hold them.
struct ModuleLine {
  int station = 1;  // the module started at this station
  int rate = 9600;  // one of the module's rates
  int parity = 0;   // the module's code: 0 none, 1 odd, 2 even
};

// Empty when `faults` can be used; otherwise what is wrong with them.
[[nodiscard]] std::string faultsError(const Faults& faults);

struct EmulatorOptions {
  int station = 1;                       // the station address of the one module, when neither
                                         // `stations` nor `newModule` is given
  std::vector<int> stations;             // several modules, in this order; when not empty it
                                         // replaces `station`. Addresses 1..247, no repeats.
  bool newModule = false;                // one more module, last: a module fresh from the
                                         // factory at station 1, 9600, no parity, 1 stop bit
  std::string devicePath;                // empty: create a pseudo-terminal pair
  std::optional<int> onlyAtBaud;         // answer only while the tool's end is set to this rate
  bool verbose = false;                  // log every request and reply to stderr
  bool drift = false;                    // live temperatures wander slowly (off: exact values)
  int deviceBaud = 9600;                 // rate set on devicePath; a pseudo-terminal ignores it
  bool wireTime = false;                 // hold each reply for the request's and its own wire time
  int maxReadCount = kMaxReadCount;      // longest read served, 1..125; longer: exception 03
  std::optional<LineChange> lineChange;  // when station and line settings take effect, and
                                         // whether the line settings are checked (above)
  bool offsetApplies = false;            // readings include the channel's offset register
  int noiseTenths = 0;                   // readings spread by up to +/- this, 0..1000
  std::optional<int> tcpPort;            // serve Modbus TCP on this port (0: a free one)
  std::optional<int> rtuTcpPort;         // serve RTU frames over TCP on this port (0: free)
  Faults faults;                         // none by default
  std::vector<ModuleLine> moduleLines;   // none by default
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();  // stops the service thread and closes the line

  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Opens the line and starts answering on a thread of its own. False with `error`
  // filled when the line cannot be opened or an option is out of range.
  bool start(std::string* error = nullptr);
  // Stops answering but keeps the line open (a module that went quiet); start() resumes
  // on the same path.
  void stop();

  // The device path the tool connects to (the pty's slave end); empty while no line is open.
  [[nodiscard]] std::string portPath() const;
  // The TCP ports served (the chosen ones when 0 was asked for); 0 while not listening.
  [[nodiscard]] int tcpPort() const;
  [[nodiscard]] int rtuTcpPort() const;

  // Closes the emulator's end, as if the cable or adapter were pulled; the tool's
  // device then fails. start() may be called again afterwards (a new path).
  void closeLine();

  // Register file of the first module (thread-safe). An address outside the file reads 0
  // and is not written.
  [[nodiscard]] std::uint16_t reg(int address) const;
  void setReg(int address, std::uint16_t value);
  // The same for module `module`, counted from 0 in the order of EmulatorOptions::stations,
  // the new module last (a module keeps its number when its address changes). A module
  // that does not exist reads 0 and is not written.
  [[nodiscard]] int moduleCount() const;
  [[nodiscard]] std::uint16_t moduleReg(int module, int address) const;
  void setModuleReg(int module, int address, std::uint16_t value);

  // Requests seen with a complete frame on any link (answered, dropped at the wrong rate
  // or while silent, or addressed to no module here), and how many were answered
  // (overlapping replies count once: the tool receives one garbled transmission; the
  // gateway's own 0x0B answers no module and is not counted).
  [[nodiscard]] int requestsSeen() const;
  [[nodiscard]] int repliesSent() const;
  // Writes (06, 16) a module here applied; several modules applying one count once.
  [[nodiscard]] int writesSeen() const;

  // Replaces the faults while the emulator runs (thread-safe): ordinals count afresh from
  // here, and a silence under way ends. False, with nothing changed, when faultsError
  // finds fault with them.
  bool setFaults(const Faults& faults);
  [[nodiscard]] Faults faults() const;
  // Frames libmodbus rejected (bad CRC, bad length; on Modbus TCP a PDU whose length does
  // not match its header): must stay 0 for frames we build.
  [[nodiscard]] int badFrames() const;

  // Raw bytes to write to the tool as they are (noise, split replies, late replies).
  // Does nothing while no line is open.
  void injectRaw(const std::string& bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::emu
