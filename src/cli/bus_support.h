#pragma once

// What the commands share for work on several modules of one line (--stations): the
// option, the line opened once for all of them, and running a bus operation with a
// progress bar and Ctrl-C.

#include "cli/cli_support.h"
#include "session/jobs/bus_operation.h"
#include "session/jobs/temperature_log.h"
#include "session/line/line.h"

#include <QList>

#include <optional>
#include <variant>

namespace qv52l::cli {

// Adds --stations LIST to the command.
void addStationsOption(CommandLine& cli);
// The stations of --stations: nothing when the option is not given, or the exit code of
// a refusal (printed): a malformed list, or --station given beside it.
[[nodiscard]] std::variant<std::optional<QList<int>>, int> stationsOf(const CommandLine& cli);

// Opens the line of `options` (frames on stderr with --verbose); the exit code on failure.
[[nodiscard]] std::optional<int> openLine(session::Line& line,
                                          const session::SessionOptions& options, bool verbose);

// Runs `step` over every station; Ctrl-C cancels it after the request on the line. A bar
// on stderr when it is a terminal.
[[nodiscard]] session::BusResult runOnBus(session::BusOperation& operation,
                                          session::BusOperation::Step step, bool bar);

// A bus command's exit code: a failed line first, then an interrupt, then the modules' own
// outcome `code`; missing modules are named (with what to check) and give kNoReply.
[[nodiscard]] int busExit(const session::BusResult& result, const QList<int>& missing, int code);

// --append and --overwrite of watch --csv.
void addLogOptions(CommandLine& cli);
// How the log starts (--append, --overwrite, or anew when nothing is there), judged
// before anything is sent; the exit code (the reason printed) when it may not start at
// all: an existing log without --append or --overwrite, --append onto other columns, a
// file that cannot be read or written.
[[nodiscard]] std::variant<session::LogMode, int> logModeOf(const CommandLine& cli,
                                                            const session::TemperatureLog& log);
// Says why the log refused; the exit code: a usage error, or `cannotWriteCode` for a file
// that could not be written (kFileFailed once the module has been read).
[[nodiscard]] int logRefused(const session::LogRefusal& refusal, int cannotWriteCode);

// The bus commands, run by read, backup and restore when --stations is given.
int readBus(const CommandLine& cli, const QList<int>& stations);
int backupBus(const CommandLine& cli, const QList<int>& stations);
int restoreBus(const CommandLine& cli, const QList<int>& stations);
// Every module of a bus backup's inventory (bus.json) brought to its own file, at its
// station; a module found there with another ID is a replacement, restored from that
// station's file and said so.
int restoreCabinet(const CommandLine& cli, const QString& inventory);

}  // namespace qv52l::cli
