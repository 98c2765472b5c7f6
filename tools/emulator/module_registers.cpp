/*
 * Decides, for the emulated module, which holding registers exist, which take writes and whether a
 * request PDU can be served, and fills a register file with the power-up contents.
 * requestException checks a PDU's shape and quantity first, then runs each addressed register
 * through isReadable or isWritable, and for writes each value through valueException.
 * fillPowerUpValues writes the identification words and a communication reset's line settings,
 * then the caller's station and ID, then a pattern that differs from channel to channel in every
 * per-channel block.
 */
#include "module_registers.h"

#include "device/register_map.h"

#include <array>

namespace qv52l::emu {

namespace {

using namespace qv52l::device;

// A write may cover at most this many registers in one request.
constexpr int kMaxWriteCount = 123;

constexpr std::uint8_t kFunctionRead = 0x03;
constexpr std::uint8_t kFunctionWriteSingle = 0x06;
constexpr std::uint8_t kFunctionWriteMultiple = 0x10;

// Five identification words read by the auto-detect probe: model, channel count,
// firmware version, two reserved words.
constexpr std::array<std::uint16_t, 5> kIdentification{52, kChannelCount, 0x0100, 0, 0};

// Sensor type codes for the sensor-type block; kSensorTypes gives each channel one, mixing Pt100,
// Pt1000, thermocouple types, NTC and kRes inputs.
constexpr std::uint16_t kPt100 = 0x00;
constexpr std::uint16_t kPt1000 = 0x01;
constexpr std::uint16_t kTypeK = 0x10;
constexpr std::uint16_t kTypeJ = 0x11;
constexpr std::uint16_t kTypeT = 0x14;
constexpr std::uint16_t kTypeN = 0x17;
constexpr std::uint16_t kRes = 0x1E;
constexpr std::uint16_t kNtc = 0x1F;
constexpr std::array<std::uint16_t, kChannelCount> kSensorTypes{
    kPt100,  kPt100, kPt1000, kTypeK, kTypeJ, kTypeK, kPt100, kTypeT,
    kPt1000, kTypeN, kTypeK,  kTypeJ, kNtc,   kRes,   kPt100, kTypeK};

constexpr bool inBlock(int address, int base) {
  return address >= base && address < base + kChannelCount;
}

// Big-endian, as Modbus sends words; the caller must make sure at + 1 lies inside bytes.
constexpr std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Only the two triggers and the station address restrict values; every other writable register
// takes any word and gets 0.
std::uint8_t valueException(int address, std::uint16_t value) {
  if (address == RegRestart && value != kRestartValue) return kIllegalDataValue;
  if (address == RegResetComm && value != kResetCommValue) return kIllegalDataValue;
  // Station 0 is the broadcast address and 248..255 are reserved: a module that took
  // either could no longer be addressed on its own.
  if (address == RegStationAddr && (value < 1 || value > kMaxStation)) return kIllegalDataValue;
  return 0;
}

// Resistance the channel's sensor would show near its power-up temperature, in ohms.
std::uint16_t powerUpResistance(int channel) {
  // Channel 0 is Pt100 at 180 tenths: 100 + 180 * 385 / 10000 = 106 ohms. Channel 2 is Pt1000 at
  // 202 tenths: 1000 + 77 = 1077. Integer division drops the fraction of an ohm.
  const int tenths = powerUpTemperature(channel);
  switch (kSensorTypes[static_cast<std::size_t>(channel)]) {
    case kPt100:
      return static_cast<std::uint16_t>(100 + tenths * 385 / 10000);
    case kPt1000:
      return static_cast<std::uint16_t>(1000 + tenths * 385 / 1000);
    case kNtc:
      return 8200;
    case kRes:
      return 2200;
    default:
      return static_cast<std::uint16_t>(12 + channel);  // thermocouple loop
  }
}

}  // namespace

bool isReadable(int address) {
  if (address >= 0 && address < static_cast<int>(kIdentification.size())) return true;
  if (address >= RegStationAddr && address <= RegParity) return true;
  return inBlock(address, RegChannelTemp) || inBlock(address, RegSensorType) ||
         inBlock(address, RegOffset) || inBlock(address, RegChannelEnable) ||
         inBlock(address, RegBValue) || inBlock(address, RegKValue) ||
         inBlock(address, RegResistance);
}

bool isWritable(int address) {
  switch (address) {
    case RegStationAddr:
    case RegBaudRate:
    case RegStopBits:
    case RegParity:
    case RegRestart:
    case RegResetComm:
      return true;
    default:
      return inBlock(address, RegSensorType) || inBlock(address, RegOffset) ||
             inBlock(address, RegChannelEnable) || inBlock(address, RegBValue) ||
             inBlock(address, RegKValue);
  }
}

std::uint8_t requestException(std::span<const std::uint8_t> pdu, int maxReadCount) {
  // Five bytes is the least any handled function needs: the function code, an address, and a count
  // or a value.
  if (pdu.size() < 5) return kIllegalFunction;
  const int function = pdu[0];
  const int address = word(pdu, 1);
  switch (function) {
    case kFunctionRead: {
      const int count = word(pdu, 3);
      // A count of 0, or one beyond maxReadCount, fails before any address is looked at, so a huge
      // count never walks the map.
      if (count < 1 || count > maxReadCount) return kIllegalDataValue;
      for (int a = address; a < address + count; ++a) {
        if (!isReadable(a)) return kIllegalDataAddress;
      }
      return 0;
    }
    case kFunctionWriteSingle:
      if (!isWritable(address)) return kIllegalDataAddress;
      return valueException(address, word(pdu, 3));
    case kFunctionWriteMultiple: {
      const int count = word(pdu, 3);
      // The byte count must be two per register and all the data must be present. Count 2 needs
      // pdu[5] == 4 and at least 10 bytes. kMaxWriteCount keeps 2 * count within one byte: 123 * 2
      // = 246.
      if (count < 1 || count > kMaxWriteCount || pdu.size() < 6 || pdu[5] != 2 * count ||
          pdu.size() < 6 + 2 * static_cast<std::size_t>(count)) {
        return kIllegalDataValue;
      }
      for (int a = address; a < address + count; ++a) {
        if (!isWritable(a)) return kIllegalDataAddress;
      }
      // Values are checked only once every address has passed, so a bad address wins over a bad
      // value; the first bad value decides the code.
      for (int i = 0; i < count; ++i) {
        const auto exception =
            valueException(address + i, word(pdu, 6 + 2 * static_cast<std::size_t>(i)));
        if (exception != 0) return exception;
      }
      return 0;
    }
    default:
      return kIllegalFunction;
  }
}

std::int16_t powerUpTemperature(int channel) {
  if (channel == kChannelCount - 1) return kTemperatureError;
  return static_cast<std::int16_t>(180 + 11 * channel);  // 18.0 .. 33.4 degrees
}

std::uint16_t powerUpId(int station) { return static_cast<std::uint16_t>(0x5200 + station); }

std::optional<int> rateOfCode(int code) {
  const auto& entries = deviceRateEntries();
  // A code outside the table is unknown, and an entry that does not parse as an integer gives no
  // rate either.
  if (code < 0 || code >= entries.size()) return std::nullopt;
  bool number = false;
  const int rate = entries[code].toInt(&number);
  return number ? std::optional<int>(rate) : std::nullopt;
}

void fillPowerUpValues(std::span<std::uint16_t> registers, int station, std::uint16_t randomId) {
  // The reset writes station 1, and the station written next overwrites it, so the order of these
  // two steps matters.
  for (std::size_t i = 0; i < kIdentification.size(); ++i) registers[i] = kIdentification[i];
  applyCommunicationReset(registers);
  registers[RegStationAddr] = static_cast<std::uint16_t>(station);
  registers[RegModuleTemp] = 312;
  registers[RegRandomId] = randomId;
  for (int n = 0; n < kChannelCount; ++n) {
    const auto at = [n](std::uint16_t base) {
      return std::size_t{base} + static_cast<std::size_t>(n);
    };
    registers[at(RegChannelTemp)] = static_cast<std::uint16_t>(powerUpTemperature(n));
    registers[at(RegSensorType)] = kSensorTypes[static_cast<std::size_t>(n)];
    // Offsets from -2.0 to +2.5 degrees, negative ones included.
    registers[at(RegOffset)] = static_cast<std::uint16_t>(3 * n - 20);
    // The second-to-last channel powers up switched off and the last reports a failed measurement,
    // so both cases show from the start.
    registers[at(RegChannelEnable)] = n == kChannelCount - 2 ? 0 : 1;
    registers[at(RegBValue)] = static_cast<std::uint16_t>(1000 + 10 * n);
    registers[at(RegKValue)] = static_cast<std::uint16_t>(10000 + n);
    registers[at(RegResistance)] = powerUpResistance(n);
  }
}

void applyCommunicationReset(std::span<std::uint16_t> registers) {
  registers[RegStationAddr] = 1;
  registers[RegBaudRate] = 5;
  registers[RegParity] = 0;
  registers[RegStopBits] = 0;
}

}  // namespace qv52l::emu
