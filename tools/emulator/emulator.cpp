/*
 * Emulates one or more Modbus RTU temperature modules on a serial device or a pseudo-terminal.
 * serve() polls the line, take() receives each frame through libmodbus, and
 * answerOnLine()/answerRtu() build the reply from each addressed module's register mapping via
 * transmission() and serveOne(), then send it through sendAt() after any fault delays. OffLine is
 * a socket pair that lets libmodbus check and answer a frame away from the line; its reply is read
 * back from the other end. Modules, the line descriptor and the random engine are guarded by
 * `mutex`, faults by `faultsMutex`, and start/stop/closeLine by `control`, while the counters are
 * atomics. TCP services set up in the constructor are opened and started along with the line.
 */
#include "emulator.h"

#include "device/register_map.h"
#include "emulator_impl.h"
#include "line_rate.h"
#include "module_registers.h"
#include "protocol/frame_codec.h"

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv52l::emu {

namespace {

using namespace qv52l::device;

// A request whose bytes stop coming for this long is incomplete.
constexpr std::uint32_t kByteTimeoutUs = 100'000;
// After a bad frame, input is discarded until the line has been quiet this long, the
// way an RTU receiver finds the start of the next frame.
constexpr int kResyncSilenceMs = 20;
// driftTemperatures() moves the readings at most once per period.
constexpr auto kDriftPeriod = std::chrono::seconds(1);
// A channel's drift is clamped to its power-up value ± this span, so a base of 215 stays within
// 200..230.
constexpr int kDriftSpan = 15;  // tenths either side of the power-up temperature
constexpr int kMaxNoiseTenths = 1000;
constexpr int kMaxPort = 65535;
// 600000 ms is ten minutes, the bound for each of the fault times checked in faultsError().
constexpr int kMaxFaultMs = 600'000;

// These are the Modbus function codes for reading holding registers, writing one register and
// writing several registers.
constexpr std::uint8_t kFunctionRead = 0x03;
constexpr std::uint8_t kFunctionWriteSingle = 0x06;
constexpr std::uint8_t kFunctionWriteMultiple = 0x10;

// Puts the descriptor into raw mode with no echo or line editing. CLOCAL ignores the modem lines
// and CREAD enables the receiver, and both directions share one speed. Returns false if reading or
// applying the settings fails.
bool setRaw(int fd, speed_t speed) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool validStation(int station) { return station >= 1 && station <= kMaxStation; }

// Modbus sends the high byte first, so bytes 0x01 and 0x2C give 300.
std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// True when a served request read or wrote `address`.
bool touches(std::span<const std::uint8_t> frame, int function, int address) {
  // Byte 1 is the function code; a frame of any other function touches nothing.
  if (frame[1] != function) return false;
  const int first = word(frame, 2);
  // The start address is in bytes 2–3, and the count in bytes 4–5 for a read or a multiple write.
  // A single write covers one register, because its bytes 4–5 hold the value. A read from 100 with
  // a count of 16 touches 100..115.
  const int count = function == kFunctionWriteSingle ? 1 : word(frame, 4);
  return address >= first && address < first + count;
}

bool writes(std::span<const std::uint8_t> frame, int address) {
  return touches(frame, kFunctionWriteSingle, address) ||
         touches(frame, kFunctionWriteMultiple, address);
}

bool isWrite(std::span<const std::uint8_t> frame) {
  return frame[1] == kFunctionWriteSingle || frame[1] == kFunctionWriteMultiple;
}

// True when a read covers any channel temperature register, so serveOne() only swaps in shown
// readings when they would appear in the reply.
bool readsTemperatures(std::span<const std::uint8_t> frame) {
  for (int n = 0; n < kChannelCount; ++n) {
    if (touches(frame, kFunctionRead, RegChannelTemp + n)) return true;
  }
  return false;
}

// The socket pair is non-blocking, so the loop ends once read() reports EAGAIN on an empty buffer.
void drain(int fd) {
  std::array<std::uint8_t, 256> junk{};
  while (::read(fd, junk.data(), junk.size()) > 0) {
  }
}

// Replies sent at once by several modules, as the tool's end receives them: the line
// idles high and a low bit wins (bitwise AND), and the longest reply runs on alone. The
// transmitters are never in step, so the result never passes for a frame: should the
// overlay happen to end in a valid CRC, its last byte is damaged.
Bytes overlay(const std::vector<Bytes>& replies) {
  std::size_t longest = 0;
  for (const auto& reply : replies) longest = std::max(longest, reply.size());
  Bytes line(longest, 0xFF);
  for (const auto& reply : replies) {
    // Each byte is the AND of the replies at that position, so 0x0F against 0x3C gives 0x0C; bytes
    // past a shorter reply keep the longer one's value.
    for (std::size_t i = 0; i < reply.size(); ++i) line[i] &= reply[i];
  }
  // Flipping one bit of the CRC, with the data unchanged, guarantees the check fails.
  if (CheckCRC(line, static_cast<std::int16_t>(line.size()))) line.back() ^= 0x01;
  return line;
}

}  // namespace

// Returns the first problem found as text, or an empty string when the faults are acceptable;
// setFaults() and optionsError() both rely on the empty result.
std::string faultsError(const Faults& faults) {
  for (const int ms : {faults.lateMs, faults.slowMs, faults.silenceMs, faults.gatewayTimeoutMs,
                       faults.idleNoiseMs}) {
    if (ms < 0 || ms > kMaxFaultMs) {
      return "a fault's time must lie within 0.." + std::to_string(kMaxFaultMs) + " ms";
    }
  }
  if (faults.lateEvery < 0) return "late replies come every Nth request, N from 1 (0: never)";
  if (faults.slowStation != 0 && !validStation(faults.slowStation)) {
    return "the slow station must lie within 1..247 (0: none)";
  }
  if (faults.silenceAfterWrite < 0) return "the silence follows the Nth write, N from 1 (0: never)";
  if (faults.crcStation != 0 && !validStation(faults.crcStation)) {
    return "the station with CRC errors must lie within 1..247 (0: none)";
  }
  if (faults.crcPercent < 0 || faults.crcPercent > 100) {
    return "the share of CRC errors must lie within 0..100 %";
  }
  return {};
}

// Resetting to -1 makes a second call on the same field do nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Always returns false, so callers can write `return fail(...)`; errno is read here, so it must be
// called before anything else that may change it.
bool fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send() on a socket whose peer has gone fails instead of raising SIGPIPE, which
    // would end the emulator; on a terminal or pipe it is not a socket: write().
    auto written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK)
      written = ::write(fd, bytes.data() + done, bytes.size() - done);
    // EAGAIN waits up to one second for the descriptor to become writable and then gives up; EINTR
    // simply retries.
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, 1000) <= 0) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The device name is never opened (no modbus_connect): the context only frames, checks
// and answers requests on the descriptor it is given.
Context newContext(int fd) {
  // The device name and line settings given here are not used for I/O, since the descriptor below
  // is what is read and written.
  Context context(modbus_new_rtu("/dev/null", 9600, 'N', 8, 1));
  if (!context) return nullptr;
  modbus_set_socket(context.get(), fd);
  modbus_set_byte_timeout(context.get(), 0, kByteTimeoutUs);
  // The indication timeout bounds the wait for a request to begin, so modbus_receive() returns
  // ETIMEDOUT instead of blocking serve().
  modbus_set_indication_timeout(context.get(), 0, kByteTimeoutUs);
  return context;
}

