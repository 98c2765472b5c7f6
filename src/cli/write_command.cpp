/*
 * Writes one setting to a module and reports what the module then holds. runWrite checks the
 * command line: a known, writable setting and a value that fromText accepts. It then opens a
 * session. Station and line settings go to writeLineSetting, which also reports where the module
 * answers afterwards. Any other setting is written as one session write with an item per chosen
 * channel, and each item is read back. A read-back that differs from the value written, or that
 * could not be read, gives exit code kVerifyFailed.
 */
#include "cli/cli_support.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"

namespace qv52l::cli {

namespace {

// The module's station or line settings: written, then the module is looked for at the
// new settings and the old, and the command says where it answers.
int writeLineSetting(session::ModuleSession& moduleSession, const session::Setting& setting,
                     std::uint16_t value, const ChannelChoice& choice, bool json) {
  // Station and line settings apply to the whole module, so the ref has no channel. The same ref
  // labels the messages and keys the read-back.
  const session::SettingRef ref{&setting, session::kNoChannel};
  const auto result = await<session::LineSettingResult>([&](auto done) {
    moduleSession.writeLineSetting({ref, value}, std::move(done));
  });
  if (result.error) return failed(result.error);
  const QString label = settingLabel(ref);
  const QString written = displayText(setting, value);
  session::RegisterValues readBack;
  // The read-back is set only when the module returned one, so printSetting shows only what was
  // actually read.
  if (result.outcome.readBack) readBack.set(ref, *result.outcome.readBack);
  const QString where = session::describeLine(result.line);
  // NotFound returns kNoReply without printing anything. PendingRestart prints and returns kDone
  // without verifying. The two cases where the module was found fall through to verification.
  switch (result.change) {
    case session::LineChange::NotFound:
      Console::message(QString::fromUtf8(text::kLineNotFound)
                           .arg(label, written, QString::number(result.station), where));
      return kNoReply;
    case session::LineChange::PendingRestart:
      printSetting(setting, choice, readBack, json);
      Console::message(QString::fromUtf8(text::kLinePending)
                           .arg(label, written, QString::number(result.station), where));
      return kDone;
    case session::LineChange::AtOldSettings:
    case session::LineChange::AtNewSettings:
      break;
  }
  printSetting(setting, choice, readBack, json);
  // A failed check has two forms. With a read-back, the message gives both the written and the
  // read value. Without one, it says the value could not be read.
  if (!result.outcome.verified()) {
    Console::message(result.outcome.readBack
                         ? QString::fromUtf8(text::kVerifyFailed)
                               .arg(label, written, displayText(setting, *result.outcome.readBack))
                         : QString::fromUtf8(text::kVerifyUnread).arg(label, written));
    return kVerifyFailed;
  }
  // The Station encoding marks a station setting, so only the new station number is reported. Any
  // other line setting reports the whole line: port, baud, parity and stop bits.
  if (setting.encoding == session::Encoding::Station) {
    Console::message(QString::fromUtf8(text::kStationNow).arg(result.station));
  } else {
    Console::message(QString::fromUtf8(text::kLineNow)
                         .arg(where, QString::number(result.line.baud),
                              parityName(result.line.parity), stopBitsName(result.line.stopBits)));
  }
  return kDone;
}

}  // namespace

int runWrite(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("write"), QStringLiteral("SETTING VALUE [--channel N|all]"),
      QStringLiteral("Writes one setting, reads it back and prints what the module holds; exit "
                     "5 when that is not the value written. A channel setting needs --channel.\n"
                     "Values: offset in degrees (tenths), k and b 0..65535, station 1..247, "
                     "sensor by name (any letter case), enable on/off, baud a rate, parity "
                     "none/odd/even, stop-bits 1, 1.5 or 2.\n"
                     "A new station is asked first and written only when no module answers it; "
                     "otherwise nothing is written, exit 2, and the module found there is "
                     "named.\n") +
          settingsHelp(),
      CommandLine::Line::Session);
  cli.addOption({QStringLiteral("channel"), QStringLiteral("Channel 1..16 or all."),
                 QStringLiteral("N|all")});
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(2)) return *code;
  const QStringList positional = cli.positional();
  const auto chosen = settingAndChannels(cli, true);
  // The variant holds an exit code (already reported) when the setting or the channel choice is
  // refused.
  if (const int* code = std::get_if<int>(&chosen)) return *code;
  const session::Setting& setting = *std::get<SettingChoice>(chosen).setting;
  const ChannelChoice& choice = std::get<SettingChoice>(chosen).channels;
  const QString label = settingLabel({&setting, session::kNoChannel});
  if (!setting.writable) {
    return CommandLine::usageError(QString::fromUtf8(text::kReadOnly).arg(label));
  }
  // When VALUE is missing, fromText is given an empty text only to get its refusal. The refusal's
  // list of accepted values goes into the usage message.
  if (positional.size() < 2) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kValueMissing)
            .arg(label, std::get<session::Refusal>(session::fromText(setting, {})).accepted));
  }
  const session::Parsed parsed = session::fromText(setting, positional[1]);
  if (const auto* refusal = std::get_if<session::Refusal>(&parsed)) {
    return CommandLine::usageError(
        QString::fromUtf8(text::kValueRefused).arg(label, positional[1], refusal->reason));
  }
  const std::uint16_t value = std::get<std::uint16_t>(parsed);
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;
  // Line settings branch off before the channel loop, so choice reaches them only for printing.
  if (session::isLineSetting(setting)) {
    return writeLineSetting(moduleSession, setting, value, choice, cli.json());
  }
  QList<session::WriteItem> items;
  for (const int channel : choice.channels) items.append({{&setting, channel}, value});
  const auto result =
      await<session::WriteResult>([&](auto done) { moduleSession.write(items, std::move(done)); });
  if (result.error) return failed(result.error);

  int exitCode = kDone;
  session::RegisterValues readBack;
  // Every outcome is checked instead of stopping at the first failure. Each mismatch gets its own
  // message, and any single one sets the exit code.
  for (const session::WriteOutcome& outcome : result.outcomes) {
    if (outcome.readBack) readBack.set(outcome.item.ref, *outcome.readBack);
    if (outcome.verified()) continue;
    exitCode = kVerifyFailed;
    const QString written = displayText(setting, outcome.item.value);
    Console::message(
        outcome.readBack
            ? QString::fromUtf8(text::kVerifyFailed)
                  .arg(settingLabel(outcome.item.ref), written,
                       displayText(setting, *outcome.readBack))
            : QString::fromUtf8(text::kVerifyUnread).arg(settingLabel(outcome.item.ref), written));
  }
  // The read-back is printed even when verification failed, so the user sees what the module
  // really holds.
  printSetting(setting, choice, readBack, cli.json());
  // The write was not cut short (a session write cannot be), so what it did is reported
  // in full; the exit code still says that the user asked to stop.
  if (interrupted()) return interruptedExit();
  return exitCode;
}

}  // namespace qv52l::cli
