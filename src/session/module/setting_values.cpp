// Register values of the settings table as JSON and as text, and back. The scales, lists
// and list codes are the device layer's; this file only chooses how each face writes them.

#include "device/register_map.h"
#include "device/value_conversions.h"
#include "session/module/settings_table.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace qv52l::session {

namespace {

namespace dev = qv52l::device;

using dev::kMaxStation;
using dev::kMinStation;
constexpr std::uint16_t kLowByte = 0xFF;

// Parity and stop bits as the command line and the backup file name them; list order is
// the register code, as in the device layer's lists.
const QStringList& parityNames() {
  static const QStringList names{QStringLiteral("none"), QStringLiteral("odd"),
                                 QStringLiteral("even")};
  return names;
}
const QStringList& stopBitNames() {
  static const QStringList names{QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
  return names;
}
constexpr double kStopBitValues[] = {1.0, 1.5, 2.0};

std::int16_t asSigned(std::uint16_t raw) { return static_cast<std::int16_t>(raw); }

double degrees(std::uint16_t raw) { return asSigned(raw) / 10.0; }

// Always one decimal, so that a column of temperatures lines up and 22 reads as a
// measurement ("22.0"), not as a count.
QString tenthsText(std::uint16_t raw) { return QString::number(degrees(raw), 'f', 1); }

bool isTemperatureError(const Setting& setting, std::uint16_t raw) {
  return setting.encoding == Encoding::Temperature && !dev::temperatureDegrees(raw);
}

// The rate of a device-rate code; the "不支持" entries are no rate.
std::optional<qint32> rateOfCode(std::uint16_t code) {
  const QStringList& entries = dev::deviceRateEntries();
  if (code >= entries.size()) return std::nullopt;
  bool ok = false;
  const int rate = entries.at(code).toInt(&ok);
  if (!ok) return std::nullopt;
  return rate;
}

// Only a rate the PC side can run as well: a module moved to any other could not be
// reached afterwards.
bool isWritableRate(int code) {
  const auto rate = rateOfCode(static_cast<std::uint16_t>(code));
  return rate && dev::pcRates().contains(*rate);
}

QString writableRates() {
  QStringList rates;
  for (const qint32 rate : dev::pcRates()) rates << QString::number(rate);
  return rates.join(QStringLiteral(", "));
}

std::optional<std::uint16_t> sensorCode(const QString& entry) {
  const QStringList& entries = dev::sensorTypeEntries();
  for (int position = 0; position < entries.size(); ++position) {
    if (entries.at(position).compare(entry.trimmed(), Qt::CaseInsensitive) == 0) {
      return dev::sensorCodeValue(position);
    }
  }
  return std::nullopt;
}

bool isSensorCode(double value) {
  std::uint8_t position = 0;
  return value >= 0 && value <= kLowByte && value == std::floor(value) &&
         dev::type_to_ListIndex(static_cast<std::uint8_t>(value), position);
}

QString sensorEntryOf(std::uint16_t raw) {
  std::uint8_t position = 0;
  if (!dev::type_to_ListIndex(static_cast<std::uint8_t>(raw & kLowByte), position)) return {};
  return dev::sensorTypeEntries().at(position);
}

// What each encoding accepts, for refusals. Language neutral: ranges and list entries.
QString accepted(const Setting& setting) {
  if (!setting.writable) return {};
  switch (setting.encoding) {
    case Encoding::Temperature:
    case Encoding::Tenths:
      return QStringLiteral("-3276.8..3276.7");
    case Encoding::Unsigned:
      return QStringLiteral("0..65535");
    case Encoding::Station:
      return QStringLiteral("%1..%2").arg(kMinStation).arg(kMaxStation);
    case Encoding::SensorType:
      return dev::sensorTypeEntries().join(QStringLiteral(", "));
    case Encoding::Enable:
      return QStringLiteral("on, off, true, false, 1, 0");
    case Encoding::DeviceRate:
      return writableRates();
    case Encoding::Parity:
      return parityNames().join(QStringLiteral(", "));
    case Encoding::StopBits:
      return stopBitNames().join(QStringLiteral(", "));
  }
  return {};
}

QString nameOf(const Setting& setting) {
  return QString::fromLatin1(setting.name.data(), static_cast<qsizetype>(setting.name.size()));
}

Parsed refuse(const Setting& setting) {
  if (!setting.writable) return Refusal{{}, QStringLiteral("read-only"), {}, {}};
  const QString list = accepted(setting);
  return Refusal{list, QStringLiteral("accepted: %1").arg(list), {}, {}};
}

// A value inside the range that falls between two the module can hold: the refusal names
// both neighbours, so that the fix is in the message.
Parsed refuseBetween(const Setting& setting, const char* unit, const QString& below,
                     const QString& above) {
  return Refusal{accepted(setting),
                 QStringLiteral("%1 takes %2: %3 or %4")
                     .arg(nameOf(setting), QLatin1String(unit), below, above),
                 below, above};
}

// A whole number within [low, high] as a register value; anything else is refused.
Parsed wholeInRange(const Setting& setting, double value, double low, double high) {
  if (!(value >= low && value <= high)) return refuse(setting);
  if (value != std::floor(value)) {
    if (setting.encoding != Encoding::Unsigned && setting.encoding != Encoding::Station) {
      return refuse(setting);
    }
    return refuseBetween(setting, "whole numbers", QString::number(std::floor(value)),
                         QString::number(std::ceil(value)));
  }
  return static_cast<std::uint16_t>(value);
}

// The module keeps tenths: a value with finer digits would not read back as written, so
// it is refused rather than rounded quietly.
Parsed tenthsFromNumber(const Setting& setting, double value) {
  constexpr double kSlack = 1e-6;  // what a decimal typed in tenths is off by in binary
  const double tenths = value * 10.0;
  if (!(tenths >= std::numeric_limits<std::int16_t>::min() - kSlack &&
        tenths <= std::numeric_limits<std::int16_t>::max() + kSlack)) {
    return refuse(setting);
  }
  const double whole = dev::roundHalfEven(tenths);
  if (std::abs(tenths - whole) > kSlack) {
    return refuseBetween(setting, "tenths of a degree",
                         QString::number(std::floor(tenths) / 10.0, 'f', 1),
                         QString::number(std::ceil(tenths) / 10.0, 'f', 1));
  }
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(whole));
}

Parsed listPosition(const Setting& setting, const QStringList& names, const QString& text) {
  for (int position = 0; position < names.size(); ++position) {
    if (names.at(position).compare(text.trimmed(), Qt::CaseInsensitive) == 0) {
      return static_cast<std::uint16_t>(position);
    }
  }
  return refuse(setting);
}

Parsed stopBitsFromNumber(const Setting& setting, double value) {
  for (std::size_t code = 0; code < std::size(kStopBitValues); ++code) {
    if (value == kStopBitValues[code]) return static_cast<std::uint16_t>(code);
  }
  return refuse(setting);
}

Parsed rateFromNumber(const Setting& setting, double value) {
  for (int code = 0; code < dev::deviceRateEntries().size(); ++code) {
    if (isWritableRate(code) && rateOfCode(static_cast<std::uint16_t>(code)) == value) {
      return static_cast<std::uint16_t>(code);
    }
  }
  return refuse(setting);
}

// The encodings whose value is a number, shared by the JSON and the text readers.
Parsed fromNumber(const Setting& setting, double value) {
  switch (setting.encoding) {
    case Encoding::Temperature:
    case Encoding::Tenths:
      return tenthsFromNumber(setting, value);
    case Encoding::Unsigned:
      return wholeInRange(setting, value, 0, 65535);
    case Encoding::Station:
      return wholeInRange(setting, value, kMinStation, kMaxStation);
    case Encoding::SensorType:
      return wholeInRange(setting, value, 0, kLowByte);
    case Encoding::Enable:
      return wholeInRange(setting, value, 0, 1);
    case Encoding::DeviceRate:
      return rateFromNumber(setting, value);
    case Encoding::StopBits:
      return stopBitsFromNumber(setting, value);
    case Encoding::Parity:
      break;
  }
  return refuse(setting);
}

}  // namespace

