#pragma once

#include <cstdint>

namespace qv52l::ReplyKinds {

// The reply the window awaits; every command handler writes it before sending.
// Any value not listed is handled like None.
inline constexpr std::int32_t AutoDetect = -1;
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t ChannelTemp = 2;
inline constexpr std::int32_t KValue = 3;
inline constexpr std::int32_t BValue = 4;
inline constexpr std::int32_t Offset = 5;
inline constexpr std::int32_t Resistance = 6;
inline constexpr std::int32_t ResetComm = 7;
inline constexpr std::int32_t ModuleTemp = 8;
inline constexpr std::int32_t StationAddr = 9;
inline constexpr std::int32_t BaudRate = 10;
inline constexpr std::int32_t SensorType = 20;
inline constexpr std::int32_t ChannelEnable = 21;
inline constexpr std::int32_t RandomId = 30;
inline constexpr std::int32_t StopBits = 50;
inline constexpr std::int32_t ParityMode = 51;
}  // namespace qv52l::ReplyKinds
