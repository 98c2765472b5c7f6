#pragma once

// What a session has seen on the line: requests, replies, timeouts, CRC errors,
// frames that answered nothing, exception replies by code, and response times.

#include <QJsonObject>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qv52l::session {

class SessionCounters {
 public:
  void requestSent();
  void replyReceived(double responseMs);
  void timedOut();
  void crcError();
  void exceptionReply(int code);
  // Bytes or a frame that answered no request: noise, another station's frame, a reply
  // that came after its timeout.
  void unexpectedFrame();
  // Of those, a whole frame that came while the line waited for a late reply to end (after
  // a timeout): most likely the reply to a request already given up.
  void lateReply();
  // The adapter gave back a request as it went out; dropped, never taken as a reply.
  void echo();

  [[nodiscard]] std::uint64_t requests() const { return requests_; }
  [[nodiscard]] std::uint64_t replies() const { return replies_; }
  [[nodiscard]] std::uint64_t timeouts() const { return timeouts_; }
  [[nodiscard]] std::uint64_t crcErrors() const { return crcErrors_; }
  [[nodiscard]] std::uint64_t unexpectedFrames() const { return unexpected_; }
  [[nodiscard]] std::uint64_t lateReplies() const { return late_; }
  [[nodiscard]] std::uint64_t echoes() const { return echoes_; }
  [[nodiscard]] const std::map<int, std::uint64_t>& exceptions() const { return exceptions_; }
  [[nodiscard]] std::uint64_t exceptionCount() const;
  [[nodiscard]] std::optional<double> lastMs() const;
  [[nodiscard]] std::optional<double> minMs() const;
  [[nodiscard]] std::optional<double> medianMs() const;
  [[nodiscard]] std::optional<double> maxMs() const;

  // {"requests", "replies", "timeouts", "crc-errors", "unexpected", "late", "echo",
  //  "exceptions": {"2": n},
  //  "response-ms": {"min", "median", "max"}}
  [[nodiscard]] QJsonObject toJson() const;

 private:
  std::uint64_t requests_ = 0;
  std::uint64_t replies_ = 0;
  std::uint64_t timeouts_ = 0;
  std::uint64_t crcErrors_ = 0;
  std::uint64_t unexpected_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t echoes_ = 0;
  std::map<int, std::uint64_t> exceptions_;
  // Response times: a day of polling must not grow memory, so the median is kept in a
  // bounded histogram (0.1 ms buckets) rather than a list of every sample.
  std::vector<std::uint32_t> histogram_;
  std::optional<double> last_, min_, max_;
};

}  // namespace qv52l::session
