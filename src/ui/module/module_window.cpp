#include "ui/module/module_window.h"

#include "device/register_map.h"
#include "serial/port_connection.h"
#include "serial/port_map.h"
#include "serial/port_name.h"
#include "serial/user_settings.h"
#include "ui/app_icon.h"
#include "ui/message_box.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/restore_dialog.h"
#include "ui/module/sensor_type_delegate.h"
#include "ui/module/trend_plot.h"
#include "ui/saved_config.h"
#include "ui/ui_fonts.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace qv52l::ui {

using session::Error;
using session::Failure;
using session::ReadResult;
using session::RegisterValues;
using session::SettingRef;

namespace {

const QString kStationKey = QStringLiteral("Module/Station");
const QString kParityKey = QStringLiteral("Module/Parity");
const QString kStopBitsKey = QStringLiteral("Module/StopBits");

constexpr qint32 kDefaultRate = 9600;

QList<SettingRef> readableSettings() {
  QList<SettingRef> refs;
  for (const session::Setting& setting : session::settingsTable()) {
    if (!setting.readable) continue;
    if (setting.scope == session::Scope::Module) {
      refs.append({&setting, session::kNoChannel});
    } else {
      for (int ch = 0; ch < ChannelTableModel::kChannels; ++ch) refs.append({&setting, ch});
    }
  }
  return refs;
}

SettingRef moduleSetting(const char* name) {
  return {session::findSetting(name), session::kNoChannel};
}

std::array<std::optional<std::uint16_t>, 16> temperaturesOf(const RegisterValues& values) {
  std::array<std::optional<std::uint16_t>, 16> raw{};
  const session::Setting* temperature = session::findSetting("temperature");
  for (int ch = 0; ch < 16; ++ch) raw[static_cast<std::size_t>(ch)] = values.get({temperature, ch});
  return raw;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

ModuleWindow::ModuleWindow(PortMap& ports, QWidget* parent)
    : QMainWindow(parent),
      ports_(ports),
      session_(std::make_unique<session::ModuleSession>()),
      messages_(messageBoxSink(this)),
      dialogs_(FileDialogs::standard()),
      confirm_([this](const QString& question, const QString& yes) {
        QMessageBox box(QMessageBox::Question, kApplicationTitle, question, QMessageBox::NoButton,
                        this);
        QPushButton* agree = box.addButton(yes, QMessageBox::DestructiveRole);
        box.setDefaultButton(box.addButton(texts::kCancel, QMessageBox::RejectRole));
        box.exec();
        return box.clickedButton() == agree;
      }) {
  setObjectName(QStringLiteral("moduleWindow"));
  setWindowTitle(texts::kTitle);
  setWindowIcon(applicationIcon());
  setFont(songFont(10.5));
  createControls();
  fillPorts();
  restoreSettings();
  setConnected(false);
  showCounters();

  nextCycle_.setSingleShot(true);
  connect(&nextCycle_, &QTimer::timeout, this, &ModuleWindow::cycle);
  connect(session_.get(), &session::ModuleSession::countersChanged, this,
          &ModuleWindow::showCounters);
  connect(session_.get(), &session::ModuleSession::deviceLost, this, &ModuleWindow::deviceLost);
  // Queued: the refusal comes while the table's editor commits, and a box opened then
  // would take the focus from that editor, which commits again on losing it.
  connect(model_, &ChannelTableModel::refused, this, &ModuleWindow::refusedEdit,
          Qt::QueuedConnection);
  connect(model_, &ChannelTableModel::enabledChanged, plot_, &TrendPlot::setChannelEnabled);
  connect(model_, &ChannelTableModel::editsChanged, this, &ModuleWindow::showEditCount);
  showEditCount(0);
  resize(1180, 900);
}

ModuleWindow::~ModuleWindow() {
  nextCycle_.stop();
  closeLog();
  // Callbacks of requests still queued are dropped with the session.
  session_->close();
  session_.reset();
}

void ModuleWindow::createControls() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(8, 8, 8, 4);

  // Connection bar.
  auto* bar = new QGroupBox(texts::kConnection, central);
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
  layout->addWidget(bar);
  connect(connectButton, &QPushButton::clicked, this, [this] {
    if (session_->isOpen()) {
      disconnectPort();
    } else {
      connectPort();
    }
  });
  connect(portBox, &QComboBox::currentTextChanged, this, &ModuleWindow::showPortTip);

  // Module card and the whole-module actions beside the channel table.
  auto* upper = new QWidget(central);
  auto* upperLayout = new QHBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  auto* side = new QVBoxLayout;
  auto* card = new QGroupBox(texts::kModule, upper);
  auto* cardLayout = new QFormLayout(card);
  const auto cardRow = [card, cardLayout](const QString& title, const char* name) {
    auto* value = new QLabel(card);
    value->setObjectName(QString::fromLatin1(name));
    value->setMinimumWidth(90);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardLayout->addRow(title, value);
    return value;
  };
  cardStation = cardRow(texts::kStation, "cardStation");
  cardRate = cardRow(texts::kRate, "cardRate");
  cardParity = cardRow(texts::kParity, "cardParity");
  cardStopBits = cardRow(texts::kStopBits, "cardStopBits");
  cardTemperature = cardRow(texts::kModuleTemperature, "cardTemperature");
  cardId = cardRow(texts::kId, "cardId");
  side->addWidget(card);
  readAllButton = button(texts::kReadAll, "readAllButton", upper);
  writeButton = button(texts::kWriteChanges, "writeButton", upper);
  discardButton = button(texts::kDiscardEdits, "discardButton", upper);
  saveButton = button(texts::kSaveConfig, "saveButton", upper);
  loadButton = button(texts::kLoadConfig, "loadButton", upper);
  for (QPushButton* b : {readAllButton, writeButton, discardButton, saveButton, loadButton}) {
    side->addWidget(b);
  }
  side->addStretch(1);
  upperLayout->addLayout(side);
  connect(readAllButton, &QPushButton::clicked, this, &ModuleWindow::readAll);
  connect(writeButton, &QPushButton::clicked, this, &ModuleWindow::writeChanges);
  connect(discardButton, &QPushButton::clicked, this, &ModuleWindow::discardEdits);
  connect(saveButton, &QPushButton::clicked, this, &ModuleWindow::saveConfig);
  connect(loadButton, &QPushButton::clicked, this, &ModuleWindow::loadConfig);

  model_ = new ChannelTableModel(this);
  table = new QTableView(upper);
  table->setObjectName(QStringLiteral("channelTable"));
  table->setModel(model_);
  table->setItemDelegateForColumn(ChannelTableModel::Sensor, new SensorTypeDelegate(table));
  table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // All 16 channels in view; the trend takes the height that is left.
  table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                          ChannelTableModel::kChannels *
                              table->verticalHeader()->defaultSectionSize() +
                          2 * table->frameWidth());
  upperLayout->addWidget(table, 1);

