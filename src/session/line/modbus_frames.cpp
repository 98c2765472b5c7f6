/*
 * Builds the PDUs of reads and writes, wraps them in RTU (station, PDU, CRC) or MBAP headers, and
 * reads replies back. replyPduLength tells from a reply's first bytes how long it must be, and
 * replyFits relies on it to check a whole reply against its request. exceptionCodeOf and
 * registersOf then take the payload out of a reply. The functions share no state and work only on
 * the bytes they are given.
 */
#include "session/line/modbus_frames.h"

#include "protocol/frame_codec.h"

#include <span>

namespace qv52l::session {

namespace {

// Modbus words go high byte first: 0x1234 appends 0x12, then 0x34.
void appendWord(QByteArray& bytes, quint16 word) {
  bytes.append(static_cast<char>(word >> 8));
  bytes.append(static_cast<char>(word & 0xFF));
}

// The caller must make sure both `at` and `at + 1` lie inside `bytes`.
quint16 wordAt(QByteArrayView bytes, qsizetype at) {
  return static_cast<quint16>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                              static_cast<std::uint8_t>(bytes[at + 1]));
}

std::uint8_t byteAt(QByteArrayView bytes, qsizetype at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

std::span<const std::uint8_t> span(QByteArrayView bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()),
          static_cast<std::size_t>(bytes.size())};
}

}  // namespace

QByteArray readRegistersPdu(std::uint16_t start, std::uint16_t count) {
  QByteArray pdu(1, static_cast<char>(kReadHoldingRegisters));
  appendWord(pdu, start);
  appendWord(pdu, count);
  return pdu;
}

QByteArray writeRegisterPdu(std::uint16_t address, std::uint16_t value) {
  QByteArray pdu(1, static_cast<char>(kWriteSingleRegister));
  appendWord(pdu, address);
  appendWord(pdu, value);
  return pdu;
}

QByteArray writeRegistersPdu(std::uint16_t start, const QList<quint16>& values) {
  QByteArray pdu(1, static_cast<char>(kWriteMultipleRegisters));
  appendWord(pdu, start);
  appendWord(pdu, static_cast<quint16>(values.size()));
  // The byte count is two per register, so 16 registers give 32.
  pdu.append(static_cast<char>(2 * values.size()));
  for (const quint16 value : values) appendWord(pdu, value);
  return pdu;
}

// The CRC covers the station byte and the PDU and is appended low byte first. A 5-byte read PDU to
// station 1 gives 6 bytes under the CRC and an 8-byte frame.
QByteArray rtuFrame(int station, QByteArrayView pdu) {
  QByteArray frame(1, static_cast<char>(station));
  frame.append(pdu);
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  GetCRC(span(frame), static_cast<std::int16_t>(frame.size()), low, high);
  frame.append(static_cast<char>(low));
  frame.append(static_cast<char>(high));
  return frame;
}

// The length field counts the unit id plus the PDU, so a 5-byte read PDU gives 6. The protocol
// word is always 0.
QByteArray mbapFrame(quint16 transaction, int unit, QByteArrayView pdu) {
  QByteArray frame;
  appendWord(frame, transaction);
  appendWord(frame, 0);
  appendWord(frame, static_cast<quint16>(pdu.size() + 1));
  frame.append(static_cast<char>(unit));
  frame.append(pdu);
  return frame;
}

// At least 4 bytes are needed (station, one PDU byte, two CRC bytes). Anything longer than
// kMaxRtuFrame fails without computing a CRC.
bool rtuCrcOk(QByteArrayView frame) {
  return frame.size() >= 4 && frame.size() <= kMaxRtuFrame &&
         CheckCRC(span(frame), static_cast<std::int16_t>(frame.size()));
}

PduLength replyPduLength(QByteArrayView pdu) {
  using State = PduLength::State;
  // An empty PDU yields the default NeedMore: the function code has not arrived yet.
  if (pdu.isEmpty()) return {};
  const std::uint8_t function = byteAt(pdu, 0);
  // An exception is always function plus code, 2 bytes. A bare 0x80 would be the exception of
  // function 0, which no request carries, so it is Unknown.
  if ((function & kExceptionBit) != 0) {
    // Exceptions exist for the functions a request can carry (1..127).
    return function == kExceptionBit ? PduLength{State::Unknown, 0} : PduLength{State::Known, 2};
  }
  switch (function) {
    case 0x01:
    case 0x02:
    case kReadHoldingRegisters:
    case 0x04:
      // Reads announce their length in the second byte. Until it arrives the answer is NeedMore; a
      // byte count of 10 makes the PDU 12 bytes.
      if (pdu.size() < 2) return {};
      return {State::Known, 2 + byteAt(pdu, 1)};
    case 0x05:
    case kWriteSingleRegister:
    case 0x0F:
    case kWriteMultipleRegisters:
      // Write acknowledgements carry function, address and value or count: always 5 bytes.
      return {State::Known, 5};
    default:
      return {State::Unknown, 0};
  }
}

bool replyFits(QByteArrayView request, QByteArrayView reply) {
  if (request.isEmpty() || reply.isEmpty()) return false;
  const std::uint8_t asked = byteAt(request, 0);
  const std::uint8_t function = byteAt(reply, 0);
  // An exception to the asked function fits only in its exact 2-byte form.
  if (function == (asked | kExceptionBit)) return reply.size() == 2;
  if (function != asked) return false;
  const PduLength length = replyPduLength(reply);
  // The reply must be exactly as long as it announces, which also keeps the byte reads below in
  // range.
  if (length.state != PduLength::State::Known || length.length != reply.size()) return false;
  switch (asked) {
    case 0x01:
    case 0x02:
      // Bit reads pack 8 per byte, rounded up: 10 bits asked give (10+7)/8 = 2 bytes. The size
      // check keeps wordAt(request, 3) in range.
      return request.size() == 5 && byteAt(reply, 1) == (wordAt(request, 3) + 7) / 8;
    case kReadHoldingRegisters:
    case 0x04:
      // Register reads carry 2 bytes per register: 4 asked give a byte count of 8.
      return request.size() == 5 && byteAt(reply, 1) == 2 * wordAt(request, 3);
    default:
      return true;
  }
}

int exceptionCodeOf(QByteArrayView reply) {
  if (reply.size() != 2 || (byteAt(reply, 0) & kExceptionBit) == 0) return 0;
  return byteAt(reply, 1);
}

QList<quint16> registersOf(QByteArrayView reply) {
  QList<quint16> values;
  if (reply.size() < 2 || byteAt(reply, 0) != kReadHoldingRegisters) return values;
  // An odd byte count drops its last byte.
  const qsizetype count = byteAt(reply, 1) / 2;
  // A reply cut short of its announced registers yields nothing rather than part of them.
  if (reply.size() < 2 + 2 * count) return values;
  values.reserve(count);
  for (qsizetype i = 0; i < count; ++i) values.append(wordAt(reply, 2 + 2 * i));
  return values;
}

}  // namespace qv52l::session
