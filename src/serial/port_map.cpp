/*
 * Assigns port numbers to serial device paths. On Windows a device keeps the number its file name
 * parses to; elsewhere saved pins claim their numbers first if they name a character device, and
 * unless AutoNumber is off the remaining devices fill the lowest free numbers in family, stem and
 * index order. The device list is fetched lazily and cached until refresh, and each entry's
 * description is looked up on first request.
 */
#include "serial/port_map.h"

#include "serial/port_name.h"
#include "serial/user_settings.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>
#include <limits>
#include <tuple>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace qv52l {

namespace {

const QString kPortsGroup = QStringLiteral("Ports");
const QString kAutoNumberKey = QStringLiteral("AutoNumber");

struct OrderKey {
  int family;    // 0 ttyS, 1 ttyUSB, 2 ttyACM, 3 everything else
  QString stem;  // the name without its trailing digits
  qint64 index;  // the trailing digits as a number, -1 when there are none
  QString name;

  // Fields compare in order, so every ttyS sorts before ttyUSB and ttyACM, ttyUSB2 before ttyUSB10
  // by numeric index, and the full name breaks remaining ties.
  friend bool operator<(const OrderKey& a, const OrderKey& b) {
    return std::tie(a.family, a.stem, a.index, a.name) <
           std::tie(b.family, b.stem, b.index, b.name);
  }
};

// /dev/ttyUSB10 gives name ttyUSB10, stem ttyUSB, index 10, family 1; a name without trailing
// digits keeps index -1 and sorts before numbered names of its stem.
OrderKey orderKey(const QString& device) {
  const QString name = QFileInfo(device).fileName();
  qsizetype digits = name.size();
  while (digits > 0 && name.at(digits - 1).isDigit()) --digits;
  OrderKey key{3, name.left(digits), -1, name};
  if (digits < name.size()) {
    bool ok = false;
    const qint64 index = name.mid(digits).toLongLong(&ok);
    // Absurdly long digit runs do not fit; they sort after every real index.
    key.index = ok ? index : std::numeric_limits<qint64>::max();
  }
  if (key.stem == QLatin1String("ttyS")) key.family = 0;
  if (key.stem == QLatin1String("ttyUSB")) key.family = 1;
  if (key.stem == QLatin1String("ttyACM")) key.family = 2;
  return key;
}

QString describe(const QSerialPortInfo& info) {
  QString description = info.description().trimmed();
  QString manufacturer = info.manufacturer().trimmed();
  if (description.isEmpty()) return manufacturer;
  // The manufacturer is dropped when empty or already part of the description; an empty
  // description yields the manufacturer alone.
  if (manufacturer.isEmpty() || description.contains(manufacturer)) return description;
  return description + QStringLiteral(" (") + manufacturer + QLatin1Char(')');
}

// The same device may be reached by several names (/dev/serial/by-id/... links).
QString identity(const QString& path) {
  // canonicalFilePath is empty for a path that does not exist, so the raw path stands in as its
  // own identity.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

}  // namespace

PortMap::DeviceSource PortMap::systemDevices() {
  // The list is read from QSerialPortInfo anew each time the returned callable runs.
  return [] {
    QList<SerialDevice> devices;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
      devices.append({info.systemLocation(), describe(info)});
    }
    return devices;
  };
}

// Keeps only keys of the Ports group that portNumber accepts, with trimmed paths; AutoNumber is
// read inside the same group and defaults to true.
PortPins PortMap::pinsFrom(QSettings& settings) {
  PortPins saved;
  settings.beginGroup(kPortsGroup);
  const QStringList keys = settings.childKeys();
  for (const QString& key : keys) {
    if (const auto number = portNumber(key)) {
      saved.pins[*number] = settings.value(key).toString().trimmed();
    }
  }
  saved.autoNumber = settings.value(kAutoNumberKey, true).toBool();
  settings.endGroup();
  return saved;
}

PortMap::PinSource PortMap::savedPins() {
  return [] { return pinsFrom(*userSettings()); };
}

PortMap PortMap::fromUserSettings() { return PortMap(savedPins()); }

PortMap::PortMap(PinSource pins, DeviceSource devices)
    : pins_(std::move(pins)), source_(std::move(devices)) {
  refresh();
}