  // Monitoring bar and the trend.
  auto* lower = new QWidget(central);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  auto* monitorBar = new QHBoxLayout;
  monitorButton = button(texts::kStartMonitor, "monitorButton", lower);
  intervalBox = new QDoubleSpinBox(lower);
  intervalBox->setObjectName(QStringLiteral("intervalBox"));
  intervalBox->setRange(0, 3600);
  intervalBox->setDecimals(1);
  intervalBox->setSingleStep(0.5);
  intervalBox->setValue(1.0);
  intervalBox->setSuffix(texts::kIntervalSuffix);
  intervalBox->setToolTip(texts::kIntervalTip);
  pauseButton = button(texts::kPause, "pauseButton", lower);
  pauseButton->setCheckable(true);
  pauseButton->setToolTip(texts::kPauseTip);
  logButton = button(texts::kLog, "logButton", lower);
  clearPlotButton = button(texts::kClearPlot, "clearPlotButton", lower);
  clearPlotButton->setToolTip(texts::kClearPlotTip);
  monitorBar->addWidget(monitorButton);
  monitorBar->addWidget(new QLabel(texts::kInterval, lower));
  monitorBar->addWidget(intervalBox);
  monitorBar->addWidget(pauseButton);
  monitorBar->addWidget(clearPlotButton);
  monitorBar->addWidget(logButton);
  monitorBar->addStretch(1);
  lowerLayout->addLayout(monitorBar);
  plot_ = new TrendPlot(lower);
  lowerLayout->addWidget(plot_, 1);
  connect(monitorButton, &QPushButton::clicked, this, [this] {
    if (monitoring_) {
      stopMonitoring();
    } else {
      startMonitoring();
    }
  });
  connect(pauseButton, &QPushButton::toggled, this, [this](bool paused) {
    plot_->setPaused(paused);
    pauseButton->setText(paused ? texts::kResume : texts::kPause);
  });
  connect(logButton, &QPushButton::clicked, this, &ModuleWindow::toggleLog);
  connect(clearPlotButton, &QPushButton::clicked, this, &ModuleWindow::clearHistory);