QJsonValue toJson(const Setting& setting, std::uint16_t raw) {
  switch (setting.encoding) {
    case Encoding::Temperature:
      if (isTemperatureError(setting, raw)) return QJsonValue::Null;
      [[fallthrough]];
    case Encoding::Tenths:
      return degrees(raw);
    case Encoding::Unsigned:
    case Encoding::Station:
      return static_cast<int>(raw);
    case Encoding::SensorType: {
      const QString entry = sensorEntryOf(raw);
      if (entry.isEmpty()) return static_cast<int>(raw & kLowByte);
      return entry;
    }
    case Encoding::Enable:
      if (raw <= 1) return raw == 1;
      return static_cast<int>(raw);
    case Encoding::DeviceRate: {
      const auto rate = rateOfCode(raw);
      if (!rate) return QJsonValue::Null;
      return *rate;
    }
    case Encoding::Parity:
      if (raw < parityNames().size()) return parityNames().at(raw);
      return static_cast<int>(raw);
    case Encoding::StopBits:
      if (raw < std::size(kStopBitValues)) return kStopBitValues[raw];
      return static_cast<int>(raw);
  }
  return static_cast<int>(raw);
}

QString toText(const Setting& setting, std::uint16_t raw) {
  switch (setting.encoding) {
    case Encoding::Temperature:
      if (isTemperatureError(setting, raw)) return QStringLiteral("错误");
      [[fallthrough]];
    case Encoding::Tenths:
      return tenthsText(raw);
    case Encoding::Enable:
      if (raw <= 1) return raw == 1 ? QStringLiteral("on") : QStringLiteral("off");
      return QString::number(raw);
    case Encoding::DeviceRate:
      // The device's own entry ("不支持" for codes 0 and 1); a code beyond the list is no
      // rate either, and its bare number must not pass for one.
      if (raw < dev::deviceRateEntries().size()) return dev::deviceRateEntries().at(raw);
      return QStringLiteral("不支持 (%1)").arg(raw);
    case Encoding::StopBits:
      if (raw < stopBitNames().size()) return stopBitNames().at(raw);
      return QString::number(raw);
    case Encoding::Unsigned:
    case Encoding::Station:
    case Encoding::SensorType:
    case Encoding::Parity:
      break;
  }
  const QJsonValue value = toJson(setting, raw);
  return value.isString() ? value.toString() : QString::number(value.toInteger());
}

