#pragma once

// Programs none of us wrote, run as peers in tests (socat, a pymodbus server, mbpoll).
// A peer runs in a process group of its own, so that stopping it also ends whatever it
// forked, and it is told to end with the test process, so that a test that crashes
// leaves nothing listening behind. Header-only.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <optional>

namespace qv52l::test {

inline constexpr int kPeerStartMs = 10000;
inline constexpr int kPeerStopMs = 3000;

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts `program`; stdout and stderr are read together. False when it cannot run.
  bool start(const QString& program, const QStringList& arguments) {
    stop();
    output_.clear();
    const pid_t parent = ::getpid();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([parent] {
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The test may have ended between the fork and the line above.
      if (::getppid() != parent) ::_exit(1);
    });
    process_.start(program, arguments);
    if (!process_.waitForStarted(kPeerStartMs)) return false;
    group_ = static_cast<pid_t>(process_.processId());
    return true;
  }

  // Waits until a line of the output matches `pattern`, and gives its first capture.
  // Empty when the program ends or the time runs out first.
  std::optional<QString> waitForLine(const QRegularExpression& pattern,
                                     int timeoutMs = kPeerStartMs) {
    std::optional<QString> found;
    // Ends early on a match or when the program ends: `found` tells which.
    (void)QTest::qWaitFor(
        [&] {
          process_.waitForReadyRead(10);
          output_ += process_.readAll();
          for (const QByteArray& line : output_.split('\n')) {
            const auto match = pattern.match(QString::fromUtf8(line));
            if (match.hasMatch()) {
              found = match.captured(1);
              return true;
            }
          }
          return process_.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
  }

  [[nodiscard]] bool running() const { return process_.state() != QProcess::NotRunning; }
  // -1 while it runs or when a signal ended it.
  [[nodiscard]] int exitCode() const {
    return running() || process_.exitStatus() != QProcess::NormalExit ? -1 : process_.exitCode();
  }
  // The process group, for checks that nothing is left; 0 before the first start.
  [[nodiscard]] pid_t group() const { return group_; }
  // What the program wrote so far, for failure messages.
  QString output() {
    output_ += process_.readAll();
    return QString::fromUtf8(output_);
  }

  // Ends the whole group: politely, then for good.
  void stop() {
    if (group_ == 0) return;
    ::kill(-group_, SIGTERM);
    if (!process_.waitForFinished(kPeerStopMs)) ::kill(-group_, SIGKILL);
    process_.waitForFinished(kPeerStopMs);
    // Children it forked have the group too; wait until the last is gone.
    if (!QTest::qWaitFor([this] { return !groupAlive(group_); }, kPeerStopMs)) {
      ::kill(-group_, SIGKILL);
    }
    group_ = 0;
  }

  static bool groupAlive(pid_t group) { return ::kill(-group, 0) == 0 || errno != ESRCH; }

 private:
  QProcess process_;
  QByteArray output_;
  pid_t group_ = 0;
};

// A peer that serves on a port of its own choosing, which it names in its output.
class ListeningPeer {
 public:
  [[nodiscard]] int port() const { return port_; }
  QString output() { return process_.output(); }
  [[nodiscard]] pid_t group() const { return process_.group(); }
  void stop() {
    process_.stop();
    port_ = 0;
  }

 protected:
  // Starts `program` and waits for the line `portLine` matches, whose first capture is
  // the port. False, with the reason in output(), when none comes.
  bool startListening(const QString& program, const QStringList& arguments,
                      const QRegularExpression& portLine) {
    port_ = 0;
    if (!process_.start(program, arguments)) return false;
    const auto port = process_.waitForLine(portLine);
    port_ = port ? port->toInt() : 0;
    return port_ != 0;
  }

 private:
  PeerProcess process_;
  int port_ = 0;
};

struct MbpollRun {
  int exitCode = -1;
  QString output;
  // The values mbpoll printed, by reference ("[40]: 	180" -> 40: 180).
  [[nodiscard]] QMap<int, int> values() const {
    QMap<int, int> found;
    static const QRegularExpression line(QStringLiteral(R"(^\[(\d+)\]:\s+(\d+))"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(output); it.hasNext();) {
      const auto match = it.next();
      found.insert(match.captured(1).toInt(), match.captured(2).toInt());
    }
    return found;
  }
};

// Runs mbpoll once (add -1 for a single poll) and waits for it.
inline MbpollRun runMbpoll(const QStringList& arguments, int timeoutMs = 20000) {
  PeerProcess process;
  MbpollRun run;
  if (!process.start(QStringLiteral("mbpoll"), arguments)) return run;
  // Still running at the end: exitCode() stays -1 and stop() ends it.
  (void)QTest::qWaitFor([&] { return !process.running(); }, timeoutMs);
  run.output = process.output();
  run.exitCode = process.exitCode();
  return run;
}

}  // namespace qv52l::test