  auto* splitter = new QSplitter(Qt::Vertical, central);
  splitter->addWidget(upper);
  splitter->addWidget(lower);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);

  statusText = new QLabel(this);
  statusText->setObjectName(QStringLiteral("statusText"));
  editsText = new QLabel(this);
  editsText->setObjectName(QStringLiteral("editsText"));
  editsText->setContentsMargins(8, 0, 12, 0);
  countersText = new QLabel(this);
  countersText->setObjectName(QStringLiteral("countersText"));
  statusBar()->addWidget(statusText, 1);
  statusBar()->addPermanentWidget(editsText);
  statusBar()->addPermanentWidget(countersText);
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
  if (session_->isOpen() || !openPort()) return;
  // What the window shows came from before this connection, perhaps from another module.
  model_->forgetModule();
  clearModuleCard();
  session_->read(readableSettings(), this,
                 [this, port = portBox->currentText().trimmed()](const ReadResult& result) {
                   identified(port, result);
                 });
}

bool ModuleWindow::openPort() {
  fillPorts();
  const QString port = portBox->currentText().trimmed();
  if (port.isEmpty()) {
    messages_(
        {portBox->count() > 0 ? texts::kChoosePort : texts::kNoPort, MessageIcon::Warning, {}});
    return false;
  }
  session::SessionOptions options;
  options.port = port;
  options.line.baud = rateBox->currentData().toInt();
  options.line.parity = static_cast<QSerialPort::Parity>(parityBox->currentData().toInt());
  options.line.stopBits = static_cast<QSerialPort::StopBits>(stopBitsBox->currentData().toInt());
  options.station = stationBox->value();
  if (const Error error = session_->open(options)) {
    messages_({texts::kOpenFailed.arg(port, reason(error)), MessageIcon::Warning, {}});
    setStatus(texts::kOpenFailed.arg(port, reason(error)));
    return false;
  }
  saveSettings();
  setConnected(true);
  setStatus(texts::kConnected.arg(port + QStringLiteral(" (") + session_->devicePath() +
                                  QStringLiteral(")")));
  return true;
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

void ModuleWindow::disconnectPort() {
  stopMonitoring();
  session_->close();
  setConnected(false);
  setStatus(texts::kDisconnected);
}

void ModuleWindow::setConnected(bool connected) {
  connectButton->setText(connected ? texts::kDisconnect : texts::kConnect);
  for (QWidget* w :
       std::initializer_list<QWidget*>{portBox, rateBox, parityBox, stopBitsBox, stationBox}) {
    w->setEnabled(!connected);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{readAllButton, writeButton, saveButton,
                                                    loadButton, monitorButton, logButton}) {
    w->setEnabled(connected);
  }
}

void ModuleWindow::deviceLost() {
  stopMonitoring();
  setConnected(false);
  setStatus(texts::kDeviceLost);
}

void ModuleWindow::setStatus(const QString& text) {
  statusText->setText(text);
  // A long message is cut by the counters beside it; the tip holds all of it.
  statusText->setToolTip(text);
}

void ModuleWindow::showEditCount(int count) {
  editsText->setText(texts::kEditsWaiting.arg(count));
  discardButton->setEnabled(count > 0);
}

void ModuleWindow::showCounters() {
  if (!session_) return;
  const session::SessionCounters& c = session_->counters();
  const auto ms = [](std::optional<double> value) {
    return value ? texts::kMs.arg(*value, 0, 'f', 1) : texts::kNoTime;
  };
  countersText->setText(texts::kCounters.arg(c.requests())
                            .arg(c.replies())
                            .arg(c.timeouts())
                            .arg(c.crcErrors())
                            .arg(c.exceptionCount())
                            .arg(ms(c.lastMs()), ms(c.medianMs())));
}

QString ModuleWindow::reason(const Error& error) const {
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
      return texts::kDeviceLost;
    case Failure::NotOpen:
      return texts::kNotOpen;
    case Failure::PortOther:
    case Failure::BadAddress:
    case Failure::None:
      break;
  }
  return error.message;
}

