#pragma once

// The bit rate and character format a serial line is set to, as the other end configured it.

#include <chrono>
#include <cstddef>
#include <optional>

namespace qv52l::emu {

// Output rate of the terminal behind `fd` in bits per second. On a pseudo-terminal's
// master end this is the rate the slave side was set to. Empty when it cannot be read.
std::optional<int> lineRate(int fd);

// The character format the line behind `fd` is set to. Parity as the module codes it:
// 0 none, 1 odd, 2 even. A pseudo-terminal never keeps a parity setting (the kernel
// clears it), so there it always reads 0.
struct CharacterFormat {
  int rate = 9600;
  int dataBits = 8;
  int parity = 0;
  int stopBits = 1;
};
// Empty when the settings cannot be read or the rate has no number.
std::optional<CharacterFormat> characterFormat(int fd);

// How long `characters` take at `format` (start bit, data bits, parity bit if enabled,
// stop bits); empty at rate 0 (a hung-up line).
std::optional<std::chrono::nanoseconds> wireTime(const CharacterFormat& format,
                                                 std::size_t characters);
// The same on the line behind `fd` at its current settings; empty when they cannot be read.
std::optional<std::chrono::nanoseconds> wireTime(int fd, std::size_t characters);

// Standard termios rate constant for a rate in bits per second; empty for a rate that
// has none (a custom rate).
std::optional<unsigned> speedConstant(int rate);

}  // namespace qv52l::emu
