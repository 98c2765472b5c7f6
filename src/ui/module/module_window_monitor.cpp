#include "ui/module/module_window.h"

#include "ui/message_box.h"
#include "ui/module/bus_panel.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/job_folders.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/trend_plot.h"

#include "session/jobs/bus_operation.h"
#include "session/module/station_list.h"

#include <QDateTime>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace qv52l::ui {

using parts::button;
using session::Failure;
using session::ReadResult;

// The monitoring bar above the trend plot.
QWidget* ModuleWindow::createMonitorPane(QWidget* parent) {
  auto* lower = new QWidget(parent);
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
  openLogButton = button(texts::kOpenLog, "openLogButton", lower);
  openLogButton->setToolTip(texts::kOpenLogTip);
  resetZoomButton = button(texts::kResetZoom, "resetZoomButton", lower);
  resetZoomButton->setToolTip(texts::kResetZoomTip);
  monitorBar->addWidget(openLogButton);
  monitorBar->addWidget(resetZoomButton);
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
  connect(openLogButton, &QPushButton::clicked, this, &ModuleWindow::openLog);
  connect(resetZoomButton, &QPushButton::clicked, plot_, &TrendPlot::resetZoom);
  // The read-out that says it may be gone with the pointer; the status bar stays.
  connect(plot_, &TrendPlot::valuesCopied, this,
          [this](int count) { setStatus(texts::kCursorCopied.arg(count)); });
  return lower;
}

// ---- Monitoring -----------------------------------------------------------------

void ModuleWindow::startMonitoring() {
  if (monitoring_ || !session_->isOpen()) return;
  follow(stationsToFollow());
  monitoring_ = true;
  monitorButton->setText(texts::kStopMonitor);
  setStatus(followed_.isEmpty() ? texts::kMonitoring
                                : texts::kMonitoringModules.arg(followed_.size()));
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
  if (!followed_.isEmpty()) {
    busCycle();
    return;
  }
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
    plot_->addSample(static_cast<double>(QDateTime::currentMSecsSinceEpoch()), {});
    setStatus(texts::kFailure.arg(texts::kMonitoring, reason(result.error)));
  } else {
    const QDateTime now = QDateTime::currentDateTime();
    const auto raw = session::temperaturesOf(result.values);
    model_->takeTemperatures(raw);
    plot_->addSample(static_cast<double>(now.toMSecsSinceEpoch()), session::degreesOf(raw));
    if (log_.isOpen()) writeLog(session::csvLine(now, raw, responseMs));
    emit cycleDone();
  }
  scheduleCycle();
}

void ModuleWindow::scheduleCycle() {
  const int intervalMs = static_cast<int>(std::lround(intervalBox->value() * 1000.0));
  const auto elapsed = static_cast<int>(cycleClock_.elapsed());
  nextCycle_.start(std::max(0, intervalMs - elapsed));
}

// ---- Several modules -------------------------------------------------------------

QList<int> ModuleWindow::stationsToFollow() const {
  // While monitoring, the modules followed stay those it started with.
  if (monitoring_) return followed_;
  const QList<int> ticked = bus_->tickedStations();
  return ticked.size() > 1 ? ticked : QList<int>{};
}

void ModuleWindow::follow(const QList<int>& stations) {
  missed_.clear();
  if (stations == followed_) return;
  followed_ = stations;
  QStringList names;
  for (const int station : stations) names << QStringLiteral("S%1").arg(station);
  // Other curves: the trend starts afresh, with every channel taking part.
  plot_->setModules(names);
  if (stations.isEmpty()) {
    for (int ch = 0; ch < TrendPlot::kChannels; ++ch) {
      plot_->setChannelEnabled(ch, model_->channelEnabled(ch));
    }
    return;
  }
  // Which channels each module measures: a switched-off one gets no curve.
  QList<session::SettingRef> enables;
  for (int ch = 0; ch < TrendPlot::kChannels; ++ch) {
    enables.append({session::findSetting("enable"), ch});
  }
  auto* reading = new session::BusOperation(*session_->line(), stations, session_->options(), this);
  reading->start(session::readStep(*reading, enables,
                                   [this, stations](int station, const ReadResult& result) {
                                     if (followed_ != stations) return;
                                     takeEnables(static_cast<int>(stations.indexOf(station)),
                                                 result.values);
                                   }),
                 [reading](const session::BusResult&) { reading->deleteLater(); });
}