OffLine::OffLine() {
  std::array<int, 2> ends{-1, -1};
  // On failure both ends stay -1 and no context is made.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends.data()) != 0)
    return;
  // libmodbus reads requests from and writes replies to libraryEnd_, while ourEnd_ feeds it bytes
  // and collects its replies.
  libraryEnd_ = ends[0];
  ourEnd_ = ends[1];
  context_ = newContext(libraryEnd_);
}

OffLine::~OffLine() {
  // The context is released before the descriptor it uses is closed.
  context_.reset();
  closeFd(libraryEnd_);
  closeFd(ourEnd_);
}

// Returns the frame's length after libmodbus has verified it for `station` (CRC and framing), or
// -1 with errno set.
int OffLine::check(std::span<const std::uint8_t> received, int station,
                   std::span<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> request) {
  modbus_set_slave(context_.get(), station);
  if (!writeAll(ourEnd_, received)) return -1;
  const int length = modbus_receive(context_.get(), request.data());
  const int error = errno;
  // Drain whatever libmodbus left unread so the next check starts on an empty socket; errno is
  // saved around it so the caller sees modbus_receive()'s error.
  drain(libraryEnd_);
  errno = error;
  return length;
}

Bytes OffLine::reply(std::span<const std::uint8_t> frame, std::uint8_t exception,
                     modbus_mapping_t* mapping) {
  // libmodbus writes the reply into libraryEnd_; `sent` bytes are then read back from ourEnd_, and
  // any short or failed read yields an empty reply.
  const int sent = exception != 0 ? modbus_reply_exception(context_.get(), frame.data(), exception)
                                  : modbus_reply(context_.get(), frame.data(),
                                                 static_cast<int>(frame.size()), mapping);
  if (sent <= 0) return {};
  Bytes reply(static_cast<std::size_t>(sent));
  std::size_t done = 0;
  while (done < reply.size()) {
    const auto got = ::read(ourEnd_, reply.data() + done, reply.size() - done);
    if (got <= 0) return {};
    done += static_cast<std::size_t>(got);
  }
  return reply;
}

// The span covers the holding registers from address 0; the mapping is made with that start and
// that length in the constructor.
std::span<std::uint16_t> Module::registers() const {
  return {mapping->tab_registers, static_cast<std::size_t>(kRegisterSpan)};
}

// Gives the settings as stored in the registers, which may not yet be in force; an invalid stored
// address falls back to the station the module was configured with.
LineSettings Module::stored() const {
  const auto file = registers();
  const int station = file[RegStationAddr];
  return {validStation(station) ? station : configuredStation, file[RegBaudRate], file[RegParity],
          file[RegStopBits]};
}

// Stop-bit code 0 means one stop bit and any other code means two; data bits must be 8, and parity
// is compared only when parityKept.
bool Module::reachableAt(const CharacterFormat& format, bool parityKept) const {
  const auto line = settings();
  const auto rate = rateOfCode(line.rateCode);
  const int stopBits = line.stopBits == 0 ? 1 : 2;
  return rate == format.rate && format.dataBits == 8 && stopBits == format.stopBits &&
         (!parityKept || line.parity == format.parity);
}

