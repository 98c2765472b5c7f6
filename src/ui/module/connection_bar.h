#pragma once

#include "session/module/module_session.h"
#include "ui/port_hand_over.h"

#include <QGroupBox>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace qv52l {
class PortMap;
}

namespace qv52l::ui {

// The connection bar, a part of the module window: the port (the COMn ports of the port
// map and the network addresses that connected), the line settings and the station, kept
// between runs, and the button that connects or disconnects.
class ConnectionBar : public QGroupBox {
  Q_OBJECT

 public:
  // `ports` lists and describes the "COMn" entries of the port list.
  explicit ConnectionBar(PortMap& ports, QWidget* parent = nullptr);

  // The port list afresh; what was chosen or typed stays.
  void fillPorts();
  void saveSettings() const;
  // A network address that connected, kept in the port list with the serial ports.
  void rememberNetworkPort(const QString& port);
  // "9600 无 1": the line settings as the bar shows them.
  [[nodiscard]] QString lineText() const;
  // The classic window's port and settings; false when the bar cannot run its rate (the
  // rate is then left as it was).
  bool takeHandOver(const PortHandOver& handOver);
  // Connected, the line's settings are fixed and the button disconnects; while a
  // connection is being made, only "取消" works.
  void setConnected(bool connected);
  void setConnecting();
  // The port as chosen or typed.
  [[nodiscard]] QString port() const;
  // The rate, parity and stop bits the bar shows; set, they are shown.
  [[nodiscard]] session::LineSettings lineSettings() const;
  void setLineSettings(const session::LineSettings& line);
  // Where the session talks to the module now, shown and kept.
  void showLine(const session::SessionOptions& now);

  // Named by objectName for tests.
  QComboBox* portBox = nullptr;
  QComboBox* rateBox = nullptr;
  QComboBox* parityBox = nullptr;
  QComboBox* stopBitsBox = nullptr;
  QSpinBox* stationBox = nullptr;
  QPushButton* connectButton = nullptr;

 signals:
  // "连接"/"断开"/"取消" pressed (the second click of a double click is not a press).
  void connectClicked();

 private:
  void showPortTip();
  void restoreSettings();

  PortMap& ports_;
};

}  // namespace qv52l::ui
