#pragma once

// A line: one link (a serial port, or a TCP connection to a gateway or a serial device
// server) with one framing and one queue of requests. It serves any station 1..247, and
// station 0 for probing: the module answers station 0 with its own address, so that
// reply is awaited like any other. Several module sessions may share one line; each
// request goes on the line after the ones queued before it.
//
// A request completes the moment its reply is whole (RTU: the length its function code,
// byte count or exception announces, with a CRC that checks; MBAP: its length field and
// transaction id): no silence is awaited after a reply. Before each RTU request the line
// keeps 3.5 characters of silence since the last byte on it, at its rate and character
// format; a freshly opened line sends at once. Everything that crosses the line is
// reported by frame(), with its time: requests, replies, frames with a bad CRC, frames
// that answer nothing, noise.
//
// Real lines answer late and in pieces, so on RTU (serial, or behind rtu+tcp://):
// - the timeout runs to the first byte of the reply; a reply that has begun gets the time
//   its length needs at the line's rate plus an adapter's allowance before it counts as
//   cut;
// - a request that went unanswered may still be answered later, and RTU carries nothing
//   that tells whose reply it is. A station owes a reply for every attempt sent to it until
//   a frame from it comes; the next request to it (to any, for station 0) waits until what
//   it owes has come, or can no longer come: as long after its last attempt as its replies
//   were seen to be late, at least a timeout, plus the reply's wire time and the allowance.
//   What arrives meanwhile is dropped and counted as late. A retry of the same request only
//   waits for a reply that has begun to end. A late reply never answers a later request;
// - an adapter that echoes each request: the request's own bytes, arriving first, are
//   dropped as echo (for a write of one register, whose reply is the request itself, only
//   once the adapter has been seen echoing);
// - a gateway's exceptions 0A and 0B ("no path", "target did not respond") say that no
//   module answered: they end the attempt like a timeout.

#include "session/line/modbus_frames.h"
#include "session/line/port_address.h"
#include "session/line/reply_assembler.h"
#include "session/line/session_counters.h"
#include "session/line/session_types.h"
#include "session/line/tcp_link.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv52l::session {

// A network line waits this long for a reply by default: a gateway queues requests for
// its serial side.
inline constexpr int kNetworkTimeoutMs = 1000;
// How long opening a TCP connection may take at least.
inline constexpr int kConnectTimeoutMs = 3000;
// How long an adapter may hold received bytes before it hands them over: USB adapters
// deliver every 1 to 16 ms.
inline constexpr int kAdapterAllowanceMs = 20;

// The default timeout of one request on a serial line: the wire time of the longest
// request the session sends (function 16 with 16 registers) and of the longest reply it
// asks for (a read of `maxReadCount` registers), plus 200 ms for the module to turn round.
[[nodiscard]] int defaultTimeoutMs(const LineSettings& line, int maxReadCount);

struct LineOptions {
  QString port;           // what the user typed (see parsePort)
  LineSettings settings;  // the serial line's; behind rtu+tcp:// they time the silence
  int timeoutMs = 0;      // 0: defaultTimeoutMs on a serial line, at least 1000 ms on TCP
  int retries = 2;
  int maxReadCount = kMaxReadCount;  // the longest read asked for: sizes the default timeout
};

struct Request {
  int station = 1;    // 0 probes: any module answers
  QByteArray pdu;     // function code and data
  int timeoutMs = 0;  // 0: the line's
  int attempts = 0;   // 0: the line's retries + 1
};

struct Reply {
  Error error;      // NoReply, Exception (the PDU holds it), DeviceLost, NotOpen
  int station = 0;  // the reply's station byte or unit id
  QByteArray pdu;   // the reply, an exception's included
  // NoReply after a gateway's exception 0A or 0B keeps its code in error.exceptionCode.
  // With NoReply: bytes came that formed no reply (a bad CRC, noise), as when several
  // modules answer at once.
  bool garbled = false;
};

