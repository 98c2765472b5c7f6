#pragma once

#include "session/jobs/bus_operation.h"
#include "session/jobs/job_runner.h"
#include "session/jobs/monitoring.h"
#include "session/jobs/temperature_log.h"
#include "session/module/cabinet_file.h"
#include "session/module/module_session.h"

#include <QList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace qv52l::ui {

class ChannelTableModel;
class TrendPlot;
class WindowLine;
struct WindowPrompts;

// Live monitoring under the channel table: the monitoring bar, the trend plot, the log of
// the temperatures, and the logs shown afterwards. It monitors the connected module, or the
// modules ticked in the bus list, as the job on the window's line that gives way to every
// other job.
class MonitorPane : public QWidget {
  Q_OBJECT

 public:
  // `tickedStations`: the modules ticked in the bus list, in the list's order.
  MonitorPane(WindowLine& line, ChannelTableModel& model,
              std::function<QList<int>()> tickedStations, QWidget* parent = nullptr);
  ~MonitorPane() override;
  MonitorPane(const MonitorPane&) = delete;
  MonitorPane& operator=(const MonitorPane&) = delete;

  void startMonitoring();
  void stopMonitoring();
  // The trend and the lowest and highest temperatures start afresh.
  void clearHistory();
  // Asks for a log (of the command line's watch or of this window) and shows it in the
  // trend; a file that is not a log is said, naming the line, and the trend stays as it
  // was.
  void openLog();
  // The module that answered a connection (none: no module answered).
  void moduleAnswered(std::optional<std::uint16_t> id);
  // The cabinet file whose tags name the trend's curves and the log's columns.
  void setTags(const std::optional<session::CabinetFile>& tags);

  [[nodiscard]] bool monitoring() const;
  [[nodiscard]] bool logging() const { return log_ && log_->isOpen(); }
  // A log records, or has been asked for and waits for the module's answer to start.
  [[nodiscard]] bool logWanted() const { return logging() || !logPath_.isEmpty(); }
  [[nodiscard]] TrendPlot* plot() const { return plot_; }

  // Controls, named by objectName for tests.
  QPushButton* monitorButton = nullptr;
  QDoubleSpinBox* intervalBox = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* logButton = nullptr;
  QPushButton* clearPlotButton = nullptr;
  QPushButton* openLogButton = nullptr;
  QPushButton* resetZoomButton = nullptr;
  // "监视已暂停：正在校准" while monitoring gives way to another job; the window shows it
  // in its status bar.
  QLabel* monitorStateText = nullptr;

 signals:
  // One monitoring cycle has been shown (and logged).
  void cycleDone();
  // The connected module's configuration, read afresh for the log: for the table and the
  // module card.
  void configRead(const session::RegisterValues& values);

 private:
  // Monitoring gives way to a job: said beside the status bar, and the trend shows the gap.
  void showMonitorPaused(session::JobKind kind);
  void showMonitorResumed();

  // One monitoring cycle; `finished` once it has ended.
  void cycle(const session::JobRunner::Finished& finished);
  // What the monitoring job read: the module alone, or the followed ones.
  void cycleRead(const QDateTime& time, const QList<session::ModuleCycle>& modules,
                 const QList<session::Error>& errors);
  void oneModuleRead(const QDateTime& time, const session::ModuleCycle& module,
                     const session::Error& error);
  void modulesRead(const QDateTime& now, const QList<session::ModuleCycle>& modules);
  [[nodiscard]] int intervalMs() const;
  [[nodiscard]] QList<int> stationsToFollow() const;
  void follow(const QList<int>& stations);
  void takeEnables(int module, const session::RegisterValues& values);
  // A cycle that reads which channels each followed module measures.
  void readEnables(const session::JobRunner::Finished& finished);

  void toggleLog();
  void openBusLog(const QString& path, const QList<int>& stations, bool append);
  // Writes the configuration beside the log, then creates the log with its header; with
  // `append` keeps the configuration of the log and goes on in it. False (said, and the
  // log ended) when either cannot be written, or the log was measured with another
  // configuration.
  bool startLog(const QString& path, const QByteArray& config, const QList<int>& stations,
                bool append);
  void writeLog(const QStringList& values);
  // Says why the log cannot start or go on, and ends it.
  void refusedLog(const session::LogRefusal& refusal);
  void closeLog();
  // The header of a log of `stations` (none: the connected module), named by the tags.
  [[nodiscard]] QString logHeaderFor(const QList<int>& stations) const;
  // The line of tag names before that header (empty without tags).
  [[nodiscard]] QStringList logNamesFor(const QList<int>& stations) const;
  // The trend's curves named by the tags (none without them).
  void nameCurves();

  WindowLine& line_;
  const WindowPrompts& prompts_;
  ChannelTableModel& model_;
  std::function<QList<int>()> tickedStations_;
  TrendPlot* plot_ = nullptr;
  std::optional<session::CabinetFile> tags_;
  // The monitoring job on the window's line, of the module alone or of the followed ones;
  // the module monitored alone stays the one monitored while the table shows another
  // station picked in the bus list. It counts each module's missed cycles.
  std::unique_ptr<session::Monitoring> monitoring_;
  // The ID of the module the trend and the extremes were measured on, once known: when
  // another module answers, they start afresh; while it is the same, they go on.
  std::optional<std::uint16_t> historyModule_;
  // The log recording, and its path from the moment it is asked for: the file starts
  // once the module has answered.
  std::unique_ptr<session::TemperatureLog> log_;
  QString logPath_;
  // Monitoring several ticked modules (empty: the connected module alone): the stations
  // the plot and the log follow, in the list's order.
  QList<int> followed_;
  // The stations of the log's columns once it follows several modules.
  QList<int> loggedStations_;
  bool enablesWanted_ = false;
};

}  // namespace qv52l::ui
