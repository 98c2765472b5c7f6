/*
 * Reads one setting from a single module, for one channel or all of them, and prints it; with a
 * station list the whole command goes to readBus instead. Options are checked before any port is
 * opened, and the chosen channels go to the module as one read request.
 */
#include "cli/bus_support.h"
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"

namespace qv52l::cli {

int runRead(const QStringList& arguments) {
  CommandLine cli(QStringLiteral("read"), QStringLiteral("SETTING [--channel N|all]"),
                  QStringLiteral("Reads one setting of the module and prints it. A channel "
                                 "setting without --channel is read for all channels.\n") +
                      settingsHelp(),
                  CommandLine::Line::Session);
  cli.addOption({QStringLiteral("channel"), QStringLiteral("Channel 1..16 or all (all)."),
                 QStringLiteral("N|all")});
  addStationsOption(cli);
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(1)) return *code;
  const auto stations = stationsOf(cli);
  if (const int* code = std::get_if<int>(&stations)) return *code;
  // A station list, however short, takes the bus path; no list means one module.
  if (const auto& list = std::get<std::optional<QList<int>>>(stations)) return readBus(cli, *list);
  const auto chosen = settingAndChannels(cli, false);
  if (const int* code = std::get_if<int>(&chosen)) return *code;
  const session::Setting& setting = *std::get<SettingChoice>(chosen).setting;
  const ChannelChoice& choice = std::get<SettingChoice>(chosen).channels;
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;
  QList<session::SettingRef> refs;
  // One reference per chosen channel, all answered by a single read.
  for (const int channel : choice.channels) refs.append({&setting, channel});
  const auto result =
      await<session::ReadResult>([&](auto done) { moduleSession.read(refs, std::move(done)); });
  if (result.error) return failed(result.error);
  // If an interrupt came but the read still finished, the command exits as interrupted and prints
  // nothing.
  if (interrupted()) return interruptedExit();
  printSetting(setting, choice, result.values, cli.json());
  return kDone;
}

}  // namespace qv52l::cli
