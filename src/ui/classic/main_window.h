#pragma once

#include "autodetect/auto_comm.h"
#include "device/commands.h"
#include "device/decoders.h"
#include "protocol/command_channel.h"
#include "protocol/user_message.h"
#include "serial/port_connection.h"
#include "serial/serial_library.h"
#include "ui/port_hand_over.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv52l {

namespace ui {
class CaptionFrame;
}

// The tool's one working window. It owns the port connection, the command channel and
// the window timers; every read/write button runs through one executor that follows
// the device layer's command table.
class frmMain : public QWidget {
  Q_OBJECT

 public:
  // What a port number resolves to, for the tool tips of the port list (device path,
  // and the adapter's description when known). Empty: no tool tip.
  using PortDescriber = std::function<QString(int port)>;

  frmMain(SerialLibrary& library, TickSource ticks, QWidget* parent = nullptr);
  ~frmMain() override;

  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // Every box of the window goes through this; the default shows a modal QMessageBox.
  void setMessageSink(MessageSink sink);
  void setPortDescriber(PortDescriber describer) { describePort_ = std::move(describer); }

  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] bool unloaded() const { return unloaded_; }

  // The load runs inside the first show, before the window appears.
  void setVisible(bool visible) override;

  // Port panel.
  void SetButtonState();

  // Appends a line to the traffic monitor (the command channel's path).
  void AppendMonitor(const QString& text);

  // The command channel: ReplyKind, ReplyBytes, AllowMonitor and Timer1 live there.
  [[nodiscard]] CommandChannel& channel() { return *channel_; }

  // Starts an auto-detect scan (the click of the hidden Command1).
  void Command1_Click();

  // The traffic monitor's context-menu entry "模块总览...": the window lets go of its
  // port as "关闭" would, then hands the port panel's settings and the station to `open`.
  using ModuleWindowOpener = std::function<void(const ui::PortHandOver&)>;
  void setModuleWindowOpener(ModuleWindowOpener open) { openModuleWindow_ = std::move(open); }
  ui::PortHandOver handOverPort();
  QAction* moduleWindowAction = nullptr;

  // Members as the window names them.
  std::unique_ptr<cComm> oComm;
  // The auto-detect engine. Released with deleteLater: the scan ends from within the
  // engine's own tick handler, which must stay valid until it returns.
  QPointer<cAutoComm> oAC;
  QTimer timerPCComm;

  QLabel* Label5 = nullptr;
  ui::CaptionFrame* Frame1 = nullptr;
  QComboBox* ComboPort = nullptr;
  QComboBox* Combt = nullptr;
  QComboBox* StopBit = nullptr;
  QComboBox* Parity = nullptr;
  QPushButton* cmdClosePort = nullptr;
  QPushButton* cmdOpenPort = nullptr;
  QPushButton* Command1 = nullptr;
  QLineEdit* Slaveaddr = nullptr;
  QComboBox* CHx = nullptr;
  QLineEdit* CH1 = nullptr;
  QLineEdit* just1 = nullptr;
  QComboBox* Array_type_CH1 = nullptr;
  QLineEdit* resistance = nullptr;
  QLineEdit* Array_Rp = nullptr;
  QComboBox* bt = nullptr;
  QLineEdit* NtcTemp = nullptr;
  QLineEdit* Array_Bx = nullptr;
  QComboBox* usart_stop = nullptr;
  QLineEdit* random_ID = nullptr;
  QLineEdit* fhGPRSaddr = nullptr;
  QComboBox* usart_PS = nullptr;
  QComboBox* CH_EN = nullptr;
  QPushButton* Command23 = nullptr;
  QPlainTextEdit* txtMonitor = nullptr;

 signals:
  // The window has run its unload (closed by the user).
  void unloadedSignal();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Forwards the channel to whichever port connection the window holds; the channel
  // exists from the window's creation, the connection only between load and unload.
  class ConnectionLink : public PortLink {
   public:
    explicit ConnectionLink(frmMain& owner) : owner_(owner) {}
    [[nodiscard]] bool portOpen() const override;
    void sendData(const Bytes& data) override;
    Bytes getData() override;

   private:
    frmMain& owner_;
  };

  void createControls();
  void connectCommands();
  void createModuleWindowEntry();
  void Form_Load();
  void Form_Unload();
  void centreOnScreen();

  // Port panel.
  void fillPortListAndRestore();
  void cmdOpenPort_Click();
  void cmdClosePort_Click();
  void setLineSettingsEnabled(bool enabled);

  // Command executor and reply decoding.
  void runCommand(const device::CommandDefinition& command);
  void applyDecoded(const device::Decoded& decoded);
  void bt_Change();

  // Auto-detect engine events.
  void releaseEngine();
  void oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
  void oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
  void oAC_RecvData(Bytes& outData, bool& isContinue);
  void oAC_AllOK();
  void Command23_Click();
  void writeMonitor(const QString& text);

  [[nodiscard]] QLineEdit* textField(device::Field field) const;
  [[nodiscard]] QComboBox* listField(device::Field field) const;
  [[nodiscard]] int selectedPosition(device::Field field) const;

  SerialLibrary& library_;
  TickSource ticks_;
  MessageSink messages_;
  PortDescriber describePort_;
  ModuleWindowOpener openModuleWindow_;
  ConnectionLink link_{*this};
  std::unique_ptr<CommandChannel> channel_;
  bool loaded_ = false;
  bool unloaded_ = false;
};

}  // namespace qv52l
