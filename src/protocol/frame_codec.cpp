/*
 * Implements the CRC-16/MODBUS checksum, conversion between hex command text and byte sequences,
 * and signed decoding of register bytes. buildFrame ties these together: GetByteArrForHexString
 * parses the text, then GetCRC appends the checksum, low byte first, which is the layout CheckCRC
 * expects at the end of a reply.
 */
#include "protocol/frame_codec.h"

#include <algorithm>

namespace qv52l {

void GetCRC(std::span<const std::uint8_t> data, std::int16_t nums, std::uint8_t& crcL,
            std::uint8_t& crcH) {
  std::uint16_t crc = 0xFFFF;
  // A negative count acts as 0 and a count past the span is cut to its size, so an empty span
  // gives 0xFFFF as its CRC.
  const auto count =
      std::min<std::size_t>(nums < 0 ? 0U : static_cast<std::size_t>(nums), data.size());
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      // This is the reflected form of the algorithm: 0xA001 is 0x8005 bit-reversed, and it is
      // applied whenever the shifted-out low bit is 1.
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  crcL = static_cast<std::uint8_t>(crc & 0xFFU);
  crcH = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckCRC(std::span<const std::uint8_t> data, std::int16_t nums) {
  // At least three bytes are needed, one of data and two of CRC. For nums 8, the CRC of bytes 0..5
  // is compared with byte 6 (low) and byte 7 (high).
  if (nums < 3 || static_cast<std::size_t>(nums) > data.size()) return false;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  GetCRC(data, static_cast<std::int16_t>(nums - 2), low, high);
  const auto n = static_cast<std::size_t>(nums);
  return low == data[n - 2] && high == data[n - 1];
}

std::string GetHEXString(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  if (data.empty()) return text;
  // Two digits per byte plus one space between each pair makes 3n - 1 characters; the empty check
  // above keeps n at 1 or more here.
  text.reserve(data.size() * 3 - 1);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0) text.push_back(' ');
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

namespace {

std::optional<std::uint8_t> parseHexByte(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : piece) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
    // Leading zeros are allowed, so only the value, not the length, is limited.
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<Bytes> GetByteArrForHexString(std::string_view inHexString,
                                            std::string_view delimiter) {
  const auto first = inHexString.find_first_not_of(' ');
  // An empty delimiter is refused, and text made only of spaces has no byte to parse.
  if (first == std::string_view::npos || delimiter.empty()) return std::nullopt;
  const auto last = inHexString.find_last_not_of(' ');
  std::string_view rest = inHexString.substr(first, last - first + 1);

  Bytes bytes;
  bytes.reserve(rest.size() / 3 + 1);
  while (true) {
    const auto cut = rest.find(delimiter);
    // A piece between two adjacent delimiters is empty and fails parseHexByte, so "01  03" with a
    // single-space delimiter is refused.
    const auto value = parseHexByte(rest.substr(0, cut));
    if (!value) return std::nullopt;
    bytes.push_back(*value);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + delimiter.size());
  }
  return bytes;
}

void byte_to_Integer(float& nums, std::uint8_t a, std::uint8_t b) {
  int value = a * 256 + b;
  // a is the high byte: 0xFF and 0x38 give 65336, and minus 65536 that is -200.
  if (value > 32767) value -= 65536;
  nums = static_cast<float>(value);
}

std::optional<Bytes> buildFrame(std::string_view commandText) {
  auto frame = GetByteArrForHexString(commandText, " ");
  // CRC counts are 16-bit; no command comes near that, but a text that did must not wrap.
  if (!frame || frame->size() > 32765) return std::nullopt;
  const auto n = frame->size();
  frame->resize(n + 2);
  // The CRC covers only the first n bytes, not the two bytes the resize added, and it is written
  // into those two bytes in place, low then high.
  GetCRC(*frame, static_cast<std::int16_t>(n), (*frame)[n], (*frame)[n + 1]);
  return frame;
}

}  // namespace qv52l
