#include "session/line/port_address.h"

#include <QRegularExpression>
#include <QUrl>

namespace qv52l::session {

namespace {

const QString kSchemeSeparator = QStringLiteral("://");
const QString kModbusTcpScheme = QStringLiteral("tcp");
const QString kRtuOverTcpScheme = QStringLiteral("rtu+tcp");

// Every such failure names both accepted forms and the default port, so the user sees the correct
// syntax.
Error badAddress(const QString& text, const QString& why) {
  return {Failure::BadAddress, 0,
          QStringLiteral("%1: %2; a network port is tcp://HOST[:PORT] (Modbus TCP, port %3 "
                         "by default) or rtu+tcp://HOST:PORT (RTU frames over TCP)")
              .arg(text, why)
              .arg(kModbusTcpPort)};
}

// The network address a serial port name most likely meant: a scheme with its slashes
// gone wrong ("tcp:/host", "tcp:host", "rtu+tcp:///host:4001"), or a bare "HOST:PORT" or
// IPv4 address. Device paths ("/dev/serial/by-path/pci-0000:00:14.0-...") hold colons too,
// so only names without a slash count as "HOST:PORT".
std::optional<QString> meantAddress(const QString& typed) {
  static const QRegularExpression schemeTypo(
      QStringLiteral("^(tcp|rtu\\+tcp)\\s*:\\s*/*\\s*(\\S+)$"),
      QRegularExpression::CaseInsensitiveOption);
  if (const auto match = schemeTypo.match(typed); match.hasMatch()) {
    return match.captured(1).toLower() + kSchemeSeparator + match.captured(2);
  }
  static const QRegularExpression hostAndPort(
      QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*:[0-9]{1,5}$"));
  static const QRegularExpression ipv4(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
  if (hostAndPort.match(typed).hasMatch() || ipv4.match(typed).hasMatch()) {
    return kModbusTcpScheme + kSchemeSeparator + typed;
  }
  return std::nullopt;
}

}  // namespace

QString PortAddress::text() const {
  // A serial address gives back the name as typed (trimmed).
  if (kind == LinkKind::Serial) return port;
  const QString scheme = kind == LinkKind::ModbusTcp ? kModbusTcpScheme : kRtuOverTcpScheme;
  const QString shownHost =
      host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
  return QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(tcpPort);
}

std::variant<PortAddress, Error> parsePort(const QString& text) {
  const QString typed = text.trimmed();
  const qsizetype separator = typed.indexOf(kSchemeSeparator);
  if (separator < 0) {
    // Nothing is opened under a name that no serial port has but a network address would.
    if (const auto meant = meantAddress(typed)) {
      return Error{Failure::BadAddress, 0,
                   QStringLiteral("%1 is neither a serial port nor a network address: did you "
                                  "mean %2?")
                       .arg(typed, *meant)};
    }
    return PortAddress{LinkKind::Serial, typed, {}, 0};
  }

  PortAddress address;
  const QString scheme = typed.left(separator).toLower();
  if (scheme == kModbusTcpScheme) {
    address.kind = LinkKind::ModbusTcp;
  } else if (scheme == kRtuOverTcpScheme) {
    address.kind = LinkKind::RtuOverTcp;
  } else {
    return badAddress(typed, QStringLiteral("unknown kind of port \"%1://\"").arg(scheme));
  }
  // StrictMode makes QUrl refuse malformed text instead of repairing it.
  const QUrl url(typed, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) {
    // "tcp:///host": one slash too many.
    const QString rest = typed.mid(separator + kSchemeSeparator.size());
    if (rest.startsWith(QLatin1Char('/')) && !rest.trimmed().remove(QLatin1Char('/')).isEmpty()) {
      QString host = rest;
      while (host.startsWith(QLatin1Char('/'))) host.remove(0, 1);
      return Error{Failure::BadAddress, 0,
                   QStringLiteral("%1: not a host and port: did you mean %2?")
                       .arg(typed, scheme + kSchemeSeparator + host)};
    }
    return badAddress(typed, QStringLiteral("not a host and port"));
  }
  if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) ||
      url.hasQuery() || url.hasFragment()) {
    return badAddress(typed,
                      QStringLiteral("only a host and a port may follow \"%1://\"").arg(scheme));
  }
  // When the text names no port, this is -1.
  const int port = url.port(-1);
  if (port < 0 && address.kind == LinkKind::RtuOverTcp) {
    return badAddress(typed, QStringLiteral("rtu+tcp:// needs the server's port"));
  }
  // An explicit port 0 is refused for both kinds.
  if (port == 0) return badAddress(typed, QStringLiteral("port 0 cannot be connected to"));
  address.host = url.host();
  address.tcpPort = port < 0 ? kModbusTcpPort : static_cast<quint16>(port);
  return address;
}

}  // namespace qv52l::session
