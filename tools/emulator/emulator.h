#pragma once

// Emulated QV52-L modules on a pseudo-terminal (or a given serial device), answering
// Modbus RTU functions 03, 06 and 16 through libmodbus. Usable in-process (tests) and
// as the qv52l-emulator program. One module by default; several share the line the way
// modules share an RS-485 bus, each with a register file of its own.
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
// - a write to the station address takes effect after its echo; a communication reset
//   echoes, then restores station 1, rate code 5, no parity, one stop bit (at any time,
//   not only in the first seconds after power-up).
// - with the wire time on, a reply goes out when the request and the reply would have
//   crossed a real line at the rate and character format the tool set on its end,
//   counted from the request's last byte.

#include "module_registers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv52l::emu {

struct EmulatorOptions {
  int station = 1;                   // the station address of the one module
  std::vector<int> stations;         // several modules, in this order; when not empty it
                                     // replaces `station`. Addresses 1..247, no repeats.
  std::string devicePath;            // empty: create a pseudo-terminal pair
  std::optional<int> onlyAtBaud;     // answer only while the tool's end is set to this rate
  bool verbose = false;              // log every request and reply to stderr
  bool drift = false;                // live temperatures wander slowly (off: exact values)
  int deviceBaud = 9600;             // rate set on devicePath; a pseudo-terminal ignores it
  bool wireTime = false;             // hold each reply for the request's and its own wire time
  int maxReadCount = kMaxReadCount;  // longest read served, 1..125; longer: exception 03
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

  // Closes the emulator's end, as if the cable or adapter were pulled; the tool's
  // device then fails. start() may be called again afterwards (a new path).
  void closeLine();

  // Register file of the first module (thread-safe). An address outside the file reads 0
  // and is not written.
  [[nodiscard]] std::uint16_t reg(int address) const;
  void setReg(int address, std::uint16_t value);
  // The same for module `module`, counted from 0 in the order of EmulatorOptions::stations
  // (a module keeps its number when its address changes). A module that does not exist
  // reads 0 and is not written.
  [[nodiscard]] int moduleCount() const;
  [[nodiscard]] std::uint16_t moduleReg(int module, int address) const;
  void setModuleReg(int module, int address, std::uint16_t value);

  // Requests seen with a complete frame (answered, dropped at the wrong rate, or addressed
  // to no module here), and how many were answered (overlapping replies count once: the
  // tool receives one garbled transmission).
  [[nodiscard]] int requestsSeen() const;
  [[nodiscard]] int repliesSent() const;
  // Frames libmodbus rejected (bad CRC, bad length): must stay 0 for frames we build.
  [[nodiscard]] int badFrames() const;

  // Raw bytes to write to the tool as they are (noise, split replies, late replies).
  // Does nothing while no line is open.
  void injectRaw(const std::string& bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::emu