bool sameMeaning(const Setting& setting, std::uint16_t a, std::uint16_t b) {
  if (setting.encoding == Encoding::SensorType) return (a & kLowByte) == (b & kLowByte);
  return a == b;
}

Parsed fromJson(const Setting& setting, const QJsonValue& value) {
  if (!setting.writable) return refuse(setting);
  switch (setting.encoding) {
    case Encoding::SensorType:
      if (value.isString()) {
        if (const auto code = sensorCode(value.toString())) return *code;
        return refuse(setting);
      }
      break;
    case Encoding::Enable:
      if (value.isBool()) return static_cast<std::uint16_t>(value.toBool() ? 1 : 0);
      break;
    case Encoding::Parity:
      if (value.isString()) return listPosition(setting, parityNames(), value.toString());
      return refuse(setting);
    default:
      break;
  }
  if (!value.isDouble()) return refuse(setting);
  return fromNumber(setting, value.toDouble());
}

Parsed fromText(const Setting& setting, const QString& text) {
  if (!setting.writable) return refuse(setting);
  const QString word = text.trimmed().toLower();
  switch (setting.encoding) {
    case Encoding::SensorType: {
      // A person names the type; a number passes only where it is a code of the table,
      // so that a typo never writes a code the module does not know.
      if (const auto code = sensorCode(word)) return *code;
      const auto number = dev::parseNumber(text);
      if (number && isSensorCode(*number)) return static_cast<std::uint16_t>(*number);
      return refuse(setting);
    }
    case Encoding::Enable:
      if (word == QLatin1String("on") || word == QLatin1String("true")) {
        return std::uint16_t{1};
      }
      if (word == QLatin1String("off") || word == QLatin1String("false")) {
        return std::uint16_t{0};
      }
      break;
    case Encoding::Parity:
      return listPosition(setting, parityNames(), word);
    default:
      break;
  }
  const auto number = dev::parseNumber(text);
  if (!number) return refuse(setting);
  return fromNumber(setting, *number);
}

}  // namespace qv52l::session
