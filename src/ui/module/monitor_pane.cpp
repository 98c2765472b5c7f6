#include "ui/module/monitor_pane.h"

#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/job_folders.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/trend_log_file.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_line.h"

#include "session/module/station_list.h"

#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <utility>

namespace qv52l::ui {

using parts::button;
using session::Failure;
using session::ReadResult;

// The monitoring bar above the trend plot.
MonitorPane::MonitorPane(WindowLine& line, ChannelTableModel& model,
                         std::function<QList<int>()> tickedStations, QWidget* parent)
    : QWidget(parent),
      line_(line),
      prompts_(line.prompts()),
      model_(model),
      tickedStations_(std::move(tickedStations)) {
  auto* lowerLayout = new QVBoxLayout(this);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  auto* monitorBar = new QHBoxLayout;
  monitorButton = button(texts::kStartMonitor, "monitorButton", this);
  intervalBox = new QDoubleSpinBox(this);
  intervalBox->setObjectName(QStringLiteral("intervalBox"));
  intervalBox->setRange(0, 3600);
  intervalBox->setDecimals(1);
  intervalBox->setSingleStep(0.5);
  intervalBox->setValue(1.0);
  intervalBox->setSuffix(texts::kIntervalSuffix);
  intervalBox->setToolTip(texts::kIntervalTip);
  pauseButton = button(texts::kPause, "pauseButton", this);
  pauseButton->setCheckable(true);
  pauseButton->setToolTip(texts::kPauseTip);
  logButton = button(texts::kLog, "logButton", this);
  clearPlotButton = button(texts::kClearPlot, "clearPlotButton", this);
  clearPlotButton->setToolTip(texts::kClearPlotTip);
  monitorBar->addWidget(monitorButton);
  monitorBar->addWidget(new QLabel(texts::kInterval, this));
  monitorBar->addWidget(intervalBox);
  monitorBar->addWidget(pauseButton);
  monitorBar->addWidget(clearPlotButton);
  monitorBar->addWidget(logButton);
  openLogButton = button(texts::kOpenLog, "openLogButton", this);
  openLogButton->setToolTip(texts::kOpenLogTip);
  resetZoomButton = button(texts::kResetZoom, "resetZoomButton", this);
  resetZoomButton->setToolTip(texts::kResetZoomTip);
  monitorBar->addWidget(openLogButton);
  monitorBar->addWidget(resetZoomButton);
  monitorBar->addStretch(1);
  lowerLayout->addLayout(monitorBar);
  plot_ = new TrendPlot(this);
  lowerLayout->addWidget(plot_, 1);
  monitorStateText = new QLabel(this);
  monitorStateText->setObjectName(QStringLiteral("monitorStateText"));
  monitorStateText->setContentsMargins(8, 0, 0, 0);
  connect(monitorButton, &QPushButton::clicked, this, [this] {
    if (line_.runner().monitoring()) {
      stopMonitoring();
    } else {
      startMonitoring();
    }
  });
  connect(pauseButton, &QPushButton::toggled, this, [this](bool paused) {
    plot_->setPaused(paused);
    pauseButton->setText(paused ? texts::kResume : texts::kPause);
  });
  connect(intervalBox, &QDoubleSpinBox::valueChanged, this,
          [this] { line_.runner().setInterval(intervalMs()); });
  connect(logButton, &QPushButton::clicked, this, &MonitorPane::toggleLog);
  connect(clearPlotButton, &QPushButton::clicked, this, &MonitorPane::clearHistory);
  connect(openLogButton, &QPushButton::clicked, this, &MonitorPane::openLog);
  connect(resetZoomButton, &QPushButton::clicked, plot_, &TrendPlot::resetZoom);
  // The read-out that says it may be gone with the pointer; the status bar stays.
  connect(plot_, &TrendPlot::valuesCopied, this,
          [this](int count) { line_.setStatus(texts::kCursorCopied.arg(count)); });

  connect(&line_.runner(), &session::JobRunner::monitoringPaused, this,
          &MonitorPane::showMonitorPaused);
  connect(&line_.runner(), &session::JobRunner::monitoringResumed, this,
          &MonitorPane::showMonitorResumed);
  connect(&line_, &WindowLine::closing, this, &MonitorPane::stopMonitoring);
  connect(&line_, &WindowLine::reopened, this, [this] {
    if (monitoring_) monitoring_->setLine(*line_.session().line());
  });
  connect(&model_, &ChannelTableModel::enabledChanged, this, [this](int channel, bool enabled) {
    // The table is the connected module's: among several modules, its own curves.
    const int module = followed_.isEmpty()
                           ? 0
                           : static_cast<int>(followed_.indexOf(line_.session().options().station));
    if (module >= 0) plot_->setModuleChannelEnabled(module, channel, enabled);
  });
  connect(line_.bar().stationBox, &QSpinBox::valueChanged, this, [this] {
    if (tags_) nameCurves();
  });
}

MonitorPane::~MonitorPane() {
  line_.runner().stopMonitoring();
  closeLog();
}

bool MonitorPane::monitoring() const { return line_.runner().monitoring(); }

void MonitorPane::moduleAnswered(std::optional<std::uint16_t> id) {
  // The history goes on for the module it was measured on, and no further. With no
  // module answering, the trend stays as a record in time; the table's extremes go with
  // the values beside them.
  if (id && historyModule_ && *historyModule_ != *id) {
    clearHistory();
  } else if (!id) {
    model_.resetMinMax();
  }
  if (id) historyModule_ = *id;
}

// ---- Names by the tags ----------------------------------------------------------

void MonitorPane::setTags(const std::optional<session::CabinetFile>& tags) {
  tags_ = tags;
  nameCurves();
}

void MonitorPane::nameCurves() {
  if (!tags_) {
    plot_->setCurveNames({});
    return;
  }
  // The single-module plot names its curves by the station in the connection bar.
  plot_->setCurveNames([this](const QString& module, int channel) {
    const int station = module.isEmpty() ? line_.bar().stationBox->value() : module.mid(1).toInt();
    return tags_ ? tags_->tag(station, channel) : QString();
  });
}

QStringList MonitorPane::logNamesFor(const QList<int>& stations) const {
  return tags_ ? session::taggedColumns(session::logColumns(stations), *tags_,
                                        line_.session().options().station)
               : QStringList{};
}

QString MonitorPane::logHeaderFor(const QList<int>& stations) const {
  const QString header =
      stations.isEmpty() ? session::csvHeader() : session::busCsvHeader(stations);
  return tags_ ? session::taggedLogHeader(header, *tags_, line_.session().options().station)
               : header;
}

// ---- Monitoring -----------------------------------------------------------------

void MonitorPane::startMonitoring() {
  if (line_.runner().monitoring() || !line_.session().isOpen()) return;
  follow(stationsToFollow());
  if (monitoring_ && monitoring_->running()) {
    // The cycle of the monitoring stopped a moment ago still ends, and the runner waits for
    // it: that job goes once it has, saying nothing more.
    session::Monitoring* ending = monitoring_.release();
    ending->setParent(this);
    disconnect(ending, nullptr, this, nullptr);
    connect(ending, &session::Monitoring::cycleEnded, ending, &QObject::deleteLater);
  }
  // Alone, the module shown now stays the one monitored, whichever row is picked later.
  monitoring_ = std::make_unique<session::Monitoring>(
      *line_.session().line(),
      followed_.isEmpty() ? QList<int>{line_.session().options().station} : followed_,
      line_.session().options());
  connect(monitoring_.get(), &session::Monitoring::cycleRead, this, &MonitorPane::cycleRead);
  connect(monitoring_.get(), &session::Monitoring::lineLost, this,
          [this](const session::Error& error) {
            // A lost port rides out the loss (WindowLine); a line closed under the cycle has
            // ended the monitoring.
            if (error.failure != Failure::DeviceLost && error.failure != Failure::NotOpen) {
              line_.setStatus(texts::kFailure.arg(texts::kMonitoring, line_.reason(error)));
            }
          });
  monitorButton->setText(texts::kStopMonitor);
  line_.setStatus(followed_.isEmpty() ? texts::kMonitoring
                                      : texts::kMonitoringModules.arg(followed_.size()));
  line_.runner().startMonitoring(
      [this](const session::JobRunner::Finished& finished) { cycle(finished); }, intervalMs());
}

void MonitorPane::stopMonitoring() {
  if (!line_.runner().monitoring()) return;
  line_.runner().stopMonitoring();
  // Riding out a lost port: it ends with the monitoring.
  if (line_.runner().job() == session::JobKind::Connect) line_.runner().stopJob();
  monitorStateText->clear();
  closeLog();
  monitorButton->setText(texts::kStartMonitor);
  line_.setStatus(texts::kMonitorStopped);
}

int MonitorPane::intervalMs() const {
  return static_cast<int>(std::lround(intervalBox->value() * 1000.0));
}

namespace {

QString pausedFor(session::JobKind kind) {
  switch (kind) {
    case session::JobKind::Connect:
      return texts::kPausedForConnect;
    case session::JobKind::Read:
      return texts::kPausedForRead;
    case session::JobKind::Write:
    case session::JobKind::Template:
      return texts::kPausedForWrite;
    case session::JobKind::Backup:
      return texts::kPausedForBackup;
    case session::JobKind::Sweep:
      return texts::kPausedForSweep;
    case session::JobKind::Doctor:
      return texts::kPausedForDoctor;
    case session::JobKind::Trim:
      return texts::kPausedForTrim;
    case session::JobKind::Report:
      return texts::kPausedForReport;
  }
  return {};
}

}  // namespace

void MonitorPane::showMonitorPaused(session::JobKind kind) {
  monitorStateText->setText(texts::kMonitorPaused.arg(pausedFor(kind)));
}

void MonitorPane::showMonitorResumed() {
  monitorStateText->clear();
  // The cycles the job took are missing: the trend shows the gap.
  const auto now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  if (followed_.isEmpty()) {
    plot_->addSample(now, {});
    return;
  }
  for (int module = 0; module < followed_.size(); ++module) plot_->addModuleSample(module, now, {});
}

void MonitorPane::clearHistory() {
  plot_->clear();
  model_.resetMinMax();
}

void MonitorPane::cycle(const session::JobRunner::Finished& finished) {
  // The port went away: the cycles wait until it is back.
  if (!line_.session().isOpen()) {
    line_.rideOutDrop();
    finished();
    return;
  }
  if (enablesWanted_) {
    readEnables(finished);
    return;
  }
  monitoring_->cycle(finished);
}

void MonitorPane::cycleRead(const QDateTime& time, const QList<session::ModuleCycle>& modules,
                            const QList<session::Error>& errors) {
  if (!line_.runner().monitoring()) return;
  if (followed_.isEmpty()) {
    oneModuleRead(time, modules.front(), errors.front());
  } else {
    modulesRead(time, modules);
  }
}

void MonitorPane::oneModuleRead(const QDateTime& time, const session::ModuleCycle& module,
                                const session::Error& error) {
  if (error) {
    // A missed cycle leaves a gap in the trend and the log; the next one tries again.
    plot_->addSample(static_cast<double>(time.toMSecsSinceEpoch()), {});
    line_.setStatus(texts::kFailure.arg(texts::kMonitoring, line_.reason(error)));
    return;
  }
  // The table may show another station, picked in the bus list meanwhile.
  if (line_.session().options().station == monitoring_->stations().front()) {
    model_.takeTemperatures(module.temperatures);
  }
  plot_->addSample(static_cast<double>(time.toMSecsSinceEpoch()),
                   session::degreesOf(module.temperatures));
  if (logging()) writeLog(session::logValues(time, {module}));
  emit cycleDone();
}

// ---- Several modules -------------------------------------------------------------

QList<int> MonitorPane::stationsToFollow() const {
  // While monitoring, the modules followed stay those it started with.
  if (line_.runner().monitoring()) return followed_;
  const QList<int> ticked = tickedStations_();
  return ticked.size() > 1 ? ticked : QList<int>{};
}

void MonitorPane::follow(const QList<int>& stations) {
  if (stations == followed_) return;
  followed_ = stations;
  QStringList names;
  for (const int station : stations) names << QStringLiteral("S%1").arg(station);
  // Other curves: the trend starts afresh, with every channel taking part.
  plot_->setModules(names);
  if (stations.isEmpty()) {
    for (int ch = 0; ch < TrendPlot::kChannels; ++ch) {
      plot_->setChannelEnabled(ch, model_.channelEnabled(ch));
    }
    return;
  }
  // Which channels each module measures: the first cycle reads them, so that a
  // switched-off one gets no curve.
  enablesWanted_ = true;
}

void MonitorPane::readEnables(const session::JobRunner::Finished& finished) {
  enablesWanted_ = false;
  QList<session::SettingRef> enables;
  for (int ch = 0; ch < TrendPlot::kChannels; ++ch) {
    enables.append({session::findSetting("enable"), ch});
  }
  auto* reading = new session::BusOperation(*line_.session().line(), followed_,
                                            line_.session().options(), this);
  reading->start(
      session::readStep(*reading, enables,
                        [this, stations = followed_](int station, const ReadResult& result) {
                          if (followed_ != stations) return;
                          takeEnables(static_cast<int>(stations.indexOf(station)), result.values);
                        }),
      [reading, finished](const session::BusResult&) {
        reading->deleteLater();
        finished();
      });
}

void MonitorPane::takeEnables(int module, const session::RegisterValues& values) {
  for (int ch = 0; ch < TrendPlot::kChannels; ++ch) {
    if (const auto raw = values.get({session::findSetting("enable"), ch})) {
      plot_->setModuleChannelEnabled(module, ch, *raw != 0);
    }
  }
}

void MonitorPane::modulesRead(const QDateTime& now, const QList<session::ModuleCycle>& modules) {
  QStringList missing;
  for (qsizetype i = 0; i < modules.size(); ++i) {
    const int station = followed_.at(i);
    const session::ModuleCycle& module = modules.at(i);
    if (!module.answered) {
      // The others go on; this one is counted, and its cells stay empty.
      missing << texts::kMissedCycles.arg(station).arg(monitoring_->misses().at(station).total());
      plot_->addModuleSample(static_cast<int>(i), static_cast<double>(now.toMSecsSinceEpoch()), {});
      continue;
    }
    plot_->addModuleSample(static_cast<int>(i), static_cast<double>(now.toMSecsSinceEpoch()),
                           session::degreesOf(module.temperatures));
    // The table goes on showing the connected module's temperatures.
    if (station == line_.session().options().station) model_.takeTemperatures(module.temperatures);
  }
  if (logging() && loggedStations_ == followed_) writeLog(session::logValues(now, modules));
  line_.setStatus(missing.isEmpty()
                      ? texts::kMonitoringModules.arg(followed_.size())
                      : texts::kMonitoringModules.arg(followed_.size()) + QStringLiteral("; ") +
                            missing.join(QStringLiteral("; ")));
  emit cycleDone();
}

// ---- CSV log --------------------------------------------------------------------

void MonitorPane::toggleLog() {
  // A second press ends the log, also while it still waits for the module's answer.
  if (logging() || !logPath_.isEmpty()) {
    closeLog();
    line_.setStatus(line_.runner().monitoring() ? texts::kMonitoring : texts::kMonitorStopped);
    return;
  }
  const QString path = prompts_.dialogs.saveFile(this, texts::kLogCaption, texts::kCsvFilter,
                                                 jobPath(JobFiles::Logs));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Logs, path);
  const QList<int> stations = stationsToFollow();
  const QString header = logHeaderFor(stations);
  // A log already there is not touched before the user has chosen what becomes of it.
  bool append = false;
  if (const session::ExistingLog existing = session::examineLog(path, header); existing.holdsData) {
    const int choice = prompts_.choose(texts::kLogExists.arg(path, session::sidecarPath(path)),
                                       {texts::kAppend, texts::kOverwrite, texts::kCancel});
    if (choice != 0 && choice != 1) return;
    append = choice == 0;
    if (append && !existing.error.isEmpty()) {
      prompts_.messages({texts::kFileFailed.arg(path, existing.error), MessageIcon::Warning, {}});
      return;
    }
    if (append && !existing.matches) {
      const auto what = [](const session::LogColumns& columns) {
        if (columns.oneModule) return texts::kLogOneModule;
        if (columns.stations.isEmpty()) return texts::kLogOtherColumnsKind;
        return texts::kLogStations.arg(session::stationListText(columns.stations));
      };
      prompts_.messages({texts::kLogOtherColumns.arg(path, what(existing.columns),
                                                     what(session::columnsOf(header))),
                         MessageIcon::Warning,
                         {}});
      return;
    }
  }
  // Named but not open: the file is created, or replaces an older one, only once the
  // module has answered. Its first line is then the column header, as no cycle can write
  // to a file that is not open yet.
  logPath_ = path;
  logButton->setText(texts::kStopLog);
  line_.setStatus(texts::kLogging.arg(path));
  if (!stations.isEmpty()) {
    openBusLog(path, stations, append);
    startMonitoring();
    return;
  }
  // The configuration the temperatures are measured with is read afresh, into the
  // backup file beside the log.
  const bool reading = line_.runJob(
      session::JobKind::Read, [this, path, append](const session::JobRunner::Finished& finished) {
        line_.session().read(session::backupSettings(), this,
                             [this, path, append, finished](const ReadResult& result) {
                               finished();
                               if (logging() || logPath_ != path) return;
                               emit configRead(result.values);
                               if (result.error) {
                                 closeLog();
                                 line_.failed(texts::kLog, result.error);
                                 return;
                               }
                               startLog(path,
                                        session::backupFileText(session::toBackup(
                                            result.values, QDateTime::currentDateTime())),
                                        {}, append);
                             });
      });
  if (!reading) {
    closeLog();
    return;
  }
  startMonitoring();
}

