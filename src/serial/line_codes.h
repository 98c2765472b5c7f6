#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Line-code tables shared by the port connection and the serial library layer: the
// library's baud codes and the codes that make up its mode word.
namespace qv52l::Global {

// Position = baud code. There is deliberately no row for 43000 or 56000.
inline constexpr std::array<std::string_view, 20> BaudTable = {
    "50",   "75",   "110",  "134",   "150",   "300",   "600",    "1200",   "1800",   "2400",
    "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};

inline constexpr int kParityNone = 0;
inline constexpr int kParityOdd = 8;
inline constexpr int kParityEven = 24;
inline constexpr int kParityMark = 40;
inline constexpr int kParitySpace = 56;
inline constexpr int kParityMask = 0x38;
inline constexpr int kDataBits8 = 3;
inline constexpr int kDataBitsMask = 0x03;
inline constexpr int kStopBits1 = 0;
inline constexpr int kStopBits2 = 4;
inline constexpr int kStopBitsMask = 0x04;
inline constexpr int kFlowHardware = 3;
inline constexpr int kFlowSoftware = 12;

// The baud code of a rate in bit/s, or -1 when the table has no such rate.
int BaudToCode(std::int64_t baudrate);

// The rate in bit/s of a baud code, or 0 for a code outside 0..19.
int CodeToBaud(int code);

}  // namespace qv52l::Global
