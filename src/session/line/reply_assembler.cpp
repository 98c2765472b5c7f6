#include "session/line/reply_assembler.h"

namespace qv52l::session {

namespace {

constexpr qsizetype kRtuOverhead = 3;  // station byte and CRC
constexpr quint16 kMbapMinLength = 2;  // unit id and a function code
constexpr quint16 kMbapMaxLength = 254;

quint16 wordAt(const QByteArray& bytes, qsizetype at) {
  return static_cast<quint16>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                              static_cast<std::uint8_t>(bytes[at + 1]));
}

// The RTU frame whose first bytes start at `at`, by the length its PDU announces.
PduLength rtuHead(const QByteArray& bytes, qsizetype at) {
  const PduLength pdu = replyPduLength(QByteArrayView(bytes).sliced(at + 1));
  if (pdu.state != PduLength::State::Known) return pdu;
  const qsizetype length = pdu.length + kRtuOverhead;
  if (length > kMaxRtuFrame) return {PduLength::State::Unknown, 0};
  return {PduLength::State::Known, length};
}

}  // namespace

void ReplyAssembler::expect(Expectation expectation) { expectation_ = std::move(expectation); }

void ReplyAssembler::stopExpecting() { expectation_.reset(); }

std::vector<Received> ReplyAssembler::feed(QByteArrayView bytes) {
  buffer_.append(bytes);
  return take(false);
}

std::vector<Received> ReplyAssembler::flush() { return take(true); }

std::vector<Received> ReplyAssembler::take(bool final) {
  std::vector<Received> out;
  if (framing_ == Framing::Rtu) {
    takeRtu(out, final);
  } else {
    takeMbap(out, final);
  }
  return out;
}

std::optional<qsizetype> ReplyAssembler::rtuFrameAt(qsizetype at) const {
  if (buffer_.size() - at < 2) return std::nullopt;
  const PduLength head = rtuHead(buffer_, at);
  if (head.state != PduLength::State::Known || at + head.length > buffer_.size()) {
    return std::nullopt;
  }
  if (!rtuCrcOk(QByteArrayView(buffer_).sliced(at, head.length))) return std::nullopt;
  return head.length;
}

bool ReplyAssembler::answers(int station, QByteArrayView pdu, quint16 transaction) const {
  if (!expectation_) return false;
  const Expectation& e = *expectation_;
  if (framing_ == Framing::Mbap && transaction != e.transaction) return false;
  // A probe of station 0 is answered by whatever module hears it, with its own station or
  // with the 0 it was asked at: modules differ in which they put in the reply.
  if (e.station != 0) {
    if (station != e.station) return false;
  } else if (framing_ == Framing::Rtu && station > kHighestStation) {
    return false;
  }
  return replyFits(e.requestPdu, pdu);
}

void ReplyAssembler::emitFrame(std::vector<Received>& out, qsizetype length, qsizetype pduAt,
                               int station, quint16 transaction) {
  flushNoise(out);
  Received frame;
  frame.bytes = buffer_.first(length);
  const qsizetype trailer = framing_ == Framing::Rtu ? 2 : 0;
  frame.pdu = frame.bytes.sliced(pduAt, length - pduAt - trailer);
  frame.station = station;
  if (answers(station, frame.pdu, transaction)) {
    frame.kind = Received::Kind::Reply;
    expectation_.reset();
  } else {
    frame.kind = Received::Kind::Foreign;
  }
  buffer_.remove(0, length);
  out.push_back(std::move(frame));
}

// The first `length` buffered bytes are no frame: a frame with a bad CRC when they start
// with as many bytes as a frame announces, noise otherwise.
void ReplyAssembler::emitJunk(std::vector<Received>& out, qsizetype length) {
  const PduLength head = rtuHead(buffer_, 0);
  if (framing_ == Framing::Rtu && head.state == PduLength::State::Known && head.length <= length) {
    flushNoise(out);
    out.push_back({Received::Kind::BadCrc, buffer_.first(head.length), 0, {}});
    buffer_.remove(0, head.length);
    length -= head.length;
  }
  noise_.append(buffer_.first(length));
  buffer_.remove(0, length);
}

void ReplyAssembler::flushNoise(std::vector<Received>& out) {
  if (noise_.isEmpty()) return;
  out.push_back({Received::Kind::Noise, std::exchange(noise_, {}), 0, {}});
}

void ReplyAssembler::takeRtu(std::vector<Received>& out, bool final) {
  while (!buffer_.isEmpty()) {
    const auto station = static_cast<std::uint8_t>(buffer_[0]);
    const PduLength head = rtuHead(buffer_, 0);
    if (head.state == PduLength::State::Unknown) {
      noise_.append(buffer_[0]);
      buffer_.remove(0, 1);
      continue;
    }
    if (const auto length = rtuFrameAt(0)) {
      emitFrame(out, *length, 1, station, 0);
      continue;
    }
    // The front is a frame not whole yet, or one whose CRC failed: the reply may lie
    // behind it.
    bool found = false;
    for (qsizetype at = 1; expecting() && at < buffer_.size() && !found; ++at) {
      const auto length = rtuFrameAt(at);
      const auto atStation = static_cast<std::uint8_t>(buffer_[at]);
      if (!length || !answers(atStation, QByteArrayView(buffer_).sliced(at + 1, *length - 3), 0)) {
        continue;
      }
      emitJunk(out, at);
      emitFrame(out, *length, 1, atStation, 0);
      found = true;
    }
    if (found) continue;
    const bool whole = head.state == PduLength::State::Known && head.length <= buffer_.size();
    if (final) {
      // Nothing more of the attempt will come, but a whole frame may lie behind the front
      // (late echoes jammed against a late reply): only what lies before it is junk.
      qsizetype junk = whole ? head.length : buffer_.size();
      for (qsizetype at = 1; at < junk; ++at) {
        if (rtuFrameAt(at)) junk = at;
      }
      emitJunk(out, junk);
      continue;
    }
    // No frame is longer than kMaxRtuFrame: bytes further back than that from the end
    // can start no frame that is still to come.
    const qsizetype stale = buffer_.size() - kMaxRtuFrame;
    if (stale > 0) {
      emitJunk(out, whole && head.length <= stale ? head.length : 1);
      continue;
    }
    break;
  }
  flushNoise(out);
}

void ReplyAssembler::takeMbap(std::vector<Received>& out, bool final) {
  while (buffer_.size() >= kMbapHeader) {
    const quint16 protocol = wordAt(buffer_, 2);
    const quint16 length = wordAt(buffer_, 4);
    if (protocol != 0 || length < kMbapMinLength || length > kMbapMaxLength) {
      noise_.append(std::exchange(buffer_, {}));
      break;
    }
    const qsizetype total = 6 + length;
    if (buffer_.size() < total) break;
    emitFrame(out, total, kMbapHeader, static_cast<std::uint8_t>(buffer_[6]), wordAt(buffer_, 0));
  }
  if (final && !buffer_.isEmpty()) noise_.append(std::exchange(buffer_, {}));
  flushNoise(out);
}

}  // namespace qv52l::session
