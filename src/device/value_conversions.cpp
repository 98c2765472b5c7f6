/*
 * Turns typed text and list selections into the 16-bit words that are written to registers, and
 * turns a temperature register back into degrees. Text first passes asciiTrimmed, then a strict
 * check of sign, digits, point and exponent, and only then std::from_chars, so the whole string
 * must be used or nothing comes back. Numeric writes then go through roundHalfEven and
 * roundedInRange, which bound the rounded value and keep its low 16 bits in two's complement. Each
 * function returns an empty optional on any failure, and the functions share no state.
 */
#include "device/value_conversions.h"

#include "device/register_map.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

namespace qv52l::device {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII survives this: full-width digits and any other character make the text
// refused rather than half-read.
std::optional<std::string> asciiTrimmed(const QString& text) {
  const QString trimmed = text.trimmed();
  std::string out;
  out.reserve(static_cast<std::size_t>(trimmed.size()));
  for (const QChar c : trimmed) {
    if (c.unicode() > 0x7F) return std::nullopt;
    // Below 0x80 a UTF-16 unit equals its ASCII byte, so the narrowing cast keeps the character as
    // it was.
    out.push_back(static_cast<char>(c.unicode()));
  }
  return out;
}

// Returns the first index at or after i that is not a decimal digit, or s.size(); a result equal
// to i means there were no digits there.
std::size_t skipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

// from_chars takes a leading minus but no plus.
std::string_view withoutPlus(std::string_view s) {
  return (!s.empty() && s.front() == '+') ? s.substr(1) : s;
}

// Rounds, then rejects anything outside [low, high], and the negated test also rejects NaN. It
// then keeps the low 16 bits: -1 goes to int64 -1, then uint32 0xFFFFFFFF, and the result is
// 0xFFFF.
std::optional<std::uint16_t> roundedInRange(double value, double low, double high) {
  const double rounded = roundHalfEven(value);
  if (!(rounded >= low && rounded <= high)) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded)) &
                                    0xFFFFU);
}

}  // namespace

std::optional<std::int32_t> parseWholeNumber(const QString& text) {
  const auto ascii = asciiTrimmed(text);
  if (!ascii) return std::nullopt;
  const std::string_view s = *ascii;
  // One leading sign is allowed and the rest must all be digits, so "+", "", "1 2" and "1.0" all
  // fail at the next check.
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  const std::size_t digitsEnd = skipDigits(s, i);
  if (digitsEnd == i || digitsEnd != s.size()) return std::nullopt;
  const std::string_view number = withoutPlus(s);
  std::int32_t value = 0;
  // from_chars reports out-of-range for a value beyond int32, such as "2147483648", and that text
  // then gives nothing.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> parseNumber(const QString& text) {
  const auto ascii = asciiTrimmed(text);
  if (!ascii) return std::nullopt;
  const std::string_view s = *ascii;
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  const std::size_t intEnd = skipDigits(s, i);
  std::size_t fracDigits = 0;
  std::size_t pos = intEnd;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t fracEnd = skipDigits(s, pos + 1);
    fracDigits = fracEnd - pos - 1;
    pos = fracEnd;
  }
  // At least one digit is needed before or after the point: ".5" and "5." pass this check, while
  // "." and "-" do not.
  if (intEnd == i && fracDigits == 0) return std::nullopt;
  // An exponent must carry at least one digit after its optional sign, so "1e" and "1e+" fail.
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    std::size_t expStart = pos + 1;
    if (expStart < s.size() && (s[expStart] == '+' || s[expStart] == '-')) ++expStart;
    const std::size_t expEnd = skipDigits(s, expStart);
    if (expEnd == expStart) return std::nullopt;
    pos = expEnd;
  }
  if (pos != s.size()) return std::nullopt;
  const std::string_view number = withoutPlus(s);
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Works from floor, so negative numbers follow the same rule. -2.5 has floor -3 and fraction 0.5,
// and -3 is odd, so the result is -2; 2.5 gives 2 and 3.5 gives 4.
double roundHalfEven(double value) {
  const double whole = std::floor(value);
  const double fraction = value - whole;
  if (fraction > 0.5) return whole + 1.0;
  if (fraction < 0.5) return whole;
  return std::fmod(whole, 2.0) == 0.0 ? whole : whole + 1.0;
}

std::optional<std::uint16_t> listPositionValue(int position, int count) {
  if (position < 0 || position >= count) return std::nullopt;
  return static_cast<std::uint16_t>(position);
}

std::optional<std::uint16_t> enableValue(int position) {
  return listPositionValue(position, static_cast<int>(enableEntries().size()));
}

std::optional<std::uint16_t> sensorCodeValue(int position) {
  // The position is bounded to 0..255 before the uint8_t cast, so 256 cannot wrap round to
  // position 0.
  if (position < 0 || position > 0xFF) return std::nullopt;
  std::uint8_t code = 0;
  // ListIndex_to_type fills code from the position; a position it refuses gives nothing.
  if (!ListIndex_to_type(static_cast<std::uint8_t>(position), code)) return std::nullopt;
  return code;
}

std::optional<std::uint16_t> wholeNumberLow16(const QString& text) {
  const auto number = parseWholeNumber(text);
  if (!number) return std::nullopt;
  // The int32 is reinterpreted as uint32 before masking, so 65536 gives 0x0000 and -2 gives
  // 0xFFFE.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(*number) & 0xFFFFU);
}

std::optional<std::uint16_t> signed16Value(const QString& text) {
  const auto number = parseNumber(text);
  if (!number) return std::nullopt;
  return roundedInRange(*number, -32768.0, 32767.0);
}

std::optional<std::uint16_t> tenthsValue(const QString& text) {
  const auto number = parseNumber(text);
  if (!number) return std::nullopt;
  // Scaling happens before rounding, so "1.25" becomes 12.5 and rounds to 12, while "3276.75"
  // becomes 32767.5, rounds to 32768 and is refused.
  return roundedInRange(*number * 10.0, -32768.0, 32767.0);
}

std::optional<double> temperatureDegrees(std::optional<std::uint16_t> raw) {
  if (!raw) return std::nullopt;
  // The register is read as two's complement, so 0xF830 is -2000 tenths, which is -200.0 degrees.
  const auto tenths = static_cast<std::int16_t>(*raw);
  if (tenths == kTemperatureError) return std::nullopt;
  return tenths / 10.0;
}

std::optional<std::uint16_t> stationAddressValue(const QString& text) {
  const auto number = parseNumber(text);
  if (!number) return std::nullopt;
  // The rounded number may go up to the int32 maximum, but only its low 16 bits are returned, so
  // 65537 gives 1.
  return roundedInRange(*number, 0.0, 2147483647.0);
}

}  // namespace qv52l::device