Emulator::Impl::Impl(EmulatorOptions emulatorOptions) : options(std::move(emulatorOptions)) {
  faultsInForce.faults = options.faults;
  std::random_device seed;
  random.seed(seed());
  auto stations = options.stations;
  // With neither station list nor new module, one module stands at options.station, so `modules`
  // is never empty.
  if (stations.empty() && !options.newModule) stations.push_back(options.station);
  const auto add = [this](int station, std::uint16_t id, bool fromFactory) {
    // Each module gets kRegisterSpan holding registers from address 0; a failed allocation throws.
    Mapping mapping(modbus_mapping_new_start_address(0, 0, 0, 0, 0, kRegisterSpan, 0, 0));
    if (!mapping) throw std::bad_alloc();
    Module module{std::move(mapping), station, fromFactory, std::nullopt};
    fillPowerUpValues(module.registers(), station, id);
    // Under LineChange::Restart the stored settings are frozen into inForce, so later register
    // writes take effect only after a reset or restart request (see serveOne()).
    if (options.lineChange == LineChange::Restart) module.inForce = module.stored();
    modules.push_back(std::move(module));
  };
  for (const int station : stations) add(station, powerUpId(station), false);
  if (options.newModule) add(1, kNewModuleId, true);
  for (const auto& own : options.moduleLines) {
    for (auto& module : modules) {
      if (module.fromFactory || module.configuredStation != own.station) continue;
      auto file = module.registers();
      for (int code = 0; code < 16; ++code) {
        // Every code 0..15 is tried, so if several codes share the rate the highest one wins.
        if (rateOfCode(code) == own.rate) file[RegBaudRate] = static_cast<std::uint16_t>(code);
      }
      file[RegParity] = static_cast<std::uint16_t>(own.parity);
      module.ownLine = true;
      // Refresh inForce so a frozen module starts on its own line rather than the power-up one.
      if (module.inForce) module.inForce = module.stored();
    }
  }
  if (options.tcpPort) {
    services.push_back(std::make_unique<TcpService>());
    services.back()->link = Link::ModbusTcp;
    services.back()->wantedPort = *options.tcpPort;
  }
  if (options.rtuTcpPort) {
    services.push_back(std::make_unique<TcpService>());
    services.back()->link = Link::RtuOverTcp;
    services.back()->wantedPort = *options.rtuTcpPort;
  }
}

std::string Emulator::Impl::optionsError() const {
  for (auto at = modules.begin(); at != modules.end(); ++at) {
    if (!validStation(at->configuredStation)) return "a station address must lie within 1..247";
    // Each module is compared only with those before it, and a factory module is never refused, so
    // it may share station 1 with a configured module.
    if (!at->fromFactory && std::any_of(modules.begin(), at, [at](const Module& other) {
          return other.configuredStation == at->configuredStation;
        })) {
      return "station " + std::to_string(at->configuredStation) + " is given twice";
    }
  }
  for (const auto& own : options.moduleLines) {
    if (std::none_of(modules.begin(), modules.end(), [&own](const Module& module) {
          return !module.fromFactory && module.configuredStation == own.station;
        })) {
      return "no module starts at station " + std::to_string(own.station) + " for its own line";
    }
    bool known = false;
    // A rate is known when some rate code 0..15 maps to it.
    for (int code = 0; code < 16; ++code) known = known || rateOfCode(code) == own.rate;
    if (!known) return "a module cannot run at " + std::to_string(own.rate) + " baud";
    if (own.parity < 0 || own.parity > 2) return "a parity code must be 0, 1 or 2";
  }
  if (options.maxReadCount < 1 || options.maxReadCount > kMaxReadCount) {
    return "the longest read must lie within 1.." + std::to_string(kMaxReadCount);
  }
  if (options.noiseTenths < 0 || options.noiseTenths > kMaxNoiseTenths) {
    return "the noise must lie within 0.." + std::to_string(kMaxNoiseTenths) + " tenths";
  }
  for (const auto& port : {options.tcpPort, options.rtuTcpPort}) {
    if (port && (*port < 0 || *port > kMaxPort)) return "a TCP port must lie within 0..65535";
  }
  return faultsError(options.faults);
}