// On Unix a pin passes only when stat succeeds on a character device; elsewhere any non-empty path
// passes.
bool PortMap::isUsablePin(const QString& path) {
#ifdef Q_OS_UNIX
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISCHR(st.st_mode);
#else
  return !path.isEmpty();
#endif
}

QStringList PortMap::autoNumberOrder(QStringList devices) {
  // Equal keys keep their input order; the keys are rebuilt at every comparison.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const QString& a, const QString& b) { return orderKey(a) < orderKey(b); });
  return devices;
}

const QList<SerialDevice>& PortMap::devices() const {
  if (!devices_) devices_ = source_ ? source_() : QList<SerialDevice>{};
  return *devices_;
}

void PortMap::refresh() {
  entries_.clear();
  // Dropping the cache makes the next devices() call query the source again.
  devices_.reset();

#ifdef Q_OS_WIN
  // COMN is the system's own name; only the descriptions come from the device list.
  for (const SerialDevice& device : devices()) {
    if (const auto number = portNumber(QFileInfo(device.path).fileName())) {
      entries_[*number] = {device.path, device.description, false};
    }
  }
#else
  const PortPins saved = pins_ ? pins_() : PortPins{};
  QSet<QString> pinnedDevices;
  for (const auto& [number, path] : saved.pins) {
    if (!isUsablePin(path)) {
      // A stale pin (adapter unplugged, pty gone) must not hide the number from the
      // devices that are there; the port list simply does not show it.
      qDebug("qv52l: ignoring the pin %s=%s: not a character device",
             qUtf8Printable(portName(number)), qUtf8Printable(path));
      continue;
    }
    entries_[number] = {path, std::nullopt, true};
    pinnedDevices.insert(identity(path));
  }
  // With AutoNumber off only the usable pins are listed.
  if (!saved.autoNumber) return;

  QStringList paths;
  for (const SerialDevice& device : devices()) {
    // Comparing canonical paths skips a pinned device even when it appears under another name,
    // such as a by-id link.
    if (!pinnedDevices.contains(identity(device.path))) paths.append(device.path);
  }
  paths.removeDuplicates();
  int next = 1;
  for (const QString& path : autoNumberOrder(paths)) {
    while (entries_.contains(next)) ++next;
    entries_[next] = {path, std::nullopt, false};
  }
#endif
}

// Touches only a pinned entry: a pin removed from the settings drops the number, a changed pin
// replaces the path and resets the description for a fresh lookup.
void PortMap::reloadPin(int number) {
#ifndef Q_OS_WIN
  const auto it = entries_.find(number);
  if (it == entries_.end() || !it->second.pinned) return;
  const PortPins saved = pins_ ? pins_() : PortPins{};
  const auto pin = saved.pins.find(number);
  // A pin that names nothing usable right now (adapter still unplugged) is kept: the
  // open fails now and the same pin works once the device is back.
  if (pin == saved.pins.end()) {
    entries_.erase(it);
  } else if (pin->second != it->second.path) {
    it->second = {pin->second, std::nullopt, true};
  }
#else
  Q_UNUSED(number);
#endif
}

std::optional<QString> PortMap::devicePath(int number) const {
#ifdef Q_OS_WIN
  // Any number from 1 resolves to its port name, whether or not the device was listed.
  if (number < 1) return std::nullopt;
  return portName(number);
#else
  const auto it = entries_.find(number);
  if (it == entries_.end()) return std::nullopt;
  return it->second.path;
#endif
}

QString PortMap::description(int number) const {
  const auto it = entries_.find(number);
  if (it == entries_.end()) return {};
  const Entry& entry = it->second;
  // The lookup runs once per entry; the last device with the same identity wins, and no match
  // caches an empty string.
  if (!entry.description) {
    entry.description = QString();
    for (const SerialDevice& device : devices()) {
      if (identity(device.path) == identity(entry.path)) entry.description = device.description;
    }
  }
  return *entry.description;
}

bool PortMap::isPinned(int number) const {
  const auto it = entries_.find(number);
  return it != entries_.end() && it->second.pinned;
}

QList<int> PortMap::numbers() const {
  QList<int> out;
  out.reserve(static_cast<qsizetype>(entries_.size()));
  for (const auto& [number, entry] : entries_) out.append(number);
  return out;
}

}  // namespace qv52l
