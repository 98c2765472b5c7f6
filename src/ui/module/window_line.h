#pragma once

#include "protocol/user_message.h"
#include "session/jobs/job_runner.h"
#include "session/module/module_session.h"
#include "ui/file_dialogs.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;
class QWidget;

namespace qv52l::ui {

class ConnectionBar;

// How the window asks and tells: replaceable as a whole or one by one, so that tests answer
// instead of meeting a modal box. Every part of the window holds the window's one set.
struct WindowPrompts {
  MessageSink messages;
  FileDialogs dialogs;
  // Asks before something is thrown away: true when the user agrees. `yes` is the button
  // that agrees ("放弃"); the other one cancels.
  std::function<bool(const QString& question, const QString& yes)> confirm;
  // A question with several answers: the index of the button chosen among `buttons`, -1
  // when the box was closed without one.
  std::function<int(const QString& question, const QStringList& buttons)> choose;

  // Message boxes and file dialogs over `parent`.
  static WindowPrompts standard(QWidget* parent);
};

// The module window's line: its session, the one job at a time on it, and opening and
// closing it at the connection bar's settings. Every part of the window works on the line
// through it, and says what it does on the window's status bar through it.
class WindowLine : public QObject {
  Q_OBJECT

 public:
  WindowLine(ConnectionBar& bar, const WindowPrompts& prompts, QObject* parent = nullptr);
  ~WindowLine() override;
  WindowLine(const WindowLine&) = delete;
  WindowLine& operator=(const WindowLine&) = delete;

  [[nodiscard]] session::ModuleSession& session() const { return *session_; }
  [[nodiscard]] session::JobRunner& runner() const { return *runner_; }
  [[nodiscard]] bool isOpen() const { return session_->isOpen(); }
  [[nodiscard]] const WindowPrompts& prompts() const { return prompts_; }
  [[nodiscard]] ConnectionBar& bar() const { return bar_; }

  // Opens the session at the connection bar's settings, then runs `then`; says why when it
  // cannot. A network port is connected without blocking the event loop.
  void open(std::function<void()> then);
  // Closes the line once the runner's jobs have ended safely (a trim's offsets put back,
  // the request of a write on the line answered), then runs `then`; ends a connection
  // attempt at once.
  void close(std::function<void()> then = {});
  // Runs a job on the line; says so when another one has the line.
  bool runJob(session::JobKind kind, std::function<void(session::JobRunner::Finished)> start,
              std::function<void()> stop = {});
  // While monitoring, reopens a lost port every few seconds until it is back; monitoring
  // waits meanwhile.
  void rideOutDrop();
  // The timeout the line doctor recommended and the user took (0: the line's default),
  // used from the next opening on.
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  [[nodiscard]] int timeoutMs() const { return timeoutMs_; }

  void setStatus(const QString& text) { emit statusChanged(text); }
  // The failure of `what`, said on the status bar and, unless the port went away, in a box.
  void failed(const QString& what, const session::Error& error);
  [[nodiscard]] QString reason(const session::Error& error) const;
  [[nodiscard]] QString lostText() const;
  // True while the session is open; otherwise says so.
  bool stillConnected();
  // A read, write, backup or restore has finished (successfully or not).
  void operationEnded() { emit operationDone(); }

 signals:
  void statusChanged(const QString& text);
  // The connection bar shows a connection being made: only "取消" works.
  void connecting();
  void connectedChanged(bool connected);
  // The line is about to close: monitoring and its log end.
  void closing();
  // The port is open again after a loss, or closed for good.
  void reopened();
  void closed();
  void operationDone();

 private:
  void deviceLost();

  ConnectionBar& bar_;
  const WindowPrompts& prompts_;
  std::unique_ptr<session::ModuleSession> session_;
  session::JobRunner* runner_ = nullptr;
  int timeoutMs_ = 0;
  QPointer<QTimer> reopenTimer_;
  session::JobRunner::Finished reopenDone_;
};

}  // namespace qv52l::ui
