// qv52l-emulator: emulated QV52-L modules on a pseudo-terminal (and, when asked, on
// loopback TCP ports), for trying the tool without hardware. Prints where to connect and
// answers until SIGINT or SIGTERM.

#include "emulator.h"
#include "station_list.h"

#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Printed whole on --help, to stdout with exit 0, and after every usage error, to stderr with exit
// 2.
constexpr const char* kUsage =
    "usage: qv52l-emulator [--station N]... [--stations LIST] [--new-module]\n"
    "                      [--device PATH [--baud RATE]] [--only-baud RATE] [--wire-time]\n"
    "                      [--line-change now|restart] [--max-read N] [--offset-applies]\n"
    "                      [--noise TENTHS] [--tcp PORT] [--rtu-tcp PORT]\n"
    "                      [--path-file FILE] [--port-file FILE] [--verbose] [--no-drift]\n"
    "                      [--late D:N] [--byte-by-byte] [--slow-station S:D]\n"
    "                      [--silence-after-write N:D] [--echo]\n"
    "                      [--gateway-exceptions [--gateway-timeout MS]]\n"
    "                      [--idle-noise MS] [--crc-errors S:PCT]\n"
    "                      [--module-line S:RATE[:none|odd|even]]...\n"
    "  --station N       a module's station address, 1..247 (default 1); given more than\n"
    "                    once, one module per address on the same line (station 0 then\n"
    "                    makes them all answer at once: a garbled reply)\n"
    "  --stations LIST   one module per address of LIST, e.g. 1-30 or 1-12,15 (with\n"
    "                    --station too: all of them, no address twice)\n"
    "  --new-module      one more module fresh from the factory: station 1, 9600 baud, no\n"
    "                    parity, one stop bit; it collides with a listed station 1. Alone,\n"
    "                    it is the only module\n"
    "                    Module IDs: 0x5200 + the station a module starts at (0x5201 for\n"
    "                    station 1); the new module's is 0x52FF\n"
    "  --device PATH     answer on this serial device instead of a new pseudo-terminal\n"
    "  --baud RATE       line rate set on --device (default 9600)\n"
    "  --only-baud RATE  answer on the line only while the tool's end is set to RATE\n"
    "  --wire-time       hold each reply until the request and the reply would have crossed\n"
    "                    a real line at the rate and format the tool set on its end (over\n"
    "                    --rtu-tcp: the line's setting, 9600 when it has none)\n"
    "  --line-change M   when a written station, rate, parity or stop bits take effect:\n"
    "                    now (from the write's reply on) or restart (after a write of the\n"
    "                    restart value to the restart register). With this option a module\n"
    "                    answers on the line only while the tool's end is set to its rate\n"
    "                    and stop bits (and parity, on a device: a pseudo-terminal keeps\n"
    "                    none). Without it the station changes at once and the line\n"
    "                    settings are only stored\n"
    "  --max-read N      refuse reads of more than N registers, 1..125 (default 125), with\n"
    "                    exception 03\n"
    "  --offset-applies  a temperature reads as the stored value plus the channel's offset\n"
    "  --noise TENTHS    each temperature read is spread by a random +/- TENTHS tenths of a\n"
    "                    degree, 0..1000 (default 0)\n"
    "  --tcp PORT        also serve Modbus TCP on 127.0.0.1:PORT (0: a free port); the unit\n"
    "                    id is the station\n"
    "  --rtu-tcp PORT    also serve RTU frames over TCP on 127.0.0.1:PORT (0: a free port),\n"
    "                    like a transparent serial server in front of the line\n"
    "  --path-file FILE  also write the path to connect to into FILE (removed on exit)\n"
    "  --port-file FILE  write the TCP ports into FILE as lines tcp=PORT and rtu-tcp=PORT\n"
    "                    (removed on exit)\n"
    "  --verbose         log every request and reply to stderr\n"
    "  --no-drift        keep the live temperatures fixed\n"
    "Faults of a real line (times in ms, 1..600000; requests and writes counted from 1 over\n"
    "all stations and links; the modules take one request at a time, so requests wait\n"
    "behind a held reply and are answered afterwards, in order):\n"
    "  --late D:N        every Nth request (N=1: each) is answered D ms late; requests to\n"
    "                    no module count too\n"
    "  --byte-by-byte    replies leave a byte at a time, each after its wire time at the\n"
    "                    line's rate and format (9600 8N1 when unknown); pty and --rtu-tcp\n"
    "  --slow-station S:D  the module at station S answers D ms after the others would\n"
    "  --silence-after-write N:D  once the Nth write (06 or 16) a module applied has been\n"
    "                    acknowledged, nothing is answered for D ms: requests meanwhile\n"
    "                    are dropped unapplied, as by a dead line\n"
    "  --echo            the adapter echoes each request back before the reply (pty and\n"
    "                    --rtu-tcp)\n"
    "  --gateway-exceptions  on --tcp, answer exception 0x0B (target did not respond) for\n"
    "                    a unit no module holds, for replies garbled on the line and while\n"
    "                    silent, as a gateway does; without it such requests get nothing\n"
    "  --gateway-timeout MS  the gateway's wait before that 0x0B, 0..600000 (default 0)\n"
    "  --idle-noise MS   a few random bytes on the line each time it has been quiet for MS\n"
    "                    ms (no request, no reply), as on a line without bias or\n"
    "                    termination; pty only\n"
    "  --crc-errors S:PCT  the reply of the module at station S gets a corrupted CRC in PCT\n"
    "                    percent of its replies, 1..100 (pty and --rtu-tcp)\n"
    "  --module-line S:RATE[:PARITY]  the module started at station S keeps line settings of\n"
    "                    its own: it answers on the line only while the tool's end is set to\n"
    "                    RATE (and PARITY, none, odd or even, on a --device: a pseudo-terminal\n"
    "                    keeps no parity). Its rate and parity registers hold them. Once per\n"
    "                    module\n"
    "Prints the pty path, then \"Modbus TCP on 127.0.0.1:PORT\" and \"RTU over TCP on\n"
    "127.0.0.1:PORT\" for the ports served; the files are written before that.\n";