// Opens the given device non-blocking at deviceBaud in raw mode, or without one creates a
// pseudo-terminal whose slave name becomes the reported path. The lock keeps portPath() and
// writeLine() from seeing a half-set line.
bool Emulator::Impl::openLine(std::string* error) {
  std::lock_guard lock(mutex);
  if (!options.devicePath.empty()) {
    const int fd = ::open(options.devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error, "cannot open " + options.devicePath);
    const auto speed = speedConstant(options.deviceBaud);
    if (!speed || !setRaw(fd, *speed)) {
      const bool badRate = !speed;
      ::close(fd);
      if (error) {
        *error = badRate ? "no standard rate " + std::to_string(options.deviceBaud)
                         : "cannot configure " + options.devicePath;
      }
      return false;
    }
    lineFd = fd;
    path = options.devicePath;
    return true;
  }

  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return fail(error, "posix_openpt");
  std::array<char, 128> name{};
  bool ok = ::grantpt(master) == 0 && ::unlockpt(master) == 0;
#ifdef __linux__
  ok = ok && ::ptsname_r(master, name.data(), name.size()) == 0;
#else
  // Without ptsname_r the name is copied only when it fits the 128-byte buffer.
  const char* slaveName = ok ? ::ptsname(master) : nullptr;
  ok = ok && slaveName != nullptr && std::strlen(slaveName) < name.size();
  if (ok) std::strcpy(name.data(), slaveName);
#endif
  // Non-blocking so that a reply to a tool that stopped reading can never wedge the
  // service thread (and with it stop()) on a full pty buffer.
  ok = ok && ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0 &&
       ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0;
  if (!ok) {
    fail(error, "cannot set up the pseudo-terminal");
    ::close(master);
    return false;
  }
  // Holding the slave end ourselves keeps the master free of EIO/HUP while the tool
  // closes and reopens its end, and keeps the line settings between its opens.
  const int hold = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The held slave end is set raw at 9600 so the tool finds a raw line on its first open.
  if (hold < 0 || !setRaw(hold, B9600)) {
    fail(error, std::string("cannot open ") + name.data());
    if (hold >= 0) ::close(hold);
    ::close(master);
    return false;
  }
  lineFd = master;
  holdFd = hold;
  path = name.data();
  return true;
}

void Emulator::Impl::closeFds() {
  std::lock_guard lock(mutex);
  closeFd(holdFd);
  closeFd(lineFd);
  path.clear();
}

// The constructor always adds at least one module, so front() is valid.
int Emulator::Impl::firstStation() {
  std::lock_guard lock(mutex);
  return modules.front().station();
}

bool Emulator::Impl::hasStation(int station) {
  std::lock_guard lock(mutex);
  return std::any_of(modules.begin(), modules.end(),
                     [station](const Module& module) { return module.station() == station; });
}

