/*
 * Builds the report form and hands its values back to the window: path() and engineer() trim the
 * typed text, and the three buttons only emit signals, so the window browses, runs the check and
 * writes the file. While the check runs, the window calls showRunning(true), then showProgress()
 * with the share done and showSummary() with the outcome, and showRunning(false) once it ends.
 */
#include "ui/module/report_dialog.h"

#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>

namespace qv52l::ui {

namespace {
// The check lasts at most one day, 24 × 60 = 1440 minutes.
constexpr double kMaxMinutes = 24.0 * 60.0;
// The bar runs from 0 to 1000, so a fraction is shown to a thousandth.
constexpr int kProgressSteps = 1000;
}  // namespace

ReportDialog::ReportDialog(const QList<int>& stations, bool bus, QWidget* parent)
    : QDialog(parent), stations_(stations), bus_(bus) {
  setObjectName(QStringLiteral("reportDialog"));
  setWindowTitle(texts::kReportTitle);
  auto* layout = new QVBoxLayout(this);
  QStringList numbers;
  for (const int station : stations) numbers << QString::number(station);
  // Stations {3, 5, 7} give "3,5,7"; the bus text also gets the count, 3, before that list, while
  // the single-module text gets only the list.
  scopeLabel = new QLabel(bus ? texts::kReportBus.arg(stations.size()).arg(numbers.join(u','))
                              : texts::kReportOne.arg(numbers.join(u',')),
                          this);
  scopeLabel->setObjectName(QStringLiteral("reportScope"));
  scopeLabel->setWordWrap(true);
  layout->addWidget(scopeLabel);

  fileEdit = new QLineEdit(this);
  fileEdit->setObjectName(QStringLiteral("reportFileEdit"));
  // About 48 'x' characters of the dialog's font wide, so a long path stays readable.
  fileEdit->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);
  browseButton = parts::button(texts::kBrowse, "browseButton", this);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(fileEdit, 1);
  fileRow->addWidget(browseButton);
  minutesBox = new QDoubleSpinBox(this);
  minutesBox->setObjectName(QStringLiteral("minutesBox"));
  // Fractions of a minute are taken, as by the command line: a quick look before the real
  // check.
  minutesBox->setRange(0.0, kMaxMinutes);
  // Zero is inside the range, and two decimals let a quarter minute be typed as 0.25; one minute
  // is the starting value.
  minutesBox->setDecimals(2);
  minutesBox->setValue(1.0);
  minutesBox->setSuffix(texts::kMinutesSuffix);
  engineerEdit = new QLineEdit(this);
  engineerEdit->setObjectName(QStringLiteral("engineerEdit"));
  engineerEdit->setToolTip(texts::kEngineerTip);
  auto* form = new QFormLayout;
  form->addRow(texts::kReportFile, fileRow);
  form->addRow(texts::kCheckMinutes, minutesBox);
  form->addRow(texts::kEngineer, engineerEdit);
  layout->addLayout(form);

  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("reportProgress"));
  progress->setRange(0, kProgressSteps);
  progress->setValue(0);
  progress->setTextVisible(false);
  layout->addWidget(progress);
  stateLabel = new QLabel(this);
  stateLabel->setObjectName(QStringLiteral("reportState"));
  stateLabel->setWordWrap(true);
  stateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(stateLabel);

  startButton = parts::button(texts::kGenerate, "generateButton", this);
  startButton->setDefault(true);
  stopButton = parts::button(texts::kStop, "stopButton", this);
  closeButton = parts::button(texts::kClose, "closeButton", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Close is not in showRunning()'s list, so it stays enabled while the check runs.
  for (QPushButton* b : {startButton, stopButton, closeButton}) buttons->addWidget(b);
  layout->addLayout(buttons);
  layout->addStretch(1);
  // Starts idle: the inputs and Generate enabled, Stop disabled.
  showRunning(false);

  connect(browseButton, &QPushButton::clicked, this, &ReportDialog::browseRequested);
  connect(startButton, &QPushButton::clicked, this, &ReportDialog::startRequested);
  connect(stopButton, &QPushButton::clicked, this, &ReportDialog::stopRequested);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

QString ReportDialog::path() const { return fileEdit->text().trimmed(); }

void ReportDialog::setPath(const QString& path) { fileEdit->setText(path); }

double ReportDialog::minutes() const { return minutesBox->value(); }

QString ReportDialog::engineer() const { return engineerEdit->text().trimmed(); }

void ReportDialog::showRunning(bool running) {
  running_ = running;
  for (QWidget* w : std::initializer_list<QWidget*>{fileEdit, browseButton, minutesBox,
                                                    engineerEdit, startButton}) {
    w->setEnabled(!running);
  }
  stopButton->setEnabled(running);
  // Only a start resets the bar and the state text; on stopping they keep the last progress and
  // whatever summary was shown.
  if (running) {
    progress->setValue(0);
    stateLabel->setText(texts::kReportChecking);
  }
}

void ReportDialog::showProgress(double fraction) {
  // The fraction is clamped to 0..1 and scaled to 1000 steps: 0.4567 gives 456.7, rounded to 457;
  // 1.3 fills the bar and a negative value empties it.
  progress->setValue(
      static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps)));
}

void ReportDialog::showSummary(const QString& text) { stateLabel->setText(text); }

}  // namespace qv52l::ui
