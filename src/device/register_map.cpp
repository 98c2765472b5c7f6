/*
 * Holds the sensor-type table that maps list positions to register codes and back, the fixed
 * entries of the window's lists, and the station-byte parser. Each list is a function-local static
 * built on first use. pcRates derives the PC-side rates from the device rate entries, so there is
 * no second list to keep in step.
 */
#include "device/register_map.h"

#include "device/value_conversions.h"

#include <array>

namespace qv52l::device {

namespace {

// One list entry: its text and the code the module stores for it.
struct SensorType {
  const char* entry;
  std::uint8_t code;
};

// List order is not code order: "+-100mV" (0x23) stands before "RES" and "NTC".
constexpr std::array<SensorType, 13> kSensorTypes{{
    {"PT100", 0x00},
    {"PT1000", 0x01},
    {"K", 0x10},
    {"J", 0x11},
    {"R", 0x12},
    {"S", 0x13},
    {"T", 0x14},
    {"E", 0x15},
    {"B", 0x16},
    {"N", 0x17},
    {"+-100mV", 0x23},
    {"RES", 0x1E},
    {"NTC", 0x1F},
}};

}  // namespace

std::optional<std::uint8_t> stationByte(const QString& text) {
  const auto number = parseWholeNumber(text);
  if (!number) return std::nullopt;
  // Going through uint32 wraps a negative number modulo 2^32 before masking, which keeps the
  // conversion well defined.
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(*number) & 0xFFU);
}

bool ListIndex_to_type(std::uint8_t intype, std::uint8_t& outData) {
  // Positions 13 and above fail here before any table lookup.
  if (intype >= kSensorTypes.size()) return false;
  outData = kSensorTypes[intype].code;
  return true;
}

bool type_to_ListIndex(std::uint8_t intype, std::uint8_t& outData) {
  // Linear search that returns the first match; code 0x23 gives position 10 and 0x1E gives 11.
  for (std::size_t i = 0; i < kSensorTypes.size(); ++i) {
    if (kSensorTypes[i].code == intype) {
      outData = static_cast<std::uint8_t>(i);
      return true;
    }
  }
  return false;
}

const QStringList& channelEntries() {
  static const QStringList entries = [] {
    QStringList list;
    for (int n = 1; n <= kChannelCount; ++n) list << QStringLiteral("CH%1").arg(n);
    return list;
  }();
  return entries;
}

const QStringList& sensorTypeEntries() {
  static const QStringList entries = [] {
    QStringList list;
    for (const auto& type : kSensorTypes) list << QString::fromUtf8(type.entry);
    return list;
  }();
  return entries;
}

const QStringList& deviceRateEntries() {
  static const QStringList entries{
      QStringLiteral("不支持"), QStringLiteral("不支持"), QStringLiteral("1200"),
      QStringLiteral("2400"),   QStringLiteral("4800"),   QStringLiteral("9600"),
      QStringLiteral("19200"),  QStringLiteral("38400"),  QStringLiteral("43000"),
      QStringLiteral("56000"),  QStringLiteral("57600"),  QStringLiteral("115200"),
  };
  return entries;
}

const QList<qint32>& pcRates() {
  static const QList<qint32> rates = [] {
    QList<qint32> list;
    for (qsizetype code = 0; code < deviceRateEntries().size(); ++code) {
      bool number = false;
      const qint32 rate = deviceRateEntries()[code].toInt(&number);
      // The two leading entries fail toInt, and 43000 is skipped by its position. That leaves nine
      // rates from 1200 to 115200, in the list's slowest-first order.
      if (number && code != kRate43000Position) list.append(rate);
    }
    return list;
  }();
  return rates;
}

const QStringList& stopBitEntries() {
  static const QStringList entries{QStringLiteral("1.0"), QStringLiteral("1.5"),
                                   QStringLiteral("2.0")};
  return entries;
}

const QStringList& parityEntries() {
  static const QStringList entries{QStringLiteral("NONE"), QStringLiteral("ODD"),
                                   QStringLiteral("EVEN")};
  return entries;
}

const QStringList& enableEntries() {
  static const QStringList entries{QStringLiteral("关闭"), QStringLiteral("开启")};
  return entries;
}

}  // namespace qv52l::device
