// Random bytes, cut into random chunks, into the reply assembly of a line, RTU and MBAP:
// nothing crashes, every byte is handed out exactly once, and a request is completed only
// by a frame that answers it (its station or unit id, transaction id, function, length
// and CRC).
//
// Input: framing and request kind, awaited station, register count, transaction id, then
// the received bytes; the first byte of each chunk also gives the chunk's length.
#include "session/line/modbus_frames.h"
#include "session/line/reply_assembler.h"

#include <cstdlib>

namespace {

using namespace qv52l::session;

void require(bool condition) {
  if (!condition) std::abort();
}

quint16 wordAt(const QByteArray& bytes, qsizetype at) {
  return static_cast<quint16>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                              static_cast<std::uint8_t>(bytes[at + 1]));
}

// What the assembler took as the reply, checked from its bytes alone.
void checkReply(const Received& r, bool mbap, int station, const QByteArray& request,
                quint16 transaction) {
  if (mbap) {
    require(r.bytes.size() >= kMbapHeader + 1);
    require(wordAt(r.bytes, 0) == transaction && wordAt(r.bytes, 2) == 0);
    require(wordAt(r.bytes, 4) == r.bytes.size() - 6);
    require(r.pdu == r.bytes.sliced(kMbapHeader));
  } else {
    require(rtuCrcOk(r.bytes));
    require(r.pdu == r.bytes.sliced(1, r.bytes.size() - 3));
  }
  const int from = static_cast<std::uint8_t>(r.bytes[mbap ? 6 : 0]);
  require(from == r.station);
  require(station == 0 ? (mbap || (from >= 1 && from <= 247)) : from == station);
  require(replyFits(request, r.pdu));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 4096) return 0;
  const bool mbap = (data[0] & 1U) != 0;
  const QByteArray request =
      (data[0] & 2U) != 0 ? writeRegisterPdu(0x1E, 7)
                          : readRegistersPdu(0x28, static_cast<std::uint16_t>(1 + data[2] % 16));
  const int station = data[1] % 4 == 0 ? 0 : data[1];
  const quint16 transaction = data[3];

  ReplyAssembler assembler(mbap ? Framing::Mbap : Framing::Rtu);
  assembler.expect({station, request, transaction});
  qsizetype handedOut = 0;
  int replies = 0;
  const auto check = [&](const std::vector<Received>& out) {
    for (const Received& r : out) {
      handedOut += r.bytes.size();
      if (r.kind != Received::Kind::Reply) continue;
      ++replies;
      checkReply(r, mbap, station, request, transaction);
    }
  };
  const auto* bytes = reinterpret_cast<const char*>(data + 4);
  const auto length = static_cast<qsizetype>(size - 4);
  for (qsizetype at = 0; at < length;) {
    const qsizetype chunk =
        std::min<qsizetype>(1 + static_cast<std::uint8_t>(bytes[at]) % 32, length - at);
    check(assembler.feed(QByteArrayView(bytes + at, chunk)));
    require(assembler.buffered() <= (mbap ? 6 + 254 + 32 : kMaxRtuFrame + 32));
    at += chunk;
  }
  assembler.stopExpecting();
  check(assembler.flush());
  require(replies <= 1);
  require(assembler.buffered() == 0 && handedOut == length);
  return 0;
}
