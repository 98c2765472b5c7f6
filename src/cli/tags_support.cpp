/*
 * Shared --tags handling for the commands that name channels. It registers the option and reads
 * and checks the cabinet file into a session::CabinetFile. It warns about stations the file and
 * the command do not share, and renames log columns and headers by the file's tags. With no file
 * given, names pass through as they are.
 */
#include "cli/tags_support.h"

#include "session/module/module_config.h"
#include "session/module/station_list.h"

namespace qv52l::cli {

void addTagsOption(CommandLine& cli) {
  cli.addOption({QStringLiteral("tags"),
                 QStringLiteral("A cabinet file (qv52l tags init makes one): the project, "
                                "the cabinet, module names and channel tags to show."),
                 QStringLiteral("FILE")});
}

std::variant<std::optional<session::CabinetFile>, int> tagsOf(const CommandLine& cli) {
  // An absent option is not an error: it yields an empty optional, and callers then use their own
  // channel names.
  if (!cli.parser().isSet(QStringLiteral("tags"))) return std::optional<session::CabinetFile>{};
  auto read = session::readCabinetFile(cli.parser().value(QStringLiteral("tags")));
  // A file readCabinetFile cannot read becomes a usage error prefixed with --tags and the reason.
  if (const auto* reason = std::get_if<QString>(&read)) {
    return CommandLine::usageError(QStringLiteral("--tags: %1").arg(*reason));
  }
  return std::optional<session::CabinetFile>(std::get<session::CabinetFile>(std::move(read)));
}

void sayStationsBesides(const session::CabinetFile& tags, const QList<int>& stations) {
  const QList<int> besides = tags.stationsBesides(stations);
  // Silent when every station the file names is among those the command reaches.
  if (besides.isEmpty()) return;
  Console::message(
      QStringLiteral("the tag file names station(s) %1, which this command does not reach "
                     "(stations %2); their tags are not used")
          .arg(session::stationListText(besides), session::stationListText(stations)));
}

void sayStationMissing(const session::CabinetFile& tags, int station) {
  // Nothing is said when the file names this station.
  if (tags.find(station)) return;
  Console::message(
      QStringLiteral("the tag file names no station %1: its channels keep their own names")
          .arg(station));
}

QStringList logNames(const QList<int>& stations, const std::optional<session::CabinetFile>& tags,
                     int station) {
  // Without tags the list is empty rather than the untagged column names.
  return tags ? session::taggedColumns(session::logColumns(stations), *tags, station)
              : QStringList();
}

QString logHeader(const QString& header, const std::optional<session::CabinetFile>& tags,
                  int station) {
  return tags ? session::taggedLogHeader(header, *tags, station) : header;
}

}  // namespace qv52l::cli
