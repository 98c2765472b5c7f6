// The line doctor on the bus panel: the window's own Chinese texts, built from the same
// findings the command line and the report give.

#include "ui/module/module_window.h"

#include "ui/module/connection_bar.h"

#include "ui/module/bus_panel.h"
#include "ui/module/module_window_texts.h"

#include "report/line_check.h"
#include "session/jobs/line_doctor.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace qv52l::ui {

void ModuleWindow::diagnoseLine() {
  if (line_->runner().job() == session::JobKind::Doctor) {
    line_->runner().stopJob();
    return;
  }
  if (line_->runner().busy()) return;
  const QList<int> stations = bus_->tickedStations();
  if (stations.isEmpty()) {
    prompts_.messages({texts::kNoTickedModules, MessageIcon::Warning, {}});
    return;
  }
  if (!line_->session().isOpen()) {
    // The doctor runs on the window's line, at the connection bar's settings.
    line_->open([this] { diagnoseLine(); });
    return;
  }
  // The monitor's requests would wait in the line's queue between the doctor's and show
  // as slow replies: the doctor has the line to itself, monitoring pauses.
  auto* doctor = new session::LineDoctor(*line_->session().line(), this);
  const QPointer<session::LineDoctor> stoppable(doctor);
  const bool started = line_->runJob(
      session::JobKind::Doctor,
      [this, doctor, stations](const session::JobRunner::Finished& finished) {
        runDoctor(doctor, stations, finished);
      },
      [stoppable] {
        if (stoppable) stoppable->cancel();
      });
  if (!started) doctor->deleteLater();
}

void ModuleWindow::runDoctor(session::LineDoctor* doctor, const QList<int>& stations,
                             const session::JobRunner::Finished& finished) {
  bus_->setDiagnosing(true);
  bar_->connectButton->setEnabled(false);
  bus_->progress->setRange(0, 0);
  connect(
      doctor, &session::LineDoctor::progress, this,
      [this](const session::DoctorProgress& progress) {
        bus_->progress->setRange(0, progress.total);
        bus_->progress->setValue(progress.done);
        switch (progress.phase) {
          case session::DoctorPhase::Listen:
            line_->setStatus(texts::kDoctorListening);
            break;
          case session::DoctorPhase::Read:
            line_->setStatus(
                texts::kDoctorReading.arg(progress.done).arg(progress.total).arg(progress.station));
            break;
          case session::DoctorPhase::Probe:
            line_->setStatus(
                texts::kDoctorProbing.arg(progress.station).arg(progress.done).arg(progress.total));
            break;
        }
      });
  session::DoctorOptions options;
  options.stations = stations;
  doctor->start(options, [this, doctor, stations, finished](const session::DoctorResult& result) {
    doctor->deleteLater();
    finished();
    bus_->setDiagnosing(false);
    bar_->connectButton->setEnabled(true);
    for (const int station : stations) bus_->setQuality(station, {}, {});
    if (result.cancelled) {
      // Part of the line measured is no verdict on it.
      line_->setStatus(texts::kDoctorStopped);
      line_->operationEnded();
      return;
    }
    if (result.error) {
      line_->failed(texts::kDiagnoseLine, result.error);
      line_->operationEnded();
      return;
    }
    showDiagnosis(result, stations);
  });
}

void ModuleWindow::showDiagnosis(const session::DoctorResult& result, const QList<int>& stations) {
  const session::Diagnosis& diagnosis = result.diagnosis;
  for (const int station : stations) {
    const QList<session::Finding> findings = diagnosis.forStation(station);
    QStringList tip;
    for (const session::Finding& finding : findings) {
      tip << report::findingText(finding, result.measurements, diagnosis,
                                 report::Language::Chinese);
    }
    bus_->setQuality(station,
                     report::qualityText(report::quality(findings), report::Language::Chinese),
                     tip.join(QLatin1Char('\n')));
  }
  QStringList lines;
  for (const session::Finding& finding : diagnosis.findings) {
    lines << report::placedFindingText(finding, result.measurements, diagnosis,
                                       report::Language::Chinese);
  }
  line_->setStatus(lines.isEmpty() ? texts::kDoctorClean : texts::kDoctorFound.arg(lines.size()));
  const int requests =
      result.measurements.stations.isEmpty() ? 0 : result.measurements.stations.first().requests;
  // In one pass: a finding's text never takes the place of a later figure.
  const QString summary = texts::kDoctorSummary.arg(
      session::describeLine(result.measurements.settings),
      QString::number(result.measurements.timeoutMs), QString::number(requests),
      lines.isEmpty() ? texts::kDoctorNoFindings : lines.join(QLatin1Char('\n')),
      QString::number(diagnosis.recommendedTimeoutMs),
      QString::number(diagnosis.cyclesPerSecond, 'f', 2), QString::number(diagnosis.fastestBaud),
      QString::number(diagnosis.cyclesPerSecondAtFastest, 'f', 2));
  // Nothing answered: no timeout to recommend, only the findings to read.
  if (diagnosis.recommendedTimeoutMs <= 0) {
    prompts_.messages({summary, MessageIcon::Warning, {}});
    line_->operationEnded();
    return;
  }
  const int timeout = diagnosis.recommendedTimeoutMs;
  if (prompts_.confirm(summary, texts::kDoctorApplyTimeout.arg(timeout))) {
    line_->setTimeoutMs(timeout);
    // The connection takes a timeout when it opens: reopened at once when it is open.
    if (line_->session().isOpen()) {
      const auto shown = [this, timeout] {
        line_->setStatus(texts::kDoctorTimeoutSet.arg(timeout));
        line_->operationEnded();
      };
      line_->close([this, shown] { line_->open(shown); });
      return;
    }
    line_->setStatus(texts::kDoctorTimeoutSet.arg(timeout));
  }
  line_->operationEnded();
}

}  // namespace qv52l::ui