// Whether a module is there, as one request's outcome tells it. Every job asks it this way.
enum class Presence {
  Present,    // it answered
  Absent,     // silence, or a gateway's "no path" / "target did not respond"
  Collision,  // bytes came that formed no valid reply: several modules answered at once
  Refusing,   // it answered with another exception: there, but refusing this request
  LineLost,   // the port or the connection is gone (or was never open)
};
[[nodiscard]] Presence presenceOf(const Reply& reply);
// The same from a job's outcome, where the reply is no longer at hand: a garbled one
// counts as Absent.
[[nodiscard]] Presence presenceOf(const Error& error);
// The one rule for "has the line failed?", which every job asks: the port or the
// connection is gone, or was never open (presenceOf says LineLost). Nothing more can be
// sent on the line, so the job ends. A module that is silent, garbled or refusing is no
// line failure: the job counts it against that module and goes on. Neither is a station
// write that was kept off a taken station (nothing was sent).
[[nodiscard]] bool lineFailed(const Error& error);

// The longest reply a request can get, as it travels on an RTU line.
[[nodiscard]] int replyBytesFor(const QByteArray& requestPdu);

class Line : public QObject {
  Q_OBJECT

 public:
  explicit Line(QObject* parent = nullptr);
  ~Line() override;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens the port (synchronously; a TCP connection within its timeout). On failure the
  // line stays closed: a malformed address (BadAddress), a port that is missing, busy,
  // not permitted, refuses a line setting, an unknown host, a refused connection.
  Error open(const LineOptions& options);
  // The same without blocking the event loop's thread, for a window: a host name is
  // resolved on a worker thread and the connection made through the event loop, within
  // the same timeout. A serial port (local, at once) is open when the call returns.
  // `done` runs once from the event loop, never inside the call; not at all once
  // close(), another open or the line's destruction came first: that is how an attempt
  // is cancelled. The line must not be destroyed inside `done` (deleteLater it).
  void openAsync(const LineOptions& options, std::function<void(Error)> done);
  // A connection is being made (openAsync has not called back yet).
  [[nodiscard]] bool isOpening() const;
  // Over a device that is already open (a test's scripted link). The line owns it.
  void open(std::unique_ptr<QIODevice> link, Framing framing, const LineOptions& options);
  // Ends every request, queued or on the line, with NotOpen.
  void close();
  [[nodiscard]] bool isOpen() const;

  // The options in force; timeoutMs holds the timeout actually used.
  [[nodiscard]] const LineOptions& options() const { return options_; }
  [[nodiscard]] const PortAddress& address() const { return address_; }
  [[nodiscard]] Framing framing() const { return framing_; }
  // The device path a serial port resolved to, or the network address.
  [[nodiscard]] QString devicePath() const { return path_; }

  // Whether setSettings can change the character format: only on a serial port that the
  // line opened itself. Behind a network link the server's serial side is set elsewhere.
  [[nodiscard]] bool canChangeSettings() const;
  // New rate, parity or stop bits on the open port, in place (the port stays open and
  // keeps its queue). Bytes still buffered are noise at the new settings. A derived
  // timeout follows the new rate.
  Error setSettings(const LineSettings& settings);

  // Queues `request`; `done` runs once: with the reply, or the failure. Not once
  // `context` (when given) has been destroyed; a request whose context is gone before it
  // was sent is not sent at all.
  void transact(Request request, const QObject* context, std::function<void(Reply)> done);
  void transact(Request request, std::function<void(Reply)> done);

  // The time the TCP connection took to open (a round trip); 0 on a serial port.
  [[nodiscard]] double roundTripMs() const { return roundTripMs_; }

  [[nodiscard]] const SessionCounters& counters() const { return counters_; }
  [[nodiscard]] qint64 nowMs() const { return clock_.isValid() ? clock_.elapsed() : 0; }

