/*
 * Parses what the user typed as a port into a PortAddress, and prints one back. Text without "://"
 * is a serial port name kept as typed. The "tcp" and "rtu+tcp" schemes, in any case, are checked
 * by QUrl in strict mode and may carry only a host and a port. text() rebuilds a URL that always
 * shows the port. badAddress appends the accepted forms to every message.
 */
#include "session/port_address.h"

#include <QUrl>

namespace qv52l::session {

namespace {

const QString kSchemeSeparator = QStringLiteral("://");
const QString kModbusTcpScheme = QStringLiteral("tcp");
const QString kRtuOverTcpScheme = QStringLiteral("rtu+tcp");

Error badAddress(const QString& text, const QString& why) {
  return {Failure::BadAddress, 0,
          QStringLiteral("%1: %2; a network port is tcp://HOST[:PORT] (Modbus TCP, port %3 "
                         "by default) or rtu+tcp://HOST:PORT (RTU frames over TCP)")
              .arg(text, why)
              .arg(kModbusTcpPort)};
}

}  // namespace

QString PortAddress::text() const {
  if (kind == LinkKind::Serial) return port;
  const QString scheme = kind == LinkKind::ModbusTcp ? kModbusTcpScheme : kRtuOverTcpScheme;
  const QString shownHost =
      host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
  return QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(tcpPort);
}

std::variant<PortAddress, Error> parsePort(const QString& text) {
  const QString typed = text.trimmed();
  const qsizetype separator = typed.indexOf(kSchemeSeparator);
  // No separator means serial: the host stays empty and the port 0.
  if (separator < 0) return PortAddress{LinkKind::Serial, typed, {}, 0};

  PortAddress address;
  const QString scheme = typed.left(separator).toLower();
  if (scheme == kModbusTcpScheme) {
    address.kind = LinkKind::ModbusTcp;
  } else if (scheme == kRtuOverTcpScheme) {
    address.kind = LinkKind::RtuOverTcp;
  } else {
    return badAddress(typed, QStringLiteral("unknown kind of port \"%1://\"").arg(scheme));
  }
  const QUrl url(typed, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) {
    return badAddress(typed, QStringLiteral("not a host and port"));
  }
  if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) ||
      url.hasQuery() || url.hasFragment()) {
    return badAddress(typed,
                      QStringLiteral("only a host and a port may follow \"%1://\"").arg(scheme));
  }
  // -1 means no port was written.
  const int port = url.port(-1);
  // Only rtu+tcp insists on a port; tcp falls back to kModbusTcpPort below.
  if (port < 0 && address.kind == LinkKind::RtuOverTcp) {
    return badAddress(typed, QStringLiteral("rtu+tcp:// needs the server's port"));
  }
  if (port == 0) return badAddress(typed, QStringLiteral("port 0 cannot be connected to"));
  address.host = url.host();
  // A valid QUrl port is at most 65535, so the cast to quint16 keeps its value.
  address.tcpPort = port < 0 ? kModbusTcpPort : static_cast<quint16>(port);
  return address;
}

}  // namespace qv52l::session
