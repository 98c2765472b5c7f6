#pragma once

// The emulator's inside, shared by the line (emulator.cpp) and the TCP servers
// (tcp_service.cpp). Not part of the emulator's interface.

#include "device/register_map.h"
#include "emulator.h"
#include "line_rate.h"
#include "protocol/frame_codec.h"

#include <modbus.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qv52l::emu {

using Clock = std::chrono::steady_clock;

// Service threads' wait for a request; bounds how long stop() takes, a reply's hold
// for the wire time included.
inline constexpr int kPollMs = 20;

struct MappingDeleter {
  void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};
using Mapping = std::unique_ptr<modbus_mapping_t, MappingDeleter>;

struct ContextDeleter {
  void operator()(modbus_t* context) const { modbus_free(context); }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

void closeFd(int& fd);
// False, with `error` (when given) set to `what` and the reason errno gives.
bool fail(std::string* error, const std::string& what);
// Writes all of `bytes` to a non-blocking descriptor (a socket without raising SIGPIPE);
// false when it fails or nobody drains it for a second.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);
// An RTU context that frames, checks and answers requests on `fd` (never opened by it).
Context newContext(int fd);

// libmodbus on a socket pair instead of the line. A context takes requests for one
// station only, so a frame for another module here is checked again through this one;
// and replies are built here without going out, so that they can be held for the wire
// time or overlaid with the replies of other modules.
class OffLine {
 public:
  OffLine();
  ~OffLine();
  OffLine(const OffLine&) = delete;
  OffLine& operator=(const OffLine&) = delete;

  [[nodiscard]] bool ready() const { return context_ != nullptr; }

  // Checks the frame at the start of `received` as a request for `station` and copies it
  // to `request`: its length, or -1 with errno set (bad CRC, bad length). libmodbus reads
  // exactly one frame's worth of the bytes it is given, so `received` may run past it.
  int check(std::span<const std::uint8_t> received, int station,
            std::span<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> request);

  // The reply libmodbus gives to `frame` (applying a write to `mapping`), or the
  // exception reply when `exception` is set; empty when it gives none.
  Bytes reply(std::span<const std::uint8_t> frame, std::uint8_t exception,
              modbus_mapping_t* mapping);

 private:
  int libraryEnd_ = -1;  // the context's descriptor
  int ourEnd_ = -1;
  Context context_;
};

// The station and line settings a module answers at.
struct LineSettings {
  int station = 1;
  int rateCode = 5;
  int parity = 0;
  int stopBits = 0;  // the module's code: 0 one, 1 one and a half, 2 two
};

// One module on the line: its register file and the address it was started with.
struct Module {
  Mapping mapping;
  int configuredStation = 1;
  bool fromFactory = false;  // the new module: may share its address with a listed one
  // With LineChange::Restart: what it answers at until its next restart. Otherwise empty
  // and the registers are in force.
  std::optional<LineSettings> inForce;
  bool ownLine = false;  // its line settings are checked even without a line-change mode

  [[nodiscard]] std::span<std::uint16_t> registers() const;
  // The settings stored in the registers. The station is the station register, unless a
  // test has put an address there that no write could.
  [[nodiscard]] LineSettings stored() const;
  [[nodiscard]] LineSettings settings() const { return inForce ? *inForce : stored(); }
  [[nodiscard]] int station() const { return settings().station; }
  // True when the tool's end at `format` meets the module's line settings; parity only
  // when `parityKept` (not on a pseudo-terminal).
  [[nodiscard]] bool reachableAt(const CharacterFormat& format, bool parityKept) const;
};

// A stream that carries RTU frames (the line, or a TCP connection) with the libmodbus
// context that reads them and room for one frame.
struct RtuStream {
  int fd = -1;
  Context context;
  std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> received{};
  std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> checked{};
  std::span<const std::uint8_t> frame;  // the last request taken, in one of the two
  Clock::time_point arrived;            // when its last byte was read
  int ordinal = 0;                      // its place among all requests seen
};

// What the modules did with one request.
struct Served {
  std::vector<int> stations;  // of the modules that answered, as they were when asked
  int writeOrdinal = 0;       // the place of the write they applied; 0: none
};

// The faults in force and where their ordinals start.
struct FaultState {
  Faults faults;
  int requestBase = 0;
  int writeBase = 0;
  Clock::time_point silentUntil;
};

enum class Sent {
  Yes,
  Nothing,  // no module answered, or the line is silent
  Stopped,  // stopped while the reply was held
  Failed,
};

enum class Taken {
  Request,    // a whole frame for a module here, in RtuStream::frame
  Elsewhere,  // a whole frame for a station nobody here has
  Rejected,   // a bad frame, counted; the input was skipped up to a silence
  Failed,     // no frame: the stream failed or was closed (errno tells)
};

// Which way a request came: the line's settings are only checked on the line itself.
enum class Link { Line, RtuOverTcp, ModbusTcp };

// One TCP server: its listening socket and connections. Touched by its service thread
// while the emulator runs, and by start/closeLine while it does not.
struct TcpService {
  struct Client {
    int fd = -1;
    std::unique_ptr<RtuStream> rtu;  // RTU over TCP
    Bytes pending;                   // Modbus TCP: the start of an incomplete frame
  };

