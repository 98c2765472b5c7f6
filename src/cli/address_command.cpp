/*
 * Implements the address command, which parses NEW and an optional --from, opens a session line
 * and runs an AddressOperation that moves one module to station NEW. Afterwards it reports the
 * outcome as text and, with --json, as a JSON object. A listener on the line's frames watches for
 * the station-register write going out, so the interrupt handler knows whether closing the line
 * still leaves the module untouched. runAddress wraps the work so that an interrupt after that
 * write still lets the result be found and printed before the interrupted exit.
 */
#include "cli/bus_support.h"
#include "cli/commands.h"
#include "device/register_map.h"
#include "session/jobs/addressing.h"

namespace qv52l::cli {

namespace {

// The request that writes the station register.
bool isStationWrite(const QByteArray& adu, session::Framing framing) {
  // The function code follows the MBAP header under MBAP framing and the one address byte
  // otherwise; e.g. under one-byte framing byte 1 is the function code and bytes 2-3 the register.
  const qsizetype pdu = framing == session::Framing::Mbap ? session::kMbapHeader : 1;
  // The function code and the two register-address bytes must all be present, or the frame cannot
  // be that write.
  if (adu.size() < pdu + 3) return false;
  const auto byte = [&adu](qsizetype at) { return static_cast<std::uint8_t>(adu.at(at)); };
  // The register address is big-endian, with the high byte first.
  return byte(pdu) == session::kWriteSingleRegister &&
         ((byte(pdu + 1) << 8) | byte(pdu + 2)) == device::RegStationAddr;
}

int addressModule(const QStringList& arguments);

}  // namespace

// An interrupt after the station's write lets the module be found and reported first.
int runAddress(const QStringList& arguments) {
  const int code = addressModule(arguments);
  // An interrupt that arrived while the operation still ran to its end turns any reported code
  // into the interrupted exit; kInterrupted itself passes through.
  return interrupted() && code != kInterrupted ? interruptedExit() : code;
}

namespace {

int addressModule(const QStringList& arguments) {
  CommandLine cli(
      QStringLiteral("address"), QStringLiteral("NEW [--from OLD]"),
      QStringLiteral(
          "Gives a module its station NEW. Without --from it reaches the one module on the line "
          "through station 0 (connect the new module alone); with --from OLD the module at "
          "OLD (a new module comes at 1). It reads the module's ID, writes NEW, finds the "
          "module at NEW and checks the ID there. Nothing is written when a module already "
          "answers NEW, or when several modules answer station 0. A module that takes a new "
          "station only after a restart is said so. The line settings are --baud, --parity "
          "and --stop-bits; --station is not used."),
      CommandLine::Line::Session);
  cli.addOption({QStringLiteral("from"),
                 QStringLiteral("The module's present station, 1..247 (station 0: the one "
                                "module on the line)."),
                 QStringLiteral("OLD")});
  // A code from parsing or from the positional check ends the command with that code; at most one
  // positional, NEW, is taken.
  if (const auto code = cli.parse(arguments)) return *code;
  if (const auto code = cli.positionalAtMost(1)) return *code;
  if (cli.positional().isEmpty()) {
    return CommandLine::usageError(QStringLiteral("which station? give NEW, 1..247"));
  }
  const QString newText = cli.positional().first();
  const auto to = wholeNumber(newText, device::kMinStation, device::kMaxStation);
  if (!to) return CommandLine::badValue(QStringLiteral("NEW"), newText, QStringLiteral("1..247"));
  std::optional<int> from;
  if (cli.parser().isSet(QStringLiteral("from"))) {
    const QString fromText = cli.parser().value(QStringLiteral("from"));
    from = wholeNumber(fromText, device::kMinStation, device::kMaxStation);
    if (!from) {
      return CommandLine::badValue(QStringLiteral("--from"), fromText, QStringLiteral("1..247"));
    }
    // This is refused only with --from; without it the module is reached through station 0.
    if (*from == *to) {
      return CommandLine::usageError(
          QStringLiteral("the module already holds station %1: nothing to do").arg(*to));
    }
  }
  const auto options = cli.sessionOptions();
  if (!options) return kBadUsage;
  session::Line line;
  if (const auto code = openLine(line, *options, cli.verbose())) return *code;

  // Once the station's write has gone out the module may have taken it: from then on an
  // interrupt lets the operation find the module. Before, it ends the line, so that
  // nothing is written.
  bool writeSent = false;
  // The line is the connection's context, so the lambda goes with the line; writeSent is flagged
  // only for frames that were sent, not received.
  QObject::connect(&line, &session::Line::frame, &line,
                   [&writeSent, &line](const session::FrameEvent& event) {
                     if (event.sent && isStationWrite(event.adu, line.framing())) writeSent = true;
                   });
  session::AddressOperation operation(line, *options);
  // Before the write, closing the line makes the operation end with nothing written; after it, the
  // line stays open so the operation can find the module at NEW.
  onInterrupt(&operation, [&writeSent, &line] {
    if (!writeSent) line.close();
  });
  // The result is whatever the operation passes to done.
  const auto result = await<session::AddressResult>(
      [&](auto done) { operation.start(*to, from, std::move(done)); });
  // A refusal from the operation with no write sent also lands here when interrupted, and reports
  // that nothing was written.
  if (interrupted() && !writeSent) {
    Console::message(
        QStringLiteral("interrupted before the station was written; nothing was written"));
    return kInterrupted;
  }
  // Failed falls out of the switch to the same name, so every outcome has a text.
  const auto outcomeName = [&result] {
    switch (result.outcome) {
      case session::AddressOutcome::Done:
        return QStringLiteral("done");
      case session::AddressOutcome::PendingRestart:
        return QStringLiteral("pending-restart");
      case session::AddressOutcome::Refused:
        return QStringLiteral("refused");
      case session::AddressOutcome::Failed:
        break;
    }
    return QStringLiteral("failed");
  };
  if (cli.json()) {
    QJsonObject out{{QStringLiteral("outcome"), outcomeName()},
                    {QStringLiteral("station"), result.to},
                    {QStringLiteral("written"), result.written}};
    // from and id go into the JSON only when result.from is nonzero.
    if (result.from != 0) {
      out[QStringLiteral("from")] = result.from;
      out[QStringLiteral("id")] = result.id;
    }
    // A refusal's own reason is reported for Refused, the error's message otherwise; an empty text
    // adds no message key.
    const QString why =
        result.outcome == session::AddressOutcome::Refused ? result.refusal : result.error.message;
    if (!why.isEmpty()) out[QStringLiteral("message")] = why;
    Console::json(out);
  }
  // The text message follows even in JSON mode.
  switch (result.outcome) {
    case session::AddressOutcome::Done:
      Console::message(QStringLiteral("module ID %1 moved from station %2 to %3")
                           .arg(result.id)
                           .arg(result.from)
                           .arg(result.to));
      return kDone;
    case session::AddressOutcome::PendingRestart:
      Console::message(QStringLiteral("module ID %1 holds station %2 and takes it after a "
                                      "restart; until then it answers at %3")
                           .arg(result.id)
                           .arg(result.to)
                           .arg(result.from));
      return kDone;
    case session::AddressOutcome::Refused:
      // Nothing was sent that changes the module: a refusal, as for a bad argument.
      Console::message(QStringLiteral("nothing written: %1").arg(result.refusal));
      // A refusal exits like a bad argument, since nothing was written.
      return kBadUsage;
    case session::AddressOutcome::Failed:
      break;
  }
  // Failed maps result.error to its exit code.
  return failed(result.error);
}

}  // namespace

}  // namespace qv52l::cli
