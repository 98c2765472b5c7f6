#pragma once

// Modbus RTU framing: CRC-16/MODBUS, command text <-> bytes, signed register values.
// Pure functions over plain byte sequences; no Qt, no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv52l {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS over the first `nums` bytes of `data` (0 <= nums <= data.size()).
void GetCRC(std::span<const std::uint8_t> data, std::int16_t nums, std::uint8_t& crcL,
            std::uint8_t& crcH);

// True when the last two of the first `nums` bytes hold the CRC of the bytes before them.
bool CheckCRC(std::span<const std::uint8_t> data, std::int16_t nums);

// "01 03 00 28" form: two uppercase digits per byte, single spaces, no trailing space.
std::string GetHEXString(std::span<const std::uint8_t> data);

// Parses hex byte values separated by `delimiter` after trimming leading and trailing
// spaces. Any empty piece, non-hex character or value above 255 fails the whole text.
std::optional<Bytes> GetByteArrForHexString(std::string_view inHexString,
                                            std::string_view delimiter);

// Big-endian signed 16-bit register value.
void byte_to_Integer(float& nums, std::uint8_t a, std::uint8_t b);

// A command text turned into a request frame with its CRC appended, low byte first.
std::optional<Bytes> buildFrame(std::string_view commandText);

}  // namespace qv52l
