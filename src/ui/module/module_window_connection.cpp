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

const QString kStationKey = QStringLiteral("Module/Station");
const QString kParityKey = QStringLiteral("Module/Parity");
const QString kStopBitsKey = QStringLiteral("Module/StopBits");
// Network addresses that connected, the latest first: offered with the serial ports.
const QString kNetworkPortsKey = QStringLiteral("Module/NetworkPorts");
constexpr qsizetype kNetworkPortsKept = 8;

constexpr qint32 kDefaultRate = 9600;
// A lost port is tried again this often while monitoring rides out the loss.
constexpr int kReopenEveryMs = 3000;

// Tells the click that ends a double click, so that it is not taken as a second press.
class DoubleClickAsOne : public QObject {
 public:
  using QObject::QObject;

  // Whether this click ends a double click (once).
  bool takeSecondClick() { return std::exchange(second_, false); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A fresh press starts anew; the double click comes right after its second press.
    if (event->type() == QEvent::MouseButtonPress) second_ = false;
    if (event->type() == QEvent::MouseButtonDblClick) second_ = true;
    return QObject::eventFilter(watched, event);
  }

 private:
  bool second_ = false;
};

}  // namespace

QGroupBox* ModuleWindow::createConnectionBar(QWidget* parent) {
  auto* bar = new QGroupBox(texts::kConnection, parent);
  auto* barLayout = new QHBoxLayout(bar);
  portBox = new QComboBox(bar);
  portBox->setObjectName(QStringLiteral("portBox"));
  // A device path or a network address is typed; the list offers the COMn ports.
  portBox->setEditable(true);
  portBox->setInsertPolicy(QComboBox::NoInsert);
  portBox->setMinimumContentsLength(14);
  portBox->lineEdit()->setPlaceholderText(texts::kChoosePort);
  rateBox = new QComboBox(bar);
  rateBox->setObjectName(QStringLiteral("rateBox"));
  for (const qint32 rate : device::pcRates()) rateBox->addItem(QString::number(rate), rate);
  parityBox = new QComboBox(bar);
  parityBox->setObjectName(QStringLiteral("parityBox"));
  parityBox->addItem(texts::kParityNone, QSerialPort::NoParity);
  parityBox->addItem(texts::kParityOdd, QSerialPort::OddParity);
  parityBox->addItem(texts::kParityEven, QSerialPort::EvenParity);
  stopBitsBox = new QComboBox(bar);
  stopBitsBox->setObjectName(QStringLiteral("stopBitsBox"));
  stopBitsBox->addItem(QStringLiteral("1"), QSerialPort::OneStop);
  stopBitsBox->addItem(QStringLiteral("2"), QSerialPort::TwoStop);
  stationBox = new QSpinBox(bar);
  stationBox->setObjectName(QStringLiteral("stationBox"));
  stationBox->setRange(device::kMinStation, device::kMaxStation);
  connectButton = button(texts::kConnect, "connectButton", bar);
  const auto labelled = [bar, barLayout](const QString& text, QWidget* field) {
    barLayout->addWidget(new QLabel(text, bar));
    barLayout->addWidget(field);
    barLayout->addSpacing(10);
  };
  labelled(texts::kPort, portBox);
  labelled(texts::kRate, rateBox);
  labelled(texts::kParity, parityBox);
  labelled(texts::kStopBits, stopBitsBox);
  labelled(texts::kStation, stationBox);
  barLayout->addWidget(connectButton);
  barLayout->addStretch(1);
  // A double click on "连接" is one connection: its second click would cancel the attempt
  // or disconnect what the first has just connected.
  auto* doubleClick = new DoubleClickAsOne(connectButton);
  connectButton->installEventFilter(doubleClick);
  connect(connectButton, &QPushButton::clicked, this, [this, doubleClick] {
    if (doubleClick->takeSecondClick()) return;
    if (session_->isOpen() || session_->isOpening() || runner_->monitoring()) {
      disconnectPort();
    } else {
      connectPort();
    }
  });
  connect(portBox, &QComboBox::currentTextChanged, this, &ModuleWindow::showPortTip);
  return bar;
}

// ---- Port and settings ----------------------------------------------------------