void MonitorPane::openBusLog(const QString& path, const QList<int>& stations, bool append) {
  if (!line_.session().isOpen()) {
    closeLog();
    return;
  }
  // Every module's configuration, read afresh, goes beside the log; the log starts once
  // the line has answered.
  const bool started = line_.runJob(
      session::JobKind::Read,
      [this, path, stations, append](const session::JobRunner::Finished& finished) {
        auto* reading = new session::BusOperation(*line_.session().line(), stations,
                                                  line_.session().options(), this);
        auto configs = std::make_shared<QList<QJsonObject>>();
        reading->start(
            session::readStep(
                *reading, session::backupSettings(),
                [this, configs, stations](int station, const ReadResult& result) {
                  configs->append(result.error ? session::missingModule(station)
                                               : session::toBackup(result.values,
                                                                   QDateTime::currentDateTime()));
                  if (!result.error && followed_ == stations) {
                    takeEnables(static_cast<int>(stations.indexOf(station)), result.values);
                  }
                }),
            [this, reading, configs, path, stations, append,
             finished](const session::BusResult& result) {
              reading->deleteLater();
              finished();
              if (logging() || logPath_ != path) return;
              if (result.lineError) {
                closeLog();
                line_.failed(texts::kLog, result.lineError);
                return;
              }
              if (startLog(path, session::busSidecarText(*configs), stations, append)) {
                loggedStations_ = stations;
              }
            });
      });
  if (!started) closeLog();
}