// Runs on the service thread until stop(). Each pass may drift the readings, waits up to kPollMs
// for input, sends idle noise on a quiet line, and otherwise takes one frame, echoes it if asked,
// and answers it when it is a request for one of the modules.
void Emulator::Impl::serve() {
  OffLine offLine;
  RtuStream line;
  line.fd = lineFd;
  line.context = offLine.ready() ? newContext(lineFd) : nullptr;
  if (!line.context) {
    std::fprintf(stderr, "qv52l-emulator: cannot create the Modbus context\n");
    return;
  }
  auto lastActivity = Clock::now();
  while (!stopRequested.load()) {
    if (options.drift) driftTemperatures();
    pollfd ready{lineFd, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) {
      idleNoise(lastActivity);
      continue;
    }
    if ((ready.revents & POLLIN) == 0) {
      // A device that went away reports HUP/ERR for good; wait for stop() instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    // With echo on, a frame for an absent station is still checked in full so that it can be
    // echoed.
    const Taken taken = take(line, offLine, faultState().faults.echo);
    if (taken == Taken::Request || taken == Taken::Elsewhere) echo(Link::Line, lineFd, line);
    if (taken == Taken::Request) answerOnLine(offLine, line);
    lastActivity = Clock::now();
    if (taken != Taken::Failed) continue;
    // take() leaves the context empty when a fresh one could not be made; serving then ends.
    if (!line.context) return;
    if (options.verbose) std::fprintf(stderr, "qv52l-emulator: line: %s\n", modbus_strerror(errno));
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// The context accepts frames for the first module's station. libmodbus returns 0 for any other
// station, and such a frame is then checked through OffLine against its own station when a module
// has that address. Returns Request, Elsewhere, Rejected or Failed.
Taken Emulator::Impl::take(RtuStream& stream, OffLine& offLine, bool whole) {
  stream.frame = {};
  modbus_set_slave(stream.context.get(), firstStation());
  int length = modbus_receive(stream.context.get(), stream.received.data());
  stream.arrived = Clock::now();
  const std::uint8_t* frame = stream.received.data();
  if (length == 0) {
    // Addressed to another station than the first module's. libmodbus now takes the
    // next frame for that station's reply and would swallow our next request as such;
    // a fresh context reads it as a request again.
    stream.context = newContext(stream.fd);
    if (!stream.context) return Taken::Failed;
    if (!hasStation(stream.received[0])) {
      stream.ordinal = ++seen;
      // Only where a context can be set to the station: one that ignored a frame waits
      // for a reply next.
      if (whole && validStation(stream.received[0])) {
        const int checked = offLine.check(stream.received, stream.received[0], stream.checked);
        if (checked > 0) stream.frame = std::span(stream.checked.data(), std::size_t(checked));
      }
      if (options.verbose) std::fprintf(stderr, "qv52l-emulator: request for another station\n");
      return Taken::Elsewhere;
    }
    length = offLine.check(stream.received, stream.received[0], stream.checked);
    frame = stream.checked.data();
  }
  // Only CRC errors, bad data and timeouts count as bad frames; any other error is passed back as
  // Failed with its errno.
  if (length < 0) {
    const int error = errno;
    if (error != EMBBADCRC && error != EMBBADDATA && error != ETIMEDOUT) {
      errno = error;
      return Taken::Failed;
    }
    // Skip the rest of the bad frame until the line has been quiet, so its tail is not read as a
    // new request.
    discardUntilSilence(stream.fd);
    ++bad;
    if (options.verbose) {
      std::fprintf(stderr, "qv52l-emulator: frame rejected: %s\n", modbus_strerror(error));
    }
    return Taken::Rejected;
  }
  // The frame points into `received` or into `checked`, depending on which path verified it.
  stream.ordinal = ++seen;
  stream.frame = std::span(frame, static_cast<std::size_t>(length));
  return Taken::Request;
}

void Emulator::Impl::answerOnLine(OffLine& offLine, const RtuStream& line) {
  const FaultState state = faultState();
  // The returned lock, when taken, is held until this method returns, so a held reply keeps others
  // that take `busy` waiting.
  const auto claim = claimModules(state.faults);
  const auto format = characterFormat(lineFd);
  // With onlyAtBaud, a request is dropped when the line's rate differs or cannot be read.
  if (options.onlyAtBaud && (!format || format->rate != *options.onlyAtBaud)) {
    if (options.verbose) {
      std::fprintf(stderr, "qv52l-emulator: dropped at %d baud: %s\n", format ? format->rate : -1,
                   GetHEXString(line.frame).c_str());
    }
    return;
  }
  log("request", line.frame);
  std::optional<CharacterFormat> checkedAt;
  // Settings that cannot be read meet no module: rate 0 is no module's rate.
  const bool ownLines = std::any_of(modules.begin(), modules.end(),
                                    [](const Module& module) { return module.ownLine; });
  // Rate 0 in the default format means a module that must be reachable at the line's format never
  // answers when that format is unknown.
  if (options.lineChange || ownLines) checkedAt = format.value_or(CharacterFormat{0});
  if (answerRtu(offLine, Link::Line, lineFd, line, state, checkedAt, format) == Sent::Failed &&
      options.verbose) {
    std::fprintf(stderr, "qv52l-emulator: reply not written\n");
  }
}

// Skips any request that arrives during a silence fault. The reply is built, its CRC possibly
// damaged, and it is held for the fault delays plus wire time before being sent whole or a byte at
// a time. Only a reply actually sent is counted and can start a silence.
Sent Emulator::Impl::answerRtu(OffLine& offLine, Link link, int fd, const RtuStream& stream,
                               const FaultState& state,
                               const std::optional<CharacterFormat>& checkedAt,
                               const std::optional<CharacterFormat>& wireFormat) {
  if (Clock::now() < state.silentUntil) {
    log("silent, dropped", stream.frame);
    return Sent::Nothing;
  }
  Served served;
  Bytes reply = transmission(offLine, stream.frame, checkedAt, &served);
  if (reply.empty()) return Sent::Nothing;
  damageCrc(reply, served, state.faults);
  std::optional<std::chrono::nanoseconds> byteTime;
  if (state.faults.byteByByte) {
    // Without a readable wire format, the per-byte time comes from a default CharacterFormat.
    byteTime = wireTime(wireFormat && wireFormat->rate > 0 ? *wireFormat : CharacterFormat{}, 1);
  }
  const auto late = delay(state, stream.ordinal, served);
  if (late.count() > 0 && options.verbose) {
    std::fprintf(stderr, "qv52l-emulator: reply held %lld ms\n",
                 static_cast<long long>(late.count()));
  }
  auto due = stream.arrived + late;
  // A byte at a time, the reply's own wire time passes as it goes out.
  if (options.wireTime && wireFormat) {
    // A reply sent a byte at a time already takes its own time, so only the request's bytes are
    // added: with an 8-byte request and a 37-byte reply, 8 characters are added instead of 45.
    const auto wire = wireTime(*wireFormat, stream.frame.size() + (byteTime ? 0 : reply.size()));
    if (wire) due += *wire;
  }
  const Sent sent = sendAt(link, fd, reply, due, byteTime);
  if (sent != Sent::Yes) return sent;
  ++replied;
  acknowledged(served);
  const bool whole = CheckCRC(reply, static_cast<std::int16_t>(reply.size()));
  log(link != Link::Line ? "reply over TCP" : whole ? "reply" : "overlapping replies", reply);
  return sent;
}

// Every module addressed directly or by broadcast, and reachable at the line's format, builds its
// own reply. One reply is returned as it is and several are overlaid. A write answered without an
// exception raises writesApplied once, however many modules took it.
Bytes Emulator::Impl::transmission(OffLine& offLine, std::span<const std::uint8_t> frame,
                                   const std::optional<CharacterFormat>& format, Served* served) {
  // A pseudo-terminal drops the parity setting, so only a device can tell.
  const bool parityKept = !options.devicePath.empty();
  std::vector<Bytes> replies;
  bool written = false;
  {
    std::lock_guard lock(mutex);
    for (auto& module : modules) {
      // Station 0 is the Modbus broadcast address, which every module considers.
      if (frame[0] != MODBUS_BROADCAST_ADDRESS && module.station() != frame[0]) continue;
      if (format && (options.lineChange || module.ownLine) &&
          !module.reachableAt(*format, parityKept)) {
        if (options.verbose) {
          std::fprintf(stderr,
                       "qv52l-emulator: station %d not listening at %d baud, %d stop bits\n",
                       module.station(), format->rate, format->stopBits);
        }
        continue;
      }
      const int station = module.station();
      auto reply = serveOne(offLine, module, frame);
      if (reply.empty()) continue;
      // An exception reply sets the top bit of the function code, so an equal function byte means
      // the write was applied.
      written = written || (isWrite(frame) && reply[1] == frame[1]);
      if (served) served->stations.push_back(station);
      replies.push_back(std::move(reply));
    }
  }
  // The ordinal is taken after the lock is released; writesApplied is the atomic that writesSeen()
  // reads.
  if (written) {
    const int ordinal = ++writesApplied;
    if (served) served->writeOrdinal = ordinal;
  }
  if (replies.empty()) return {};
  return replies.size() == 1 ? std::move(replies.front()) : overlay(replies);
}

// Answers one module under the caller's lock. A reply after a write to the reset-communication
// register applies that reset, and a reset or restart write re-freezes the settings in force once
// the reply is built.
Bytes Emulator::Impl::serveOne(OffLine& offLine, Module& module,
                               std::span<const std::uint8_t> request) {
  // libmodbus answers with the request's station byte and stays silent on station 0.
  // The module answers station 0 too, always with its own address, so the request is
  // handed over with that address in place (the reply's CRC is computed afresh).
  Bytes frame(request.begin(), request.end());
  frame[0] = static_cast<std::uint8_t>(module.station());
  // The subspan drops the station byte and the two CRC bytes: an 8-byte read request leaves 5
  // bytes of function, address and count.
  const auto exception =
      requestException(std::span(frame).subspan(1, frame.size() - 3), options.maxReadCount);
  // The readings stand in the register file just while the reply is built.
  const bool shown = exception == 0 && (options.offsetApplies || options.noiseTenths > 0) &&
                     readsTemperatures(frame);
  std::array<std::uint16_t, kChannelCount> stored{};
  if (shown) stored = showReadings(module);
  Bytes reply = offLine.reply(frame, exception, module.mapping.get());
  // Put the stored readings back, so drift and register reads keep working from the unshown
  // values.
  if (shown) std::copy(stored.begin(), stored.end(), module.registers().begin() + RegChannelTemp);
  if (reply.empty() && options.verbose) {
    std::fprintf(stderr, "qv52l-emulator: no reply: %s\n", modbus_strerror(errno));
  }
  // The echo is built already and nothing else is read before it has gone out, so what
  // follows takes effect after it. A station change needs nothing here: the next request
  // is matched against the stored address, or the one in force.
  if (exception == 0 && writes(frame, RegResetComm)) {
    applyCommunicationReset(module.registers());
    if (module.inForce) module.inForce = module.stored();
  } else if (exception == 0 && writes(frame, RegRestart) && module.inForce) {
    module.inForce = module.stored();
  }
  return reply;
}

// Called under `mutex` from serveOne(). Each channel not at the error marker gets its offset
// register added (when offsetApplies) and noise within ±noiseTenths, and the sum is clamped to
// std::int16_t. A raw 215 with offset −12 and noise +3 shows 206. Returns the original values for
// restoring.
std::array<std::uint16_t, kChannelCount> Emulator::Impl::showReadings(const Module& module) {
  auto file = module.registers();
  std::array<std::uint16_t, kChannelCount> stored{};
  std::uniform_int_distribution<int> spread(-options.noiseTenths, options.noiseTenths);
  for (int n = 0; n < kChannelCount; ++n) {
    auto& value = file[std::size_t{RegChannelTemp} + static_cast<std::size_t>(n)];
    stored[static_cast<std::size_t>(n)] = value;
    const int raw = static_cast<std::int16_t>(value);
    if (raw == kTemperatureError) continue;
    int shown = raw;
    if (options.offsetApplies) shown += static_cast<std::int16_t>(file[RegOffset + n]);
    if (options.noiseTenths > 0) shown += spread(random);
    shown = std::clamp<int>(shown, std::numeric_limits<std::int16_t>::min(),
                            std::numeric_limits<std::int16_t>::max());
    value = static_cast<std::uint16_t>(shown);
  }
  return stored;
}

// Sleeps in short steps so that stop() is never held up by a long hold; false when
// stopped meanwhile (the module went quiet before its reply was out).
bool Emulator::Impl::holdUntil(Clock::time_point due) const {
  for (auto now = Clock::now(); now < due; now = Clock::now()) {
    if (stopRequested.load()) return false;
    // Waits in steps of at most kPollMs, so a stop request is seen within one step.
    std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(kPollMs)));
  }
  return true;
}

// lineFd is read under `mutex` because closeFds() may set it to -1 meanwhile; a closed line writes
// nothing and returns false.
bool Emulator::Impl::writeLine(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex);
  return lineFd >= 0 && writeAll(lineFd, bytes);
}

