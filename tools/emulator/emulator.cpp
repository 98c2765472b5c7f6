#include "emulator.h"

#include "device/register_map.h"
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace qv52l::emu {

namespace {

using namespace qv52l::device;
using Clock = std::chrono::steady_clock;

// Service thread's wait for a request; bounds how long stop() takes, a reply's hold
// for the wire time included.
constexpr int kPollMs = 20;
// A request whose bytes stop coming for this long is incomplete.
constexpr std::uint32_t kByteTimeoutUs = 100'000;
// After a bad frame, input is discarded until the line has been quiet this long, the
// way an RTU receiver finds the start of the next frame.
constexpr int kResyncSilenceMs = 20;
constexpr auto kDriftPeriod = std::chrono::seconds(1);
constexpr int kDriftSpan = 15;  // tenths either side of the power-up temperature

constexpr std::uint8_t kFunctionWriteSingle = 0x06;
constexpr std::uint8_t kFunctionWriteMultiple = 0x10;

struct MappingDeleter {
  void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};
using Mapping = std::unique_ptr<modbus_mapping_t, MappingDeleter>;

struct ContextDeleter {
  void operator()(modbus_t* context) const { modbus_free(context); }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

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

std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// True when a served write request covered the communication-reset trigger.
bool writesResetComm(std::span<const std::uint8_t> frame) {
  const int function = frame[1];
  const int first = word(frame, 2);
  int count = 0;
  if (function == kFunctionWriteSingle) count = 1;
  if (function == kFunctionWriteMultiple) count = word(frame, 4);
  return RegResetComm >= first && RegResetComm < first + count;
}

// Writes all of `bytes` to a non-blocking descriptor; false when it fails or nobody
// drains it for a second.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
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

void drain(int fd) {
  std::array<std::uint8_t, 256> junk{};
  while (::read(fd, junk.data(), junk.size()) > 0) {
  }
}

// The device name is never opened (no modbus_connect): the context only frames, checks
// and answers requests on the descriptor it is given.
Context newContext(int fd) {
  Context context(modbus_new_rtu("/dev/null", 9600, 'N', 8, 1));
  if (!context) return nullptr;
  modbus_set_socket(context.get(), fd);
  modbus_set_byte_timeout(context.get(), 0, kByteTimeoutUs);
  modbus_set_indication_timeout(context.get(), 0, kByteTimeoutUs);
  return context;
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
    for (std::size_t i = 0; i < reply.size(); ++i) line[i] &= reply[i];
  }
  if (CheckCRC(line, static_cast<std::int16_t>(line.size()))) line.back() ^= 0x01;
  return line;
}

// libmodbus on a socket pair instead of the line. A context takes requests for one
// station only, so a frame for another module here is checked again through this one;
// and replies are built here without going out, so that they can be held for the wire
// time or overlaid with the replies of other modules.
class OffLine {
 public:
  OffLine() {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends.data()) != 0)
      return;
    libraryEnd_ = ends[0];
    ourEnd_ = ends[1];
    context_ = newContext(libraryEnd_);
  }
  ~OffLine() {
    context_.reset();
    closeFd(libraryEnd_);
    closeFd(ourEnd_);
  }
  OffLine(const OffLine&) = delete;
  OffLine& operator=(const OffLine&) = delete;

  [[nodiscard]] bool ready() const { return context_ != nullptr; }

  // Checks the frame at the start of `received` as a request for `station` and copies it
  // to `request`: its length, or -1 with errno set (bad CRC, bad length). libmodbus reads
  // exactly one frame's worth of the bytes it is given, so `received` may run past it.
  int check(std::span<const std::uint8_t> received, int station,
            std::span<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> request) {
    modbus_set_slave(context_.get(), station);
    if (!writeAll(ourEnd_, received)) return -1;
    const int length = modbus_receive(context_.get(), request.data());
    const int error = errno;
    drain(libraryEnd_);
    errno = error;
    return length;
  }

  // The reply libmodbus gives to `frame` (applying a write to `mapping`), or the
  // exception reply when `exception` is set; empty when it gives none.
  Bytes reply(std::span<const std::uint8_t> frame, std::uint8_t exception,
              modbus_mapping_t* mapping) {
    const int sent =
        exception != 0
            ? modbus_reply_exception(context_.get(), frame.data(), exception)
            : modbus_reply(context_.get(), frame.data(), static_cast<int>(frame.size()), mapping);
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

 private:
  int libraryEnd_ = -1;  // the context's descriptor
  int ourEnd_ = -1;
  Context context_;
};

// One module on the line: its register file and the address it was started with.
struct Module {
  Mapping mapping;
  int configuredStation = 1;

  [[nodiscard]] std::span<std::uint16_t> registers() const {
    return {mapping->tab_registers, static_cast<std::size_t>(kRegisterSpan)};
  }
  // The address it answers: its station register, unless a test has put an address
  // there that no write could.
  [[nodiscard]] int station() const {
    const int stored = registers()[RegStationAddr];
    return validStation(stored) ? stored : configuredStation;
  }
};

}  // namespace

