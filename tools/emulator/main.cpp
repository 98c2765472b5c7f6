// qv52l-emulator: an emulated QV52-L module on a pseudo-terminal, for trying the tool
// without hardware. Prints the device path to connect to and answers until SIGINT or
// SIGTERM.

#include "emulator.h"

#include <unistd.h>
#include <csignal>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: qv52l-emulator [--station N] [--device PATH [--baud RATE]] [--only-baud RATE]\n"
    "                      [--path-file FILE] [--verbose] [--no-drift]\n"
    "  --station N       the module's station address, 1..247 (default 1)\n"
    "  --device PATH     answer on this serial device instead of a new pseudo-terminal\n"
    "  --baud RATE       line rate set on --device (default 9600)\n"
    "  --only-baud RATE  answer only while the tool's end is set to RATE\n"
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
    } else if (!hasValue) {
      return usageError("unknown option or missing value: " + std::string(arg));
    } else if (arg == "--station") {
      if (!parseInt(argv[++i], number) || number < 1 || number > 247) {
        return usageError("--station takes a number from 1 to 247");
      }
      options.station = number;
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

  const int station = options.station;
  const auto onlyAtBaud = options.onlyAtBaud;
  qv52l::emu::Emulator emulator(std::move(options));
  std::string error;
  if (!emulator.start(&error)) {
    std::cerr << "qv52l-emulator: " << error << "\n";
    return 1;
  }
  const std::string path = emulator.portPath();
  std::cout << "QV52-L emulator on " << path << ", station " << station;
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
