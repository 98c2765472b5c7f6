// The emulator's TCP servers: Modbus TCP, and RTU frames over TCP, beside the line.

#include "emulator_impl.h"
#include "protocol/frame_codec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

namespace qv52l::emu {

namespace {

// Transaction id, protocol id, length, unit id.
constexpr std::size_t kMbapHeader = 7;
// The header's length counts the unit id and the PDU: at least a function code, at most
// the 253 bytes a PDU may have.
constexpr int kMinMbapLength = 2;
// A length of 254 makes a whole frame of 6 + 254 = 260 bytes, the largest Modbus TCP frame.
constexpr int kMaxMbapLength = 254;
constexpr int kBacklog = 16;
// The gateway's own exception: its serial side heard no (whole) reply.
constexpr std::uint8_t kTargetDidNotRespond = 0x0B;

std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Loopback only: the emulator has no business on a network.
int listenOnLoopback(int port, std::string* error) {
  // The socket is non-blocking so that accept4 and recv never stall the service loop; SO_REUSEADDR
  // lets a restarted emulator bind a port still in TIME_WAIT.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    fail(error, "cannot create a TCP socket");
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    fail(error, "cannot listen on 127.0.0.1:" + std::to_string(port));
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port actually bound, which differs from the wanted one when that was 0 and the
// kernel picked a free port; gives 0 when the query fails.
int boundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// Reads with MSG_DONTWAIT until recv finds nothing (-1) or the peer has closed (0); a closed peer
// is left for the next poll to notice.
void drainSocket(int fd) {
  std::array<std::uint8_t, 256> junk{};
  while (::recv(fd, junk.data(), junk.size(), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

// When any service cannot listen, every service opened so far is closed again, so the emulator
// gets all its ports or none.
bool Emulator::Impl::openServices(std::string* error) {
  for (auto& service : services) {
    service->listenFd = listenOnLoopback(service->wantedPort, error);
    if (service->listenFd < 0) {
      closeServices();
      return false;
    }
    service->port = boundPort(service->listenFd);
  }
  return true;
}

void Emulator::Impl::closeServices() {
  for (auto& service : services) {
    for (auto& client : service->clients) closeFd(client.fd);
    service->clients.clear();
    closeFd(service->listenFd);
    service->port = 0;
  }
}

void Emulator::Impl::startServices() {
  for (auto& service : services) {
    // Each thread keeps a raw pointer to its service, so the services must outlive the threads.
    // serveTcp returns only once stopRequested is set, which has to happen before joinServices or
    // the join blocks.
    service->thread = std::thread([this, at = service.get()] { serveTcp(*at); });
  }
}

void Emulator::Impl::joinServices() {
  for (auto& service : services) {
    if (service->thread.joinable()) service->thread.join();
  }
}

void Emulator::Impl::dropServiceInput() {
  for (auto& service : services) {
    // Connections made while quiet are still queued; what they sent was not heard either.
    acceptClients(*service);
    for (auto& client : service->clients) {
      drainSocket(client.fd);
      client.pending.clear();
    }
  }
}

int Emulator::Impl::servicePort(Link link) const {
  for (const auto& service : services) {
    if (service->link == link) return service->port.load();
  }
  return 0;
}

void Emulator::Impl::serveTcp(TcpService& service) {
  // Each service thread has its own Modbus context; without one the thread ends and its service's
  // connections are never read.
  OffLine offLine;
  if (!offLine.ready()) {
    std::fprintf(stderr, "qv52l-emulator: cannot create the Modbus context\n");
    return;
  }
  std::vector<pollfd> ready;
  while (!stopRequested.load()) {
    ready.clear();
    for (const auto& client : service.clients) ready.push_back({client.fd, POLLIN, 0});
    ready.push_back({service.listenFd, POLLIN, 0});
    // The timeout bounds how long a stop request waits to be seen; a timeout or a failed poll just
    // starts the loop over.
    if (::poll(ready.data(), ready.size(), kPollMs) <= 0) continue;
    // The connections first: accepting adds to the list that `ready` follows.
    for (std::size_t i = 0; i < service.clients.size(); ++i) {
      if (ready[i].revents == 0) continue;
      auto& client = service.clients[i];
      // A hang-up or error without POLLIN drops the client, and so does a false return from the
      // serve call.
      const bool keep = (ready[i].revents & POLLIN) != 0 &&
                        (service.link == Link::RtuOverTcp ? serveRtuClient(offLine, client)
                                                          : serveModbusClient(offLine, client));
      if (!keep) {
        if (options.verbose) std::fprintf(stderr, "qv52l-emulator: TCP client gone\n");
        closeFd(client.fd);
      }
    }
    // Removal waits until after the index loop, so erasing never shifts clients that are still
    // being matched against `ready`.
    std::erase_if(service.clients, [](const TcpService::Client& client) { return client.fd < 0; });
    if ((ready.back().revents & POLLIN) != 0) acceptClients(service);
  }
}

void Emulator::Impl::acceptClients(TcpService& service) {
  for (;;) {
    // Fails with EAGAIN once the queue is empty, or for a connection that went away
    // before it was taken: either way there is nothing more to take now.
    const int fd = ::accept4(service.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // A request is one small write each way: waiting to fill a segment only adds delay.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    TcpService::Client client;
    client.fd = fd;
    // RTU over TCP needs a stream and a context for each client; a connection whose context cannot
    // be made is closed, and accepting goes on.
    if (service.link == Link::RtuOverTcp) {
      client.rtu = std::make_unique<RtuStream>();
      client.rtu->fd = fd;
      client.rtu->context = newContext(fd);
      if (!client.rtu->context) {
        ::close(fd);
        continue;
      }
    }
    service.clients.push_back(std::move(client));
  }
}

bool Emulator::Impl::serveRtuClient(OffLine& offLine, TcpService::Client& client) {
  auto& stream = *client.rtu;
  // Failed drops the connection. Request and Elsewhere are passed to echo, but only a Request is
  // answered; any other result keeps the connection and sends nothing.
  const Taken taken = take(stream, offLine, faultState().faults.echo);
  if (taken == Taken::Failed) return false;
  if (taken == Taken::Request || taken == Taken::Elsewhere) {
    echo(Link::RtuOverTcp, client.fd, stream);
  }
  if (taken != Taken::Request) return true;
  const FaultState state = faultState();
  const auto claim = claimModules(state.faults);
  log("request over TCP", stream.frame);
  return answerRtu(offLine, Link::RtuOverTcp, client.fd, stream, state, std::nullopt,
                   serialFormat()) != Sent::Failed;
}

bool Emulator::Impl::serveModbusClient(OffLine& offLine, TcpService::Client& client) {
  std::array<std::uint8_t, 512> chunk{};
  const auto got = ::recv(client.fd, chunk.data(), chunk.size(), 0);
  // recv returns 0 when the peer has closed. EAGAIN and EINTR keep the connection for the next
  // poll; any other error drops it.
  if (got == 0) return false;
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  auto& pending = client.pending;
  pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
  // Bytes stay in pending across reads, so a frame split over several segments is answered once it
  // is whole, and several frames from one read are answered in turn.
  while (pending.size() >= kMbapHeader) {
    const int length = word(pending, 4);
    // Nothing tells where the next frame would start: the connection is beyond repair.
    if (word(pending, 2) != 0 || length < kMinMbapLength || length > kMaxMbapLength) {
      ++bad;
      log("unframeable header", std::span(pending).first(kMbapHeader));
      return false;
    }
    // The length field counts from the unit id at byte 6: a read request of length 6 (unit id plus
    // five PDU bytes) makes a whole frame of 12 bytes.
    const auto whole = kMbapHeader - 1 + static_cast<std::size_t>(length);
    if (pending.size() < whole) break;
    if (!answerModbusFrame(offLine, client.fd, std::span(pending).first(whole))) return false;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  return true;
}

bool Emulator::Impl::answerModbusFrame(OffLine& offLine, int fd,
                                       std::span<const std::uint8_t> adu) {
  const auto arrived = Clock::now();
  log("request over Modbus TCP", adu);
  const FaultState state = faultState();
  const auto claim = claimModules(state.faults);
  const int unit = adu[kMbapHeader - 1];
  if (unit != MODBUS_BROADCAST_ADDRESS && !hasStation(unit)) {
    ++seen;
    // A unit that no module answers counts as seen but not as bad, and is handled as if the
    // gateway's serial side heard nothing.
    return gatewayTimedOut(fd, adu, state);
  }
  // The PDU goes to the modules as the RTU frame a gateway would put on the line, and is
  // checked by libmodbus like one from the line.
  Bytes rtu(adu.begin() + kMbapHeader - 1, adu.end());
  std::uint8_t crcLow = 0;
  std::uint8_t crcHigh = 0;
  // The CRC goes on low byte first, the order RTU frames carry it in.
  GetCRC(rtu, static_cast<std::int16_t>(rtu.size()), crcLow, crcHigh);
  rtu.push_back(crcLow);
  rtu.push_back(crcHigh);
  std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> checked{};
  const int length = offLine.check(rtu, unit, checked);
  // A frame that libmodbus rejects is counted as bad and gets no reply, while the connection stays
  // open.
  if (length != static_cast<int>(rtu.size())) {
    ++bad;
    return true;
  }
  // The ordinal is taken before the silent check, so requests dropped while silent still move the
  // ordinal passed to delay.
  const int ordinal = ++seen;
  if (arrived < state.silentUntil) {
    log("silent, dropped", adu);
    return gatewayTimedOut(fd, adu, state);
  }
  Served served;
  const Bytes line =
      transmission(offLine, std::span(checked).first(rtu.size()), std::nullopt, &served);
  if (line.empty()) return gatewayTimedOut(fd, adu, state);
  if (!CheckCRC(line, static_cast<std::int16_t>(line.size()))) {
    log("overlapping replies, not forwarded", line);
    return gatewayTimedOut(fd, adu, state);
  }
  // A two-register read's RTU reply is 9 bytes (station, function, byte count, four data bytes,
  // two CRC bytes), so the length is 7 and the Modbus TCP reply is 6 + 7 = 13 bytes.
  const auto pduLength = line.size() - 2;  // station byte and PDU, without the CRC
  Bytes reply{adu[0],
              adu[1],
              0,
              0,
              static_cast<std::uint8_t>(pduLength >> 8),
              static_cast<std::uint8_t>(pduLength & 0xFF)};
  reply.insert(reply.end(), line.begin(), line.end() - 2);
  // When holdUntil gives up, the reply is skipped but the connection is kept; acknowledged runs
  // only after the whole reply was written.
  if (!holdUntil(arrived + delay(state, ordinal, served))) return true;
  if (!writeAll(fd, reply)) return false;
  ++replied;
  acknowledged(served);
  log("reply over Modbus TCP", reply);
  return true;
}

bool Emulator::Impl::gatewayTimedOut(int fd, std::span<const std::uint8_t> adu,
                                     const FaultState& state) {
  // With gateway exceptions off, nothing is sent, and the client's own timeout has to run out.
  if (!state.faults.gatewayExceptions) return true;
  if (!holdUntil(Clock::now() + std::chrono::milliseconds(state.faults.gatewayTimeoutMs))) {
    return true;
  }
  // A length of 3 covers the unit id, the function code with the exception bit 0x80 set, and the
  // exception code.
  const Bytes exception{adu[0],
                        adu[1],
                        0,
                        0,
                        0,
                        3,
                        adu[kMbapHeader - 1],
                        static_cast<std::uint8_t>(adu[kMbapHeader] | 0x80),
                        kTargetDidNotRespond};
  log("gateway exception over Modbus TCP", exception);
  return writeAll(fd, exception);
}

CharacterFormat Emulator::Impl::serialFormat() {
  std::optional<CharacterFormat> format;
  {
    std::lock_guard lock(mutex);
    if (lineFd >= 0) format = characterFormat(lineFd);
  }
  // Falls back to the default format when no line is open or its rate is not known (0 or less).
  return format && format->rate > 0 ? *format : CharacterFormat{};
}

}  // namespace qv52l::emu