void ModuleWindow::fillPorts() {
  const QString current = portBox->currentText();
  ports_.refresh();
  portBox->clear();
  for (const int number : ports_.numbers()) {
    const auto path = ports_.devicePath(number);
    QStringList tip;
    if (path) {
      tip << texts::kDevicePath.arg(*path);
      const QString byId = QFileInfo(byIdPath(*path)).fileName();
      if (!byId.isEmpty()) tip << texts::kByIdName.arg(byId);
    }
    const QString description = ports_.description(number);
    if (!description.isEmpty()) tip << description;
    portBox->addItem(portName(number));
    portBox->setItemData(portBox->count() - 1, tip.join(QLatin1Char('\n')), Qt::ToolTipRole);
  }
  for (const QString& address : userSettings()->value(kNetworkPortsKey).toStringList()) {
    if (portBox->findText(address) >= 0) continue;
    portBox->addItem(address);
    portBox->setItemData(portBox->count() - 1, texts::kPortTip, Qt::ToolTipRole);
  }
  // What was chosen or typed stays, also when the list no longer has it.
  const int index = portBox->findText(current);
  portBox->setCurrentIndex(index);
  if (index < 0) portBox->setEditText(current);
  showPortTip();
}

void ModuleWindow::showPortTip() {
  // The entry's device; for a typed port, the forms a port can take.
  const int index = portBox->findText(portBox->currentText());
  portBox->setToolTip(index >= 0 ? portBox->itemData(index, Qt::ToolTipRole).toString()
                                 : texts::kPortTip);
}

void ModuleWindow::restoreSettings() {
  const auto settings = userSettings();
  // The port last used, or else the first one: "连接" then works at once.
  int portIndex = -1;
  if (const auto port = savedNumber(*settings, kComPortKey, 1, cComm::kMaxPortNumber)) {
    portIndex = portBox->findText(portName(*port));
  }
  portBox->setCurrentIndex(portIndex >= 0 ? portIndex : 0);
  qint32 rate = kDefaultRate;
  const QStringList& panelRates = pcRateEntries();
  if (const auto position =
          savedNumber(*settings, kBaudrateKey, 0, static_cast<int>(panelRates.size()) - 1)) {
    rate = panelRates.at(*position).toInt();
  }
  const int rateIndex = rateBox->findData(rate);
  rateBox->setCurrentIndex(rateIndex >= 0 ? rateIndex : rateBox->findData(kDefaultRate));
  stationBox->setValue(
      savedNumber(*settings, kStationKey, device::kMinStation, device::kMaxStation).value_or(1));
  parityBox->setCurrentIndex(savedNumber(*settings, kParityKey, 0, 2).value_or(0));
  stopBitsBox->setCurrentIndex(savedNumber(*settings, kStopBitsKey, 1, 2).value_or(1) - 1);
}

void ModuleWindow::saveSettings() const {
  const auto settings = userSettings();
  const QString port = portBox->currentText();
  if (const auto number = portNumber(port))
    settings->setValue(kComPortKey, QString::number(*number));
  const auto position = pcRateEntries().indexOf(QString::number(rateBox->currentData().toInt()));
  if (position >= 0) settings->setValue(kBaudrateKey, QString::number(position));
  settings->setValue(kStationKey, QString::number(stationBox->value()));
  settings->setValue(kParityKey, QString::number(parityBox->currentIndex()));
  settings->setValue(kStopBitsKey, QString::number(stopBitsBox->currentIndex() + 1));
  settings->sync();
}

void ModuleWindow::takeHandOver(const PortHandOver& handOver) {
  if (handOver.port > 0) {
    fillPorts();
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
  fillPorts();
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
    saveSettings();
    if (isNetworkPort(port)) rememberNetworkPort(port);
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

void ModuleWindow::rememberNetworkPort(const QString& port) {
  const auto settings = userSettings();
  QStringList ports = settings->value(kNetworkPortsKey).toStringList();
  ports.removeAll(port);
  ports.prepend(port);
  settings->setValue(kNetworkPortsKey, ports.mid(0, kNetworkPortsKept));
  settings->sync();
  if (portBox->findText(port) < 0) {
    portBox->addItem(port);
    portBox->setItemData(portBox->count() - 1, texts::kPortTip, Qt::ToolTipRole);
  }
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
    const QString text = texts::kNoModule.arg(port, lineText()).arg(stationBox->value());
    setStatus(text);
    messages_({text, MessageIcon::Warning, {}});
  } else {
    failed(texts::kConnect, result.error);
  }
  emit operationDone();
}

QString ModuleWindow::lineText() const {
  return rateBox->currentText() + QLatin1Char(' ') + parityBox->currentText() + QLatin1Char(' ') +
         stopBitsBox->currentText();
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