bool Emulator::Impl::writeTo(Link link, int fd, std::span<const std::uint8_t> bytes) {
  return link == Link::Line ? writeLine(bytes) : writeAll(fd, bytes);
}

// Without byteTime, the whole reply goes out at `due`. With it, byte i waits until due + (i + 1) ×
// byteTime, so byte 0 goes one byte time after due and byte 2 three byte times after. A stop
// during any wait yields Stopped.
Sent Emulator::Impl::sendAt(Link link, int fd, std::span<const std::uint8_t> bytes,
                            Clock::time_point due,
                            std::optional<std::chrono::nanoseconds> byteTime) {
  if (!byteTime) {
    if (!holdUntil(due)) return Sent::Stopped;
    return writeTo(link, fd, bytes) ? Sent::Yes : Sent::Failed;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!holdUntil(due + *byteTime * static_cast<std::int64_t>(i + 1))) return Sent::Stopped;
    if (!writeTo(link, fd, bytes.subspan(i, 1))) return Sent::Failed;
  }
  return Sent::Yes;
}

// Copied under faultsMutex so each request works from one consistent set of faults.
FaultState Emulator::Impl::faultState() const {
  std::lock_guard lock(faultsMutex);
  return faultsInForce;
}

std::unique_lock<std::mutex> Emulator::Impl::claimModules(const Faults& faults) {
  // The lock is returned unlocked unless a fault that holds replies is active.
  std::unique_lock claim(busy, std::defer_lock);
  // Without a fault that holds a reply, the links keep to themselves as they always have.
  if (faults.lateEvery > 0 || faults.slowStation != 0 || faults.gatewayTimeoutMs > 0) claim.lock();
  return claim;
}