  Link link = Link::ModbusTcp;
  int wantedPort = 0;
  int listenFd = -1;
  std::atomic<int> port{0};
  std::vector<Client> clients;
  std::thread thread;
};

struct Emulator::Impl {
  explicit Impl(EmulatorOptions emulatorOptions);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  [[nodiscard]] std::string optionsError() const;
  bool openLine(std::string* error);
  void closeFds();
  void serve();
  int firstStation();
  bool hasStation(int station);
  Taken take(RtuStream& stream, OffLine& offLine, bool whole);
  void answerOnLine(OffLine& offLine, const RtuStream& line);
  // What goes out on the line for `frame`: one module's reply, the overlay of several,
  // or nothing. `format`: the tool's end, when the modules' line settings are checked.
  Bytes transmission(OffLine& offLine, std::span<const std::uint8_t> frame,
                     const std::optional<CharacterFormat>& format, Served* served = nullptr);
  Bytes serveOne(OffLine& offLine, Module& module, std::span<const std::uint8_t> request);
  // Puts the readings the module shows in place of its stored temperatures; gives back
  // what was stored.
  std::array<std::uint16_t, device::kChannelCount> showReadings(const Module& module);
  bool holdUntil(Clock::time_point due) const;
  bool writeLine(std::span<const std::uint8_t> bytes);
  // To the line, or to a TCP connection.
  bool writeTo(Link link, int fd, std::span<const std::uint8_t> bytes);
  // Sends `bytes` at `due`, or a byte at a time from then on, each byte going out when it
  // would have crossed the line (`byteTime` each).
  Sent sendAt(Link link, int fd, std::span<const std::uint8_t> bytes, Clock::time_point due,
              std::optional<std::chrono::nanoseconds> byteTime);

  // Faults (emulator.cpp).
  [[nodiscard]] FaultState faultState() const;
  // While a reply may be held late, one request at a time for all links: the lock on them.
  std::unique_lock<std::mutex> claimModules(const Faults& faults);
  // How much later than at once the reply to the `ordinal`-th request goes out.
  [[nodiscard]] static std::chrono::milliseconds delay(const FaultState& state, int ordinal,
                                                       const Served& served);
  // Starts the silence once the write it follows has been acknowledged.
  void acknowledged(const Served& served);
  void echo(Link link, int fd, const RtuStream& stream);
  // What the modules answer to the request taken from `stream`, sent when the wire time
  // (at `wireFormat`, when known) and the faults say. `checkedAt`: as for transmission.
  Sent answerRtu(OffLine& offLine, Link link, int fd, const RtuStream& stream,
                 const FaultState& state, const std::optional<CharacterFormat>& checkedAt,
                 const std::optional<CharacterFormat>& wireFormat);
  void discardUntilSilence(int fd);
  // A few random bytes on the line once it has been quiet for the idle-noise time.
  void idleNoise(Clock::time_point& lastActivity);
  // Damages the reply's CRC when the faults say so for a station that served it.
  void damageCrc(Bytes& reply, const Served& served, const Faults& faults);
  void driftTemperatures();
  void log(const char* what, std::span<const std::uint8_t> frame) const;
  [[nodiscard]] const Module* module(int number) const;

  // tcp_service.cpp
  bool openServices(std::string* error);
  void closeServices();
  void startServices();
  void joinServices();
  void dropServiceInput();
  [[nodiscard]] int servicePort(Link link) const;
  void serveTcp(TcpService& service);
  static void acceptClients(TcpService& service);
  bool serveRtuClient(OffLine& offLine, TcpService::Client& client);
  bool serveModbusClient(OffLine& offLine, TcpService::Client& client);
  bool answerModbusFrame(OffLine& offLine, int fd, std::span<const std::uint8_t> adu);
  // The gateway's "target did not respond" (0x0B) after its timeout, when it gives one.
  bool gatewayTimedOut(int fd, std::span<const std::uint8_t> adu, const FaultState& state);
  // The serial line's character format, 9600 8N1 when it cannot be read.
  [[nodiscard]] CharacterFormat serialFormat();

  const EmulatorOptions options;
  // Fixed after construction; their register files are guarded by `mutex`.
  std::vector<Module> modules;
  // Guards the register files, the random numbers, the line's descriptors and every
  // write to the line.
  mutable std::mutex mutex;
  // Serialises start/stop/closeLine.
  std::mutex control;
  int lineFd = -1;  // pty master, or the device
  int holdFd = -1;  // the emulator's own hold on the pty's slave end
  std::string path;
  std::thread thread;
  std::vector<std::unique_ptr<TcpService>> services;
  std::atomic<bool> stopRequested{false};
  std::atomic<int> seen{0};
  std::atomic<int> replied{0};
  std::atomic<int> bad{0};
  std::atomic<int> writesApplied{0};
  mutable std::mutex faultsMutex;
  FaultState faultsInForce;  // guarded by faultsMutex
  // Held by a link while it serves a request that may be held late.
  std::mutex busy;
  std::mt19937 random;
  Clock::time_point nextDrift = Clock::now() + std::chrono::seconds(1);
};

}  // namespace qv52l::emu
