#pragma once

// Received bytes into frames, and the one reply that answers the request on the line.
// No Qt objects and no time: the line feeds it what the link read and tells it what it
// awaits; tests and the fuzz target feed it byte tables.
//
// RTU has no length field and no reliable silence on a PC (USB adapters deliver bytes
// in bursts), so a frame is found by the length its first bytes announce and a CRC that
// checks. Bytes that cannot start a frame are noise. A whole frame that does not answer
// the request (another station, another function, a read of another length) is foreign.
// When the first bytes announce a frame that is not whole yet or whose CRC fails, the
// reply may still follow behind them (noise before a reply): a whole reply to the request
// further on is taken, with what lay before it as noise. Only a frame that answers the
// request is looked for there, never just any CRC that happens to check inside data.
//
// MBAP carries its own length: a frame is its 7-byte header and the PDU after it; the
// reply is the one with the request's transaction id and unit id. A header that cannot
// be one (protocol not 0, a length out of range) puts the stream out of step: what is
// buffered is noise.

#include "session/line/modbus_frames.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace qv52l::session {

// The request a reply is awaited for.
struct Expectation {
  int station = 1;  // 0: a probe, which any module answers (with its own address, or 0)
  QByteArray requestPdu;
  quint16 transaction = 0;  // MBAP only
};

struct Received {
  enum class Kind {
    Reply,    // answers the request awaited
    Foreign,  // a whole frame that answers nothing awaited
    BadCrc,   // as long as a frame, but its CRC fails
    Noise,    // bytes that form no frame
  };
  Kind kind = Kind::Noise;
  QByteArray bytes;  // as they travelled
  int station = 0;   // Reply, Foreign: the station byte or unit id
  QByteArray pdu;    // Reply, Foreign
};

class ReplyAssembler {
 public:
  explicit ReplyAssembler(Framing framing) : framing_(framing) {}

  // From now on `expectation` is awaited; the first frame that answers it is a Reply
  // (at most one). Bytes still buffered from before are handed out by flush() first.
  void expect(Expectation expectation);
  // Nothing is awaited any more (the request timed out or was answered): whatever comes
  // is foreign.
  void stopExpecting();
  [[nodiscard]] bool expecting() const { return expectation_.has_value(); }

  // Takes received bytes and returns what they complete, in order.
  [[nodiscard]] std::vector<Received> feed(QByteArrayView bytes);
  // Everything still buffered, as frames with a bad CRC, foreign frames or noise: the
  // attempt is over and nothing more of it will come.
  [[nodiscard]] std::vector<Received> flush();
  [[nodiscard]] qsizetype buffered() const { return buffer_.size(); }

 private:
  [[nodiscard]] std::vector<Received> take(bool final);
  void takeRtu(std::vector<Received>& out, bool final);
  void takeMbap(std::vector<Received>& out, bool final);
  // A whole RTU frame at `at` (length from its first bytes, CRC checked), or nothing.
  [[nodiscard]] std::optional<qsizetype> rtuFrameAt(qsizetype at) const;
  [[nodiscard]] bool answers(int station, QByteArrayView pdu, quint16 transaction) const;
  void emitFrame(std::vector<Received>& out, qsizetype length, qsizetype pduAt, int station,
                 quint16 transaction);
  void emitJunk(std::vector<Received>& out, qsizetype length);
  void flushNoise(std::vector<Received>& out);

  Framing framing_;
  std::optional<Expectation> expectation_;
  QByteArray buffer_;
  QByteArray noise_;  // bytes dropped from the front that form no frame, not yet handed out
};

}  // namespace qv52l::session