void ModuleWindow::failed(const QString& what, const Error& error) {
  // Closed on purpose while the operation ran: "断开" has said all there is.
  if (error.failure == Failure::NotOpen) return;
  const QString text = texts::kFailure.arg(what, reason(error));
  setStatus(text);
  // A pulled adapter is said once, by the status bar; every other failure gets a box.
  if (error.failure != Failure::DeviceLost) messages_({text, MessageIcon::Warning, {}});
}

// ---- Read and write -------------------------------------------------------------

void ModuleWindow::showModuleCard(const RegisterValues& values) {
  const auto show = [this, &values](QLabel* label, const char* name) {
    const SettingRef ref = moduleSetting(name);
    if (const auto raw = values.get(ref)) card_.set(ref, *raw);
    const auto raw = card_.get(ref);
    label->setText(raw ? ChannelTableModel::valueText(*ref.setting, *raw) : QString());
  };
  show(cardStation, "station");
  show(cardRate, "baud");
  show(cardParity, "parity");
  show(cardStopBits, "stop-bits");
  show(cardTemperature, "module-temperature");
  show(cardId, "id");
}

void ModuleWindow::clearModuleCard() {
  card_ = {};
  showModuleCard({});
}

void ModuleWindow::readAll() {
  if (const int edits = model_->editCount();
      edits > 0 && !confirm_(texts::kDiscardQuestion.arg(edits), texts::kDiscard)) {
    return;
  }
  // Dropped now: an edit typed while the read runs is newer than it and stays.
  model_->discardEdits();
  setStatus(texts::kReading);
  session_->read(readableSettings(), this, [this](const ReadResult& result) {
    model_->takeModuleValues(result.values, true);
    showModuleCard(result.values);
    if (result.error) {
      failed(texts::kReadAll, result.error);
    } else {
      setStatus(texts::kReadDone);
    }
    emit operationDone();
  });
}

void ModuleWindow::writeChanges() {
  const QList<session::WriteItem> items = model_->startWrite();
  if (items.isEmpty()) {
    setStatus(texts::kNothingToWrite);
    return;
  }
  setStatus(texts::kWriting.arg(items.size()));
  session_->write(items, this, [this](const session::WriteResult& result) {
    model_->takeWriteResult(result);
    int verified = 0;
    int different = 0;
    for (const session::WriteOutcome& outcome : result.outcomes) {
      if (outcome.verified()) {
        ++verified;
      } else if (outcome.written || outcome.readBack) {
        ++different;
      }
    }
    if (result.error) {
      failed(texts::kWriteChanges, result.error);
    } else {
      setStatus(texts::kWriteDone.arg(verified).arg(different));
    }
    emit operationDone();
  });
}

void ModuleWindow::discardEdits() { model_->discardEdits(); }

void ModuleWindow::refusedEdit(const QModelIndex& index, const QString& text,
                               const QString& accepted) {
  messages_({texts::kRefused.arg(ChannelTableModel::columnTitle(index.column()), text, accepted),
             MessageIcon::Warning,
             {}});
  // Back in the cell, with the text as typed, to be corrected rather than typed again.
  if (!index.isValid() || !table->isEnabled()) return;
  table->setCurrentIndex(index);
  table->edit(index);
  if (auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(index))) {
    editor->setText(text);
    editor->selectAll();
    editor->setFocus();
  }
}