// Accepts only when from_chars consumes the whole text. "12" gives 12, while "12x", " 12", "+5" or
// a number too large for int all fail.
bool parseInt(std::string_view text, int& value) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// "A:B" as two numbers.
bool parsePair(std::string_view text, int& first, int& second) {
  // Splits at the first colon, so "900:3" gives 900 and 3. "1:2:3" fails because "2:3" is not a
  // number, and text without a colon fails as well.
  const auto colon = text.find(':');
  return colon != std::string_view::npos && parseInt(text.substr(0, colon), first) &&
         parseInt(text.substr(colon + 1), second);
}

constexpr int kMaxFaultMs = 600'000;

// "S:RATE[:PARITY]"; the rate is checked against the module's list when it starts.
std::optional<qv52l::emu::ModuleLine> moduleLineOf(std::string_view text) {
  // Without a parity part, own.parity keeps the initial value ModuleLine gives it.
  qv52l::emu::ModuleLine own;
  const auto first = text.find(':');
  if (first == std::string_view::npos || !parseInt(text.substr(0, first), own.station) ||
      own.station < 1 || own.station > qv52l::emu::kMaxStation) {
    return std::nullopt;
  }
  auto rest = text.substr(first + 1);
  // The second colon is looked for only after the station, so "3:19200:even" gives station 3 and
  // parity 2, and cuts rest down to "19200". Parity uses the same coding as CharacterFormat: 0
  // none, 1 odd, 2 even.
  const auto second = rest.find(':');
  if (second != std::string_view::npos) {
    const auto parity = rest.substr(second + 1);
    if (parity == "none") {
      own.parity = 0;
    } else if (parity == "odd") {
      own.parity = 1;
    } else if (parity == "even") {
      own.parity = 2;
    } else {
      return std::nullopt;
    }
    rest = rest.substr(0, second);
  }
  // Only a positive number is required at this point. "3:abc:odd" still fails here, even though
  // its parity part was valid.
  if (!parseInt(rest, own.rate) || own.rate <= 0) return std::nullopt;
  return own;
}

// The shared range for fault durations, from 1 to kMaxFaultMs. --gateway-timeout checks its own
// range starting at 0 instead.
bool faultTime(int ms) { return ms >= 1 && ms <= kMaxFaultMs; }

