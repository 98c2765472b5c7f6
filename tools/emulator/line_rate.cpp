/*
 * Reads a terminal's output rate and character format through termios and turns them into a bit
 * rate, a bit count per character and the time a run of characters takes on the wire. lineRate
 * maps the speed_t from cfgetospeed to bits per second through one shared table, and on Linux
 * falls back to the termios2 rate. characterFormat builds on lineRate, and the fd form of wireTime
 * builds on characterFormat. speedConstant walks the same table the other way.
 */
#include "line_rate.h"

#include <termios.h>

#include <array>
#include <cstdint>
#include <utility>

namespace qv52l::emu {

#ifdef __linux__
namespace detail {
int customOutputRate(int fd);  // line_rate_linux.cpp
}
#endif

namespace {

// One table serves both directions. B0 maps to 0, so a hung-up line reads as rate 0 rather than as
// empty.
constexpr std::array<std::pair<speed_t, int>, 27> kSpeeds{{
    {B50, 50},           {B75, 75},           {B110, 110},
    {B134, 134},         {B150, 150},         {B200, 200},
    {B300, 300},         {B600, 600},         {B1200, 1200},
    {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},
    {B460800, 460800},   {B500000, 500000},   {B576000, 576000},
    {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B0, 0},
}};

}  // namespace

std::optional<int> lineRate(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return std::nullopt;
  const speed_t speed = cfgetospeed(&settings);
  for (const auto& [constant, rate] : kSpeeds) {
    if (constant == speed) return rate;
  }
#ifdef __linux__
  // Rates without a constant (56000, 43000) are set through termios2; the speed field
  // then only says "other".
  if (speed == CBAUDEX) {
    // A result of 0, or the -1 from a failed ioctl, falls through to empty.
    const int rate = detail::customOutputRate(fd);
    if (rate > 0) return rate;
  }
#endif
  return std::nullopt;
}

std::optional<CharacterFormat> characterFormat(int fd) {
  termios settings{};
  const auto rate = lineRate(fd);
  if (!rate || tcgetattr(fd, &settings) != 0) return std::nullopt;
  CharacterFormat format;
  format.rate = *rate;
  // Only CS5 to CS7 are matched; CS8 and any other size bits keep the default of 8.
  switch (settings.c_cflag & CSIZE) {
    case CS5:
      format.dataBits = 5;
      break;
    case CS6:
      format.dataBits = 6;
      break;
    case CS7:
      format.dataBits = 7;
      break;
    default:
      break;
  }
  if ((settings.c_cflag & PARENB) != 0) format.parity = (settings.c_cflag & PARODD) != 0 ? 1 : 2;
  format.stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return format;
}

std::optional<std::chrono::nanoseconds> wireTime(const CharacterFormat& format,
                                                 std::size_t characters) {
  if (format.rate <= 0) return std::nullopt;
  const int parityBits = format.parity != 0 ? 1 : 0;
  const auto bits =
      static_cast<std::int64_t>(characters) * (1 + format.dataBits + parityBits + format.stopBits);
  // Example: 8N1 is 10 bits a character, so 8 characters at 9600 give 80 * 1e9 / 9600 = 8333333 ns
  // after integer truncation.
  return std::chrono::nanoseconds(bits * 1'000'000'000 / format.rate);
}

std::optional<std::chrono::nanoseconds> wireTime(int fd, std::size_t characters) {
  const auto format = characterFormat(fd);
  return format ? wireTime(*format, characters) : std::nullopt;
}

std::optional<unsigned> speedConstant(int rate) {
  for (const auto& [constant, value] : kSpeeds) {
    // The rate > 0 test keeps the B0 entry from matching a request for rate 0.
    if (value == rate && rate > 0) return static_cast<unsigned>(constant);
  }
  return std::nullopt;
}

}  // namespace qv52l::emu
