// The module window's connection bar: the port, its line settings and the station, kept
// between runs, and the button that connects or disconnects.

#include "ui/module/connection_bar.h"

#include "device/register_map.h"
#include "serial/port_connection.h"
#include "serial/port_map.h"
#include "serial/port_name.h"
#include "serial/user_settings.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/saved_config.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <utility>

namespace qv52l::ui {

using parts::button;

namespace {

// The bar's own keys in the user settings; each value is saved as the text of a number and read
// back through savedNumber within a range.
const QString kStationKey = QStringLiteral("Module/Station");
const QString kParityKey = QStringLiteral("Module/Parity");
const QString kStopBitsKey = QStringLiteral("Module/StopBits");
// Network addresses that connected, the latest first: offered with the serial ports.
const QString kNetworkPortsKey = QStringLiteral("Module/NetworkPorts");
// rememberNetworkPort cuts the list to this many addresses after putting the newest first.
constexpr qsizetype kNetworkPortsKept = 8;

// Used when no rate was saved, or when the saved one is not among rateBox's entries.
constexpr qint32 kDefaultRate = 9600;

// Tells the click that ends a double click, so that it is not taken as a second press.
class DoubleClickAsOne : public QObject {
 public:
  using QObject::QObject;

  // Whether this click ends a double click (once).
  bool takeSecondClick() { return std::exchange(second_, false); }

 protected:
  // Only notes the mouse events; the base call lets every event through to the button.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A fresh press starts anew; the double click comes right after its second press.
    if (event->type() == QEvent::MouseButtonPress) second_ = false;
    // The flag is set by the double click and read by the clicked handler that follows it; the
    // next plain press clears it again.
    if (event->type() == QEvent::MouseButtonDblClick) second_ = true;
    return QObject::eventFilter(watched, event);
  }

 private:
  // Swallows at most one clicked: takeSecondClick clears it as it reads it.
  bool second_ = false;
};

}  // namespace

ConnectionBar::ConnectionBar(PortMap& ports, QWidget* parent)
    : QGroupBox(texts::kConnection, parent), ports_(ports) {
  QGroupBox* bar = this;
  auto* barLayout = new QHBoxLayout(bar);
  portBox = new QComboBox(bar);
  portBox->setObjectName(QStringLiteral("portBox"));
  // A device path or a network address is typed; the list offers the COMn ports.
  portBox->setEditable(true);
  // Typed text is not added to the list; only fillPorts and rememberNetworkPort add entries.
  portBox->setInsertPolicy(QComboBox::NoInsert);
  portBox->setMinimumContentsLength(14);
  portBox->lineEdit()->setPlaceholderText(texts::kChoosePort);
  rateBox = new QComboBox(bar);
  rateBox->setObjectName(QStringLiteral("rateBox"));
  // Each entry holds its rate as item data, so findData can look up a rate and lineSettings can
  // read it back as an int.
  for (const qint32 rate : device::pcRates()) rateBox->addItem(QString::number(rate), rate);
  parityBox = new QComboBox(bar);
  parityBox->setObjectName(QStringLiteral("parityBox"));
  // The entries hold QSerialPort values that lineSettings casts back. Their order None, Odd, Even
  // is the index 0 to 2 that restoreSettings, saveSettings and takeHandOver use.
  parityBox->addItem(texts::kParityNone, QSerialPort::NoParity);
  parityBox->addItem(texts::kParityOdd, QSerialPort::OddParity);
  parityBox->addItem(texts::kParityEven, QSerialPort::EvenParity);
  stopBitsBox = new QComboBox(bar);
  stopBitsBox->setObjectName(QStringLiteral("stopBitsBox"));
  // Index 0 is one stop bit and index 1 is two; settings and hand-overs give 1 or 2, so the index
  // is that number minus one.
  stopBitsBox->addItem(QStringLiteral("1"), QSerialPort::OneStop);
  stopBitsBox->addItem(QStringLiteral("2"), QSerialPort::TwoStop);
  stationBox = new QSpinBox(bar);
  stationBox->setObjectName(QStringLiteral("stationBox"));
  // Restored and handed-over stations are held to the same range.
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
  // The filter is parented to the button and goes with it.
  connectButton->installEventFilter(doubleClick);
  connect(connectButton, &QPushButton::clicked, this, [this, doubleClick] {
    if (!doubleClick->takeSecondClick()) emit connectClicked();
  });
  // The tip follows every change of text, whether chosen from the list or typed.
  connect(portBox, &QComboBox::currentTextChanged, this, &ConnectionBar::showPortTip);
  // The list must be filled before restoreSettings, which finds the saved port by its text among
  // the entries.
  fillPorts();
  restoreSettings();
}

