#pragma once

#include "ui/module/window_line.h"
#include "ui/port_hand_over.h"

#include <QMainWindow>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qv52l {
class PortMap;
}

namespace qv52l::ui {

class BusPanel;
class ChannelTable;
class BusWork;
class ChannelTableModel;
class CommissioningActions;
class ConfigFiles;
class ModuleCard;
class MonitorPane;
class ConnectionBar;
class WindowStatusBar;

// The whole module at a glance: connection bar, module card, the 16 channels with their
// settings, live monitoring with a trend plot and a CSV log, backup and clone. All of it
// goes through a module session; the window never shares its port with the classic one.
class ModuleWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `ports` lists and describes the "COMn" entries of the port list.
  explicit ModuleWindow(PortMap& ports, QWidget* parent = nullptr);
  ~ModuleWindow() override;

  ModuleWindow(const ModuleWindow&) = delete;
  ModuleWindow& operator=(const ModuleWindow&) = delete;

  using Confirm = decltype(WindowPrompts::confirm);
  using Choose = decltype(WindowPrompts::choose);
  // How the window asks and tells, replaced by tests.
  void setMessageSink(MessageSink sink) { prompts_.messages = std::move(sink); }
  void setFileDialogs(FileDialogs dialogs) { prompts_.dialogs = std::move(dialogs); }
  void setConfirm(Confirm confirm) { prompts_.confirm = std::move(confirm); }
  void setChoose(Choose choose) { prompts_.choose = std::move(choose); }

  // Takes the classic window's port and settings; connects when it had the port open.
  // A rate this window cannot run is said, and then it does not connect.
  void takeHandOver(const PortHandOver& handOver);

  // Opens the port and reads the whole module, saying which module answers (or that
  // none does); what was shown before the connection is cleared first. Over the network
  // the window stays responsive while it connects, and "取消" (or disconnectPort) ends
  // the attempt.
  void connectPort();
  // Closes the port once the job on the line has ended safely (a trim's offsets put back,
  // the request of a write on the line answered), or ends a connection attempt.
  void disconnectPort();
  // The one job at a time on the window's line.
  [[nodiscard]] session::JobRunner& runner() const { return line_->runner(); }

  [[nodiscard]] session::ModuleSession& session() { return line_->session(); }
  [[nodiscard]] ChannelTableModel* model() const { return model_; }
  [[nodiscard]] ChannelTable* channelTable() const { return table_; }
  // Monitoring, the trend and the log.
  [[nodiscard]] MonitorPane* monitorPane() const { return monitorPane_; }
  [[nodiscard]] BusPanel* busPanel() const { return bus_; }
  [[nodiscard]] ConnectionBar* bar() const { return bar_; }
  [[nodiscard]] ModuleCard* card() const { return card_; }
  // What the window last did, the edits waiting and the line's counters.
  [[nodiscard]] WindowStatusBar* status() const { return status_; }

  // The parts that work on the window's line: the trim and report, and the configuration
  // files of the connected module.
  [[nodiscard]] CommissioningActions* commissioning() const { return commissioning_; }
  [[nodiscard]] ConfigFiles* configFiles() const { return configFiles_; }
  // The sweep, backups, templates, stations, the line doctor and the tags of the bus list.
  [[nodiscard]] BusWork* busWork() const { return busWork_; }
  QPushButton* trimButton = nullptr;
  QPushButton* reportButton = nullptr;

  // Controls, named by objectName for tests.
  QPushButton* readAllButton = nullptr;
  QPushButton* writeButton = nullptr;
  QPushButton* discardButton = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* loadButton = nullptr;

 signals:
  // One monitoring cycle has been shown (and logged).
  void cycleDone();
  // A read, write, backup or restore has finished (successfully or not).
  void operationDone();

 protected:
  // Asks before unwritten edits or a running log are thrown away, and before a template
  // write is cut short; the job on the line ends safely (a trim's offsets put back) before
  // the window goes.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The window is built in parts, each in the file of what it does.
  void createControls();
  // The whole-module actions under the module card.
  void createActions(QVBoxLayout* side, QWidget* parent);
  // Shows the listed module in the table and the card, connecting to it.
  void showStation(int station);
  void setConnected(bool connected);
  // The connection bar while a connection is being made: only "取消" works.
  void setConnecting();
  // Keeps the module settings among `values` for the card and shows them.
  void showModuleCard(const session::RegisterValues& values);
  void clearModuleCard();
  // The first read after "连接": which module answers, if any.
  void identified(const QString& port, const session::ReadResult& result);

  PortMap& ports_;
  WindowPrompts prompts_;
  WindowLine* line_ = nullptr;
  // The user has agreed to close; the window waits for the job on the line.
  bool closeAgreed_ = false;
  ChannelTable* table_ = nullptr;
  ChannelTableModel* model_ = nullptr;
  ModuleCard* card_ = nullptr;
  ConnectionBar* bar_ = nullptr;
  WindowStatusBar* status_ = nullptr;
  MonitorPane* monitorPane_ = nullptr;
  BusPanel* bus_ = nullptr;
  CommissioningActions* commissioning_ = nullptr;
  ConfigFiles* configFiles_ = nullptr;
  // The bus part, beside its panel; the window shows the station it picks and passes its
  // tags on.
  BusWork* busWork_ = nullptr;
  void createBusWork();
};

}  // namespace qv52l::ui
