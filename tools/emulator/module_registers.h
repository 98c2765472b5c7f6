#pragma once

// What the emulated module keeps in its holding registers: which addresses exist, which
// of them take writes, which values a write may carry, and what the module powers up with.

#include <cstdint>
#include <optional>
#include <span>

namespace qv52l::emu {

// The register file spans addresses 0 .. kRegisterSpan - 1; only some of them are mapped.
inline constexpr int kRegisterSpan = 0x0678;
inline constexpr int kMaxStation = 247;
// The most registers one read may ask for on Modbus.
inline constexpr int kMaxReadCount = 125;

// Modbus exception codes the module answers with.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;

// Readable: the five identification words at 0..4 and every register of the map except
// the two write-only triggers (restart, communication reset).
bool isReadable(int address);
// Writable: the line settings, the station address, the two triggers and the per-channel
// configuration blocks. Measurements, the module temperature and the random ID are not.
bool isWritable(int address);

// 0 when the request can be served, otherwise the exception code to answer it with.
// `pdu` is the function code and its data: no station byte, no CRC. Checks run in the
// usual Modbus order: function, quantity, address, value. A read of more than
// `maxReadCount` registers is refused as a bad quantity, the way a firmware with a smaller
// reply buffer refuses it.
std::uint8_t requestException(std::span<const std::uint8_t> pdu, int maxReadCount = kMaxReadCount);

// Live temperature a channel powers up with, in tenths of a degree; the last channel
// reports a failed measurement.
std::int16_t powerUpTemperature(int channel);

// The random ID a module started at `station` powers up with: 0x5200 + station (station 1:
// 0x5201). Fixed per station so that tests can expect it; distinct for every station.
std::uint16_t powerUpId(int station);
// The random ID of the module fresh from the factory (--new-module): no station maps to it.
inline constexpr std::uint16_t kNewModuleId = 0x52FF;

// Bit rate of a rate code in the rate register; empty for a code the module lists as
// unsupported or does not know.
std::optional<int> rateOfCode(int code);

// Fills a zeroed register file with the power-up contents.
void fillPowerUpValues(std::span<std::uint16_t> registers, int station, std::uint16_t randomId);

// The line settings a communication reset restores: station 1, 9600 (rate code 5),
// no parity, one stop bit.
void applyCommunicationReset(std::span<std::uint16_t> registers);

}  // namespace qv52l::emu