std::chrono::milliseconds Emulator::Impl::delay(const FaultState& state, int ordinal,
                                                const Served& served) {
  const auto& faults = state.faults;
  std::chrono::milliseconds held{0};
  // Requests count from the base recorded by setFaults(), so with lateEvery 3 and a base of 10,
  // requests 13, 16 and 19 are held lateMs. A reply from slowStation adds slowMs on top.
  const int counted = ordinal - state.requestBase;
  if (faults.lateEvery > 0 && counted > 0 && counted % faults.lateEvery == 0) {
    held += std::chrono::milliseconds(faults.lateMs);
  }
  if (faults.slowStation != 0 &&
      std::ranges::find(served.stations, faults.slowStation) != served.stations.end()) {
    held += std::chrono::milliseconds(faults.slowMs);
  }
  return held;
}

// Starts a silence when the write this reply acknowledges is the Nth since the faults were set:
// with silenceAfterWrite 2 and a writeBase of 5, write 7 silences the modules for silenceMs.
void Emulator::Impl::acknowledged(const Served& served) {
  if (served.writeOrdinal == 0) return;
  std::lock_guard lock(faultsMutex);
  auto& state = faultsInForce;
  // Faults set since the write was taken count from a later base: no match.
  if (state.faults.silenceAfterWrite > 0 &&
      served.writeOrdinal - state.writeBase == state.faults.silenceAfterWrite) {
    state.silentUntil = Clock::now() + std::chrono::milliseconds(state.faults.silenceMs);
    if (options.verbose) {
      std::fprintf(stderr, "qv52l-emulator: silent for %d ms\n", state.faults.silenceMs);
    }
  }
}

void Emulator::Impl::echo(Link link, int fd, const RtuStream& stream) {
  if (stream.frame.empty() || !faultState().faults.echo) return;
  writeTo(link, fd, stream.frame);
  log("echo", stream.frame);
}

// When idleNoiseMs is set and the line has been quiet that long, writes 1 to 4 random bytes;
// resetting lastActivity spaces the next burst at least another idleNoiseMs.
void Emulator::Impl::idleNoise(Clock::time_point& lastActivity) {
  const int every = faultState().faults.idleNoiseMs;
  const auto now = Clock::now();
  if (every <= 0 || now - lastActivity < std::chrono::milliseconds(every)) return;
  lastActivity = now;
  Bytes noise;
  {
    std::lock_guard lock(mutex);
    std::uniform_int_distribution<int> count(1, 4);
    std::uniform_int_distribution<int> value(0, 255);
    noise.resize(static_cast<std::size_t>(count(random)));
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(value(random));
  }
  writeLine(noise);
  log("noise", noise);
}

// For a reply that includes crcStation, the CRC is damaged with a chance of crcPercent in 100, so
// 100 always damages it. XOR with 0x5A alters the last CRC byte.
void Emulator::Impl::damageCrc(Bytes& reply, const Served& served, const Faults& faults) {
  if (faults.crcStation == 0 || faults.crcPercent == 0 || reply.empty() ||
      std::ranges::find(served.stations, faults.crcStation) == served.stations.end()) {
    return;
  }
  std::lock_guard lock(mutex);
  if (std::uniform_int_distribution<int>(1, 100)(random) > faults.crcPercent) return;
  reply.back() ^= 0x5A;
}

void Emulator::Impl::discardUntilSilence(int fd) {
  std::array<std::uint8_t, 256> junk{};
  pollfd ready{fd, POLLIN, 0};
  // Returns once no byte arrives for kResyncSilenceMs, on a failed read, or on stop.
  while (!stopRequested.load() && ::poll(&ready, 1, kResyncSilenceMs) > 0 &&
         (ready.revents & POLLIN) != 0) {
    if (::read(fd, junk.data(), junk.size()) <= 0) break;
  }
}

