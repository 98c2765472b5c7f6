#pragma once

// The exit codes scripts rely on; the README and every command's help list them.

#include "session/module/module_session.h"

namespace qv52l::cli {

enum ExitCode : int {
  kDone = 0,
  kNotInstalled = 1,   // a program of the tool is missing (the report's)
  kBadUsage = 2,       // bad argument or value, or a taken station; nothing was written
  kNoReply = 3,        // the module did not answer
  kException = 4,      // the module answered with a Modbus exception
  kVerifyFailed = 5,   // the module holds something other than what was written
  kPortFailed = 6,     // the port could not be opened, refused a line setting, or went away
  kFileFailed = 7,     // the module was read, but a file could not be written
  kFindings = 8,       // the line doctor found something wrong with the line
  kInterrupted = 130,  // Ctrl-C, SIGTERM or SIGHUP before the command was done (128 + SIGINT)
};

// A pulled adapter is a port fault, not a silent module: the fix is at the port.
[[nodiscard]] constexpr ExitCode exitCodeFor(session::Failure failure) {
  switch (failure) {
    case session::Failure::None:
      return kDone;
    case session::Failure::BadAddress:
    case session::Failure::BadStation:
      return kBadUsage;
    case session::Failure::NoReply:
      return kNoReply;
    case session::Failure::Exception:
      return kException;
    case session::Failure::PortMissing:
    case session::Failure::PortBusy:
    case session::Failure::PortPermission:
    case session::Failure::PortOther:
    case session::Failure::DeviceLost:
    case session::Failure::NotOpen:
      return kPortFailed;
  }
  return kPortFailed;
}

}  // namespace qv52l::cli