// Rebuilds the list from the port map and then the remembered network addresses, keeping the
// current text.
void ConnectionBar::fillPorts() {
  const QString current = portBox->currentText();
  ports_.refresh();
  portBox->clear();
  for (const int number : ports_.numbers()) {
    const auto path = ports_.devicePath(number);
    QStringList tip;
    if (path) {
      tip << texts::kDevicePath.arg(*path);
      // A port without a by-id name gives an empty file name, and no line is added for it.
      const QString byId = QFileInfo(byIdPath(*path)).fileName();
      if (!byId.isEmpty()) tip << texts::kByIdName.arg(byId);
    }
    const QString description = ports_.description(number);
    if (!description.isEmpty()) tip << description;
    portBox->addItem(portName(number));
    portBox->setItemData(portBox->count() - 1, tip.join(QLatin1Char('\n')), Qt::ToolTipRole);
  }
  // Network addresses come after the serial ports; an address already listed is not added twice.
  for (const QString& address : userSettings()->value(kNetworkPortsKey).toStringList()) {
    if (portBox->findText(address) >= 0) continue;
    portBox->addItem(address);
    portBox->setItemData(portBox->count() - 1, texts::kPortTip, Qt::ToolTipRole);
  }
  // What was chosen or typed stays, also when the list no longer has it.
  const int index = portBox->findText(current);
  // An index of -1 clears the selection; setEditText then brings back a typed text that is no
  // longer in the list.
  portBox->setCurrentIndex(index);
  if (index < 0) portBox->setEditText(current);
  showPortTip();
}

void ConnectionBar::showPortTip() {
  // The entry's device; for a typed port, the forms a port can take.
  const int index = portBox->findText(portBox->currentText());
  portBox->setToolTip(index >= 0 ? portBox->itemData(index, Qt::ToolTipRole).toString()
                                 : texts::kPortTip);
}

void ConnectionBar::restoreSettings() {
  const auto settings = userSettings();
  // The port last used, or else the first one: "连接" then works at once.
  int portIndex = -1;
  // A saved number outside 1 to kMaxPortNumber, or one whose entry is no longer listed, falls back
  // to the first entry.
  if (const auto port = savedNumber(*settings, kComPortKey, 1, cComm::kMaxPortNumber)) {
    portIndex = portBox->findText(portName(*port));
  }
  portBox->setCurrentIndex(portIndex >= 0 ? portIndex : 0);
  qint32 rate = kDefaultRate;
  const QStringList& panelRates = pcRateEntries();
  // The rate is saved as a position in pcRateEntries, not as the rate itself. A saved position p
  // gives panelRates.at(p).toInt(), and a position out of range keeps 9600.
  if (const auto position =
          savedNumber(*settings, kBaudrateKey, 0, static_cast<int>(panelRates.size()) - 1)) {
    rate = panelRates.at(*position).toInt();
  }
  const int rateIndex = rateBox->findData(rate);
  // A rate that rateBox does not offer shows the default 9600 instead.
  rateBox->setCurrentIndex(rateIndex >= 0 ? rateIndex : rateBox->findData(kDefaultRate));
  stationBox->setValue(
      savedNumber(*settings, kStationKey, device::kMinStation, device::kMaxStation).value_or(1));
  parityBox->setCurrentIndex(savedNumber(*settings, kParityKey, 0, 2).value_or(0));
  // Stop bits are saved as 1 or 2 and shown at index 0 or 1; without a saved value the index is 0.
  stopBitsBox->setCurrentIndex(savedNumber(*settings, kStopBitsKey, 1, 2).value_or(1) - 1);
}

void ConnectionBar::saveSettings() const {
  const auto settings = userSettings();
  const QString port = portBox->currentText();
  // Only a port that portNumber can number is saved; otherwise, as for a typed address, the saved
  // port stays as it was.
  if (const auto number = portNumber(port))
    settings->setValue(kComPortKey, QString::number(*number));
  // The rate is stored as its position among pcRateEntries; a rate not found there leaves the
  // saved rate unchanged.
  const auto position = pcRateEntries().indexOf(QString::number(rateBox->currentData().toInt()));
  if (position >= 0) settings->setValue(kBaudrateKey, QString::number(position));
  settings->setValue(kStationKey, QString::number(stationBox->value()));
  settings->setValue(kParityKey, QString::number(parityBox->currentIndex()));
  settings->setValue(kStopBitsKey, QString::number(stopBitsBox->currentIndex() + 1));
  // Written to disk at once rather than when the settings object goes.
  settings->sync();
}