// ---- Monitoring -----------------------------------------------------------------

void ModuleWindow::startMonitoring() {
  if (monitoring_ || !session_->isOpen()) return;
  monitoring_ = true;
  monitorButton->setText(texts::kStopMonitor);
  setStatus(texts::kMonitoring);
  if (!cycleRunning_) cycle();
}

void ModuleWindow::stopMonitoring() {
  if (!monitoring_) return;
  monitoring_ = false;
  nextCycle_.stop();
  closeLog();
  monitorButton->setText(texts::kStartMonitor);
  setStatus(texts::kMonitorStopped);
}

void ModuleWindow::clearHistory() {
  plot_->clear();
  model_->resetMinMax();
}

void ModuleWindow::cycle() {
  if (!monitoring_ || cycleRunning_) return;
  cycleRunning_ = true;
  cycleClock_.start();
  session_->readTemperatures(this, [this](const ReadResult& result) {
    cycleRunning_ = false;
    cycleFinished(result, static_cast<double>(cycleClock_.nsecsElapsed()) / 1e6);
  });
}

void ModuleWindow::cycleFinished(const ReadResult& result, double responseMs) {
  if (!monitoring_) return;
  if (result.error) {
    if (result.error.failure == Failure::DeviceLost || result.error.failure == Failure::NotOpen) {
      return;  // deviceLost() stops the monitoring
    }
    // A missed cycle leaves a gap in the trend and the log; the next one tries again.
    setStatus(texts::kFailure.arg(texts::kMonitoring, reason(result.error)));
  } else {
    const QDateTime now = QDateTime::currentDateTime();
    const auto raw = temperaturesOf(result.values);
    model_->takeTemperatures(raw);
    std::array<std::optional<double>, TrendPlot::kChannels> degrees{};
    const session::Setting& setting = *session::findSetting("temperature");
    for (std::size_t ch = 0; ch < raw.size(); ++ch) {
      if (!raw[ch]) continue;
      const QJsonValue value = session::toJson(setting, *raw[ch]);
      if (value.isDouble()) degrees[ch] = value.toDouble();
    }
    plot_->addSample(static_cast<double>(now.toMSecsSinceEpoch()), degrees);
    if (log_.isOpen()) writeLog(session::csvLine(now, raw, responseMs));
    emit cycleDone();
  }
  const int intervalMs = static_cast<int>(std::lround(intervalBox->value() * 1000.0));
  const auto elapsed = static_cast<int>(cycleClock_.elapsed());
  nextCycle_.start(std::max(0, intervalMs - elapsed));
}

// ---- CSV log --------------------------------------------------------------------

void ModuleWindow::toggleLog() {
  // A second press ends the log, also while it still waits for the module's answer.
  if (log_.isOpen() || !log_.fileName().isEmpty()) {
    closeLog();
    setStatus(monitoring_ ? texts::kMonitoring : texts::kMonitorStopped);
    return;
  }
  const QString path = dialogs_.saveFile(this, texts::kLogCaption, texts::kCsvFilter);
  if (path.isEmpty()) return;
  // Named but not open: the file is created, or replaces an older one, only once the
  // module has answered. Its first line is then the column header, as no cycle can write
  // to a file that is not open yet.
  log_.setFileName(path);
  logButton->setText(texts::kStopLog);
  setStatus(texts::kLogging.arg(path));
  // The configuration the temperatures are measured with is read afresh, into the
  // backup file beside the log.
  session_->read(session::backupSettings(), this, [this, path](const ReadResult& result) {
    if (log_.isOpen() || log_.fileName() != path) return;
    model_->takeModuleValues(result.values, false);
    showModuleCard(result.values);
    if (result.error) {
      closeLog();
      failed(texts::kLog, result.error);
      return;
    }
    QSaveFile sidecar(session::sidecarPath(path));
    const QByteArray json =
        session::backupFileText(session::toBackup(result.values, QDateTime::currentDateTime()));
    if (!sidecar.open(QIODevice::WriteOnly) || sidecar.write(json) != json.size() ||
        !sidecar.commit()) {
      messages_({texts::kFileFailed.arg(sidecar.fileName(), sidecar.errorString()),
                 MessageIcon::Warning,
                 {}});
      closeLog();
      return;
    }
    if (!log_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      messages_({texts::kFileFailed.arg(path, log_.errorString()), MessageIcon::Warning, {}});
      closeLog();
      return;
    }
    writeLog(session::csvHeader());
  });
  startMonitoring();
}

