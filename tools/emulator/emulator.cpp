#include "emulator.h"

#include "device/register_map.h"
#include "line_rate.h"
#include "module_registers.h"
#include "protocol/frame_codec.h"

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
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
#include <mutex>
#include <new>
#include <random>
#include <span>
#include <thread>

namespace qv52l::emu {

namespace {

using namespace qv52l::device;
using Clock = std::chrono::steady_clock;

// Service thread's wait for a request; bounds how long stop() takes.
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

// The reply libmodbus has just sent for `frame`, rebuilt for the log (with its CRC).
Bytes replyFor(std::span<const std::uint8_t> frame, std::uint8_t exception,
               std::span<const std::uint16_t> registers) {
  Bytes reply{frame[0], frame[1]};
  if (exception != 0) {
    reply[1] = static_cast<std::uint8_t>(reply[1] | 0x80);
    reply.push_back(exception);
  } else if (frame[1] == kFunctionWriteSingle || frame[1] == kFunctionWriteMultiple) {
    reply.insert(reply.end(), frame.begin() + 2, frame.begin() + 6);
  } else {
    const int first = word(frame, 2);
    const int count = word(frame, 4);
    reply.push_back(static_cast<std::uint8_t>(2 * count));
    for (int a = first; a < first + count; ++a) {
      reply.push_back(static_cast<std::uint8_t>(registers[static_cast<std::size_t>(a)] >> 8));
      reply.push_back(static_cast<std::uint8_t>(registers[static_cast<std::size_t>(a)] & 0xFF));
    }
  }
  const auto size = reply.size();
  reply.resize(size + 2);
  GetCRC(reply, static_cast<std::int16_t>(size), reply[size], reply[size + 1]);
  return reply;
}

}  // namespace

struct Emulator::Impl {
  explicit Impl(EmulatorOptions emulatorOptions) : options(std::move(emulatorOptions)) {
    mapping = modbus_mapping_new_start_address(0, 0, 0, 0, 0, kRegisterSpan, 0, 0);
    if (mapping == nullptr) throw std::bad_alloc();
    std::random_device seed;
    random.seed(seed());
    const auto randomId =
        static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 0xFFFF)(random));
    fillPowerUpValues(registers(), options.station, randomId);
  }

  ~Impl() { modbus_mapping_free(mapping); }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::span<std::uint16_t> registers() {
    return {mapping->tab_registers, static_cast<std::size_t>(kRegisterSpan)};
  }

  bool openLine(std::string* error);
  void closeFds();
  void serve();
  modbus_t* newContext() const;
  int ownStation();
  void handle(modbus_t* context, std::span<std::uint8_t> frame, int station);
  void discardUntilSilence();
  void driftTemperatures();
  void log(const char* what, std::span<const std::uint8_t> frame) const;

  const EmulatorOptions options;
  // Guards the register file, the line's descriptors and every write to the line.
  mutable std::mutex mutex;
  // Serialises start/stop/closeLine.
  std::mutex control;
  modbus_mapping_t* mapping = nullptr;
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

modbus_t* Emulator::Impl::newContext() const {
  // The device name is never opened (no modbus_connect): the context only frames,
  // checks and answers requests on our own descriptor.
  modbus_t* context = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  if (context == nullptr) return nullptr;
  modbus_set_socket(context, lineFd);
  modbus_set_byte_timeout(context, 0, kByteTimeoutUs);
  modbus_set_indication_timeout(context, 0, kByteTimeoutUs);
  return context;
}

int Emulator::Impl::ownStation() {
  std::lock_guard lock(mutex);
  const int station = registers()[RegStationAddr];
  return validStation(station) ? station : options.station;
}

