#pragma once

// The bit rate a serial line is set to, as the other end configured it.

#include <optional>

namespace qv52l::emu {

// Output rate of the terminal behind `fd` in bits per second. On a pseudo-terminal's
// master end this is the rate the slave side was set to. Empty when it cannot be read.
std::optional<int> lineRate(int fd);

// Standard termios rate constant for a rate in bits per second; empty for a rate that
// has none (a custom rate).
std::optional<unsigned> speedConstant(int rate);

}  // namespace qv52l::emu
