/*
 * Implements tags init, which reads each station named with --stations over one bus operation: the
 * module's ID, and per channel whether it is enabled and its sensor. It writes them, with the
 * project and cabinet names, as a cabinet file skeleton to a file or to standard output. runTags
 * checks the subcommand and hands over to init. init checks its options and the output path before
 * opening the line and collects each station's result in the each callback. It writes only when
 * the bus run neither lost its line nor was cancelled, then prints a summary and, optionally,
 * JSON.
 */
#include "cli/bus_support.h"
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "device/register_map.h"
#include "session/module/cabinet_file.h"
#include "session/module/station_list.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>

namespace qv52l::cli {

namespace {

// An output path of "-" means standard output; the QSaveFile made for it is then never opened,
// written or committed.
const QString kStdout = QStringLiteral("-");

// What the skeleton records of each module: its ID, and per channel what it measures and
// whether it is on, so that whoever fills in the tags can tell the channels apart.
QList<session::SettingRef> skeletonSettings() {
  // The order is the ID once (kNoChannel), then enable for every channel, then sensor for every
  // channel: 1 + 2 * kChannelCount references.
  QList<session::SettingRef> refs{{session::findSetting("id"), session::kNoChannel}};
  for (const char* name : {"enable", "sensor"}) {
    for (int channel = 0; channel < device::kChannelCount; ++channel) {
      refs.append({session::findSetting(name), channel});
    }
  }
  return refs;
}

// Copies one station's values into its entry. The ID is assigned even when it was not read,
// leaving it empty. A channel's enabled flag and sensor change only when their value was read, so
// otherwise they keep the ChannelTag defaults.
void record(session::CabinetStation& station, const session::RegisterValues& values) {
  station.id = values.get({session::findSetting("id"), session::kNoChannel});
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    session::ChannelTag& tag = station.channels[static_cast<std::size_t>(channel)];
    if (const auto on = values.get({session::findSetting("enable"), channel})) tag.enabled = *on;
    const session::Setting& sensor = *session::findSetting("sensor");
    // displayText turns the raw register value into the sensor setting's shown text.
    if (const auto raw = values.get({&sensor, channel})) tag.sensor = displayText(sensor, *raw);
  }
}

int init(const CommandLine& cli) {
  const auto stations = stationsOf(cli);
  // stationsOf has either already refused (an exit code) or yields an optional list; a missing
  // list is refused here, since a skeleton must name its modules.
  if (const int* code = std::get_if<int>(&stations)) return *code;
  const auto& list = std::get<std::optional<QList<int>>>(stations);
  if (!list) {
    return CommandLine::usageError(
        QStringLiteral("tags init needs --stations LIST: the modules of the cabinet"));
  }
  const QString path = cli.parser().value(QStringLiteral("output"));
  // There is no default output: -o FILE or -o - must be given.
  if (path.isEmpty()) return CommandLine::usageError(QString::fromUtf8(text::kOutputRequired));
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  // A cabinet file holds a person's typing: it is never replaced unasked.
  if (path != kStdout && QFileInfo::exists(path) &&
      !cli.parser().isSet(QStringLiteral("overwrite"))) {
    return CommandLine::usageError(
        QStringLiteral("%1 already exists: --overwrite replaces it (and the tags typed into it)")
            .arg(path));
  }
  // Opened before anything is sent: a skeleton that cannot be kept is not made.
  QSaveFile file(path);
  // Standard output skips opening; a file that cannot be opened is refused before the line is
  // opened.
  if (path != kStdout && !file.open(QIODevice::WriteOnly)) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kCannotWrite).arg(path, file.errorString()));
  }

  session::Line line;
  // openLine returns a code only when the line cannot be opened.
  if (const auto code = openLine(line, *options, cli.verbose())) return *code;
  session::CabinetFile cabinet;
  cabinet.project = cli.parser().value(QStringLiteral("project")).trimmed();
  cabinet.cabinet = cli.parser().value(QStringLiteral("cabinet")).trimmed();
  // One entry per listed station in list order, so a station's index in list is its index in
  // cabinet.stations; each relies on this.
  for (const int station : *list) {
    session::CabinetStation entry;
    entry.station = station;
    cabinet.stations.append(entry);
  }
  QList<int> missing;
  int code = kDone;
  session::BusOperation operation(line, *list, *options);
  // Called per station. No reply adds the station to missing; any other failure is said and sets
  // code, the last such failure winning. Both leave the entry without an ID.
  const auto each = [&](int station, const session::ReadResult& result) {
    const auto index = list->indexOf(station);
    if (result.error) {
      if (result.error.failure == session::Failure::NoReply) {
        missing.append(station);
      } else {
        code = exitCodeFor(result.error.failure);
        Console::message(QStringLiteral("station %1: %2").arg(station).arg(result.error.message));
      }
      return;
    }
    // Once the operation is cancelled, later results are not recorded.
    if (!operation.cancelled()) record(cabinet.stations[index], result.values);
  };
  const auto result =
      runOnBus(operation, session::readStep(operation, skeletonSettings(), each), true);
  // A failed line or Ctrl-C leaves no file: what is there stays as it was.
  if (result.lineError || result.cancelled) return busExit(result, missing, code);

  const QByteArray bytes = session::cabinetFileText(cabinet);
  if (path == kStdout) {
    Console::out(QString::fromUtf8(bytes));
  } else if (file.write(bytes) != bytes.size() || !file.commit()) {
    Console::message(QString::fromUtf8(text::kCannotWrite).arg(path, file.errorString()));
    return kFileFailed;
  }
  QJsonArray modules;
  int identified = 0;
  for (const session::CabinetStation& station : std::as_const(cabinet.stations)) {
    QJsonObject entry{{QStringLiteral("station"), station.station}};
    // Only stations whose ID was read count as identified. Others are "missing" when they did not
    // reply, otherwise "failed", which also covers a reply that carried no ID value.
    if (station.id) {
      entry[QStringLiteral("id")] = *station.id;
      ++identified;
    } else {
      entry[QStringLiteral("status")] =
          missing.contains(station.station) ? QStringLiteral("missing") : QStringLiteral("failed");
    }
    modules.append(entry);
  }
  if (cli.json()) {
    Console::json({{QStringLiteral("file"), path}, {QStringLiteral("modules"), modules}});
  }
  QString summary = QStringLiteral("%1: %2 modules, %3 with their ID; fill in the tags")
                        .arg(path == kStdout ? QStringLiteral("cabinet file") : path)
                        .arg(cabinet.stations.size())
                        .arg(identified);
  if (!missing.isEmpty()) {
    summary += QStringLiteral(" (station(s) %1 listed without an ID)")
                   .arg(session::stationListText(missing));
  }
  Console::message(summary);
  // The exit code comes from busExit, given the bus result, the missing stations and the code of
  // the last other failure.
  return busExit(result, missing, code);
}

}  // namespace