void ModuleWindow::takeEnables(int module, const session::RegisterValues& values) {
  for (int ch = 0; ch < TrendPlot::kChannels; ++ch) {
    if (const auto raw = values.get({session::findSetting("enable"), ch})) {
      plot_->setModuleChannelEnabled(module, ch, *raw != 0);
    }
  }
}

void ModuleWindow::busCycle() {
  cycleRunning_ = true;
  cycleClock_.start();
  auto* operation =
      new session::BusOperation(*session_->line(), followed_, session_->options(), this);
  // Each module's reply time: from the end of the one before to its own.
  auto cycles = std::make_shared<std::map<int, session::ModuleCycle>>();
  auto each = std::make_shared<QElapsedTimer>();
  each->start();
  operation->start(
      session::temperaturesStep([cycles, each](int station, const ReadResult& result) {
        (*cycles)[station] = {!result.error, session::temperaturesOf(result.values),
                              static_cast<double>(each->nsecsElapsed()) / 1e6};
        each->restart();
      }),
      [this, operation, cycles, stations = followed_](const session::BusResult& result) {
        operation->deleteLater();
        cycleRunning_ = false;
        if (!monitoring_ || followed_ != stations) return;
        if (result.lineError) {
          // deviceLost() stops the monitoring; a line closed under it has ended it.
          if (result.lineError.failure != Failure::DeviceLost &&
              result.lineError.failure != Failure::NotOpen) {
            setStatus(texts::kFailure.arg(texts::kMonitoring, reason(result.lineError)));
            scheduleCycle();
          }
          return;
        }
        QList<session::ModuleCycle> modules;
        for (const int station : stations) modules.append((*cycles)[station]);
        busCycleFinished(modules);
      });
}

void ModuleWindow::busCycleFinished(const QList<session::ModuleCycle>& modules) {
  const QDateTime now = QDateTime::currentDateTime();
  QStringList missing;
  for (qsizetype i = 0; i < modules.size(); ++i) {
    const int station = followed_.at(i);
    const session::ModuleCycle& module = modules.at(i);
    if (!module.answered) {
      // The others go on; this one is counted, and its cells stay empty.
      missing << texts::kMissedCycles.arg(station).arg(++missed_[station]);
      plot_->addModuleSample(static_cast<int>(i), static_cast<double>(now.toMSecsSinceEpoch()), {});
      continue;
    }
    plot_->addModuleSample(static_cast<int>(i), static_cast<double>(now.toMSecsSinceEpoch()),
                           session::degreesOf(module.temperatures));
    // The table goes on showing the connected module's temperatures.
    if (station == session_->options().station) model_->takeTemperatures(module.temperatures);
  }
  if (log_.isOpen() && loggedStations_ == followed_) writeLog(session::busCsvLine(now, modules));
  setStatus(missing.isEmpty() ? texts::kMonitoringModules.arg(followed_.size())
                              : texts::kMonitoringModules.arg(followed_.size()) +
                                    QStringLiteral("; ") + missing.join(QStringLiteral("; ")));
  emit cycleDone();
  scheduleCycle();
}

// ---- CSV log --------------------------------------------------------------------

