#pragma once

// Every setting of the module as one row of data: which register holds it, whether it
// belongs to the module or to each channel, how its value is encoded, and how the
// classic window writes it. The command line, the module window and the module
// session all read and write settings through this table; the encodings themselves
// come from the device layer.

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace qv52l::session {

enum class Scope { Module, Channel };

enum class Encoding {
  Temperature,  // signed tenths of a degree; the error marker -2048 is "no value"
  Tenths,       // signed tenths (the offset), no marker
  Unsigned,     // 0..65535 as it stands (K, B, resistance, random ID)
  Station,      // the module's own address; the module holds 1..247
  SensorType,   // code in the low byte, named by the sensor-type list entry
  Enable,       // 0 off, 1 on
  DeviceRate,   // code = position in the device rate list
  Parity,       // 0 none, 1 odd, 2 even
  StopBits,     // 0 -> 1, 1 -> 1.5, 2 -> 2
};

struct Setting {
  std::string_view name;  // command-line name and JSON key: "temperature", "stop-bits"
  std::uint16_t address;  // the module register, or the channel block's base (+ channel)
  Scope scope;
  Encoding encoding;
  bool readable;
  bool writable;
  // The classic window writes every writable setting with function 06, one register
  // at a time; these four it also writes for all channels in one function-16 request.
  bool allChannelBlock;
};

// Rows in a fixed order: channel settings first (temperature, resistance, sensor,
// enable, offset, k, b), then the module settings (station, baud, parity, stop-bits,
// module-temperature, id).
[[nodiscard]] std::span<const Setting> settingsTable();
[[nodiscard]] const Setting* findSetting(std::string_view name);

// Channel numbers in the session are 0..15 (the command line shows and takes 1..16).
inline constexpr int kNoChannel = -1;

// One register of one setting: a module setting (channel kNoChannel) or one channel's.
struct SettingRef {
  const Setting* setting = nullptr;
  int channel = kNoChannel;
  [[nodiscard]] std::uint16_t address() const;
  friend bool operator==(const SettingRef&, const SettingRef&) = default;
};

// The register value as JSON: numbers in degrees for temperatures and offsets, null for
// the temperature error marker, the list entry for a known sensor code (otherwise the
// bare code), true/false, the rate in bit/s (null for a code that is no rate), "none" /
// "odd" / "even", 1 / 1.5 / 2 stop bits; a code outside a list is its bare number.
[[nodiscard]] QJsonValue toJson(const Setting& setting, std::uint16_t raw);
// The same value as text for people: "23.1", "22.0" (temperatures and offsets always
// with one decimal), "错误" for the error marker, "PT100", "on"/"off" for the enable
// flag, "9600", "none", "1.5".
[[nodiscard]] QString toText(const Setting& setting, std::uint16_t raw);

// Whether two register values mean the same to the module: a sensor type is the code in
// the low byte, whatever the high byte holds; every other setting is its whole value.
// Write verification and the restore's difference list both compare with this.
[[nodiscard]] bool sameMeaning(const Setting& setting, std::uint16_t a, std::uint16_t b);

// Why a value was refused. `accepted` is what the setting accepts, language neutral: the
// range or the list ("-3276.8..3276.7", "1..247", "PT100, PT1000, K, ..."). `reason` is
// the one sentence every face shows (the command line, a backup file's error, the
// module window), naming what is wrong with this value in particular: "accepted:
// 0..65535", "offset takes tenths of a degree: 0.2 or 0.3", "read-only".
struct Refusal {
  QString accepted;
  QString reason;
  // For a value between two that the module can hold (0.25 for an offset): those two,
  // "0.2" and "0.3", so that a face can offer them in its own words.
  QString below;
  QString above;
};
using Parsed = std::variant<std::uint16_t, Refusal>;

// A value the module can hold -> its register value. Refuses read-only settings, values
// out of range, values finer than the setting keeps, and rates the PC side cannot run
// (device::pcRates()).
// fromJson takes what toJson gives (a sensor code outside the table too, as a bare
// number: a backup of such a module restores as it was);
// fromText takes what a person types on the command line or into a table cell:
// numbers, sensor-type names (any letter case) or a number that is a code of the table,
// on/off/true/false/1/0, none/odd/even, rates, 1/1.5/2.
[[nodiscard]] Parsed fromJson(const Setting& setting, const QJsonValue& value);
[[nodiscard]] Parsed fromText(const Setting& setting, const QString& text);

}  // namespace qv52l::session
