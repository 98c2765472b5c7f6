/*
 * Holds every message the command-line tool prints, as constant char arrays grouped by the command
 * that uses them. Callers turn a text into a QString with QString::fromUtf8 and fill its %-numbers
 * with arg(). A number that appears twice, such as %1 in kStationNow, takes a single argument that
 * fills both places, so the argument count is the highest %-number and not the count of
 * placeholders. Texts with no %-number are printed as they stand.
 */
#pragma once

// Every text the command line prints, in one place. English: the command line is a
// scripting tool, its users read logs and pipe output; the windows speak Chinese.
// Formats take QString::arg() in the order their %-numbers give.

namespace qv52l::cli::text {

// Usage and values.
inline constexpr char kUnknownCommand[] = "unknown command \"%1\" (try: qv52l help)";
// main prints this when it is started with no arguments at all, and then exits with kBadUsage (2).
inline constexpr char kNoCommand[] = "no command given (try: qv52l help)";
inline constexpr char kPortRequired[] = "--port is required (COMn or a device path)";
// Reads as option, rejected text, then a description of the values accepted, for example
// "--requests 0: expected a number from 1 to 10000".
inline constexpr char kBadOptionValue[] = "%1 %2: expected %3";
inline constexpr char kUnknownSetting[] = "unknown setting \"%1\" (settings: %2)";
inline constexpr char kSettingMissing[] = "which setting? (settings: %1)";
// %1 is the setting named and %2 lists what it accepts, so the two arguments go in that order.
inline constexpr char kValueMissing[] = "which value? (%1 accepts: %2)";
inline constexpr char kTooManyArguments[] = "unexpected argument \"%1\"";
// Module settings are those listed in kSettingsHelp under "Settings of the module". A --channel
// given with one of them is refused rather than ignored.
inline constexpr char kChannelOfModuleSetting[] =
    "%1 belongs to the module, not to a channel: leave out --channel";
// The range 1..16 matches the sixteen channels that watch reads. "all" is the other accepted form.
inline constexpr char kChannelRequired[] = "%1 is set per channel: give --channel 1..16 or all";
inline constexpr char kReadOnly[] = "%1 is read-only";
inline constexpr char kValueRefused[] = "%1: \"%2\" cannot be written (%3)";
inline constexpr char kOutputRequired[] = "-o FILE is required (- for standard output)";
inline constexpr char kCannotWrite[] = "cannot write %1: %2";
inline constexpr char kBackupFileMissing[] = "which backup file?";
inline constexpr char kInterrupted[] = "interrupted";

// The line.
inline constexpr char kPrefix[] = "qv52l: ";
// Sent and received frames differ only in the arrow, so a verbose log can be split by direction.
// The CRC and dropped variants below keep the "<" form.
inline constexpr char kFrameSent[] = "%1 > %2";
inline constexpr char kFrameReceived[] = "%1 < %2";
inline constexpr char kFrameBadCrc[] = "%1 < %2  (CRC error)";
// A whole frame that answered no request: late, another station's, an adapter's echo.
inline constexpr char kFrameDropped[] = "%1 < %2  (answers no request: dropped)";
inline constexpr char kVerifyFailed[] = "%1: wrote %2, the module holds %3";
// %1 appears twice, so one arg() call fills both the station and the ready-made --station option.
inline constexpr char kStationNow[] = "the module now answers at station %1 (--station %1)";
// Names the scan and doctor commands that are defined in kCommands. A rename there must be
// repeated here.
inline constexpr char kNoReplyHint[] =
    "check the station (--station), the line rate and parity (--baud, --parity, --stop-bits) "
    "and the wiring; qv52l scan finds a module's station and line settings, qv52l doctor "
    "checks the line";
inline constexpr char kVerifyUnread[] = "%1: wrote %2, the read-back did not arrive";

// Values that have no number.
inline constexpr char kTemperatureError[] = "error";
inline constexpr char kNoRate[] = "unsupported (code %1)";

// Backup and restore.
inline constexpr char kBackupSaved[] = "saved module ID %1 (station %2) to %3";
// %1 is the backup file, as in kFileSource.
inline constexpr char kRestoreSame[] = "the module already holds every value of %1";
inline constexpr char kRestoreDryRun[] = "dry run: %1 difference(s), nothing written";
inline constexpr char kRestoreDone[] = "wrote and verified %1 value(s)";
inline constexpr char kRestoreStopped[] = "restore stopped: %1";
inline constexpr char kRestoreInterrupted[] = "restore interrupted after the request on the line";
inline constexpr char kInterruptedReading[] =
    "interrupted while reading the module; nothing was written";
// Each list text takes the already joined names of the values in its group. kNothing stands in
// when a group is empty.
inline constexpr char kWrittenList[] = "written and verified: %1";
inline constexpr char kDifferentList[] = "written, but the module holds something else: %1";
inline constexpr char kUnverifiedList[] = "written, not verified: %1";
inline constexpr char kFailedList[] = "refused by the module, not written: %1";
inline constexpr char kUnknownList[] =
    "sent when the line failed, the module may or may not hold it: %1";
inline constexpr char kNotWrittenList[] = "not written: %1";
inline constexpr char kNothing[] = "nothing";
// Each of %1 to %4 appears twice, once in the prose and once in the ready-made options, so four
// arguments fill eight places.
inline constexpr char kNowAnswers[] =
    "the module now answers at station %1; its line settings are %2 baud, parity %3, %4 stop "
    "bit(s) (qv52l --station %1 --baud %2 --parity %3 --stop-bits %4)";
inline constexpr char kFileSource[] = "%1: saved from module ID %2 at station %3, %4";
inline constexpr char kModuleGroup[] = "module";
inline constexpr char kNotRead[] = "(not read)";

// Watch.
inline constexpr char kWatchTitle[] = "%1  %2 baud  station %3  %4  %5 ms";
inline constexpr char kWatchNoReply[] = "%1: %2";
inline constexpr char kWatchMissed[] = "%1 of %2 cycle(s) got no reply";
inline constexpr char kWatchRefused[] = "%1 of %2 cycle(s) refused by the module: %3";
inline constexpr char kWatchStationMissed[] = "station %1 did not answer %2 cycle(s)";
inline constexpr char kWatchStationRefused[] = "station %1 refused %2 cycle(s): %3";
inline constexpr char kWatchStopHint[] = "Ctrl-C to stop";
// The bus variant of the title, for several stations at once. %3 holds the station list.
inline constexpr char kWatchBusTitle[] = "%1  %2 baud  stations %3  %4  cycle %5";
inline constexpr char kWatchRowNoReply[] = "no reply";
inline constexpr char kWatchRowRefused[] = "refused";
// %2 is the retry interval in seconds. Cycles missed while the port is away are not logged, and
// kWatchDrops later totals that gap.
inline constexpr char kWatchPortLost[] =
    "the port went away (%1); trying it again every %2 s, the log has a gap until it is back";
inline constexpr char kWatchPortBack[] = "the port is back after %1 s; watching again";
inline constexpr char kWatchGaveUp[] = "giving up: the port has been away %1 s (--give-up-after)";
inline constexpr char kWatchDrops[] =
    "the port went away %1 time(s), %2 s in all: the log has no cycles for that time";
inline constexpr char kLogNextFile[] = "logging to %1";
// %2 names the second file that --overwrite also replaces, which kLogFileHelp gives as
// FILE.module.json.
inline constexpr char kLogExists[] =
    "%1 already holds a log: --append goes on in it, --overwrite replaces it (and %2)";
inline constexpr char kLogModeTwice[] = "give either --append or --overwrite";
inline constexpr char kLogUnreadable[] = "cannot read %1: %2";
inline constexpr char kLogOtherColumns[] =
    "cannot append to %1: it logs %2, this watch logs %3 (--overwrite replaces it, or give "
    "another file)";
// Refused even when the columns match, because appended rows would otherwise sit under a
// configuration record that no longer holds.
inline constexpr char kLogOtherConfig[] =
    "cannot append to %1: %2 holds another configuration than the module(s) hold now, a "
    "setting has changed since the log began (--overwrite replaces both, or give another "
    "file)";
inline constexpr char kLogOneModule[] = "one module";
inline constexpr char kLogStations[] = "station(s) %1";
inline constexpr char kLogUnknownColumns[] = "other columns";
// Exit 2 here is kBadUsage, which kExitCodesHelp also lists for an existing log without --append
// or --overwrite.
inline constexpr char kLogFileHelp[] =
    "An existing, non-empty FILE is not touched unless --append (go on in it, when its header "
    "names the same modules and channels, and FILE.module.json the same configuration) or "
    "--overwrite (replace both) is given: exit 2 otherwise.";

// Scan.
inline constexpr char kScanFound[] = "station %1  %2 baud  parity %3  %4 stop bit(s)  ID %5";
// Station 0 is the broadcast station here. Several modules answering it at once garble each other,
// so only --stations can tell them apart.
inline constexpr char kScanCollision[] =
    "%1 baud, parity %2, %3 stop bit(s): several modules answered station 0 at once; scan "
    "with --stations to tell them apart";
inline constexpr char kScanNone[] = "no module answered";
inline constexpr char kScanProgress[] = "%1 %2/%3  %4 baud %5 %6  station %7";

// Ports.
inline constexpr char kPortsNone[] =
    "no serial ports (pin one in the tool's settings, [Ports] COMn=/dev/...)";
inline constexpr char kAccessOk[] = "yes";
inline constexpr char kAccessNo[] = "no: %1";
inline constexpr char kAccessMissing[] = "the device does not exist";
// %1 is the group name, used twice: once in the message and once in the usermod command.
inline constexpr char kAccessDialout[] =
    "not in group %1; fix: sudo usermod -aG %1 $USER, then log in again";
inline constexpr char kAccessDenied[] = "permission denied (owner %1, group %2)";

// Help.
inline constexpr char kExitCodesHelp[] =
    "Exit codes: 0 done (also watch ended by Ctrl-C); 1 the tool is not installed whole;\n"
    "2 bad usage or value (nothing sent), a station another module answers, an existing\n"
    "log without --append/--overwrite or cabinet file without --overwrite (nothing written);\n"
    "3 no reply; 4 exception reply; 5 the module holds something other than what was\n"
    "written; 6 the port could not be opened, refused a line setting or went away; 7 the\n"
    "module was read but a file could not be written; 8 the line doctor has findings;\n"
    "130 interrupted (Ctrl-C, SIGTERM, SIGHUP).";
// %1: the sensor-type names.
inline constexpr char kSettingsHelp[] =
    "Settings per channel: temperature, resistance, sensor, enable, offset, k, b.\n"
    "Settings of the module: station, baud, parity, stop-bits, module-temperature, id.\n"
    "Temperatures and offsets in degrees Celsius. Sensor types: %1.";
// main's help() fills %1 with one line per kCommands entry, its name padded to 8 characters. It
// fills %2 with settingsHelp(), a newline, and kExitCodesHelp.
inline constexpr char kMainHelp[] =
    "usage: qv52l COMMAND [options]\n"
    "\n"
    "Whole-module work on a QV52-L temperature transmitter (Modbus RTU).\n"
    "\n"
    "Commands:\n"
    "%1\n"
    "Common options: --port COMn|PATH, --baud RATE (9600), --parity none|odd|even (none),\n"
    "--stop-bits 1|1.5|2 (1), --station N (1), --timeout MS, --retries N, --json, --verbose.\n"
    "qv52l COMMAND --help tells more.\n"
    "\n"
    "%2\n";

// Where the module answers after a write of its station or line settings.
inline constexpr char kLineNow[] =
    "the module now answers at %1 (--baud %2 --parity %3 --stop-bits %4)";
// Four arguments: the setting, its new value, then the station and line settings it still answers
// at.
inline constexpr char kLinePending[] =
    "the module holds %1 %2 but still answers at station %3, %4: the new setting takes effect "
    "after a restart";
// Same argument order as kLinePending. Here the module answers at neither setting, so only a scan
// can find it.
inline constexpr char kLineNotFound[] =
    "the module acknowledged %1 %2 but answers neither at the new settings nor at station %3, "
    "%4; find it with qv52l scan";

}  // namespace qv52l::cli::text