struct Emulator::Impl {
  explicit Impl(EmulatorOptions emulatorOptions) : options(std::move(emulatorOptions)) {
    std::random_device seed;
    random.seed(seed());
    const auto stations =
        options.stations.empty() ? std::vector<int>{options.station} : options.stations;
    std::uniform_int_distribution<int> randomIds(1, 0xFFFF);
    for (const int station : stations) {
      Mapping mapping(modbus_mapping_new_start_address(0, 0, 0, 0, 0, kRegisterSpan, 0, 0));
      if (!mapping) throw std::bad_alloc();
      // The random ID is what tells modules apart when their addresses clash.
      std::uint16_t randomId = 0;
      do {
        randomId = static_cast<std::uint16_t>(randomIds(random));
      } while (std::any_of(modules.begin(), modules.end(), [randomId](const Module& other) {
        return other.registers()[RegRandomId] == randomId;
      }));
      Module module{std::move(mapping), station};
      fillPowerUpValues(module.registers(), station, randomId);
      modules.push_back(std::move(module));
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  [[nodiscard]] std::string optionsError() const;
  bool openLine(std::string* error);
  void closeFds();
  void serve();
  int firstStation();
  bool hasStation(int station);
  void answer(OffLine& offLine, std::span<const std::uint8_t> frame, Clock::time_point arrived);
  Bytes serveOne(OffLine& offLine, const Module& module, std::span<const std::uint8_t> request);
  bool holdUntil(Clock::time_point due) const;
  bool writeLine(std::span<const std::uint8_t> bytes);
  void discardUntilSilence();
  void driftTemperatures();
  void log(const char* what, std::span<const std::uint8_t> frame) const;
  [[nodiscard]] const Module* module(int number) const;

  const EmulatorOptions options;
  // Fixed after construction; their register files are guarded by `mutex`.
  std::vector<Module> modules;
  // Guards the register files, the line's descriptors and every write to the line.
  mutable std::mutex mutex;
  // Serialises start/stop/closeLine.
  std::mutex control;
  int lineFd = -1;  // pty master, or the device
  int holdFd = -1;  // the emulator's own hold on the pty's slave end
  std::string path;
  std::thread thread;
  std::atomic<bool> stopRequested{false};
  std::atomic<int> seen{0};
  std::atomic<int> replied{0};
  std::atomic<int> bad{0};
  std::mt19937 random;
  Clock::time_point nextDrift = Clock::now() + kDriftPeriod;
};

std::string Emulator::Impl::optionsError() const {
  for (auto at = modules.begin(); at != modules.end(); ++at) {
    if (!validStation(at->configuredStation)) return "a station address must lie within 1..247";
    if (std::any_of(modules.begin(), at, [at](const Module& other) {
          return other.configuredStation == at->configuredStation;
        })) {
      return "station " + std::to_string(at->configuredStation) + " is given twice";
    }
  }
  if (options.maxReadCount < 1 || options.maxReadCount > kMaxReadCount) {
    return "the longest read must lie within 1.." + std::to_string(kMaxReadCount);
  }
  return {};
}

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

int Emulator::Impl::firstStation() {
  std::lock_guard lock(mutex);
  return modules.front().station();
}

bool Emulator::Impl::hasStation(int station) {
  std::lock_guard lock(mutex);
  return std::any_of(modules.begin(), modules.end(),
                     [station](const Module& module) { return module.station() == station; });
}

void Emulator::Impl::serve() {
  OffLine offLine;
  Context context = offLine.ready() ? newContext(lineFd) : nullptr;
  if (!context) {
    std::fprintf(stderr, "qv52l-emulator: cannot create the Modbus context\n");
    return;
  }
  std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> received{};
  std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> checked{};
  while (!stopRequested.load()) {
    if (options.drift) driftTemperatures();
    pollfd ready{lineFd, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) continue;
    if ((ready.revents & POLLIN) == 0) {
      // A device that went away reports HUP/ERR for good; wait for stop() instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    modbus_set_slave(context.get(), firstStation());
    int length = modbus_receive(context.get(), received.data());
    const auto arrived = Clock::now();
    const std::uint8_t* frame = received.data();
    if (length == 0) {
      // Addressed to another station than the first module's. libmodbus now takes the
      // next frame for that station's reply and would swallow our next request as such;
      // a fresh context reads it as a request again.
      context = newContext(lineFd);
      if (!context) return;
      if (!hasStation(received[0])) {
        ++seen;
        if (options.verbose) {
          std::fprintf(stderr, "qv52l-emulator: request for another station\n");
        }
        continue;
      }
      length = offLine.check(received, received[0], checked);
      frame = checked.data();
    }
    if (length < 0) {
      const int error = errno;
      if (error == EMBBADCRC || error == EMBBADDATA || error == ETIMEDOUT) {
        discardUntilSilence();
        ++bad;
      }
      if (options.verbose) {
        std::fprintf(stderr, "qv52l-emulator: frame rejected: %s\n", modbus_strerror(error));
      }
      if (error != EMBBADCRC && error != EMBBADDATA && error != ETIMEDOUT) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      }
      continue;
    }
    ++seen;
    answer(offLine, std::span(frame, static_cast<std::size_t>(length)), arrived);
  }
}

void Emulator::Impl::answer(OffLine& offLine, std::span<const std::uint8_t> frame,
                            Clock::time_point arrived) {
  if (options.onlyAtBaud) {
    const auto rate = lineRate(lineFd);
    if (rate != options.onlyAtBaud) {
      if (options.verbose) {
        std::fprintf(stderr, "qv52l-emulator: dropped at %d baud: %s\n", rate.value_or(-1),
                     GetHEXString(frame).c_str());
      }
      return;
    }
  }
  log("request", frame);
  std::vector<Bytes> replies;
  {
    std::lock_guard lock(mutex);
    for (const auto& module : modules) {
      if (frame[0] != MODBUS_BROADCAST_ADDRESS && module.station() != frame[0]) continue;
      auto reply = serveOne(offLine, module, frame);
      if (!reply.empty()) replies.push_back(std::move(reply));
    }
  }
  if (replies.empty()) return;
  const Bytes line = replies.size() == 1 ? std::move(replies.front()) : overlay(replies);
  if (options.wireTime) {
    const auto wire = wireTime(lineFd, frame.size() + line.size());
    if (wire && !holdUntil(arrived + *wire)) return;
  }
  if (!writeLine(line)) {
    if (options.verbose) std::fprintf(stderr, "qv52l-emulator: reply not written\n");
    return;
  }
  ++replied;
  log(replies.size() == 1 ? "reply" : "overlapping replies", line);
}

Bytes Emulator::Impl::serveOne(OffLine& offLine, const Module& module,
                               std::span<const std::uint8_t> request) {
  // libmodbus answers with the request's station byte and stays silent on station 0.
  // The module answers station 0 too, always with its own address, so the request is
  // handed over with that address in place (the reply's CRC is computed afresh).
  Bytes frame(request.begin(), request.end());
  frame[0] = static_cast<std::uint8_t>(module.station());
  const auto exception =
      requestException(std::span(frame).subspan(1, frame.size() - 3), options.maxReadCount);
  Bytes reply = offLine.reply(frame, exception, module.mapping.get());
  if (reply.empty() && options.verbose) {
    std::fprintf(stderr, "qv52l-emulator: no reply: %s\n", modbus_strerror(errno));
  }
  // The echo is built already and nothing else is read before it has gone out, so the
  // reset takes effect after its echo, like a station address change (which needs
  // nothing here: the next request is matched against the stored address).
  if (exception == 0 && writesResetComm(frame)) applyCommunicationReset(module.registers());
  return reply;
}

// Sleeps in short steps so that stop() is never held up by a long hold; false when
// stopped meanwhile (the module went quiet before its reply was out).
bool Emulator::Impl::holdUntil(Clock::time_point due) const {
  for (auto now = Clock::now(); now < due; now = Clock::now()) {
    if (stopRequested.load()) return false;
    std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(kPollMs)));
  }
  return true;
}