void ModuleWindow::writeLog(const QString& text) {
  QByteArray bytes = text.toUtf8();
  if (!bytes.endsWith('\n')) bytes.append('\n');
  // Each line reaches the file at once: a crash loses nothing that was shown. A log that
  // cannot be written (a full disk, a pulled stick) ends, and says so.
  if (log_.write(bytes) != bytes.size() || !log_.flush()) {
    messages_(
        {texts::kFileFailed.arg(log_.fileName(), log_.errorString()), MessageIcon::Warning, {}});
    closeLog();
  }
}

void ModuleWindow::closeLog() {
  if (!log_.isOpen() && log_.fileName().isEmpty()) return;
  log_.close();
  log_.setFileName(QString());
  if (logButton) logButton->setText(texts::kLog);
}

// ---- Backup and restore ---------------------------------------------------------

bool ModuleWindow::tookConfig(const QString& what, const ReadResult& result) {
  model_->takeModuleValues(result.values, false);
  showModuleCard(result.values);
  if (!result.error) return true;
  failed(what, result.error);
  emit operationDone();
  return false;
}

QString ModuleWindow::suggestedBackupName() const {
  const QString date = QDate::currentDate().toString(Qt::ISODate);
  if (const auto id = card_.get(moduleSetting("id"))) {
    return QStringLiteral("QV52L-%1-%2.json").arg(*id).arg(date);
  }
  return QStringLiteral("QV52L-%1.json").arg(date);
}

void ModuleWindow::saveConfig() {
  QString path =
      dialogs_.saveFile(this, texts::kSaveCaption, texts::kBackupFilter, suggestedBackupName());
  if (path.isEmpty()) return;
  // Without its suffix the file would be hidden by the load dialog's filter.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".json");
  setStatus(texts::kReading);
  session_->read(session::backupSettings(), this, [this, path](const ReadResult& result) {
    if (!tookConfig(texts::kSaveConfig, result)) return;
    QSaveFile file(path);
    // The command line's own file text: a backup from either face reads the same.
    const QByteArray json =
        session::backupFileText(session::toBackup(result.values, QDateTime::currentDateTime()));
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
      messages_({texts::kFileFailed.arg(path, file.errorString()), MessageIcon::Warning, {}});
    } else {
      setStatus(texts::kSaved.arg(path));
    }
    emit operationDone();
  });
}

void ModuleWindow::loadConfig() {
  const QString path = dialogs_.openFile(this, texts::kLoadCaption, texts::kBackupFilter);
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    messages_({texts::kFileUnreadable.arg(path, file.errorString()), MessageIcon::Warning, {}});
    return;
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (!document.isObject()) {
    messages_({texts::kNotBackup.arg(path, parseError.errorString()), MessageIcon::Warning, {}});
    return;
  }
  auto parsed = session::fromBackup(document.object());
  if (const auto* why = std::get_if<QString>(&parsed)) {
    messages_({texts::kNotBackup.arg(path, *why), MessageIcon::Warning, {}});
    return;
  }
  const RegisterValues wanted = std::get<RegisterValues>(std::move(parsed));
  const QList<SettingRef> order = session::restoreSettings(true);
  const SettingRef id = moduleSetting("id");
  const QList<SettingRef> toRead = order + QList<SettingRef>{id};
  setStatus(texts::kReading);
  session_->read(toRead, this, [this, wanted, order, id, path](const ReadResult& result) {
    if (!tookConfig(texts::kLoadConfig, result)) return;
    // Cloning is what a restore is for: another module's file goes on, and is said.
    QString otherModule;
    const auto fileId = wanted.get(id);
    const auto moduleId = result.values.get(id);
    if (fileId && moduleId && *fileId != *moduleId) {
      otherModule = texts::kOtherModule.arg(*fileId).arg(*moduleId);
    }
    const QList<session::Difference> found = session::differences(wanted, result.values, order);
    if (found.isEmpty()) {
      QString text = texts::kNoDifference.arg(QFileInfo(path).fileName());
      if (!otherModule.isEmpty()) text = otherModule + QLatin1Char('\n') + text;
      setStatus(text);
      messages_({text, MessageIcon::Information, {}});
      emit operationDone();
      return;
    }
    if (!otherModule.isEmpty()) setStatus(otherModule);
    auto* dialog = new RestoreDialog(path, found, otherModule, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog](int verdict) {
      if (verdict == QDialog::Accepted) {
        restoreChosen(dialog->chosen(), dialog->withComm());
      } else {
        emit operationDone();
      }
    });
    dialog->open();
  });
}

