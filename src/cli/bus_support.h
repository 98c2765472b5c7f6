#pragma once

// What the commands share for work on several modules of one line (--stations): the
// option, the line opened once for all of them, and running a bus operation with a
// progress bar and Ctrl-C.

#include "cli/cli_support.h"
#include "session/jobs/bus_operation.h"
#include "session/line/line.h"

#include <QFile>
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
enum class LogMode { New, Append, Overwrite };
// How the log at `path` starts, with `header` as a new one would: a new log, going on in
// it, or replacing it. The exit code (the reason printed) when it may not start at all:
// an existing log without --append or --overwrite, or --append onto other columns.
[[nodiscard]] std::variant<LogMode, int> logModeOf(const CommandLine& cli, const QString& path,
                                                   const QString& header);
// The configuration beside the log: kept when appending and it is the same, written when
// new or replaced. The exit code (printed) when appending to a log measured with another
// configuration, or the file cannot be written.
[[nodiscard]] std::optional<int> startSidecar(const QString& csvPath, LogMode mode,
                                              const QByteArray& config);
// Opens the log for its cycles: its header written when it starts anew; the exit code
// (printed) on failure.
[[nodiscard]] std::optional<int> openLog(QFile& log, LogMode mode, const QString& header);

// The bus commands, run by read, backup and restore when --stations is given.
int readBus(const CommandLine& cli, const QList<int>& stations);
int backupBus(const CommandLine& cli, const QList<int>& stations);
int restoreBus(const CommandLine& cli, const QList<int>& stations);
// Every module of a bus backup's inventory (bus.json) brought to its own file, at its
// station; a module found there with another ID is a replacement, restored from that
// station's file and said so.
int restoreCabinet(const CommandLine& cli, const QString& inventory);

}  // namespace qv52l::cli