bool MonitorPane::startLog(const QString& path, const QByteArray& config,
                           const QList<int>& stations, bool append) {
  // The log every face writes: the configuration beside it first, then the header, then
  // flushed lines; appending keeps the log's own configuration, and another one ends it.
  auto log = std::make_unique<session::TemperatureLog>(
      path, session::logColumns(stations), session::LogRotation{}, logNamesFor(stations));
  if (const auto refusal =
          log->start(config, append ? session::LogMode::Append : session::LogMode::Overwrite)) {
    refusedLog(*refusal);
    return false;
  }
  log_ = std::move(log);
  return true;
}

void MonitorPane::refusedLog(const session::LogRefusal& refusal) {
  const QString text =
      refusal.kind == session::LogRefusal::Kind::OtherConfiguration
          ? texts::kLogOtherConfig.arg(refusal.path, session::sidecarPath(refusal.path))
          : texts::kFileFailed.arg(refusal.path, refusal.reason);
  prompts_.messages({text, MessageIcon::Warning, {}});
  closeLog();
}

void MonitorPane::writeLog(const QStringList& values) {
  // Each line reaches the file at once: a crash loses nothing that was shown. A log that
  // cannot be written (a full disk, a pulled stick) ends, and says so.
  if (const auto refusal = log_->append(values)) refusedLog(*refusal);
}

void MonitorPane::closeLog() {
  if (!log_ && logPath_.isEmpty()) return;
  if (log_) log_->close();
  log_.reset();
  logPath_.clear();
  loggedStations_.clear();
  if (logButton) logButton->setText(texts::kLog);
}
void MonitorPane::openLog() {
  const QString path = prompts_.dialogs.openFile(this, texts::kOpenLogCaption, texts::kCsvFilter,
                                                 jobPath(JobFiles::Logs));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Logs, path);
  const auto shown = showLogFile(*plot_, path);
  if (const auto* why = std::get_if<QString>(&shown)) {
    const QString text = texts::kLogRefused.arg(QDir::toNativeSeparators(path), *why);
    line_.setStatus(text);
    prompts_.messages({text, MessageIcon::Warning, {}});
    return;
  }
  const auto& log = std::get<ShownLog>(shown);
  QString text = texts::kLogShown.arg(QFileInfo(path).fileName()).arg(log.rows);
  if (log.lastLineCut) text += texts::kLastLineCut;
  line_.setStatus(text);
}

}  // namespace qv52l::ui
