#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace qv52l {

// A port number as the port list shows it and the [Ports] pins name it: "COM1" for 1.
QString portName(int number);

// The number of a port name: "COM" in any letter case followed by a number from 1 on,
// without leading zeros and of at most six digits. Anything else gives nothing.
std::optional<int> portNumber(QStringView name);

// The /dev/serial/by-id link that names the device at `path` (a stable name for a USB
// adapter, whichever ttyUSB number it got): the link's whole path, `path` itself when it
// is such a link, empty when no link names it.
QString byIdPath(const QString& path);

}  // namespace qv52l
