/*
 * Plans how setting writes go on the line and how they change the line's character format.
 * groupWrites splits a list of write items into requests. lineAfter gives the format a module runs
 * once it has taken one write. lineWrites goes the other way and builds the rate, parity and
 * stop-bits writes that move a module from one format to another. Parity and stop bits map to and
 * from codes through their positions in kParities and kStopBits.
 */
#include "session/module/write_plan.h"

#include "device/register_map.h"

#include <QJsonValue>

#include <algorithm>
#include <iterator>

namespace qv52l::session {

// True only when the write was acknowledged, a value was read back, and sameMeaning judges that
// value equal to the one written.
bool WriteOutcome::verified() const {
  return written && readBack && sameMeaning(*item.ref.setting, *readBack, item.value);
}

std::vector<WriteRequest> groupWrites(const QList<WriteItem>& items) {
  std::vector<WriteRequest> requests;
  for (qsizetype i = 0; i < items.size();) {
    const Setting* setting = items[i].ref.setting;
    // A block needs kChannelCount items left from i, all of one setting, with channels 0,1,2,...
    // in order. Items for channels 0..15 give one request {i, 16}; the same items starting at
    // channel 1 give single requests.
    bool block = setting->allChannelBlock && i + device::kChannelCount <= items.size();
    for (int n = 0; block && n < device::kChannelCount; ++n) {
      const SettingRef& ref = items[i + n].ref;
      block = ref.setting == setting && ref.channel == n;
    }
    const qsizetype count = block ? device::kChannelCount : 1;
    requests.push_back({i, count});
    i += count;
  }
  return requests;
}

// Station counts here as well, although lineAfter leaves the format as it is for a station write.
bool isLineSetting(const Setting& setting) {
  switch (setting.encoding) {
    case Encoding::Station:
    case Encoding::DeviceRate:
    case Encoding::Parity:
    case Encoding::StopBits:
      return true;
    default:
      return false;
  }
}

namespace {

// Parity and stop-bit codes are positions in the device layer's lists.
constexpr QSerialPort::Parity kParities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                             QSerialPort::EvenParity};
constexpr QSerialPort::StopBits kStopBits[] = {QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                               QSerialPort::TwoStop};

template <typename T, std::size_t N>
std::optional<std::uint16_t> codeOf(const T (&list)[N], T value) {
  const auto* at = std::find(std::begin(list), std::end(list), value);
  if (at == std::end(list)) return std::nullopt;
  return static_cast<std::uint16_t>(at - std::begin(list));
}

}  // namespace

std::optional<LineSettings> lineAfter(const WriteItem& item, const LineSettings& current) {
  LineSettings line = current;
  switch (item.ref.setting->encoding) {
    case Encoding::DeviceRate: {
      const QJsonValue rate = toJson(*item.ref.setting, item.value);
      // The rate code is turned into its JSON value; only a number listed in device::pcRates is
      // accepted.
      if (!rate.isDouble() || !device::pcRates().contains(rate.toInt())) return std::nullopt;
      line.baud = rate.toInt();
      return line;
    }
    case Encoding::Parity:
      // The written value is a position in the list: 0, 1 and 2 are none, odd and even, and 3 or
      // more names no format.
      if (item.value >= std::size(kParities)) return std::nullopt;
      line.parity = kParities[item.value];
      return line;
    case Encoding::StopBits:
      if (item.value >= std::size(kStopBits)) return std::nullopt;
      line.stopBits = kStopBits[item.value];
      return line;
    default:
      return line;
  }
}

std::optional<QList<WriteItem>> lineWrites(const LineSettings& current,
                                           const LineSettings& wanted) {
  QList<WriteItem> items;
  // A missing code makes add return false, and the whole plan then comes back as nothing.
  const auto add = [&items](const char* name, std::optional<std::uint16_t> code) {
    if (!code) return false;
    items.append({{findSetting(name), kNoChannel}, *code});
    return true;
  };
  if (current.baud != wanted.baud) {
    // The wanted baud goes through the baud setting's fromJson; any result other than a 16-bit
    // code means the module cannot hold that rate.
    const Parsed rate = fromJson(*findSetting("baud"), wanted.baud);
    const auto* code = std::get_if<std::uint16_t>(&rate);
    if (!add("baud", code ? std::optional(*code) : std::nullopt)) return std::nullopt;
  }
  if (current.parity != wanted.parity && !add("parity", codeOf(kParities, wanted.parity))) {
    return std::nullopt;
  }
  if (current.stopBits != wanted.stopBits &&
      !add("stop-bits", codeOf(kStopBits, wanted.stopBits))) {
    return std::nullopt;
  }
  return items;
}

}  // namespace qv52l::session