 signals:
  void frame(const qv52l::session::FrameEvent& event);
  void countersChanged();
  // The device went away or the connection dropped: every request ended with
  // DeviceLost, the line is closed.
  void lost();

 private:
  struct Pending {
    Request request;
    QPointer<const QObject> context;
    bool hasContext = false;
    std::function<void(Reply)> done;
  };
  struct Current {
    Pending pending;
    int attemptsLeft = 0;
    qint64 sentNs = 0;  // 0 while it waits for the line to be quiet
    bool garbled = false;
    bool timedOut = false;      // an attempt of it went unanswered: its reply may still come
    qint64 firstSentNs = 0;     // the first attempt's, to see how late a reply came
    qint64 frameEndsNs = 0;     // once bytes came: when a reply begun then must be whole
    QByteArray frame;           // as sent, to know an adapter's echo of it
    qsizetype echoMatched = 0;  // leading received bytes equal to `frame`, held back
    bool echoPossible = false;  // nothing but the request's own bytes has come yet
  };

  Error prepareOpen(const LineOptions& options);
  Error opened(Error error);
  [[nodiscard]] int connectTimeoutMs() const;
  Error openSerial(const QString& port);
  Error openTcp();
  [[nodiscard]] Error connectionFailure(const ConnectResult& connected) const;
  void attachConnection(std::unique_ptr<TcpLink> link);
  void attachLink(std::unique_ptr<QIODevice> link);
  void dropLink();
  [[nodiscard]] int timeoutFor(const LineSettings& settings) const;
  [[nodiscard]] bool linkGone() const;
  void goneLost();

  void pump();
  void attempt();
  void sendWhenQuiet();
  void send();
  void onReadyRead();
  [[nodiscard]] QByteArray withoutEcho(QByteArray bytes);
  [[nodiscard]] qint64 sendAllowedAtNs(int station, bool retry) const;
  void owedReplySent(int station, int timeoutMs);
  [[nodiscard]] bool owedReplyCame(int station);
  void onTimeout();
  void attemptFailed(Reply reply);
  void take(const Received& received);
  void finish(Reply reply);
  void failAll(const Error& error);
  void emitFrame(bool sent, const QByteArray& bytes, bool crcOk, bool expected);
  [[nodiscard]] Error notOpenError() const;
  [[nodiscard]] qint64 silenceNs() const;

  LineOptions options_;
  PortAddress address_;
  Framing framing_ = Framing::Rtu;
  QString path_;
  std::unique_ptr<QIODevice> link_;
  QPointer<TcpConnector> connector_;  // the connection openAsync is making
  quint64 openings_ = 0;              // a callback of an earlier opening does nothing
  bool ownsSettings_ = false;         // a serial port this line opened
  bool timeoutGiven_ = false;         // else it follows the rate
  bool lost_ = false;
  int inLinkHandler_ = 0;  // deleting the link inside its own signal is not allowed
  ReplyAssembler assembler_{Framing::Rtu};
  SessionCounters counters_;
  QElapsedTimer clock_;

  std::deque<Pending> queue_;
  std::optional<Current> current_;
  QTimer timeout_;
  QTimer quiet_;
  quint16 transaction_ = 0;
  std::optional<qint64> lastActivityNs_;  // the last byte on the line, sent or received
  // Per station, the replies it still owes: every attempt sent to it that no frame from it
  // has answered yet. A module that answers late answers every attempt in the end, and RTU
  // carries nothing that tells whose reply a frame is: the next request to that station
  // waits until what is owed has come or can no longer come. Station 0's stand for any
  // module's.
  struct Owed {
    int replies = 0;
    qint64 lastSentNs = 0;   // the last attempt sent to it
    qint64 lastFrameNs = 0;  // the last whole frame from it
    qint64 waitNs = 0;       // how long after that a late reply may still come
  };
  std::map<int, Owed> owed_;
  bool echoes_ = false;  // the adapter was seen giving back a request as it went out
  double roundTripMs_ = 0;
};

}  // namespace qv52l::session