void Emulator::Impl::driftTemperatures() {
  const auto now = Clock::now();
  // Each call within a period of the last drift does nothing.
  if (now < nextDrift) return;
  nextDrift = now + kDriftPeriod;
  std::uniform_int_distribution<int> step(-2, 2);
  std::uniform_int_distribution<int> moduleStep(-1, 1);
  std::lock_guard lock(mutex);
  for (const auto& module : modules) {
    auto file = module.registers();
    for (int n = 0; n < kChannelCount; ++n) {
      auto& value = file[static_cast<std::size_t>(RegChannelTemp) + static_cast<std::size_t>(n)];
      const int base = powerUpTemperature(n);
      if (base == kTemperatureError) continue;
      // Each channel takes a random step of −2..2 tenths, clamped to its power-up value ±
      // kDriftSpan; channels whose power-up value is the error marker keep it.
      const int moved = std::clamp(static_cast<std::int16_t>(value) + step(random),
                                   base - kDriftSpan, base + kDriftSpan);
      value = static_cast<std::uint16_t>(moved);
    }
    auto& temperature = file[RegModuleTemp];
    temperature = static_cast<std::uint16_t>(
        std::clamp(static_cast<std::int16_t>(temperature) + moduleStep(random), 290, 340));
  }
}

const Module* Emulator::Impl::module(int number) const {
  // An index outside the module list gives nullptr, which the register accessors turn into 0 or a
  // no-op.
  if (number < 0 || number >= static_cast<int>(modules.size())) return nullptr;
  return &modules[static_cast<std::size_t>(number)];
}

void Emulator::Impl::log(const char* what, std::span<const std::uint8_t> frame) const {
  if (options.verbose)
    std::fprintf(stderr, "qv52l-emulator: %s %s\n", what, GetHEXString(frame).c_str());
}

Emulator::Emulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// closeLine() stops the thread before the descriptors it uses are closed.
Emulator::~Emulator() { closeLine(); }

// Already running is success. A line not yet open is opened together with the services, and the
// line is closed again when the services fail. Restarting on an open line flushes its queued input
// instead.
bool Emulator::start(std::string* error) {
  std::lock_guard control(impl_->control);
  if (impl_->thread.joinable()) return true;
  if (const auto invalid = impl_->optionsError(); !invalid.empty()) {
    if (error) *error = invalid;
    return false;
  }
  bool fresh = false;
  {
    std::lock_guard lock(impl_->mutex);
    fresh = impl_->lineFd < 0;
  }
  if (fresh) {
    if (!impl_->openLine(error)) return false;
    if (!impl_->openServices(error)) {
      impl_->closeFds();
      return false;
    }
  } else {
    // Requests sent while the module was quiet never reached it.
    ::tcflush(impl_->lineFd, TCIFLUSH);
    impl_->dropServiceInput();
  }
  // Cleared before the thread starts, or it would end at once after an earlier stop().
  impl_->stopRequested = false;
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
  impl_->startServices();
  return true;
}

void Emulator::stop() {
  std::lock_guard control(impl_->control);
  // Joining waits for serve() to see the flag, which takes at most about one poll or hold step.
  if (!impl_->thread.joinable()) return;
  impl_->stopRequested = true;
  impl_->thread.join();
  impl_->joinServices();
}

std::string Emulator::portPath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->path;
}

int Emulator::tcpPort() const { return impl_->servicePort(Link::ModbusTcp); }

int Emulator::rtuTcpPort() const { return impl_->servicePort(Link::RtuOverTcp); }

// stop() takes `control` itself, so it runs before `control` is locked here.
void Emulator::closeLine() {
  stop();
  std::lock_guard control(impl_->control);
  impl_->closeFds();
  impl_->closeServices();
}

std::uint16_t Emulator::reg(int address) const { return moduleReg(0, address); }

void Emulator::setReg(int address, std::uint16_t value) { setModuleReg(0, address, value); }

int Emulator::moduleCount() const { return static_cast<int>(impl_->modules.size()); }

// Out-of-range module or address reads as 0; only the register access itself is locked.
std::uint16_t Emulator::moduleReg(int module, int address) const {
  const Module* found = impl_->module(module);
  if (found == nullptr || address < 0 || address >= kRegisterSpan) return 0;
  std::lock_guard lock(impl_->mutex);
  return found->registers()[static_cast<std::size_t>(address)];
}

void Emulator::setModuleReg(int module, int address, std::uint16_t value) {
  const Module* found = impl_->module(module);
  if (found == nullptr || address < 0 || address >= kRegisterSpan) return;
  std::lock_guard lock(impl_->mutex);
  found->registers()[static_cast<std::size_t>(address)] = value;
}

int Emulator::requestsSeen() const { return impl_->seen.load(); }
int Emulator::repliesSent() const { return impl_->replied.load(); }
int Emulator::badFrames() const { return impl_->bad.load(); }
int Emulator::writesSeen() const { return impl_->writesApplied.load(); }

bool Emulator::setFaults(const Faults& faults) {
  if (!faultsError(faults).empty()) return false;
  std::lock_guard lock(impl_->faultsMutex);
  // The counters at this moment become the new bases, so lateEvery and silenceAfterWrite count
  // from here, and the empty silentUntil ends any silence in progress. Faults that fail
  // faultsError() leave those in force untouched.
  impl_->faultsInForce = FaultState{faults, impl_->seen.load(), impl_->writesApplied.load(), {}};
  return true;
}

Faults Emulator::faults() const { return impl_->faultState().faults; }

void Emulator::injectRaw(const std::string& bytes) {
  // The bytes go out on the line as they are, with no framing or CRC added.
  std::span raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  impl_->writeLine(raw);  // nobody reads, or no line: the rest is dropped
}

}  // namespace qv52l::emu