void Emulator::Impl::serve() {
  modbus_t* context = newContext();
  if (context == nullptr) {
    std::fprintf(stderr, "qv52l-emulator: cannot create the Modbus context\n");
    return;
  }
  std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> request{};
  while (!stopRequested.load()) {
    if (options.drift) driftTemperatures();
    pollfd ready{lineFd, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) continue;
    if ((ready.revents & POLLIN) == 0) {
      // A device that went away reports HUP/ERR for good; wait for stop() instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    const int station = ownStation();
    modbus_set_slave(context, station);
    const int length = modbus_receive(context, request.data());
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
    if (length == 0) {
      // Addressed to another station. libmodbus now takes the next frame for that
      // station's reply and would swallow our next request as such; a fresh context
      // reads it as a request again.
      if (options.verbose) std::fprintf(stderr, "qv52l-emulator: request for another station\n");
      modbus_free(context);
      context = newContext();
      if (context == nullptr) return;
      continue;
    }
    handle(context, std::span(request.data(), static_cast<std::size_t>(length)), station);
  }
  modbus_free(context);
}

void Emulator::Impl::handle(modbus_t* context, std::span<std::uint8_t> frame, int station) {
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
  // libmodbus answers with the request's station byte and stays silent on station 0.
  // The module answers station 0 too, always with its own address, so the request is
  // handed over with that address in place (the reply's CRC is computed afresh).
  frame[0] = static_cast<std::uint8_t>(station);
  std::lock_guard lock(mutex);
  const auto exception = requestException(frame.subspan(1, frame.size() - 3));
  const int sent =
      exception != 0 ? modbus_reply_exception(context, frame.data(), exception)
                     : modbus_reply(context, frame.data(), static_cast<int>(frame.size()), mapping);
  if (sent > 0) ++replied;
  if (options.verbose) {
    if (sent < 0) {
      std::fprintf(stderr, "qv52l-emulator: reply failed: %s\n", modbus_strerror(errno));
    } else {
      log("reply", replyFor(frame, exception, registers()));
    }
  }
  // Takes effect after the echo has gone out, like a station address change (which
  // needs nothing here: the next request is matched against the stored address).
  if (exception == 0 && writesResetComm(frame)) applyCommunicationReset(registers());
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
  auto file = registers();
  for (int n = 0; n < kChannelCount; ++n) {
    auto& value = file[static_cast<std::size_t>(RegChannelTemp) + static_cast<std::size_t>(n)];
    const int base = powerUpTemperature(n);
    if (base == kTemperatureError) continue;
    const int moved = std::clamp(static_cast<std::int16_t>(value) + step(random), base - kDriftSpan,
                                 base + kDriftSpan);
    value = static_cast<std::uint16_t>(moved);
  }
  auto& module = file[RegModuleTemp];
  module = static_cast<std::uint16_t>(
      std::clamp(static_cast<std::int16_t>(module) + moduleStep(random), 290, 340));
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
  if (!validStation(impl_->options.station)) {
    if (error) *error = "the station address must lie within 1..247";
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

std::uint16_t Emulator::reg(int address) const {
  if (address < 0 || address >= kRegisterSpan) return 0;
  std::lock_guard lock(impl_->mutex);
  return impl_->registers()[static_cast<std::size_t>(address)];
}

void Emulator::setReg(int address, std::uint16_t value) {
  if (address < 0 || address >= kRegisterSpan) return;
  std::lock_guard lock(impl_->mutex);
  impl_->registers()[static_cast<std::size_t>(address)] = value;
}

int Emulator::requestsSeen() const { return impl_->seen.load(); }
int Emulator::repliesSent() const { return impl_->replied.load(); }
int Emulator::badFrames() const { return impl_->bad.load(); }

void Emulator::injectRaw(const std::string& bytes) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->lineFd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto written = ::write(impl_->lineFd, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      pollfd writable{impl_->lineFd, POLLOUT, 0};
      if (::poll(&writable, 1, 1000) <= 0) return;  // nobody reads: drop the rest
    } else if (errno != EINTR) {
      return;
    }
  }
}

}  // namespace qv52l::emu
