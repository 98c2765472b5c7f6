#pragma once

// Typed or selected input -> the 16-bit value a write puts into its register.
// Typed text is read as the user typed it, apart from surrounding white space; every
// conversion gives nothing for a text it cannot encode, and then nothing is sent.

#include <QString>

#include <cstdint>
#include <optional>

namespace qv52l::device {

// A whole number: optional sign and decimal digits, within the signed 32-bit range.
[[nodiscard]] std::optional<std::int32_t> parseWholeNumber(const QString& text);
// A finite decimal number: optional sign, digits with an optional point and fraction,
// optional exponent ("12.7", "-.5", "1e3").
[[nodiscard]] std::optional<double> parseNumber(const QString& text);
// The nearest whole number, an exact half going to the even neighbour.
[[nodiscard]] double roundHalfEven(double value);

// bt, usart_stop, usart_PS: the selected position (0..count-1) as the register value.
[[nodiscard]] std::optional<std::uint16_t> listPositionValue(int position, int count);
// CH_EN: 0 "关闭" or 1 "开启".
[[nodiscard]] std::optional<std::uint16_t> enableValue(int position);
// Array_type_CH1: the sensor code of the selected position.
[[nodiscard]] std::optional<std::uint16_t> sensorCodeValue(int position);
// Single K write: the low 16 bits of a whole number (70000 -> 0x1170, -1 -> 0xFFFF).
[[nodiscard]] std::optional<std::uint16_t> wholeNumberLow16(const QString& text);
// B write and the all-channel K/B writes: the number rounded half to even, -32768..32767,
// in two's complement.
[[nodiscard]] std::optional<std::uint16_t> signed16Value(const QString& text);
// Offset write: ten times the number, rounded half to even, -32768..32767 ("-12.8" -> 0xFF80).
[[nodiscard]] std::optional<std::uint16_t> tenthsValue(const QString& text);
// Module station address write: the number rounded half to even, 0..2147483647, its low
// 16 bits ("258" -> 0x0102).
[[nodiscard]] std::optional<std::uint16_t> stationAddressValue(const QString& text);

// A live temperature register as degrees: signed tenths of a degree, so 0xFFFF is -0.1.
// The error marker (-2048: no sensor, or one out of its range) is no temperature at all,
// and gives nothing; so does a register that was not read.
[[nodiscard]] std::optional<double> temperatureDegrees(std::optional<std::uint16_t> raw);

}  // namespace qv52l::device