void ModuleWindow::restoreChosen(const QList<session::WriteItem>& items, bool withComm) {
  if (items.isEmpty()) {
    setStatus(texts::kNothingToWrite);
    emit operationDone();
    return;
  }
  setStatus(texts::kWriting.arg(items.size()));
  session_->write(items, this, [this, withComm](const session::WriteResult& result) {
    model_->takeWriteResult(result);
    RegisterValues readBack;
    int verified = 0;
    int different = 0;
    for (const session::WriteOutcome& outcome : result.outcomes) {
      if (outcome.readBack) readBack.set(outcome.item.ref, *outcome.readBack);
      if (outcome.verified()) {
        ++verified;
      } else if (outcome.written || outcome.readBack) {
        ++different;
      }
    }
    model_->takeModuleValues(readBack, false);
    showModuleCard(readBack);
    QList<session::WriteItem> commWritten;
    for (const session::WriteOutcome& outcome : result.outcomes) {
      if (outcome.written && RestoreDialog::isComm(outcome.item.ref)) {
        commWritten.append(outcome.item);
      }
    }
    const bool follow = withComm && !commWritten.isEmpty();
    // After new line settings the module no longer answers at the old ones, so a read
    // back there that got no reply is expected; they are checked after reconnecting.
    if (result.error && !(follow && result.error.failure == Failure::NoReply)) {
      failed(texts::kLoadConfig, result.error);
    } else {
      setStatus(texts::kWriteDone.arg(verified).arg(different));
    }
    if (follow) {
      followLineSettings(commWritten);
      return;
    }
    emit operationDone();
  });
}

void ModuleWindow::followLineSettings(const QList<session::WriteItem>& written) {
  for (const session::WriteItem& item : written) {
    const QJsonValue value = session::toJson(*item.ref.setting, item.value);
    const std::string_view name = item.ref.setting->name;
    if (name == "baud") {
      if (const int index = rateBox->findData(value.toInt()); index >= 0) {
        rateBox->setCurrentIndex(index);
      }
    } else if (name == "parity" && item.value <= 2) {
      parityBox->setCurrentIndex(item.value);
    } else if (name == "stop-bits") {
      stopBitsBox->setCurrentIndex(value.toDouble() == 2.0 ? 1 : 0);
    } else if (name == "station" && item.value >= device::kMinStation &&
               item.value <= device::kMaxStation) {
      stationBox->setValue(item.value);
    }
  }
  // The same module at its new settings: what the window shows stays.
  disconnectPort();
  if (!openPort()) {
    emit operationDone();
    return;
  }
  QList<SettingRef> refs;
  for (const session::WriteItem& item : written) refs.append(item.ref);
  session_->read(refs, this, [this, written](const ReadResult& result) {
    showModuleCard(result.values);
    int different = 0;
    for (const session::WriteItem& item : written) {
      if (result.values.get(item.ref) != item.value) ++different;
    }
    if (result.error) {
      failed(texts::kLoadConfig, result.error);
    } else {
      const QString text = texts::kWroteComm.arg(lineText()).arg(stationBox->value());
      setStatus(different == 0 ? text
                               : texts::kWriteDone.arg(written.size() - different).arg(different));
      messages_({text, MessageIcon::Information, {}});
    }
    emit operationDone();
  });
}

}  // namespace qv52l::ui
