#pragma once

// Modbus requests and replies as bytes: the PDUs the session sends, the two framings
// that carry them (RTU: station, PDU, CRC; MBAP: transaction id, protocol 0, length,
// unit id, PDU), the length of a reply PDU as far as its first bytes tell it, and
// whether a reply answers a request. Pure functions.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>

namespace qv52l::session {

enum class Framing { Rtu, Mbap };

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteSingleRegister = 0x06;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
inline constexpr std::uint8_t kExceptionBit = 0x80;

inline constexpr int kMaxReadCount = 125;  // registers in one function-03 reply
inline constexpr qsizetype kMaxRtuFrame = 256;
// The highest station a serial line addresses; above it are reserved addresses.
inline constexpr int kHighestStation = 247;
inline constexpr qsizetype kMbapHeader = 7;  // transaction, protocol, length, unit id

[[nodiscard]] QByteArray readRegistersPdu(std::uint16_t start, std::uint16_t count);
[[nodiscard]] QByteArray writeRegisterPdu(std::uint16_t address, std::uint16_t value);
[[nodiscard]] QByteArray writeRegistersPdu(std::uint16_t start, const QList<quint16>& values);

[[nodiscard]] QByteArray rtuFrame(int station, QByteArrayView pdu);
[[nodiscard]] QByteArray mbapFrame(quint16 transaction, int unit, QByteArrayView pdu);
// Whether the last two of `frame`'s bytes are the CRC of the ones before.
[[nodiscard]] bool rtuCrcOk(QByteArrayView frame);

// How long the reply PDU that starts with `pdu` is: an exception 2 bytes, a read reply 2
// plus its byte count, a write acknowledgement 5. Unknown for a function code no reply
// of ours carries (the bytes are then no reply at all).
struct PduLength {
  enum class State { NeedMore, Known, Unknown } state = State::NeedMore;
  qsizetype length = 0;
};
[[nodiscard]] PduLength replyPduLength(QByteArrayView pdu);

// Whether `reply` answers `request` (both PDUs): the same function, or its exception
// with a code; a read reply with exactly the bytes the request asked for; a write
// acknowledgement of its length.
[[nodiscard]] bool replyFits(QByteArrayView request, QByteArrayView reply);

// The exception code of an exception reply, 0 for any other reply.
[[nodiscard]] int exceptionCodeOf(QByteArrayView reply);
// The registers of a function-03 reply (empty for any other).
[[nodiscard]] QList<quint16> registersOf(QByteArrayView reply);

}  // namespace qv52l::session
