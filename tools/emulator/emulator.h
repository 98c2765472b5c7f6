#pragma once

// An emulated QV52-L module on a pseudo-terminal (or a given serial device), answering
// Modbus RTU functions 03, 06 and 16 through libmodbus. Usable in-process (tests) and
// as the qv52l-emulator program.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv52l::emu {

struct EmulatorOptions {
  int station = 1;                 // the module's own station address
  std::string devicePath;          // empty: create a pseudo-terminal pair
  std::optional<int> onlyAtBaud;   // answer only while the tool's end is set to this rate
  bool verbose = false;            // log every request and reply to stderr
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
  void stop();

  // The device path the tool connects to (the pty's slave end).
  [[nodiscard]] std::string portPath() const;

  // Closes the emulator's end, as if the cable or adapter were pulled; the tool's
  // device then fails. start() may be called again afterwards (a new path).
  void closeLine();

  // Register file access (thread-safe).
  [[nodiscard]] std::uint16_t reg(int address) const;
  void setReg(int address, std::uint16_t value);

  // Requests seen with a valid frame (answered or not), and how many were answered.
  [[nodiscard]] int requestsSeen() const;
  [[nodiscard]] int repliesSent() const;
  // Frames libmodbus rejected (bad CRC, bad length): must stay 0 for frames we build.
  [[nodiscard]] int badFrames() const;

  // Raw bytes to write to the tool as they are (noise, split replies, late replies).
  void injectRaw(const std::string& bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv52l::emu
