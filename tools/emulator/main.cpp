// qv52l-emulator: an emulated QV52-L module on a pseudo-terminal, for trying the tool
// without hardware. Prints the device path to connect to and answers until SIGINT or
// SIGTERM.

#include "emulator.h"

#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: qv52l-emulator [--station N]... [--device PATH [--baud RATE]] [--only-baud RATE]\n"
    "                      [--wire-time] [--max-read N] [--path-file FILE] [--verbose]\n"
    "                      [--no-drift]\n"
    "  --station N       a module's station address, 1..247 (default 1); given more than\n"
    "                    once, one module per address on the same line (station 0 then\n"
    "                    makes them all answer at once: a garbled reply)\n"
    "  --device PATH     answer on this serial device instead of a new pseudo-terminal\n"
    "  --baud RATE       line rate set on --device (default 9600)\n"
    "  --only-baud RATE  answer only while the tool's end is set to RATE\n"
    "  --wire-time       hold each reply until the request and the reply would have crossed\n"
    "                    a real line at the rate and format the tool set on its end\n"
    "  --max-read N      refuse reads of more than N registers, 1..125 (default 125), with\n"
    "                    exception 03\n"
    "  --path-file FILE  also write the path to connect to into FILE (removed on exit)\n"
    "  --verbose         log every request and reply to stderr\n"
    "  --no-drift        keep the live temperatures fixed\n";

bool parseInt(std::string_view text, int& value) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

int usageError(const std::string& message) {
  std::cerr << "qv52l-emulator: " << message << "\n" << kUsage;
  return 2;
}

// Written whole under a temporary name first, so that a script waiting for the file
// never reads half a path.
bool writePathFile(const std::string& file, const std::string& path) {
  const std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << path << '\n';
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), file.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  qv52l::emu::EmulatorOptions options;
  options.drift = true;
  std::string pathFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    int number = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-drift") {
      options.drift = false;
    } else if (arg == "--wire-time") {
      options.wireTime = true;
    } else if (!hasValue) {
      return usageError("unknown option or missing value: " + std::string(arg));
    } else if (arg == "--station") {
      if (!parseInt(argv[++i], number) || number < 1 || number > qv52l::emu::kMaxStation) {
        return usageError("--station takes a number from 1 to 247");
      }
      if (std::find(options.stations.begin(), options.stations.end(), number) !=
          options.stations.end()) {
        return usageError("station " + std::to_string(number) + " is given twice");
      }
      options.stations.push_back(number);
    } else if (arg == "--device") {
      options.devicePath = argv[++i];
    } else if (arg == "--baud") {
      if (!parseInt(argv[++i], number) || number <= 0) return usageError("--baud takes a rate");
      options.deviceBaud = number;
    } else if (arg == "--only-baud") {
      if (!parseInt(argv[++i], number) || number <= 0) {
        return usageError("--only-baud takes a rate");
      }
      options.onlyAtBaud = number;
    } else if (arg == "--max-read") {
      if (!parseInt(argv[++i], number) || number < 1 || number > qv52l::emu::kMaxReadCount) {
        return usageError("--max-read takes a number from 1 to 125");
      }
      options.maxReadCount = number;
    } else if (arg == "--path-file") {
      pathFile = argv[++i];
    } else {
      return usageError("unknown option: " + std::string(arg));
    }
  }

  // Blocked before the service thread exists so that only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (options.stations.empty()) options.stations.push_back(options.station);
  const auto stations = options.stations;
  const auto onlyAtBaud = options.onlyAtBaud;
  qv52l::emu::Emulator emulator(std::move(options));
  std::string error;
  if (!emulator.start(&error)) {
    std::cerr << "qv52l-emulator: " << error << "\n";
    return 1;
  }
  const std::string path = emulator.portPath();
  std::cout << "QV52-L emulator on " << path
            << (stations.size() == 1 ? ", station " : ", stations ");
  for (std::size_t n = 0; n < stations.size(); ++n) std::cout << (n > 0 ? ", " : "") << stations[n];
  if (onlyAtBaud) std::cout << ", answering only at " << *onlyAtBaud << " baud";
  std::cout << std::endl;
  if (!pathFile.empty() && !writePathFile(pathFile, path)) {
    std::cerr << "qv52l-emulator: cannot write " << pathFile << "\n";
    return 1;
  }

  int received = 0;
  sigwait(&stopSignals, &received);
  emulator.closeLine();
  if (!pathFile.empty()) std::remove(pathFile.c_str());
  std::cout << "QV52-L emulator stopped" << std::endl;
  return 0;
}