void ModuleWindow::toggleLog() {
  // A second press ends the log, also while it still waits for the module's answer.
  if (log_.isOpen() || !log_.fileName().isEmpty()) {
    closeLog();
    setStatus(monitoring_ ? texts::kMonitoring : texts::kMonitorStopped);
    return;
  }
  const QString path =
      dialogs_.saveFile(this, texts::kLogCaption, texts::kCsvFilter, jobPath(JobFiles::Logs));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Logs, path);
  const QList<int> stations = stationsToFollow();
  const QString header = logHeaderFor(stations);
  // A log already there is not touched before the user has chosen what becomes of it.
  bool append = false;
  if (const session::ExistingLog existing = session::examineLog(path, header); existing.holdsData) {
    const int choice = choose_(texts::kLogExists.arg(path, session::sidecarPath(path)),
                               {texts::kAppend, texts::kOverwrite, texts::kCancel});
    if (choice != 0 && choice != 1) return;
    append = choice == 0;
    if (append && !existing.error.isEmpty()) {
      messages_({texts::kFileFailed.arg(path, existing.error), MessageIcon::Warning, {}});
      return;
    }
    if (append && !existing.matches) {
      const auto what = [](const session::LogColumns& columns) {
        if (columns.oneModule) return texts::kLogOneModule;
        if (columns.stations.isEmpty()) return texts::kLogOtherColumnsKind;
        return texts::kLogStations.arg(session::stationListText(columns.stations));
      };
      messages_({texts::kLogOtherColumns.arg(path, what(existing.columns),
                                             what(session::columnsOf(header))),
                 MessageIcon::Warning,
                 {}});
      return;
    }
  }
  // Named but not open: the file is created, or replaces an older one, only once the
  // module has answered. Its first line is then the column header, as no cycle can write
  // to a file that is not open yet.
  log_.setFileName(path);
  logButton->setText(texts::kStopLog);
  setStatus(texts::kLogging.arg(path));
  if (!stations.isEmpty()) {
    openBusLog(path, stations, append);
    startMonitoring();
    return;
  }
  // The configuration the temperatures are measured with is read afresh, into the
  // backup file beside the log.
  session_->read(session::backupSettings(), this, [this, path, append](const ReadResult& result) {
    if (log_.isOpen() || log_.fileName() != path) return;
    model_->takeModuleValues(result.values, false);
    showModuleCard(result.values);
    if (result.error) {
      closeLog();
      failed(texts::kLog, result.error);
      return;
    }
    startLog(
        path,
        session::backupFileText(session::toBackup(result.values, QDateTime::currentDateTime())),
        logHeaderFor({}), append);
  });
  startMonitoring();
}

void ModuleWindow::openBusLog(const QString& path, const QList<int>& stations, bool append) {
  if (!session_->isOpen()) {
    closeLog();
    return;
  }
  // Every module's configuration, read afresh, goes beside the log; the log starts once
  // the line has answered.
  auto* reading = new session::BusOperation(*session_->line(), stations, session_->options(), this);
  auto configs = std::make_shared<QList<QJsonObject>>();
  reading->start(
      session::readStep(*reading, session::backupSettings(),
                        [this, configs, stations](int station, const ReadResult& result) {
                          configs->append(
                              result.error
                                  ? session::missingModule(station)
                                  : session::toBackup(result.values, QDateTime::currentDateTime()));
                          if (!result.error && followed_ == stations) {
                            takeEnables(static_cast<int>(stations.indexOf(station)), result.values);
                          }
                        }),
      [this, reading, configs, path, stations, append](const session::BusResult& result) {
        reading->deleteLater();
        if (log_.isOpen() || log_.fileName() != path) return;
        if (result.lineError) {
          closeLog();
          failed(texts::kLog, result.lineError);
          return;
        }
        if (startLog(path, session::busSidecarText(*configs), logHeaderFor(stations), append)) {
          loggedStations_ = stations;
        }
      });
}

bool ModuleWindow::startLog(const QString& path, const QByteArray& config, const QString& header,
                            bool append) {
  const QString sidecarPath = session::sidecarPath(path);
  QFile existing(sidecarPath);
  if (append && existing.open(QIODevice::ReadOnly)) {
    // The log's own record of what it was measured with stays; another one ends it.
    if (!session::sameConfiguration(existing.readAll(), config)) {
      messages_({texts::kLogOtherConfig.arg(path, sidecarPath), MessageIcon::Warning, {}});
      closeLog();
      return false;
    }
  } else {
    QSaveFile sidecar(sidecarPath);
    if (!sidecar.open(QIODevice::WriteOnly) || sidecar.write(config) != config.size() ||
        !sidecar.commit()) {
      messages_({texts::kFileFailed.arg(sidecar.fileName(), sidecar.errorString()),
                 MessageIcon::Warning,
                 {}});
      closeLog();
      return false;
    }
  }
  const bool cutShort = append && !session::examineLog(path, header).endsWithLineBreak;
  if (!log_.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate))) {
    messages_({texts::kFileFailed.arg(path, log_.errorString()), MessageIcon::Warning, {}});
    closeLog();
    return false;
  }
  // A last line cut short is ended first, so that the next cycle is a line of its own.
  if (!append) {
    writeLog(header);
  } else if (cutShort) {
    writeLog(QString());
  }
  return log_.isOpen();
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
  loggedStations_.clear();
  if (logButton) logButton->setText(texts::kLog);
}

}  // namespace qv52l::ui
