#include "cli/cli_support.h"
#include "cli/commands.h"
#include "device/register_map.h"
#include "session/jobs/trim_operation.h"
#include "session/jobs/trim_record.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace qv52l::cli {

namespace {

// Upper bound of --within: a day in seconds.
constexpr double kMaxWithinS = 86400.0;
// Upper bound of --samples; the lower bound of 2 is set where the option is read.
constexpr int kMaxSamples = 1000;

QString degreesText(std::optional<double> value) {
  // Two decimals, or "-" when the channel has no mean.
  return value ? QString::number(*value, 'f', 2) : QStringLiteral("-");
}

QString offsetText(std::optional<std::int16_t> tenths) {
  // Offsets are held in tenths of a degree: 123 shows as "12.3", -5 as "-0.5", and no value as
  // "-".
  return tenths ? QString::number(*tenths / 10.0, 'f', 1) : QStringLiteral("-");
}

// Why a channel has not settled, set against the band: too few readings in a row (an
// error reading breaks the run), or a run wider than the band.
QString unsettledText(const session::ChannelTrim& trim, const session::TrimSettings& settings) {
  // A run shorter than the sample count is given first. Example: 7 readings with samples 10 gives
  // "7 of 10 readings in a row".
  if (trim.runLength < settings.samples) {
    return QStringLiteral("%1 of %2 readings in a row").arg(trim.runLength).arg(settings.samples);
  }
  return QStringLiteral("spread %1 °C > stable %2 °C")
      .arg(QString::number(trim.runSpread, 'f', 1), QString::number(settings.spread, 'g', 6));
}

// One sentence per channel: how it ended, and when the old offset could not be put back,
// what the module may hold and how to put it right.
QString verdictText(const session::ChannelTrim& trim, const session::TrimSettings& settings) {
  // Set only by verdicts after which the old offset had to be put back, or may not have been. All
  // other verdicts return a sentence directly.
  QString undone;
  switch (trim.verdict) {
    case session::TrimVerdict::Trimmed:
      return QStringLiteral("trimmed");
    case session::TrimVerdict::SwitchedOff:
      return QStringLiteral("switched off: skipped");
    case session::TrimVerdict::NotSettled:
      return QStringLiteral("did not settle (%1): left as it was")
          .arg(unsettledText(trim, settings));
    case session::TrimVerdict::OutOfRange:
      return QStringLiteral("offset out of range (-3276.8..3276.7): left as it was");
    case session::TrimVerdict::NotFollowed:
      // A mean after the write means the channel settled but not within the band of T; no mean
      // means it never settled after the write.
      undone = trim.meanAfter ? QStringLiteral("reading did not follow")
                              : QStringLiteral("reading did not settle after the write (%1)")
                                    .arg(unsettledText(trim, settings));
      break;
    case session::TrimVerdict::NotVerified:
      undone = QStringLiteral("module holds another offset");
      break;
    case session::TrimVerdict::Failed:
      undone = QStringLiteral("the line failed after the write");
      break;
    case session::TrimVerdict::Pending:
      // Pending with nothing restored and no offset that may be held means the stop came before
      // the write.
      if (!trim.restored && !trim.offsetMayBe) return QStringLiteral("stopped: nothing changed");
      undone = QStringLiteral("stopped after the write");
      break;
  }
  if (trim.restored) return undone + QStringLiteral(": old offset put back");
  const QString old = offsetText(trim.oldOffset);
  // The channel is zero-based here, so the command to type adds 1. Example: channel 2 with old
  // offset 15 gives "write 1.5 back (qv52l write offset 1.5 --channel 3)".
  return QStringLiteral(
             "%1: old offset NOT put back, the module may still hold %2; write %3 "
             "back (qv52l write offset %3 --channel %4) once it answers")
      .arg(undone, offsetText(trim.offsetMayBe), old)
      .arg(trim.channel + 1);
}

// The worst verdict decides: a trim that had to be undone outweighs a channel that did
// not settle, which outweighs an offset nobody could write.
int exitCodeOf(const QList<session::ChannelTrim>& trims) {
  // Any undone verdict returns kVerifyFailed at once, whatever came before it. NotSettled sets
  // kNoReply, even over kBadUsage, and OutOfRange sets kBadUsage only while nothing worse was
  // seen. So OutOfRange then NotSettled gives kNoReply.
  int code = kDone;
  for (const session::ChannelTrim& trim : trims) {
    switch (trim.verdict) {
      case session::TrimVerdict::NotFollowed:
      case session::TrimVerdict::NotVerified:
      case session::TrimVerdict::Failed:
        return kVerifyFailed;
      case session::TrimVerdict::NotSettled:
        code = kNoReply;
        break;
      case session::TrimVerdict::OutOfRange:
        if (code == kDone) code = kBadUsage;
        break;
      case session::TrimVerdict::Trimmed:
      case session::TrimVerdict::Pending:
      case session::TrimVerdict::SwitchedOff:
        break;
    }
  }
  return code;
}

// One line, redrawn in place on a terminal: each channel's last reading, "*" once
// settled, else the spread of its run so far against the band.
void drawLive(const session::TrimOperation& operation) {
  // The Before phase is shown as settling; any other phase as checking.
  QString line =
      QStringLiteral("%1 (stable %2 °C): ")
          .arg(operation.phase() == session::TrimPhase::Before ? QStringLiteral("settling")
                                                               : QStringLiteral("checking"),
               QString::number(operation.settings().spread, 'g', 6));
  for (const session::ChannelTrim& trim : operation.channels()) {
    // Switched-off channels get no field on the live line.
    if (trim.verdict == session::TrimVerdict::SwitchedOff) continue;
    line += QStringLiteral("%1 %2%3  ")
                .arg(device::channelEntries().at(trim.channel),
                     trim.lastReading ? QString::number(*trim.lastReading, 'f', 1)
                                      : QStringLiteral("-"),
                     trim.settled ? QStringLiteral("*")
                                  : QStringLiteral("~%1").arg(trim.runSpread, 0, 'f', 1));
  }
  // trimmed drops the two spaces after the last field before the line is erased to its end.
  Console::progress(QStringLiteral("\r") + line.trimmed() + QStringLiteral("\x1b[K"));
}

}  // namespace

