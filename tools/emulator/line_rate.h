#pragma once

// The bit rate and character format a serial line is set to, as the other end configured it.

#include <chrono>
#include <cstddef>
#include <optional>

namespace qv52l::emu {

// Output rate of the terminal behind `fd` in bits per second. On a pseudo-terminal's
// master end this is the rate the slave side was set to. Empty when it cannot be read.
std::optional<int> lineRate(int fd);

// How long `characters` take on the line behind `fd` at its rate and character format
// (start bit, data bits, parity bit if enabled, stop bits). Empty when the settings
// cannot be read or the line is hung up (rate 0).
std::optional<std::chrono::nanoseconds> wireTime(int fd, std::size_t characters);

// Standard termios rate constant for a rate in bits per second; empty for a rate that
// has none (a custom rate).
std::optional<unsigned> speedConstant(int rate);

}  // namespace qv52l::emu
