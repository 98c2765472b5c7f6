#include "ui/module/window_line.h"

#include "session/line/port_address.h"
#include "ui/message_box.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_window_texts.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPort>
#include <QSpinBox>
#include <QTimer>

#include <utility>
#include <variant>

namespace qv52l::ui {

using session::Error;
using session::Failure;

namespace {

// A lost port is tried again this often while monitoring rides out the loss.
constexpr int kReopenEveryMs = 3000;

bool isNetworkPort(const QString& port) {
  const auto parsed = session::parsePort(port);
  const auto* address = std::get_if<session::PortAddress>(&parsed);
  return address != nullptr && address->isNetwork();
}

}  // namespace

WindowPrompts WindowPrompts::standard(QWidget* parent) {
  WindowPrompts prompts;
  prompts.messages = messageBoxSink(parent);
  prompts.dialogs = FileDialogs::standard();
  prompts.confirm = [parent](const QString& question, const QString& yes) {
    QMessageBox box(QMessageBox::Question, kApplicationTitle, question, QMessageBox::NoButton,
                    parent);
    QPushButton* agree = box.addButton(yes, QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(texts::kCancel, QMessageBox::RejectRole));
    box.exec();
    return box.clickedButton() == agree;
  };
  prompts.choose = [parent](const QString& question, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, kApplicationTitle, question, QMessageBox::NoButton,
                    parent);
    QList<QAbstractButton*> added;
    for (const QString& text : buttons) {
      added << box.addButton(
          text, text == texts::kCancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    box.exec();
    return static_cast<int>(added.indexOf(box.clickedButton()));
  };
  return prompts;
}

WindowLine::WindowLine(ConnectionBar& bar, const WindowPrompts& prompts, QObject* parent)
    : QObject(parent),
      bar_(bar),
      prompts_(prompts),
      session_(std::make_unique<session::ModuleSession>()),
      runner_(new session::JobRunner(this)) {
  connect(session_.get(), &session::ModuleSession::deviceLost, this, &WindowLine::deviceLost);
}

WindowLine::~WindowLine() {
  runner_->stopMonitoring();
  // Callbacks of requests still queued are dropped with the session. Closed through the
  // window's close(), the window has waited for the job on the line first.
  session_->close();
}

void WindowLine::open(std::function<void()> then) {
  bar_.fillPorts();
  const QString port = bar_.portBox->currentText().trimmed();
  if (port.isEmpty()) {
    prompts_.messages({bar_.portBox->count() > 0 ? texts::kChoosePort : texts::kNoPort,
                       MessageIcon::Warning,
                       {}});
    return;
  }
  session::SessionOptions options;
  options.port = port;
  options.line.baud = bar_.rateBox->currentData().toInt();
  options.line.parity = static_cast<QSerialPort::Parity>(bar_.parityBox->currentData().toInt());
  options.line.stopBits =
      static_cast<QSerialPort::StopBits>(bar_.stopBitsBox->currentData().toInt());
  options.station = bar_.stationBox->value();
  options.timeoutMs = timeoutMs_;
  const auto opened = [this, port, then = std::move(then)](const Error& error) {
    if (error) {
      emit connectedChanged(false);
      prompts_.messages({texts::kOpenFailed.arg(port, reason(error)), MessageIcon::Warning, {}});
      setStatus(texts::kOpenFailed.arg(port, reason(error)));
      emit operationDone();
      return;
    }
    bar_.saveSettings();
    if (isNetworkPort(port)) bar_.rememberNetworkPort(port);
    emit connectedChanged(true);
    setStatus(texts::kConnected.arg(port + QStringLiteral(" (") + session_->devicePath() +
                                    QStringLiteral(")")));
    then();
  };
  // A serial port opens at once; a host may take seconds to answer, or never does.
  if (!isNetworkPort(port)) {
    opened(session_->open(options));
    return;
  }
  emit connecting();
  setStatus(texts::kConnecting.arg(port));
  session_->openAsync(options, opened);
}

void WindowLine::close(std::function<void()> then) {
  if (session_->isOpening()) {
    session_->close();
    emit connectedChanged(false);
    setStatus(texts::kConnectCancelled);
    // The attempt was the operation under way: it has ended.
    emit operationDone();
    if (then) then();
    return;
  }
  emit closing();
  if (runner_->busy()) setStatus(texts::kWaitingForJob);
  // Nothing queued is dropped: the job on the line ends safely first (a trim puts its
  // offsets back, a write's request on the line is answered).
  runner_->finish([this, then = std::move(then)] {
    emit closed();
    session_->close();
    emit connectedChanged(false);
    setStatus(texts::kDisconnected);
    if (then) then();
  });
}

bool WindowLine::runJob(session::JobKind kind,
                        std::function<void(session::JobRunner::Finished)> start,
                        std::function<void()> stop) {
  if (runner_->run({kind, std::move(start), std::move(stop)})) return true;
  setStatus(texts::kLineBusy);
  return false;
}

QString WindowLine::lostText() const {
  // A pulled adapter and a dropped TCP connection need different hands to mend them.
  return isNetworkPort(session_->options().port) ? texts::kConnectionLost : texts::kDeviceLost;
}

QString WindowLine::reason(const Error& error) const {
  switch (error.failure) {
    case Failure::PortMissing:
      return texts::kPortMissing;
    case Failure::PortBusy:
      return texts::kPortBusy;
    case Failure::PortPermission:
      return texts::kPortPermission;
    case Failure::NoReply:
      return texts::kNoReply;
    case Failure::Exception:
      return texts::kException.arg(error.exceptionCode)
          .arg(session::exceptionName(error.exceptionCode));
    case Failure::DeviceLost:
      return lostText();
    case Failure::NotOpen:
      return texts::kNotOpen;
    case Failure::BadStation:
      return texts::kStationNotFree;
    case Failure::BadAddress:
      return texts::kBadNetworkAddress;
    case Failure::PortOther:
    case Failure::None:
      break;
  }
  return error.message;
}

void WindowLine::failed(const QString& what, const Error& error) {
  // Closed on purpose while the operation ran: "断开" has said all there is.
  if (error.failure == Failure::NotOpen) return;
  const QString text = texts::kFailure.arg(what, reason(error));
  setStatus(text);
  // A pulled adapter is said once, by the status bar; every other failure gets a box.
  if (error.failure != Failure::DeviceLost) prompts_.messages({text, MessageIcon::Warning, {}});
}

bool WindowLine::stillConnected() {
  // Disconnected while a dialog was open: the dialogs work on the connected module only.
  if (session_->isOpen()) return true;
  prompts_.messages({texts::kNotOpen, MessageIcon::Warning, {}});
  return false;
}

void WindowLine::deviceLost() {
  if (!runner_->monitoring()) {
    emit connectedChanged(false);
    setStatus(lostText());
    return;
  }
  rideOutDrop();
}

void WindowLine::rideOutDrop() {
  if (!runner_->monitoring() || session_->isOpen() || runner_->job() == session::JobKind::Connect) {
    return;
  }
  // A day's log rides out a pulled adapter or a gateway restarting: the port is reopened
  // every few seconds, and only "停止监视" or "断开" end it.
  setStatus(texts::kReopening.arg(lostText()).arg(kReopenEveryMs / 1000));
  const session::SessionOptions options = session_->options();
  const bool started = runJob(
      session::JobKind::Connect,
      [this, options](const session::JobRunner::Finished& finished) {
        reopenDone_ = finished;
        auto* retry = new QTimer(this);
        reopenTimer_ = retry;
        retry->setInterval(kReopenEveryMs);
        connect(retry, &QTimer::timeout, this, [this, retry, options] {
          if (session_->isOpening()) return;
          const auto reopened = [this, retry](const Error& error) {
            if (error || reopenTimer_ != retry) return;  // the next try comes
            retry->stop();
            retry->deleteLater();
            emit this->reopened();
            setStatus(texts::kReopened);
            std::exchange(reopenDone_, nullptr)();
          };
          if (isNetworkPort(options.port)) {
            session_->openAsync(options, reopened);
          } else {
            reopened(session_->open(options));
          }
        });
        retry->start();
      },
      // Given up by the user: the port stays closed.
      [this] {
        if (reopenTimer_) reopenTimer_->deleteLater();
        session_->close();
        emit connectedChanged(false);
        setStatus(lostText());
        if (reopenDone_) std::exchange(reopenDone_, nullptr)();
      });
  // The job that the loss ended is still ending: try once it has.
  if (!started) QTimer::singleShot(kReopenEveryMs, this, [this] { rideOutDrop(); });
}

}  // namespace qv52l::ui
