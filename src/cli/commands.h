/*
 * Declares one entry function per subcommand, each taking the arguments after the command name and
 * returning an exit code. kCommands pairs each function with its name and a one-line summary. main
 * compares its first argument with the names in table order and calls the first match's run, and
 * help lists the names and summaries in that same order.
 */
#pragma once

// The commands of qv52l; each takes the arguments after its name and gives the exit code.

#include <QStringList>

namespace qv52l::cli {

int runPorts(const QStringList& arguments);
int runRead(const QStringList& arguments);
int runWrite(const QStringList& arguments);
int runBackup(const QStringList& arguments);
int runRestore(const QStringList& arguments);
int runWatch(const QStringList& arguments);
int runScan(const QStringList& arguments);
int runTrim(const QStringList& arguments);
int runReport(const QStringList& arguments);
int runAddress(const QStringList& arguments);
int runDoctor(const QStringList& arguments);
int runTags(const QStringList& arguments);

// A name must be unique, because main stops at the first entry whose name equals the argument.
struct Command {
  const char* name;
  const char* summary;
  int (*run)(const QStringList& arguments);
};

// A command is reachable only once it has both an entry here and a declaration above. The order of
// entries is the order help prints them in.
inline constexpr Command kCommands[] = {
    {"ports", "every serial port, its COM number and whether you may open it", runPorts},
    {"read", "read one setting (SETTING [--channel N|all])", runRead},
    {"write", "write one setting and verify it (SETTING VALUE [--channel N|all])", runWrite},
    {"backup", "the whole configuration into a JSON file (-o FILE)", runBackup},
    {"restore", "write a backup's differences and verify (FILE [--dry-run] [--with-comm])",
     runRestore},
    {"watch", "live temperatures of all 16 channels ([--interval S] [--count N] [--csv FILE])",
     runWatch},
    {"scan", "find modules on the port ([--rates] [--parity] [--stop-bits] [--stations])", runScan},
    {"trim", "trim offsets against a reference (--channel N|all --reference T)", runTrim},
    {"report", "the commissioning report as a PDF (-o FILE.pdf [--stations] [--minutes])",
     runReport},
    {"address", "give a module its station (NEW [--from OLD])", runAddress},
    {"doctor", "what is wrong with the line, station by station ([--stations] [--requests N])",
     runDoctor},
    {"tags", "a cabinet file of tags to fill in (init --stations LIST -o FILE)", runTags},
};

}  // namespace qv52l::cli
