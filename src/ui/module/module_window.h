#pragma once

#include "protocol/user_message.h"
#include "session/jobs/addressing.h"
#include "session/jobs/bus_operation.h"
#include "session/jobs/job_runner.h"
#include "session/jobs/line_doctor.h"
#include "session/jobs/module_scanner.h"
#include "session/jobs/report_collector.h"
#include "session/jobs/restore_operation.h"
#include "session/jobs/temperature_log.h"
#include "session/jobs/trim_operation.h"
#include "session/module/cabinet_file.h"
#include "session/module/module_session.h"
#include "ui/file_dialogs.h"
#include "ui/module/window_line.h"
#include "ui/port_hand_over.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QComboBox;
class QGroupBox;
class QVBoxLayout;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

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
class ConnectionBar;
class TrendPlot;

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
  void startMonitoring();
  void stopMonitoring();
  // The trend and the lowest and highest temperatures start afresh.
  void clearHistory();
  // Asks for a log (of the command line's watch or of this window) and shows it in the
  // trend; a file that is not a log is said, naming the line, and the trend stays as it
  // was.
  void openLog();
  [[nodiscard]] bool monitoring() const { return line_->runner().monitoring(); }
  [[nodiscard]] bool logging() const { return log_ && log_->isOpen(); }
  // The one job at a time on the window's line.
  [[nodiscard]] session::JobRunner& runner() const { return line_->runner(); }

  [[nodiscard]] session::ModuleSession& session() { return line_->session(); }
  [[nodiscard]] ChannelTableModel* model() const { return model_; }
  [[nodiscard]] ChannelTable* channelTable() const { return table_; }
  [[nodiscard]] TrendPlot* plot() const { return plot_; }
  [[nodiscard]] BusPanel* busPanel() const { return bus_; }
  [[nodiscard]] ConnectionBar* bar() const { return bar_; }
  [[nodiscard]] ModuleCard* card() const { return card_; }

  // The parts that work on the window's line: the trim and report, and the configuration
  // files of the connected module.
  [[nodiscard]] CommissioningActions* commissioning() const { return commissioning_; }
  [[nodiscard]] ConfigFiles* configFiles() const { return configFiles_; }
  QPushButton* trimButton = nullptr;
  QPushButton* reportButton = nullptr;

  // Controls, named by objectName for tests.
  QPushButton* readAllButton = nullptr;
  QPushButton* writeButton = nullptr;
  QPushButton* discardButton = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* loadButton = nullptr;
  QPushButton* monitorButton = nullptr;
  QDoubleSpinBox* intervalBox = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* logButton = nullptr;
  QPushButton* clearPlotButton = nullptr;
  QPushButton* openLogButton = nullptr;
  QPushButton* resetZoomButton = nullptr;
  QLabel* statusText = nullptr;
  QLabel* editsText = nullptr;
  QLabel* countersText = nullptr;
  // "监视已暂停：正在校准" while monitoring gives way to another job.
  QLabel* monitorStateText = nullptr;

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
  QWidget* createMonitorPane(QWidget* parent);
  // Shows the listed module in the table and the card, connecting to it.
  void showStation(int station);
  void setConnected(bool connected);
  // The connection bar while a connection is being made: only "取消" works.
  void setConnecting();
  void setStatus(const QString& text);
  void showCounters();
  void showEditCount(int count);
  // Keeps the module settings among `values` for the card and shows them.
  void showModuleCard(const session::RegisterValues& values);
  void clearModuleCard();
  // The first read after "连接": which module answers, if any.
  void identified(const QString& port, const session::ReadResult& result);
  // Monitoring gives way to a job: said on the status bar, and the trend shows the gap.
  void showMonitorPaused(session::JobKind kind);
  void showMonitorResumed();

  // One monitoring cycle; `finished` once it has ended.
  void cycle(const session::JobRunner::Finished& finished);
  void cycleFinished(const session::ReadResult& result, double responseMs);
  [[nodiscard]] int intervalMs() const;
  void writeLog(const QStringList& values);
  // Says why the log cannot start or go on, and ends it.
  void refusedLog(const session::LogRefusal& refusal);
  void toggleLog();
  void closeLog();
  CommissioningActions* commissioning_ = nullptr;
  ConfigFiles* configFiles_ = nullptr;

  PortMap& ports_;
  WindowPrompts prompts_;
  WindowLine* line_ = nullptr;
  // The module monitored alone, on the window's line: it stays the one monitored while
  // the table shows another station picked in the bus list.
  std::unique_ptr<session::ModuleSession> monitored_;
  // The user has agreed to close; the window waits for the job on the line.
  bool closeAgreed_ = false;
  ChannelTable* table_ = nullptr;
  ChannelTableModel* model_ = nullptr;
  ModuleCard* card_ = nullptr;
  ConnectionBar* bar_ = nullptr;
  TrendPlot* plot_ = nullptr;
  // The ID of the module the trend and the extremes were measured on, once known: when
  // another module answers, they start afresh; while it is the same, they go on.
  std::optional<std::uint16_t> historyModule_;
  // The log recording, and its path from the moment it is asked for: the file starts
  // once the module has answered.
  std::unique_ptr<session::TemperatureLog> log_;
  QString logPath_;
  BusPanel* bus_ = nullptr;
  // Monitoring several ticked modules (empty: the connected module alone): the stations
  // the plot and the log follow, in the list's order, and the cycles each has missed.
  QList<int> followed_;
  std::map<int, int> missed_;
  // The stations of the log's columns once it follows several modules.
  QList<int> loggedStations_;
  [[nodiscard]] QList<int> stationsToFollow() const;
  void follow(const QList<int>& stations);
  void takeEnables(int module, const session::RegisterValues& values);
  void busCycle(const session::JobRunner::Finished& finished);
  // A cycle that reads which channels each followed module measures.
  void readEnables(const session::JobRunner::Finished& finished);
  bool enablesWanted_ = false;
  void busCycleFinished(const QList<session::ModuleCycle>& modules);
  void openBusLog(const QString& path, const QList<int>& stations, bool append);
  // Writes the configuration beside the log, then creates the log with its header; with
  // `append` keeps the configuration of the log and goes on in it. False (said, and the
  // log ended) when either cannot be written, or the log was measured with another
  // configuration.
  bool startLog(const QString& path, const QByteArray& config, const QList<int>& stations,
                bool append);

 private:
  // The header of a log of `stations` (none: the connected module), named by the tags.
  [[nodiscard]] QString logHeaderFor(const QList<int>& stations) const;
  // The line of tag names before that header (empty without tags).
  [[nodiscard]] QStringList logNamesFor(const QList<int>& stations) const;
  // The bus part's tags, for the parts of the window that name channels by them.
  std::optional<session::CabinetFile> tags_;

 public:
  [[nodiscard]] BusWork* busWork() const { return busWork_; }

 private:
  // The bus part, beside its panel; the window shows the station it picks and names the
  // trend's curves by its tags.
  BusWork* busWork_ = nullptr;
  void createBusWork();
  // The trend's curves named by the tags, at the connection bar's station.
  void nameCurves();
};

}  // namespace qv52l::ui
