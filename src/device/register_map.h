#pragma once

// The module's holding registers, the station byte, channel addresses and the value
// tables that translate register values to the window's list entries.

#include "build_config.h"

#include <cstdint>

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

// A failed measurement in a temperature register.
inline constexpr std::int16_t kTemperatureError = -2048;

// Written to RegRestart / RegResetComm. Each must equal what the module's firmware
// expects there; both are set when the build is configured.
inline constexpr std::uint16_t kRestartValue = build::kRestartValue;
inline constexpr std::uint16_t kResetCommValue = build::kResetCommValue;

}  // namespace qv52l::device
