#include "ui/module/module_window.h"

#include "device/register_map.h"
#include "serial/port_connection.h"
#include "serial/port_map.h"
#include "serial/port_name.h"
#include "serial/user_settings.h"
#include "session/line/port_address.h"
#include "ui/message_box.h"
#include "ui/module/bus_panel.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/saved_config.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <utility>
#include <variant>

namespace qv52l::ui {

using parts::button;
using parts::moduleSetting;
using parts::readableSettings;
using session::Error;
using session::Failure;
using session::ReadResult;

namespace {

// A lost port is tried again this often while monitoring rides out the loss.
constexpr int kReopenEveryMs = 3000;

}  // namespace

// ---- Port and settings ----------------------------------------------------------

void ModuleWindow::takeHandOver(const PortHandOver& handOver) {
  if (handOver.port > 0) {
    bar_->fillPorts();
    portBox->setCurrentIndex(portBox->findText(portName(handOver.port)));
  }
  bool rateUsable = true;
  if (handOver.baud > 0) {
    const int index = rateBox->findData(handOver.baud);
    rateUsable = index >= 0;
    if (rateUsable) {
      rateBox->setCurrentIndex(index);
    } else {
      // Connecting at another rate would only meet silence, or another module. The box
      // comes once the window is up, not inside the classic window's menu action.
      const QString text = texts::kRateUnusable.arg(handOver.baud);
      setStatus(text);
      QMetaObject::invokeMethod(
          this,
          [this, text] {
            messages_({text, MessageIcon::Warning, {}});
          },
          Qt::QueuedConnection);
    }
  }
  if (handOver.parity >= 0 && handOver.parity <= 2) parityBox->setCurrentIndex(handOver.parity);
  if (handOver.stopBits == 1 || handOver.stopBits == 2) {
    stopBitsBox->setCurrentIndex(handOver.stopBits - 1);
  }
  if (handOver.station >= device::kMinStation && handOver.station <= device::kMaxStation)
    stationBox->setValue(handOver.station);
  if (handOver.wasOpen && rateUsable) connectPort();
}

void ModuleWindow::connectPort() {
  if (session_->isOpen()) return;
  openPort([this] {
    // What the window shows came from before this connection, perhaps from another
    // module.
    model_->forgetModule();
    clearModuleCard();
    session_->read(readableSettings(), this,
                   [this, port = portBox->currentText().trimmed()](const ReadResult& result) {
                     identified(port, result);
                   });
  });
}

namespace {

bool isNetworkPort(const QString& port) {
  const auto parsed = session::parsePort(port);
  const auto* address = std::get_if<session::PortAddress>(&parsed);
  return address != nullptr && address->isNetwork();
}

}  // namespace

void ModuleWindow::openPort(std::function<void()> then) {
  bar_->fillPorts();
  const QString port = portBox->currentText().trimmed();
  if (port.isEmpty()) {
    messages_(
        {portBox->count() > 0 ? texts::kChoosePort : texts::kNoPort, MessageIcon::Warning, {}});
    return;
  }
  session::SessionOptions options;
  options.port = port;
  options.line.baud = rateBox->currentData().toInt();
  options.line.parity = static_cast<QSerialPort::Parity>(parityBox->currentData().toInt());
  options.line.stopBits = static_cast<QSerialPort::StopBits>(stopBitsBox->currentData().toInt());
  options.station = stationBox->value();
  options.timeoutMs = lineTimeoutMs_;
  const auto opened = [this, port, then = std::move(then)](const Error& error) {
    if (!runner_->busy()) bus_->setBusy(false);
    if (error) {
      setConnected(false);
      messages_({texts::kOpenFailed.arg(port, reason(error)), MessageIcon::Warning, {}});
      setStatus(texts::kOpenFailed.arg(port, reason(error)));
      emit operationDone();
      return;
    }
    bar_->saveSettings();
    if (isNetworkPort(port)) bar_->rememberNetworkPort(port);
    setConnected(true);
    setStatus(texts::kConnected.arg(port + QStringLiteral(" (") + session_->devicePath() +
                                    QStringLiteral(")")));
    then();
  };
  // A serial port opens at once; a host may take seconds to answer, or never does.
  if (!isNetworkPort(port)) {
    opened(session_->open(options));
    return;
  }
  setConnecting();
  setStatus(texts::kConnecting.arg(port));
  session_->openAsync(options, opened);
}

QString ModuleWindow::lostText() const {
  // A pulled adapter and a dropped TCP connection need different hands to mend them.
  return isNetworkPort(session_->options().port) ? texts::kConnectionLost : texts::kDeviceLost;
}

void ModuleWindow::identified(const QString& port, const ReadResult& result) {
  if (result.error.failure == Failure::NotOpen) {
    emit operationDone();
    return;
  }
  model_->takeModuleValues(result.values, false);
  showModuleCard(result.values);
  const auto id = result.values.get(moduleSetting("id"));
  // The history goes on for the module it was measured on, and no further. With no
  // module answering, the trend stays as a record in time; the table's extremes go with
  // the values beside them.
  if (id && historyModule_ && *historyModule_ != *id) {
    clearHistory();
  } else if (!id) {
    model_->resetMinMax();
  }
  if (id) historyModule_ = *id;
  const int station =
      result.values.get(moduleSetting("station")).value_or(session_->options().station);
  if (!result.error && id) {
    setStatus(texts::kModuleAnswers.arg(port).arg(*id).arg(station));
  } else if (result.error.failure == Failure::NoReply && result.values.isEmpty()) {
    const QString text = texts::kNoModule.arg(port, bar_->lineText()).arg(stationBox->value());
    setStatus(text);
    messages_({text, MessageIcon::Warning, {}});
  } else {
    failed(texts::kConnect, result.error);
  }
  emit operationDone();
}

void ModuleWindow::disconnectPort() { closeLine({}); }

void ModuleWindow::closeLine(std::function<void()> then) {
  if (session_->isOpening()) {
    session_->close();
    setConnected(false);
    setStatus(texts::kConnectCancelled);
    if (!runner_->busy()) bus_->setBusy(false);
    // The attempt was the operation under way: it has ended.
    emit operationDone();
    if (then) then();
    return;
  }
  stopMonitoring();
  if (runner_->busy()) setStatus(texts::kWaitingForJob);
  // Nothing queued is dropped: the job on the line ends safely first (a trim puts its
  // offsets back, a write's request on the line is answered).
  runner_->finish([this, then = std::move(then)] {
    if (monitored_) monitored_->close();
    session_->close();
    setConnected(false);
    setStatus(texts::kDisconnected);
    if (then) then();
  });
}

void ModuleWindow::setConnecting() {
  setConnected(false);
  connectButton->setText(texts::kCancel);
  for (QWidget* w :
       std::initializer_list<QWidget*>{portBox, rateBox, parityBox, stopBitsBox, stationBox}) {
    w->setEnabled(false);
  }
  // The bus work waits for the line too; nothing else may start meanwhile.
  bus_->setBusy(true);
}

void ModuleWindow::setConnected(bool connected) {
  connectButton->setText(connected ? texts::kDisconnect : texts::kConnect);
  for (QWidget* w :
       std::initializer_list<QWidget*>{portBox, rateBox, parityBox, stopBitsBox, stationBox}) {
    w->setEnabled(!connected);
  }
  for (QWidget* w :
       std::initializer_list<QWidget*>{readAllButton, writeButton, saveButton, loadButton,
                                       monitorButton, logButton, trimButton, reportButton}) {
    w->setEnabled(connected);
  }
}

void ModuleWindow::deviceLost() {
  if (!runner_->monitoring()) {
    setConnected(false);
    setStatus(lostText());
    return;
  }
  rideOutDrop();
}

void ModuleWindow::rideOutDrop() {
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
            if (monitored_) monitored_->open(*session_->line(), monitored_->options());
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
        setConnected(false);
        setStatus(lostText());
        if (reopenDone_) std::exchange(reopenDone_, nullptr)();
      });
  // The job that the loss ended is still ending: try once it has.
  if (!started) QTimer::singleShot(kReopenEveryMs, this, [this] { rideOutDrop(); });
}

}  // namespace qv52l::ui
