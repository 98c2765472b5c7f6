#pragma once

// The module's holding registers, the station byte, channel addresses and the value
// tables that translate register values to the window's list entries.

#include "build_config.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qv52l::device {

// Register numbers as they travel in a request (zero-based protocol addresses).
inline constexpr std::uint16_t RegStationAddr = 0x001E;
inline constexpr std::uint16_t RegBaudRate = 0x001F;
inline constexpr std::uint16_t RegModuleTemp = 0x0020;
inline constexpr std::uint16_t RegRandomId = 0x0021;
inline constexpr std::uint16_t RegStopBits = 0x0022;
inline constexpr std::uint16_t RegParity = 0x0023;
inline constexpr std::uint16_t RegRestart = 0x0025;
inline constexpr std::uint16_t RegResetComm = 0x0109;
// Per-channel blocks: base + channel number (0..15).
inline constexpr std::uint16_t RegChannelTemp = 0x0028;
inline constexpr std::uint16_t RegSensorType = 0x00DC;
inline constexpr std::uint16_t RegOffset = 0x01F4;
inline constexpr std::uint16_t RegChannelEnable = 0x0258;
inline constexpr std::uint16_t RegBValue = 0x05F0;
inline constexpr std::uint16_t RegKValue = 0x0604;
inline constexpr std::uint16_t RegResistance = 0x0668;

inline constexpr int kChannelCount = 16;

// The station addresses a module can hold. A module also answers station 0, with its
// own address in the reply.
inline constexpr int kMinStation = 1;
inline constexpr int kMaxStation = 247;

// A failed measurement in a temperature register.
inline constexpr std::int16_t kTemperatureError = -2048;

// Written to RegRestart / RegResetComm. Each must equal what the module's firmware
// expects there; both are set when the build is configured.
static_assert(build::kRestartValue <= 0xFFFF && build::kResetCommValue <= 0xFFFF,
              "the restart and reset values are single 16-bit registers");
inline constexpr std::uint16_t kRestartValue = build::kRestartValue;
inline constexpr std::uint16_t kResetCommValue = build::kResetCommValue;

// The first byte of every request: the low 8 bits of the whole number typed in
// Slaveaddr ("255" -> 0xFF, "256" -> 0x00, "-1" -> 0xFF). Anything that is not a whole
// number within the signed 32-bit range gives nothing.
[[nodiscard]] std::optional<std::uint8_t> stationByte(const QString& text);

// Address of a per-channel register: base + channel (0..15).
[[nodiscard]] constexpr std::uint16_t channelAddress(std::uint16_t base, int channel) {
  return static_cast<std::uint16_t>(base + channel);
}

// Sensor-type list position (0..12) -> register code. A position outside the table
// leaves outData unchanged and gives false.
bool ListIndex_to_type(std::uint8_t intype, std::uint8_t& outData);
// Register code (low byte of the register) -> sensor-type list position. A code that
// is not in the table leaves outData unchanged and gives false: the list is then left
// with no selection.
bool type_to_ListIndex(std::uint8_t intype, std::uint8_t& outData);

// Entries of the window's lists, in list order; a list position is the register code
// (except Array_type_CH1, whose codes go through the two functions above).
[[nodiscard]] const QStringList& channelEntries();     // CHx: "CH1".."CH16"
[[nodiscard]] const QStringList& sensorTypeEntries();  // Array_type_CH1
[[nodiscard]] const QStringList& deviceRateEntries();  // bt
[[nodiscard]] const QStringList& stopBitEntries();     // usart_stop
[[nodiscard]] const QStringList& parityEntries();      // usart_PS
[[nodiscard]] const QStringList& enableEntries();      // CH_EN

// The rates both ends can run: the module's rates (device rate list) that a PC's serial
// port can be set to, slowest first. Writing a rate, scanning for modules and picking a
// rate in a window all take this one list, so that a module is never moved to a rate the
// tool cannot reach afterwards.
[[nodiscard]] const QList<qint32>& pcRates();

// The PC side cannot run 43000 baud, so "43000" never stays selected in bt: the list's
// Click, Change and Validate handlers, and the rate decoder, move it to "9600".
inline constexpr int kRate43000Position = 8;
inline constexpr int kRate9600Position = 5;
[[nodiscard]] constexpr int applyRate43000Rule(int position) {
  return position == kRate43000Position ? kRate9600Position : position;
}

}  // namespace qv52l::device