bool Emulator::Impl::writeLine(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex);
  return lineFd >= 0 && writeAll(lineFd, bytes);
}

void Emulator::Impl::discardUntilSilence() {
  std::array<std::uint8_t, 256> junk{};
  pollfd ready{lineFd, POLLIN, 0};
  while (!stopRequested.load() && ::poll(&ready, 1, kResyncSilenceMs) > 0 &&
         (ready.revents & POLLIN) != 0) {
    if (::read(lineFd, junk.data(), junk.size()) <= 0) break;
  }
}

void Emulator::Impl::driftTemperatures() {
  const auto now = Clock::now();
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
  if (number < 0 || number >= static_cast<int>(modules.size())) return nullptr;
  return &modules[static_cast<std::size_t>(number)];
}

void Emulator::Impl::log(const char* what, std::span<const std::uint8_t> frame) const {
  if (options.verbose)
    std::fprintf(stderr, "qv52l-emulator: %s %s\n", what, GetHEXString(frame).c_str());
}

Emulator::Emulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Emulator::~Emulator() { closeLine(); }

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
  } else {
    // Requests sent while the module was quiet never reached it.
    ::tcflush(impl_->lineFd, TCIFLUSH);
  }
  impl_->stopRequested = false;
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
  return true;
}

void Emulator::stop() {
  std::lock_guard control(impl_->control);
  if (!impl_->thread.joinable()) return;
  impl_->stopRequested = true;
  impl_->thread.join();
}

std::string Emulator::portPath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->path;
}

void Emulator::closeLine() {
  stop();
  std::lock_guard control(impl_->control);
  impl_->closeFds();
}

std::uint16_t Emulator::reg(int address) const { return moduleReg(0, address); }

void Emulator::setReg(int address, std::uint16_t value) { setModuleReg(0, address, value); }

int Emulator::moduleCount() const { return static_cast<int>(impl_->modules.size()); }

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

void Emulator::injectRaw(const std::string& bytes) {
  std::span raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  impl_->writeLine(raw);  // nobody reads, or no line: the rest is dropped
}

}  // namespace qv52l::emu
