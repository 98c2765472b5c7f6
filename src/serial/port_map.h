#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QSettings;

namespace qv52l {

// A serial device as the system reports it.
struct SerialDevice {
  QString path;         // /dev/ttyUSB0
  QString description;  // what the driver or the adapter says about itself; may be empty
};

// What the user has pinned: port numbers with the device path each is pinned to (as
// written, not yet checked), and whether the devices left over get numbers of their own.
struct PortPins {
  std::map<int, QString> pins;
  bool autoNumber = true;
};

// Resolves a port number N (the "COMN" of the port list) to a device path.
// On Linux and the other Unix systems: the pins win, a pin that names no character
// device being skipped; every other serial device the system reports then gets the
// lowest free number in a fixed order, unless automatic numbering is off. On Windows
// N is COMN itself.
// The pins are asked for when the map is built and on refresh(). The device list is
// only asked for when automatic numbering needs it or a pinned device's description is
// wanted: listing serial devices probes some of them.
class PortMap {
 public:
  using DeviceSource = std::function<QList<SerialDevice>()>;
  // Asked afresh at every refresh and reloadPin.
  using PinSource = std::function<PortPins()>;

  // The serial devices that QSerialPortInfo reports.
  static DeviceSource systemDevices();
  // The pins of a settings store, section [Ports]: keys COMN = device path (COM in any
  // letter case), AutoNumber = false for pinned ports only. Other keys are ignored.
  static PortPins pinsFrom(QSettings& settings);
  // The pins of the per-user settings file, read afresh at every call.
  static PinSource savedPins();
  // The map a program uses: the user's saved pins and the system's devices.
  static PortMap fromUserSettings();

  explicit PortMap(PinSource pins, DeviceSource devices = systemDevices());

  void refresh();
  // Reads the pin of a pinned `number` afresh: a device plugged back in under another
  // path and pinned again counts from the next open on, without renumbering the rest.
  // The pin may name no usable device at the moment; check with isUsablePin.
  void reloadPin(int number);

  // The device of port number `number`, or nothing when the number is not mapped.
  [[nodiscard]] std::optional<QString> devicePath(int number) const;
  // A human description of the device behind `number` (empty when none is known).
  [[nodiscard]] QString description(int number) const;
  [[nodiscard]] bool isPinned(int number) const;
  [[nodiscard]] QList<int> numbers() const;

  // The order in which unpinned devices receive their numbers: ttyS, ttyUSB, ttyACM,
  // then every other family by name; within a family by natural index (ttyUSB2 before
  // ttyUSB10). Takes device names or paths and orders them by their file names.
  static QStringList autoNumberOrder(QStringList devices);

  // A pin is usable when it names an existing character device (links followed).
  static bool isUsablePin(const QString& path);

 private:
  struct Entry {
    QString path;
    mutable std::optional<QString> description;  // looked up on first use
    bool pinned = false;
  };

  const QList<SerialDevice>& devices() const;

  PinSource pins_;
  DeviceSource source_;
  mutable std::optional<QList<SerialDevice>> devices_;
  std::map<int, Entry> entries_;
};

}  // namespace qv52l
