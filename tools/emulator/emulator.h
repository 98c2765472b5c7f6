#pragma once

// An emulated QV52-L module on a pseudo-terminal (or a given serial device), answering
// Modbus RTU functions 03, 06 and 16 through libmodbus. Usable in-process (tests) and
// as the qv52l-emulator program.
//
// Answers:
// - its own station and station 0 (the tool's station box starts at 0 and the
//   auto-detect probe uses it); a reply always carries the module's own station byte,
//   so the tool learns the real address. Other stations get no answer.
// - exception 01 for a function other than 03/06/16; 02 for an address or range that is
//   not mapped, for a read of a write-only trigger and for a write to a read-only
//   register; 03 for a bad register count, a wrong restart or reset value, or a station
//   address outside 1..247.
// - a write to the station address takes effect after its echo; a communication reset
//   echoes, then restores station 1, rate code 5, no parity, one stop bit (at any time,
//   not only in the first seconds after power-up).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv52l::emu {

struct EmulatorOptions {
  int station = 1;                // the module's own station address
  std::string devicePath;         // empty: create a pseudo-terminal pair
  std::optional<int> onlyAtBaud;  // answer only while the tool's end is set to this rate
  bool verbose = false;           // log every request and reply to stderr
  bool drift = false;             // live temperatures wander slowly (off: exact values)
  int deviceBaud = 9600;          // rate set on devicePath; a pseudo-terminal ignores it
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();  // stops the service thread and closes the line

  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Opens the line and starts answering on a thread of its own. False with `error`
  // filled when the line cannot be opened.
  bool start(std::string* error = nullptr);
  // Stops answering but keeps the line open (a module that went quiet); start() resumes
  // on the same path.
  void stop();

  // The device path the tool connects to (the pty's slave end); empty while no line is open.
  [[nodiscard]] std::string portPath() const;

  // Closes the emulator's end, as if the cable or adapter were pulled; the tool's
  // device then fails. start() may be called again afterwards (a new path).
  void closeLine();

  // Register file access (thread-safe).
  [[nodiscard]] std::uint16_t reg(int address) const;
  void setReg(int address, std::uint16_t value);

  // Requests seen with a complete frame (answered, dropped at the wrong rate, or addressed
  // to another station), and how many were answered.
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
