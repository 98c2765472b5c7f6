/*
 * Holds the fixed table of module and channel settings and the lookups over it. findSetting
 * searches it linearly by exact name and returns a pointer into static storage, or nullptr when no
 * row matches. SettingRef::address turns a row plus a channel into the register to read or write.
 */
#include "session/module/settings_table.h"

#include "device/register_map.h"

#include <QtGlobal>

#include <algorithm>
#include <array>

namespace qv52l::session {

namespace {

using namespace qv52l::device;

// These named flags let each row read as kRead, !kWrite, !kBlock instead of bare true and false.
constexpr bool kRead = true;
constexpr bool kWrite = true;
constexpr bool kBlock = true;

// Fields follow Setting: name, address, scope, encoding, readable, writable, allChannelBlock;
// kBlock is set on sensor, enable, k and b.
constexpr std::array<Setting, 13> kTable{{
    {"temperature", RegChannelTemp, Scope::Channel, Encoding::Temperature, kRead, !kWrite, !kBlock},
    {"resistance", RegResistance, Scope::Channel, Encoding::Unsigned, kRead, !kWrite, !kBlock},
    {"sensor", RegSensorType, Scope::Channel, Encoding::SensorType, kRead, kWrite, kBlock},
    {"enable", RegChannelEnable, Scope::Channel, Encoding::Enable, kRead, kWrite, kBlock},
    {"offset", RegOffset, Scope::Channel, Encoding::Tenths, kRead, kWrite, !kBlock},
    {"k", RegKValue, Scope::Channel, Encoding::Unsigned, kRead, kWrite, kBlock},
    {"b", RegBValue, Scope::Channel, Encoding::Unsigned, kRead, kWrite, kBlock},
    {"station", RegStationAddr, Scope::Module, Encoding::Station, kRead, kWrite, !kBlock},
    {"baud", RegBaudRate, Scope::Module, Encoding::DeviceRate, kRead, kWrite, !kBlock},
    {"parity", RegParity, Scope::Module, Encoding::Parity, kRead, kWrite, !kBlock},
    {"stop-bits", RegStopBits, Scope::Module, Encoding::StopBits, kRead, kWrite, !kBlock},
    {"module-temperature", RegModuleTemp, Scope::Module, Encoding::Temperature, kRead, !kWrite,
     !kBlock},
    {"id", RegRandomId, Scope::Module, Encoding::Unsigned, kRead, !kWrite, !kBlock},
}};

}  // namespace

// The span points into the static array, so it stays valid for the whole program.
std::span<const Setting> settingsTable() { return kTable; }

// Case-sensitive exact match, first row wins.
const Setting* findSetting(std::string_view name) {
  const auto it = std::find_if(kTable.begin(), kTable.end(),
                               [name](const Setting& s) { return s.name == name; });
  return it == kTable.end() ? nullptr : &*it;
}

std::uint16_t SettingRef::address() const {
  // A reference with no setting yields address 0.
  if (setting == nullptr) return 0;
  if (setting->scope == Scope::Module) return setting->address;
  // Q_ASSERT is compiled out in release builds, so an out-of-range channel is not caught there.
  Q_ASSERT(channel >= 0 && channel < kChannelCount);
  return channelAddress(setting->address, channel);
}

}  // namespace qv52l::session
