#include "ui/module/module_window.h"

#include "ui/message_box.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/trend_plot.h"

#include <QDateTime>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <cmath>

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
  return lower;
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
    const auto raw = parts::temperaturesOf(result.values);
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

}  // namespace qv52l::ui