// Returns the exit code of the trim command: a session error, then a failed trim record, then an
// interruption, then every channel switched off, else the worst verdict.
int runTrim(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("trim"),
      QStringLiteral("--channel LIST|all --reference T [--samples K] [--stable D] [--within S]"),
      QStringLiteral(
          "Trims the offset of each channel against a reference temperature T (the sensors in "
          "an ice bath or a dry-block calibrator). Each channel is read until K consecutive "
          "readings lie within D degrees of each other; the offset moves by T minus their "
          "mean, is written and verified, and the channel is read again until it settles "
          "within D of T. A channel that does not follow gets its old offset back (exit 5); "
          "one that does not settle within S seconds is left as it was (exit 3); an offset "
          "the module cannot hold is not written (exit 2). A trim cut short after its write "
          "(the line fails, Ctrl-C, SIGTERM, SIGHUP) puts the old offsets back before it "
          "ends, trying for up to --restore-within seconds while the line does not answer; "
          "what could not be put back is said with the offset the module may hold. Every "
          "trim is appended to the trim record (%1, or --record FILE).")
          .arg(session::defaultTrimRecordPath()),
      CommandLine::Line::Session);
  cli.addOption({QStringLiteral("channel"),
                 QStringLiteral("Channels 1..16 as a list (1-15, 1,3,5) or all; channels "
                                "switched off in the module are skipped."),
                 QStringLiteral("LIST|all")});
  cli.addOption({QStringLiteral("reference"),
                 QStringLiteral("The reference temperature in degrees Celsius."),
                 QStringLiteral("T")});
  cli.addOption({QStringLiteral("samples"),
                 QStringLiteral("Consecutive readings that must agree (10)."), QStringLiteral("K"),
                 QStringLiteral("10")});
  cli.addOption({QStringLiteral("stable"),
                 QStringLiteral("Degrees they may differ by, and the tolerance around T (0.2)."),
                 QStringLiteral("D"), QStringLiteral("0.2")});
  cli.addOption({QStringLiteral("within"),
                 QStringLiteral("Seconds a channel gets to settle, before and after (120)."),
                 QStringLiteral("S"), QStringLiteral("120")});
  cli.addOption({QStringLiteral("interval"), QStringLiteral("Seconds between two readings (0.5)."),
                 QStringLiteral("S"), QStringLiteral("0.5")});
  cli.addOption({QStringLiteral("restore-within"),
                 QStringLiteral("Seconds to keep trying to put an old offset back while the "
                                "line does not answer (10)."),
                 QStringLiteral("S"), QStringLiteral("10")});
  cli.addOption({QStringLiteral("record"),
                 QStringLiteral("The trim record to append to instead of the default."),
                 QStringLiteral("FILE")});
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(0)) return *code;
  const QString channelOption = cli.parser().value(QStringLiteral("channel"));
  // --channel has no default, so an empty value means it was not given.
  if (channelOption.isEmpty()) {
    return CommandLine::usageError(QStringLiteral("--channel LIST|all is required"));
  }
  const auto chosen = session::parseChannelList(channelOption);
  if (const QString* reason = std::get_if<QString>(&chosen)) {
    return CommandLine::usageError(QStringLiteral("--channel: %1").arg(*reason));
  }
  if (!cli.parser().isSet(QStringLiteral("reference"))) {
    return CommandLine::usageError(QStringLiteral("--reference T is required"));
  }
  // The reference is bounded to the range an offset can hold.
  const auto reference = cli.number(QStringLiteral("reference"), -3276.8, 3276.7);
  const auto samples = wholeNumber(cli.parser().value(QStringLiteral("samples")), 2, kMaxSamples);
  if (!samples) {
    return CommandLine::badValue(QStringLiteral("--samples"),
                                 cli.parser().value(QStringLiteral("samples")),
                                 QStringLiteral("2..%1").arg(kMaxSamples));
  }
  // Each number is read only when the one before it was accepted, so only the first bad value is
  // reported and the single check below covers all five.
  const auto spread = reference ? cli.number(QStringLiteral("stable"), 0.0, 100.0) : std::nullopt;
  const auto within =
      spread ? cli.number(QStringLiteral("within"), 0.1, kMaxWithinS) : std::nullopt;
  const auto interval = within ? cli.number(QStringLiteral("interval"), 0.0, 3600.0) : std::nullopt;
  const auto restoreWithin =
      interval ? cli.number(QStringLiteral("restore-within"), 0.0, 3600.0) : std::nullopt;
  if (!restoreWithin) return kBadUsage;
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  const QString recordPath = cli.parser().isSet(QStringLiteral("record"))
                                 ? cli.parser().value(QStringLiteral("record"))
                                 : session::defaultTrimRecordPath();

  session::ModuleSession moduleSession;
  if (const auto code = openSession(moduleSession, *options, cli.verbose())) return *code;
  session::TrimSettings settings;
  settings.samples = *samples;
  settings.spread = *spread;
  settings.withinS = *within;
  // Seconds become whole milliseconds: 0.5 gives 500, and anything below 0.0005 gives 0.
  settings.intervalMs = static_cast<int>(std::lround(*interval * 1000.0));
  settings.restoreWithinS = *restoreWithin;
  // chosen holds the channel list here, because the reason case returned above.
  session::TrimOperation operation(moduleSession, std::get<QList<int>>(chosen), *reference,
                                   settings);
  // Said whether or not stderr is a terminal: the channel is left out of the result.
  QObject::connect(&operation, &session::TrimOperation::channelsChecked, &operation, [&operation] {
    for (const session::ChannelTrim& trim : operation.channels()) {
      if (trim.verdict != session::TrimVerdict::SwitchedOff) continue;
      Console::message(QStringLiteral("%1 is switched off: skipped")
                           .arg(device::channelEntries().at(trim.channel)));
    }
  });
  const bool live = Console::stderrIsTerminal();
  if (live) {
    QObject::connect(&operation, &session::TrimOperation::sampled, &operation,
                     [&operation] { drawLive(operation); });
  }
  // Said whether or not stderr is a terminal: the command may take a while longer.
  QObject::connect(&operation, &session::TrimOperation::restoringStarted, &operation, [] {
    Console::clearProgress();
    Console::message(QStringLiteral("putting back the old offset"));
  });
  // The first interrupt asks the operation to stop; the put-back of offsets already written
  // happens inside the operation.
  onInterrupt(&operation, [&operation] { operation.stop(); });
  // A second Ctrl-C must not leave a new offset behind unconfirmed: the put-back is
  // bounded, so the command ends soon enough.
  const InterruptsWait waitForPutBack;
  // await returns the operation's session error, empty when it ended without one.
  const auto error = await<session::Error>([&](auto done) { operation.start(std::move(done)); });
  Console::clearProgress();

  const QDateTime now = QDateTime::currentDateTime();
  const QList<QJsonObject> entries =
      session::trimRecordEntries(operation, moduleSession.options().station, now);
  // Nothing is appended when no entry was produced, and that counts as no record problem.
  const auto recordProblem =
      entries.isEmpty() ? std::nullopt : session::appendTrimRecord(recordPath, entries);

  // The JSON output lists the same entries that were appended to the record.
  if (cli.json()) {
    QJsonArray channels;
    for (const QJsonObject& entry : entries) channels.append(entry);
    Console::json(
        {{QStringLiteral("reference"), *reference}, {QStringLiteral("channels"), channels}});
  } else {
    for (const session::ChannelTrim& trim : operation.channels()) {
      // Only channels that session::recorded accepts get a table row.
      if (!session::recorded(trim)) continue;
      Console::line(QStringLiteral("%1  before %2  after %3  offset %4 -> %5  %6")
                        .arg(device::channelEntries().at(trim.channel).leftJustified(4),
                             degreesText(trim.meanBefore).rightJustified(7),
                             degreesText(trim.meanAfter).rightJustified(7),
                             offsetText(trim.oldOffset).rightJustified(6),
                             offsetText(trim.newOffset).rightJustified(6),
                             verdictText(trim, operation.settings())));
    }
  }
  // A session error outranks a failed record; the record was already attempted before this point.
  if (error) return failed(error);
  if (recordProblem) {
    Console::message(QStringLiteral("cannot write the trim record %1").arg(*recordProblem));
    return kFileFailed;
  }
  if (interrupted()) return interruptedExit();
  // When every chosen channel is switched off, the command ends with kBadUsage rather than a
  // verdict-based code.
  if (std::all_of(operation.channels().begin(), operation.channels().end(),
                  [](const session::ChannelTrim& trim) {
                    return trim.verdict == session::TrimVerdict::SwitchedOff;
                  })) {
    Console::message(QStringLiteral("no channel to trim: every channel chosen is switched off"));
    return kBadUsage;
  }
  return exitCodeOf(operation.channels());
}

}  // namespace qv52l::cli
