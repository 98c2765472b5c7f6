/*
 * Lists the serial ports that PortMap numbers, each with its COM name, device path, by-id link,
 * USB vendor:product, description and whether this user may open it, either as a JSON array or as
 * an aligned table. The map gets a device source that wraps the system list. Each time the map
 * calls it, that source records USB identities into a map owned by runPorts, keyed by canonical
 * path, and each row then looks its port up by the same canonical path. Access is tested with
 * access(2), and a refused port is explained from its stat owner, group and mode.
 */
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "serial/port_map.h"
#include "serial/port_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSerialPortInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

namespace qv52l::cli {

namespace {

// Resolves symlinks so that a by-id link and the device it points to give one key; a path that
// cannot be resolved, such as one that does not exist, is kept as given rather than becoming
// empty.
QString canonical(const QString& path) {
  const QString resolved = QFileInfo(path).canonicalFilePath();
  return resolved.isEmpty() ? path : resolved;
}

struct UsbIds {
  QString vendorProduct;  // "0403:6001"
};

// The port map's device list, with the USB identities of the devices it reports kept aside.
PortMap::DeviceSource recordingSource(std::map<QString, UsbIds>& usb) {
  // The map is captured by reference, so it must outlive every call of the source; runPorts
  // declares it before the PortMap that holds the source. A repeated call overwrites entries
  // already seen.
  return [&usb] {
    QList<SerialDevice> devices = PortMap::systemDevices()();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
      if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
        // Four hex digits each, zero-padded: vendor 0x403 and product 0x6001 give 0403:6001. A
        // port lacking either identifier gets no entry and shows an empty USB value.
        usb[canonical(info.systemLocation())].vendorProduct =
            QStringLiteral("%1:%2")
                .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
      }
    }
    return devices;
  };
}

bool inGroup(gid_t group) {
  if (::getegid() == group) return true;
  // A first call with size 0 returns the count; a negative count leaves the list empty and the
  // answer false, as does a failing second call.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
  if (count > 0 && ::getgroups(count, groups.data()) < 0) return false;
  for (const gid_t g : groups) {
    if (g == group) return true;
  }
  return false;
}

QString nameOfGroup(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

QString nameOfUser(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// Nothing when this user may open the device for reading and writing; otherwise why not
// and how to fix it.
std::optional<QString> accessProblem(const QString& path) {
  const QByteArray file = QFile::encodeName(path);
  if (::access(file.constData(), R_OK | W_OK) == 0) return std::nullopt;
  // Saved at once, since the stat call below may overwrite errno.
  const int error = errno;
  struct stat st {};
  // A missing device, or one that cannot be stat'ed, gets the missing-device text rather than a
  // permission one.
  if (error == ENOENT || ::stat(file.constData(), &st) != 0) {
    return QString::fromUtf8(text::kAccessMissing);
  }
  // A group that may read and write, and that this user is not in: joining it is the fix
  // (dialout on Debian and its kin).
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && !inGroup(st.st_gid)) {
    return QString::fromUtf8(text::kAccessDialout).arg(nameOfGroup(st.st_gid));
  }
  // Otherwise the owner and group are named: a device at mode 0600 owned by root:root yields the
  // denied text with root and root.
  return QString::fromUtf8(text::kAccessDenied).arg(nameOfUser(st.st_uid), nameOfGroup(st.st_gid));
}

}  // namespace

int runPorts(const QStringList& arguments) {
  CommandLine cli(QStringLiteral("ports"), QString(),
                  QStringLiteral("Lists every serial port: its COM number (the same as the "
                                 "window's port list), device path, /dev/serial/by-id name, USB "
                                 "vendor:product, description, and whether you may open it; a "
                                 "port you may not open says why and how to fix it."),
                  CommandLine::Line::None);
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;

  std::map<QString, UsbIds> usb;
  const PortMap map(PortMap::savedPins(), recordingSource(usb));
  QJsonArray ports;
  QList<QStringList> rows{{QStringLiteral("PORT"), QStringLiteral("DEVICE"),
                           QStringLiteral("BY-ID"), QStringLiteral("USB"),
                           QStringLiteral("DESCRIPTION"), QStringLiteral("ACCESS")}};
  for (const int number : map.numbers()) {
    const QString path = map.devicePath(number).value_or(QString());
    const QString description = map.description(number);  // fills the USB identities
    const QString byId = byIdPath(path);
    const auto found = usb.find(canonical(path));
    const QString usbIds = found == usb.end() ? QString() : found->second.vendorProduct;
    const auto problem = accessProblem(path);
    const QString port = portName(number);
    // In JSON an empty by-id or USB value becomes null, access is true exactly when there is no
    // problem, and problem is added only then.
    QJsonObject entry{{QStringLiteral("port"), port},
                      {QStringLiteral("number"), number},
                      {QStringLiteral("device"), path},
                      {QStringLiteral("by-id"), byId.isEmpty() ? QJsonValue() : byId},
                      {QStringLiteral("usb"), usbIds.isEmpty() ? QJsonValue() : usbIds},
                      {QStringLiteral("description"), description},
                      {QStringLiteral("pinned"), map.isPinned(number)},
                      {QStringLiteral("access"), !problem}};
    if (problem) entry[QStringLiteral("problem")] = *problem;
    ports.append(entry);
    const auto orDash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
    rows.append({port, path, orDash(byId), orDash(usbIds), orDash(description),
                 problem ? QString::fromUtf8(text::kAccessNo).arg(*problem)
                         : QString::fromUtf8(text::kAccessOk)});
  }
  if (cli.json()) {
    Console::json({{QStringLiteral("ports"), ports}});
  } else if (rows.size() > 1) {
    // Each column is as wide as its longest cell, header included, and every column but the last
    // is padded two beyond that, so the last has no trailing spaces: PORT beside COM10 makes the
    // first column 7 wide.
    std::vector<qsizetype> widths(static_cast<std::size_t>(rows.first().size()), 0);
    for (const QStringList& row : rows) {
      for (qsizetype c = 0; c < row.size(); ++c) {
        widths[static_cast<std::size_t>(c)] =
            std::max(widths[static_cast<std::size_t>(c)], row[c].size());
      }
    }
    for (const QStringList& row : rows) {
      QString line;
      for (qsizetype c = 0; c + 1 < row.size(); ++c) {
        line += row[c].leftJustified(widths[static_cast<std::size_t>(c)] + 2);
      }
      Console::line(line + row.last());
    }
  }
  // Only the header row means no ports; the message is given in JSON mode too, beside the empty
  // array.
  if (rows.size() == 1) Console::message(QString::fromUtf8(text::kPortsNone));
  return kDone;
}

}  // namespace qv52l::cli