// The returned 2 is the exit status for bad arguments, so main can return it directly. Start and
// file failures use 1 instead.
int usageError(const std::string& message) {
  std::cerr << "qv52l-emulator: " << message << "\n" << kUsage;
  return 2;
}

// Written whole under a temporary name first, so that a script waiting for the file
// never reads half of it.
bool writeWhole(const std::string& file, const std::string& text) {
  // The temporary sits beside the target, so rename replaces the target in one step and a reader
  // sees either the old file or the whole new one.
  const std::string temporary = file + ".tmp";
  {
    // The inner scope closes the stream before the rename. A failed flush returns false without
    // renaming.
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), file.c_str()) == 0;
}

// Adds `more` to the modules' addresses; false with `error` set when one is there already.
bool addStations(std::vector<int>& stations, const std::vector<int>& more, std::string& error) {
  // Each address is searched for among everything added so far, so a repeat within one list is
  // caught as well as a repeat across options.
  for (const int station : more) {
    if (std::find(stations.begin(), stations.end(), station) != stations.end()) {
      error = "station " + std::to_string(station) + " is given twice";
      return false;
    }
    stations.push_back(station);
  }
  return true;
}

}  // namespace

// Parses every argument first and ends with exit 2 on the first bad one. It then checks how the
// options combine, blocks the stop signals and starts the emulator. Next it publishes the path and
// ports in files and on stdout. Finally it waits for SIGINT or SIGTERM, closes the line and
// removes the files.
int main(int argc, char** argv) {
  qv52l::emu::EmulatorOptions options;
  // Drift is on unless --no-drift turns it off later in the loop.
  options.drift = true;
  std::string pathFile;
  std::string portFile;
  // Records whether --gateway-timeout appeared, because 0 is a valid value and so cannot mark its
  // absence.
  bool gatewayTimeoutGiven = false;
  auto& faults = options.faults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Tested only after the flag-only options. A flag as the last argument still works, while a
    // valued option with nothing after it, or an unknown last argument, fails at that test.
    const bool hasValue = i + 1 < argc;
    int number = 0;
    int second = 0;
    std::string error;
    // Handled before any other check, so --help wins even when earlier arguments were fine and
    // later ones would be bad.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-drift") {
      options.drift = false;
    } else if (arg == "--wire-time") {
      options.wireTime = true;
    } else if (arg == "--new-module") {
      options.newModule = true;
    } else if (arg == "--offset-applies") {
      options.offsetApplies = true;
    } else if (arg == "--byte-by-byte") {
      faults.byteByByte = true;
    } else if (arg == "--echo") {
      faults.echo = true;
    } else if (arg == "--gateway-exceptions") {
      faults.gatewayExceptions = true;
    } else if (!hasValue) {
      return usageError("unknown option or missing value: " + std::string(arg));
    } else if (arg == "--station") {
      // argv[++i] consumes the value, so the loop's own ++i then moves on to the next option.
      if (!parseInt(argv[++i], number) || number < 1 || number > qv52l::emu::kMaxStation) {
        return usageError("--station takes a number from 1 to 247");
      }
      // Wrapped in a one-element list so that single addresses and --stations lists share the
      // duplicate check.
      if (!addStations(options.stations, {number}, error)) return usageError(error);
    } else if (arg == "--stations") {
      const auto list = qv52l::emu::parseStationList(argv[++i]);
      if (!list) {
        return usageError("--stations takes addresses 1..247 and ranges, e.g. 1-12,15");
      }
      if (!addStations(options.stations, *list, error)) return usageError(error);
    } else if (arg == "--device") {
      // The path is stored as given; nothing here checks that it exists.
      options.devicePath = argv[++i];
    } else if (arg == "--baud") {
      if (!parseInt(argv[++i], number) || number <= 0) return usageError("--baud takes a rate");
      options.deviceBaud = number;
    } else if (arg == "--only-baud") {
      if (!parseInt(argv[++i], number) || number <= 0) {
        return usageError("--only-baud takes a rate");
      }
      options.onlyAtBaud = number;
    } else if (arg == "--line-change") {
      const std::string_view mode = argv[++i];
      if (mode == "now") {
        options.lineChange = qv52l::emu::LineChange::Now;
      } else if (mode == "restart") {
        options.lineChange = qv52l::emu::LineChange::Restart;
      } else {
        return usageError("--line-change takes now or restart");
      }
    } else if (arg == "--max-read") {
      if (!parseInt(argv[++i], number) || number < 1 || number > qv52l::emu::kMaxReadCount) {
        return usageError("--max-read takes a number from 1 to 125");
      }
      options.maxReadCount = number;
    } else if (arg == "--noise") {
      if (!parseInt(argv[++i], number) || number < 0 || number > 1000) {
        return usageError("--noise takes tenths of a degree from 0 to 1000");
      }
      options.noiseTenths = number;
    } else if (arg == "--tcp" || arg == "--rtu-tcp") {
      // Port 0 is accepted and asks for a free port. The optional still holds a value then, which
      // the checks after the loop rely on.
      if (!parseInt(argv[++i], number) || number < 0 || number > 65535) {
        return usageError(std::string(arg) + " takes a port from 0 to 65535");
      }
      (arg == "--tcp" ? options.tcpPort : options.rtuTcpPort) = number;
    } else if (arg == "--late") {
      // Example: "900:3" stores lateMs 900 and lateEvery 3. N has a lower bound of 1 but no upper
      // bound.
      if (!parsePair(argv[++i], number, second) || !faultTime(number) || second < 1) {
        return usageError("--late takes D:N, D ms from 1 to 600000 and N from 1, e.g. 900:3");
      }
      faults.lateMs = number;
      faults.lateEvery = second;
    } else if (arg == "--slow-station") {
      if (!parsePair(argv[++i], number, second) || number < 1 || number > qv52l::emu::kMaxStation ||
          !faultTime(second)) {
        return usageError(
            "--slow-station takes S:D, a station from 1 to 247 and D ms from 1 to 600000");
      }
      // A later --slow-station overwrites an earlier one, so only one slow station is kept.
      // --late, --silence-after-write and --crc-errors behave the same way.
      faults.slowStation = number;
      faults.slowMs = second;
    } else if (arg == "--silence-after-write") {
      if (!parsePair(argv[++i], number, second) || number < 1 || !faultTime(second)) {
        return usageError(
            "--silence-after-write takes N:D, N from 1 and D ms from 1 to 600000, e.g. 1:1500");
      }
      faults.silenceAfterWrite = number;
      faults.silenceMs = second;
    } else if (arg == "--gateway-timeout") {
      // Unlike faultTime, 0 is allowed here, meaning no wait before the 0x0B.
      if (!parseInt(argv[++i], number) || number < 0 || number > kMaxFaultMs) {
        return usageError("--gateway-timeout takes ms from 0 to 600000");
      }
      faults.gatewayTimeoutMs = number;
      gatewayTimeoutGiven = true;
    } else if (arg == "--idle-noise") {
      if (!parseInt(argv[++i], number) || !faultTime(number)) {
        return usageError("--idle-noise takes ms from 1 to 600000");
      }
      faults.idleNoiseMs = number;
    } else if (arg == "--crc-errors") {
      if (!parsePair(argv[++i], number, second) || number < 1 || number > qv52l::emu::kMaxStation ||
          second < 1 || second > 100) {
        return usageError("--crc-errors takes S:PCT, a station from 1 to 247 and 1..100 %");
      }
      faults.crcStation = number;
      faults.crcPercent = second;
    } else if (arg == "--module-line") {
      const auto own = moduleLineOf(argv[++i]);
      if (!own) {
        return usageError(
            "--module-line takes S:RATE[:PARITY], a station from 1 to 247, a module's rate and "
            "none, odd or even, e.g. 3:19200:even");
      }
      // Each occurrence appends an entry, unlike the fault options, which keep only the last
      // value.
      options.moduleLines.push_back(*own);
    } else if (arg == "--path-file") {
      pathFile = argv[++i];
    } else if (arg == "--port-file") {
      portFile = argv[++i];
    } else {
      return usageError("unknown option: " + std::string(arg));
    }
  }
  // Two equal explicit ports clash. Both set to 0 is allowed, because each then asks for a free
  // port of its own.
  if (options.tcpPort && options.rtuTcpPort && *options.tcpPort != 0 &&
      *options.tcpPort == *options.rtuTcpPort) {
    return usageError("--tcp and --rtu-tcp need two different ports");
  }
  // A port file would have nothing to hold without one of the TCP services.
  if (!portFile.empty() && !options.tcpPort && !options.rtuTcpPort) {
    return usageError("--port-file needs --tcp or --rtu-tcp");
  }
  if (faults.gatewayExceptions && !options.tcpPort) {
    return usageError("--gateway-exceptions needs --tcp");
  }
  // Checked through the flag rather than the value, so even "--gateway-timeout 0" without
  // --gateway-exceptions is refused.
  if (gatewayTimeoutGiven && !faults.gatewayExceptions) {
    return usageError("--gateway-timeout needs --gateway-exceptions");
  }

  // Blocked before the service threads exist so that only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A blocked signal is not lost. One that arrives before sigwait is reached stays pending and
  // ends the wait at once.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // With no addresses and no --new-module, the options' default station becomes the only module.
  // With --new-module alone, the list stays empty and the new module is the only one.
  if (options.stations.empty() && !options.newModule) options.stations.push_back(options.station);
  // Copied before options is moved into the Emulator, because the banner below still needs these
  // values.
  const auto stations = options.stations;
  const bool newModule = options.newModule;
  const auto onlyAtBaud = options.onlyAtBaud;
  qv52l::emu::Emulator emulator(std::move(options));
  std::string error;
  if (!emulator.start(&error)) {
    std::cerr << "qv52l-emulator: " << error << "\n";
    return 1;
  }
  const std::string path = emulator.portPath();
  std::ostringstream ports;
  // The ports are read from the emulator after start rather than from the options. A port of 0
  // leaves that line out of the port file.
  if (emulator.tcpPort() != 0) ports << "tcp=" << emulator.tcpPort() << "\n";
  if (emulator.rtuTcpPort() != 0) ports << "rtu-tcp=" << emulator.rtuTcpPort() << "\n";
  // Both files are written before anything is printed, so a script that waits for stdout finds
  // them complete.
  if ((!pathFile.empty() && !writeWhole(pathFile, path + "\n")) ||
      (!portFile.empty() && !writeWhole(portFile, ports.str()))) {
    std::cerr << "qv52l-emulator: cannot write " << (pathFile.empty() ? portFile : pathFile)
              << "\n";
    return 1;
  }

  std::cout << "QV52-L emulator on " << path;
  if (!stations.empty()) {
    // Example: stations {1} prints ", station " and stations {1, 2} prints ", stations ", each
    // followed by stationListText's rendering of the addresses.
    std::cout << (stations.size() == 1 ? ", station " : ", stations ")
              << qv52l::emu::stationListText(stations);
  }
  // With no listed stations, the new module follows ", ", and otherwise ", and ", so the banner
  // reads as one sentence.
  if (newModule) std::cout << (stations.empty() ? ", " : ", and ") << "a new module at station 1";
  if (onlyAtBaud) std::cout << ", answering only at " << *onlyAtBaud << " baud";
  std::cout << "\n";
  if (emulator.tcpPort() != 0)
    std::cout << "Modbus TCP on 127.0.0.1:" << emulator.tcpPort() << "\n";
  if (emulator.rtuTcpPort() != 0) {
    std::cout << "RTU over TCP on 127.0.0.1:" << emulator.rtuTcpPort() << "\n";
  }
  // Flushed explicitly because stdout may be a pipe, and a waiting script needs these lines before
  // the main thread blocks in sigwait.
  std::cout << std::flush;

  int received = 0;
  // Blocks the main thread until one of the two blocked signals is pending, while the service
  // threads keep answering.
  sigwait(&stopSignals, &received);
  emulator.closeLine();
  // Removed on exit so that no file is left naming a path or port that no longer answers.
  if (!pathFile.empty()) std::remove(pathFile.c_str());
  if (!portFile.empty()) std::remove(portFile.c_str());
  std::cout << "QV52-L emulator stopped" << std::endl;
  return 0;
}
