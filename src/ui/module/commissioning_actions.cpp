/*
 * Runs the two commissioning jobs, the offset trim and the stability report, each from a dialog
 * that deletes itself on close. Each job passes from an open method that builds the dialog, to a
 * start method that checks the entries and hands the job to `line_.runJob`, to a run method that
 * wires the dialog to the job, and on to a finish handler. The finish handler reports the result
 * and calls `line_.operationEnded()`. `busyChanged` is raised when a run begins and lowered when
 * it ends. `status_` follows the status bar, so a failed job's summary repeats what `line_.failed`
 * put there.
 */
#include "ui/module/commissioning_actions.h"

#include "ui/module/config_files.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/window_line.h"

#include "device/register_map.h"
#include "report/report_document.h"
#include "session/jobs/trim_record.h"
#include "ui/message_box.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/job_folders.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/report_dialog.h"
#include "ui/module/trim_dialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>

#include <memory>

namespace qv52l::ui {

using session::Error;

namespace {
// The stability check samples once a second, as the command line does by default.
constexpr int kReportIntervalMs = 1000;
}  // namespace

CommissioningActions::CommissioningActions(WindowLine& line, ChannelTableModel& model,
                                           ModuleCard& card, const ConfigFiles& files,
                                           std::function<QList<int>()> tickedStations,
                                           QWidget* parent)
    : QObject(parent),
      line_(line),
      model_(model),
      card_(card),
      files_(files),
      tickedStations_(std::move(tickedStations)),
      window_(parent) {
  // Keeps `status_` equal to the status bar, so the failure branches in `trimFinished` and
  // `reportCollected` can show in the dialog the text that `line_.failed` just set.
  connect(&line_, &WindowLine::statusChanged, this,
          [this](const QString& text) { status_ = text; });
}

// ---- Offset trim ------------------------------------------------------------------

void CommissioningActions::openTrim() {
  // The dialog frees itself when closed; every callback that outlives this call holds it through a
  // `QPointer`, since it may close while the job runs.
  auto* dialog = new TrimDialog(window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // As the table last read them: a channel switched off would only hold the others up.
  QList<int> off;
  // Collects the indices, from 0 to kChannelCount - 1, that the model reports as disabled.
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    if (!model_.channelEnabled(channel)) off.append(channel);
  }
  dialog->setSwitchedOff(off);
  // A second start click while a job holds the runner is ignored in `startTrim`.
  connect(dialog, &TrimDialog::startRequested, this, [this, dialog] { startTrim(dialog); });
  dialog->open();
}

void CommissioningActions::startTrim(TrimDialog* dialog) {
  // A busy runner drops the request without any message.
  if (line_.runner().busy()) return;
  // Everything is checked before the line is touched: a bad entry sends nothing.
  const QList<int> channels = dialog->tickedChannels();
  if (channels.isEmpty()) {
    line_.prompts().messages({texts::kNoChannel, MessageIcon::Warning, {}});
    return;
  }
  const auto reference = dialog->reference();
  // An empty optional means the entry did not parse; the warning quotes the raw text of the edit
  // box.
  if (!reference) {
    line_.prompts().messages({texts::kRefused.arg(texts::kReference, dialog->referenceEdit->text(),
                                                  texts::kReferenceAccepts),
                              MessageIcon::Warning,
                              {}});
    return;
  }
  // Only reached once every entry is valid, so a dropped connection creates no trim object.
  if (!line_.stillConnected()) return;
  auto* trim =
      new session::TrimOperation(line_.session(), channels, *reference, dialog->settings(), this);
  // The stop callback may run after the trim has been freed; the guard turns that case into a
  // no-op.
  const QPointer<session::TrimOperation> stoppable(trim);
  const bool started = line_.runJob(
      session::JobKind::Trim,
      [this, trim,
       shown = QPointer<TrimDialog>(dialog)](const session::JobRunner::Finished& finished) {
        // Closed while the monitoring cycle ended: nobody asks for the trim any more.
        if (!shown) {
          // `finished()` is still called, so the runner is released even though nothing ran.
          trim->deleteLater();
          finished();
          return;
        }
        runTrim(trim, shown, finished);
      },
      [stoppable] {
        if (stoppable) stoppable->stop();
      });
  // When `runJob` returns false the trim is freed here, because no callback took charge of it.
  if (!started) trim->deleteLater();
}

void CommissioningActions::runTrim(session::TrimOperation* trim, TrimDialog* dialog,
                                   const session::JobRunner::Finished& finished) {
  // Raised here and lowered at the start of `trimFinished`.
  emit busyChanged(true);
  dialog->showRunning(true);
  line_.setStatus(texts::kTrimSettling);
  // Redraws every channel from the trim's current state; it is used for both samples and channel
  // checks.
  const auto show = [dialog, trim] {
    dialog->showChannels(trim->channels(), trim->phase(), trim->settings());
  };
  // With the dialog as context, these connections drop by themselves when the dialog is destroyed.
  connect(trim, &session::TrimOperation::sampled, dialog, show);
  connect(trim, &session::TrimOperation::channelsChecked, dialog, show);
  connect(trim, &session::TrimOperation::restoringStarted, this,
          [this] { line_.setStatus(texts::kRestoringOffset); });
  connect(trim, &session::TrimOperation::restoringStarted, dialog, &TrimDialog::showRestoring);
  // Closing the dialog stops the trim too: nobody would see how it goes on.
  connect(dialog, &TrimDialog::stopRequested, trim, &session::TrimOperation::stop);
  // `finished` fires on accept and reject alike, so any close stops the trim.
  connect(dialog, &QDialog::finished, trim, &session::TrimOperation::stop);
  // `trimFinished` reads the trim by reference, so the trim is only queued for deletion after that
  // call.
  trim->start([this, trim, finished, shown = QPointer<TrimDialog>(dialog)](const Error& error) {
    trimFinished(*trim, error, shown, finished);
    trim->deleteLater();
  });
}

void CommissioningActions::trimFinished(const session::TrimOperation& trim, const Error& error,
                                        TrimDialog* dialog,
                                        const session::JobRunner::Finished& finished) {
  emit busyChanged(false);
  // Recorded as the command line records it, whether the window still shows it or not.
  const QList<QJsonObject> entries = session::trimRecordEntries(
      trim, line_.session().options().station, QDateTime::currentDateTime());
  if (!entries.isEmpty()) {
    // A returned problem text means the record was not appended; the trim's result is still shown.
    if (const auto problem = session::appendTrimRecord(session::defaultTrimRecordPath(), entries)) {
      line_.prompts().messages({texts::kRecordFailed.arg(*problem), MessageIcon::Warning, {}});
    }
  }
  int trimmed = 0;
  int skipped = 0;
  QStringList mayHold;
  QStringList oldOffsets;
  for (const session::ChannelTrim& channel : trim.channels()) {
    // Channels that are neither trimmed nor switched off count as not trimmed. For example, 8
    // channels with 5 trimmed and 2 switched off give the summary the numbers 5 and 1.
    if (channel.verdict == session::TrimVerdict::Trimmed) ++trimmed;
    if (channel.verdict == session::TrimVerdict::SwitchedOff) ++skipped;
    if (channel.offsetMayBe) {
      const QString name = device::channelEntries().at(channel.channel);
      // Offsets are held in tenths: 123 is shown as 12.3.
      mayHold << QStringLiteral("%1 (%2)").arg(name).arg(*channel.offsetMayBe / 10.0, 0, 'f', 1);
      oldOffsets << QStringLiteral("%1 %2").arg(name).arg(channel.oldOffset / 10.0, 0, 'f', 1);
    }
  }
  if (dialog) {
    dialog->showRunning(false);
    dialog->showChannels(trim.channels(), trim.phase(), trim.settings());
  }
  QString summary = texts::kTrimDone.arg(trimmed).arg(trim.channels().size() - trimmed - skipped);
  if (error) {
    line_.failed(texts::kTrimTitle, error);
    // After `line_.failed`, `status_` holds its text, so the dialog's summary matches the status
    // bar.
    summary = status_;
  } else {
    line_.setStatus(summary);
  }
  if (dialog) dialog->showSummary(summary);
  // Said even when the dialog is gone: the module may hold an offset nobody confirmed.
  if (!mayHold.isEmpty()) {
    line_.prompts().messages({texts::kNotPutBackWarning.arg(mayHold.join(QStringLiteral(", ")),
                                                            oldOffsets.join(QStringLiteral(", "))),
                              MessageIcon::Warning,
                              {}});
  }
  // The runner is released before the operation ends, and only once the table shows what was read
  // back, or at once when the session is closed.
  const auto done = [this, finished] {
    // Over once the table shows what the module holds: "断开" and closing wait for that.
    finished();
    line_.operationEnded();
  };
  // With no open session nothing can be read back, so the operation ends here.
  if (!line_.session().isOpen()) {
    done();
    return;
  }
  // Whatever the end, the offsets may have changed under the table: it shows what the
  // module holds now, and keeps the user's edits.
  line_.session().read(parts::readableSettings(), this,
                       [this, done, trimFailed = bool(error)](const session::ReadResult& result) {
                         // The table takes what the module now holds; any read failure is reported
                         // afterwards.
                         model_.takeModuleValues(result.values, false);
                         card_.showValues(result.values);
                         // A line that failed the trim has been said once already.
                         if (result.error && !trimFailed)
                           line_.failed(texts::kReadAll, result.error);
                         done();
                       });
}

// ---- Commissioning report -----------------------------------------------------------

QString CommissioningActions::suggestedReportName() const {
  // Reuses the backup name's base with a .pdf suffix, so a report and a backup of the same module
  // share a name.
  return QFileInfo(files_.suggestedBackupName()).completeBaseName() + QStringLiteral(".pdf");
}

void CommissioningActions::openReport() {
  // Several ticked modules make a bus report; otherwise it is the connected module's.
  QList<int> stations = tickedStations_();
  // A single ticked module does not count: the report is then for the open session's station or,
  // without a session, for the station box.
  const bool bus = stations.size() > 1;
  if (!bus) {
    stations = {line_.session().isOpen() ? line_.session().options().station
                                         : line_.bar().stationBox->value()};
  }
  auto* dialog = new ReportDialog(stations, bus, window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The save dialog starts from the path already chosen, or else from the suggested name in the
  // remembered reports folder; cancelling keeps the old path.
  connect(dialog, &ReportDialog::browseRequested, this, [this, dialog] {
    const QString path = line_.prompts().dialogs.saveFile(
        dialog, texts::kReportCaption, texts::kPdfFilter,
        dialog->path().isEmpty() ? jobPath(JobFiles::Reports, suggestedReportName())
                                 : dialog->path());
    if (path.isEmpty()) return;
    dialog->setPath(path);
    rememberJobFolder(JobFiles::Reports, path);
  });
  connect(dialog, &ReportDialog::startRequested, this, [this, dialog] { startReport(dialog); });
  dialog->open();
}

void CommissioningActions::startReport(ReportDialog* dialog) {
  if (line_.runner().busy()) return;
  QString path = dialog->path();
  // With no path chosen yet the user is asked now; cancelling ends here before anything is sent.
  if (path.isEmpty()) {
    path = line_.prompts().dialogs.saveFile(dialog, texts::kReportCaption, texts::kPdfFilter,
                                            jobPath(JobFiles::Reports, suggestedReportName()));
    if (path.isEmpty()) return;
  }
  // Without its suffix the file would not open as a PDF from a file manager.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".pdf");
  dialog->setPath(path);
  rememberJobFolder(JobFiles::Reports, path);
  if (!line_.stillConnected()) return;

  // The bus's modules are stations on the window's line; no second port is opened.
  QList<session::ModuleSession*> modules;
  // Sessions opened here for the bus. If one fails to open, returning destroys those already
  // opened.
  std::vector<std::unique_ptr<session::ModuleSession>> owned;
  if (!dialog->bus()) {
    modules.append(&line_.session());
  } else {
    for (const int station : dialog->stations()) {
      auto module = std::make_unique<session::ModuleSession>();
      // A copy of the window's options with only the station changed, so every module is reached
      // with the same line settings.
      session::SessionOptions options = line_.session().options();
      options.station = station;
      if (const Error error = module->open(*line_.session().line(), options)) {
        line_.failed(texts::kReportTitle, error);
        return;
      }
      modules.append(module.get());
      owned.push_back(std::move(module));
    }
  }
  auto* collector =
      new session::ReportCollector(modules, dialog->minutes(), kReportIntervalMs, this);
  // Ownership passes to the collector as its QObject children, so the sessions are freed with it.
  for (auto& module : owned) module.release()->setParent(collector);
  // Shared by the stop callback and the completion callback, so `reportCollected` can tell a
  // stopped check from one that ran out its minutes.
  auto stopped = std::make_shared<bool>(false);
  const auto stop = [collector = QPointer<session::ReportCollector>(collector), stopped] {
    *stopped = true;
    if (collector) collector->stop();
  };
  const bool started = line_.runJob(
      session::JobKind::Report,
      [this, collector, stopped, stop,
       shown = QPointer<ReportDialog>(dialog)](const session::JobRunner::Finished& finished) {
        // As for the trim: a dialog closed before the run releases the runner and frees the
        // collector.
        if (!shown) {
          collector->deleteLater();
          finished();
          return;
        }
        runReport(collector, shown, stopped, stop, finished);
      },
      stop);
  if (!started) collector->deleteLater();
}

void CommissioningActions::runReport(session::ReportCollector* collector, ReportDialog* dialog,
                                     const std::shared_ptr<bool>& stopped,
                                     const std::function<void()>& stop,
                                     const session::JobRunner::Finished& finished) {
  emit busyChanged(true);
  dialog->showRunning(true);
  line_.setStatus(texts::kReportChecking);
  connect(dialog, &ReportDialog::stopRequested, collector, stop);
  connect(dialog, &QDialog::finished, collector, stop);
  connect(collector, &session::ReportCollector::progress, dialog, &ReportDialog::showProgress);
  collector->start([this, collector, stopped, finished,
                    shown = QPointer<ReportDialog>(dialog)](const Error& error) {
    // The runner is released before `reportCollected` runs and the PDF is written.
    finished();
    reportCollected(*collector, error, *stopped, shown);
    collector->deleteLater();
  });
}

void CommissioningActions::reportCollected(const session::ReportCollector& collector,
                                           const Error& error, bool stopped, ReportDialog* dialog) {
  emit busyChanged(false);
  if (dialog) dialog->showRunning(false);
  QString summary;
  if (error) {
    line_.failed(texts::kReportTitle, error);
    summary = status_;
  } else if (stopped || !dialog) {
    // A check cut short would pass judgement on too few readings: nothing is written.
    summary = texts::kReportStopped;
    line_.setStatus(summary);
  } else {
    report::ReportInput input;
    input.modules = collector.reports();
    // Trim history comes from the same record file that `trimFinished` appends to.
    input.trims = session::readTrimRecord(session::defaultTrimRecordPath());
    input.port = line_.session().options().port;
    input.minutes = dialog->minutes();
    input.time = QDateTime::currentDateTime();
    // `summary` is set only for a bus report.
    input.summary = dialog->bus();
    input.engineer = dialog->engineer();
    input.lineCheck = collector.lineCheck();
    input.tags = tags_;
    const QString path = dialog->path();
    // A returned problem text means the PDF was not written; that case gets both a status line and
    // a warning box.
    if (const auto problem = report::writeReportPdf(path, input)) {
      summary = texts::kReportFailed.arg(*problem);
      line_.setStatus(summary);
      line_.prompts().messages({summary, MessageIcon::Warning, {}});
    } else {
      QStringList silent;
      // Also a module that missed cycles of the check: the report is not all good.
      for (const session::ModuleReport& module : input.modules) {
        // For example, stations 3 and 7 missing cycles produce "3,7" in the
        // saved-with-silent-modules message.
        if (!module.answered()) silent << QString::number(module.station);
      }
      summary = silent.isEmpty() ? texts::kReportSaved.arg(path)
                                 : texts::kReportSilent.arg(path, silent.join(u','));
      line_.setStatus(summary);
    }
  }
  if (dialog) dialog->showSummary(summary);
  // Called on every path, whether the report was written, stopped or failed.
  line_.operationEnded();
}

}  // namespace qv52l::ui
