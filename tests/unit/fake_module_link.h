#pragma once

// A link for the line without a port: a QIODevice that records every frame written to it
// and gives the bytes a test delivers. As a module it answers RTU requests (functions 03
// and 06) from a small register file, with what a test scripts: registers it refuses,
// replies it loses, whether a new station address holds at once or after a restart.

#include "protocol/frame_codec.h"
#include "session/line/modbus_frames.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QTimer>

#include <chrono>
#include <map>
#include <set>

namespace qv52l::test {

class FakeModuleLink : public QIODevice {
 public:
  FakeModuleLink() { QIODevice::open(QIODevice::ReadWrite); }

  // --- the module
  bool answers = true;        // false: a silent line (writes still recorded)
  int station = 1;            // it answers this and station 0
  bool stationAtOnce = true;  // else a new station holds after a restart only
  int lostReplies = 0;        // replies to drop, the request still served
  bool echo = false;          // an adapter that gives back each request as it goes out
  std::map<std::uint16_t, std::uint16_t> registers;
  std::set<std::uint16_t> refused;  // a read or write covering one: exception 02
  std::uint16_t stationRegister = 0x001E;

  // --- what crossed the link
  QList<QByteArray> written;

  // Bytes from the line, as the port would give them; readyRead at once.
  void deliver(const QByteArray& bytes) {
    inbox_ += bytes;
    deliveredAt = std::chrono::steady_clock::now();
    emit readyRead();
  }
  std::chrono::steady_clock::time_point deliveredAt;  // the last delivery
  // The stations the written frames went to, in order.
  [[nodiscard]] QList<int> stations() const {
    QList<int> out;
    for (const QByteArray& f : written) out.append(static_cast<std::uint8_t>(f.at(0)));
    return out;
  }
  [[nodiscard]] bool isSequential() const override { return true; }
  [[nodiscard]] qint64 bytesAvailable() const override {
    return inbox_.size() + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 n = std::min<qint64>(maxSize, inbox_.size());
    std::copy_n(inbox_.constData(), n, data);
    inbox_.remove(0, n);
    return n;
  }
  qint64 writeData(const char* data, qint64 size) override {
    const QByteArray frame(data, size);
    written.append(frame);
    if (echo) QTimer::singleShot(0, this, [this, frame] { deliver(frame); });
    const QByteArray reply = serve(frame);
    if (!reply.isEmpty()) {
      QTimer::singleShot(0, this, [this, reply] { deliver(reply); });
    }
    return size;
  }

 private:
  static std::uint16_t wordAt(const QByteArray& f, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(f[at]) << 8 |
                                      static_cast<std::uint8_t>(f[at + 1]));
  }

  QByteArray serve(const QByteArray& frame) {
    if (!answers || !session::rtuCrcOk(frame)) return {};
    const int to = static_cast<std::uint8_t>(frame[0]);
    if (to != 0 && to != station) return {};
    const int own = station;
    const QByteArray pdu = frame.sliced(1, frame.size() - 3);
    QByteArray reply;
    const auto function = static_cast<std::uint8_t>(pdu[0]);
    const std::uint16_t start = wordAt(pdu, 1);
    if (function == session::kReadHoldingRegisters) {
      const std::uint16_t count = wordAt(pdu, 3);
      bool refuse = false;
      for (int a = start; a < start + count; ++a)
        refuse = refuse || refused.contains(static_cast<std::uint16_t>(a));
      if (refuse) {
        reply = QByteArray::fromHex("8302");
      } else {
        reply = QByteArray(1, static_cast<char>(function));
        reply.append(static_cast<char>(2 * count));
        for (int a = start; a < start + count; ++a) {
          const std::uint16_t v = registers[static_cast<std::uint16_t>(a)];
          reply.append(static_cast<char>(v >> 8));
          reply.append(static_cast<char>(v & 0xFF));
        }
      }
    } else if (function == session::kWriteSingleRegister) {
      if (refused.contains(start)) {
        reply = QByteArray::fromHex("8602");
      } else {
        const std::uint16_t value = wordAt(pdu, 3);
        registers[start] = value;
        if (start == stationRegister && stationAtOnce) station = value;
        reply = pdu;
      }
    } else {
      reply = QByteArray(1, static_cast<char>(function | session::kExceptionBit)) + '\x01';
    }
    if (lostReplies > 0) {
      --lostReplies;
      return {};
    }
    return session::rtuFrame(own, reply);
  }

  QByteArray inbox_;
};

}  // namespace qv52l::test