// Returns the exit code of the tags command, whose only subcommand is init.
int runTags(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("tags"), QStringLiteral("init --stations LIST -o FILE"),
      QStringLiteral(
          "init: reads the ID of each listed module (and per channel its sensor and whether it "
          "is on) and writes a cabinet file to fill in by hand: the project, the cabinet, each "
          "module's name and each channel's tag and description. Tags are left empty: a "
          "channel without a tag keeps its place's name (S2.CH1), so only the channels that "
          "have a tag need typing, and a skeleton never gives a channel a name that would "
          "stay behind when its module moves. A module that does not answer is said, and "
          "listed without an ID (exit 3). An existing FILE is replaced only with --overwrite. "
          "report, watch and backup take the file with --tags FILE."),
      CommandLine::Line::Session);
  cli.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("The cabinet file to write; - for standard output."),
                 QStringLiteral("FILE")});
  cli.addOption({QStringLiteral("overwrite"),
                 QStringLiteral("Replace an existing FILE (and the tags typed into it).")});
  cli.addOption({QStringLiteral("project"), QStringLiteral("The project's name, for the file."),
                 QStringLiteral("NAME")});
  cli.addOption({QStringLiteral("cabinet"), QStringLiteral("The cabinet's name, for the file."),
                 QStringLiteral("NAME")});
  addStationsOption(cli);
  if (const auto code = cli.parse(arguments)) return *code;
  const QStringList positional = cli.positional();
  // A missing or unknown first positional is refused with the list of known subcommands.
  if (positional.isEmpty() || positional.first() != QLatin1String("init")) {
    return CommandLine::usageError(
        positional.isEmpty()
            ? QStringLiteral("tags: which? (init)")
            : QStringLiteral("tags: %1 is not known (init)").arg(positional.first()));
  }
  // Allows "init" and nothing after it.
  if (const auto code = cli.positionalAtMost(1)) return *code;
  return init(cli);
}

}  // namespace qv52l::cli