void ConnectionBar::rememberNetworkPort(const QString& port) {
  const auto settings = userSettings();
  QStringList ports = settings->value(kNetworkPortsKey).toStringList();
  // Removing the address before prepending it moves a repeated address to the front without
  // duplicating it: with [A, B, C], remembering B gives [B, A, C]. mid then keeps at most eight.
  ports.removeAll(port);
  ports.prepend(port);
  settings->setValue(kNetworkPortsKey, ports.mid(0, kNetworkPortsKept));
  settings->sync();
  // Also shown in the list now, without waiting for the next fillPorts.
  if (portBox->findText(port) < 0) {
    portBox->addItem(port);
    portBox->setItemData(portBox->count() - 1, texts::kPortTip, Qt::ToolTipRole);
  }
}

QString ConnectionBar::lineText() const {
  return rateBox->currentText() + QLatin1Char(' ') + parityBox->currentText() + QLatin1Char(' ') +
         stopBitsBox->currentText();
}

// A value that a box does not offer leaves that box as it was; the station and whatever is shown
// are then saved as the new defaults.
void ConnectionBar::showLine(const session::SessionOptions& now) {
  if (const int index = rateBox->findData(now.line.baud); index >= 0) {
    rateBox->setCurrentIndex(index);
  }
  if (const int index = parityBox->findData(now.line.parity); index >= 0) {
    parityBox->setCurrentIndex(index);
  }
  if (const int index = stopBitsBox->findData(now.line.stopBits); index >= 0) {
    stopBitsBox->setCurrentIndex(index);
  }
  stationBox->setValue(now.station);
  saveSettings();
}

bool ConnectionBar::takeHandOver(const PortHandOver& handOver) {
  // A port of 0 or less means none was handed over. The list is refilled first so the port is
  // among the entries, and a port still not listed clears the selection.
  if (handOver.port > 0) {
    fillPorts();
    portBox->setCurrentIndex(portBox->findText(portName(handOver.port)));
  }
  bool rateUsable = true;
  // A baud of 0 or less means none was handed over; only a given rate that rateBox lacks makes the
  // result false.
  if (handOver.baud > 0) {
    const int index = rateBox->findData(handOver.baud);
    rateUsable = index >= 0;
    if (rateUsable) rateBox->setCurrentIndex(index);
  }
  // Parity and stop bits are taken only within their index ranges; other values leave the boxes
  // unchanged.
  if (handOver.parity >= 0 && handOver.parity <= 2) parityBox->setCurrentIndex(handOver.parity);
  if (handOver.stopBits == 1 || handOver.stopBits == 2) {
    stopBitsBox->setCurrentIndex(handOver.stopBits - 1);
  }
  if (handOver.station >= device::kMinStation && handOver.station <= device::kMaxStation) {
    stationBox->setValue(handOver.station);
  }
  return rateUsable;
}

void ConnectionBar::setConnected(bool connected) {
  connectButton->setText(connected ? texts::kDisconnect : texts::kConnect);
  // While connected, every line field is disabled, so the settings the session uses cannot change
  // under it.
  for (QWidget* w :
       std::initializer_list<QWidget*>{portBox, rateBox, parityBox, stopBitsBox, stationBox}) {
    w->setEnabled(!connected);
  }
}

// The fields are disabled through setConnected; the button stays enabled and now reads "取消".
void ConnectionBar::setConnecting() {
  setConnected(true);
  connectButton->setText(texts::kCancel);
}

// Surrounding spaces in a typed port are dropped.
QString ConnectionBar::port() const { return portBox->currentText().trimmed(); }

// Each field is read back from the entries' item data, not from the shown text.
session::LineSettings ConnectionBar::lineSettings() const {
  return {rateBox->currentData().toInt(),
          static_cast<QSerialPort::Parity>(parityBox->currentData().toInt()),
          static_cast<QSerialPort::StopBits>(stopBitsBox->currentData().toInt())};
}

// Unlike showLine, these settings are not saved.
void ConnectionBar::setLineSettings(const session::LineSettings& line) {
  rateBox->setCurrentIndex(rateBox->findData(line.baud));
  parityBox->setCurrentIndex(parityBox->findData(line.parity));
  stopBitsBox->setCurrentIndex(stopBitsBox->findData(line.stopBits));
}

}  // namespace qv52l::ui
