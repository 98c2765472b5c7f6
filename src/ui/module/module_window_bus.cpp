/*
 * The bus side of the module window: sweeping the line for modules, backing up the ticked
 * stations, writing a template or a cabinet file to several modules, and switching the shown
 * station. Each action runs as one job on the window's line through runJob. runBusWork opens the
 * line when it is not open and then runs a BusOperation, whose per-module step comes from makeStep
 * and whose end goes to done. Per-module callbacks run later, one after another, so their results
 * gather in shared tallies and maps that the final callback turns into the status line and a
 * message.
 */
#include "ui/module/module_window.h"

#include "ui/module/connection_bar.h"

#include "ui/message_box.h"
#include "ui/module/bus_panel.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/job_folders.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/restore_dialog.h"

#include "session/jobs/bus_operation.h"
#include "session/jobs/module_scanner.h"
#include "session/module/station_list.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>

namespace qv52l::ui {

using parts::readableSettings;
using session::Failure;

namespace {

// The whole file or nothing: an earlier file of that name stays as it was on failure.
bool writeWhole(const QString& path, const QByteArray& data, QString* why) {
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves the earlier file untouched.
  QSaveFile file(path);
  // A short write counts as a failure too, so commit is never reached with part of the data.
  if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) {
    return true;
  }
  *why = file.errorString();
  return false;
}

// Shared by pointer between the per-module callback and the final one, which runs after every
// module has been tried.
struct BackupTally {
  int saved = 0;
  int missing = 0;  // did not answer
  int failed = 0;   // refused a read, or its file could not be written
  // The inventory's entries, as the command line writes them, by station.
  std::map<int, QJsonObject> inventory;
};

// The inventory of a bus backup in the list's order; a station never reached is "not read".
QJsonArray inventoryOf(const QList<int>& stations, const std::map<int, QJsonObject>& entries) {
  // With stations [1, 2, 3] and entries for 1 and 3 only, station 2 is listed as {"station": 2,
  // "status": "not read"}.
  QJsonArray modules;
  for (const int station : stations) {
    const auto entry = entries.find(station);
    modules.append(entry != entries.end()
                       ? entry->second
                       : QJsonObject{{QStringLiteral("station"), station},
                                     {QStringLiteral("status"), QStringLiteral("not read")}});
  }
  return modules;
}

// How the ticked modules ended under a template.
struct TemplateTally {
  int same = 0;     // held the template already
  int written = 0;  // written and verified
  int failed = 0;   // did not answer, refused, or hold something else
};

}  // namespace

// Each button of the panel starts its bus action; picking a station in the panel shows it.
BusPanel* ModuleWindow::createBusPanel(QWidget* parent) {
  bus_ = new BusPanel(parent);
  connect(bus_->sweepButton, &QPushButton::clicked, this, &ModuleWindow::sweep);
  connect(bus_->backupAllButton, &QPushButton::clicked, this, &ModuleWindow::backupAll);
  connect(bus_->templateButton, &QPushButton::clicked, this, &ModuleWindow::applyTemplate);
  connect(bus_->doctorButton, &QPushButton::clicked, this, &ModuleWindow::diagnoseLine);
  connect(bus_->cabinetButton, &QPushButton::clicked, this, &ModuleWindow::restoreCabinet);
  connect(bus_->addressButton, &QPushButton::clicked, this, &ModuleWindow::setStationAddress);
  connect(bus_->findButton, &QPushButton::clicked, this, &ModuleWindow::findStation);
  connect(bus_, &BusPanel::stationChosen, this, &ModuleWindow::showStation);
  return bus_;
}

void ModuleWindow::sweep() {
  // The sweep button doubles as its stop: a press during a sweep stops it.
  if (line_->runner().job() == session::JobKind::Sweep) {
    line_->runner().stopJob();
    return;
  }
  // Any other job, running or finishing, makes the press do nothing.
  if (line_->runner().busy() || line_->runner().finishing()) return;
  auto parsed = session::parseStationList(bus_->stationsEdit->text(), session::Wording::Chinese);
  // A list that does not parse is reported with the text as typed and the parser's reason.
  if (const auto* why = std::get_if<QString>(&parsed)) {
    prompts_.messages(
        {texts::kBadStations.arg(bus_->stationsEdit->text(), *why), MessageIcon::Warning, {}});
    return;
  }
  const QString port = bar_->portBox->currentText().trimmed();
  if (port.isEmpty()) {
    prompts_.messages({texts::kChoosePort, MessageIcon::Warning, {}});
    return;
  }
  // The scanner owns the port while it sweeps; one owner of a port at a time.
  if (line_->session().isOpen()) {
    // Once the session is closed, sweep runs again and, finding the session closed, goes on.
    line_->close([this] { sweep(); });
    return;
  }
  session::ScanOptions options;
  options.port = port;
  // The sweep tries only the bar's rate, parity and stop bits, one of each.
  options.rates = {bar_->rateBox->currentData().toInt()};
  options.parities = {static_cast<QSerialPort::Parity>(bar_->parityBox->currentData().toInt())};
  options.stopBits = {static_cast<QSerialPort::StopBits>(bar_->stopBitsBox->currentData().toInt())};
  options.stations = std::get<QList<int>>(parsed);
  // A loaded desktop turns a pty or a USB adapter round slower than a module does.
  options.turnaroundMs = 100;
  auto* scanner = new session::ModuleScanner(this);
  // The stop callback may run after the scanner is gone; through the QPointer it then does
  // nothing.
  const QPointer<session::ModuleScanner> stoppable(scanner);
  line_->runJob(
      session::JobKind::Sweep,
      [this, scanner, options](const session::JobRunner::Finished& finished) {
        runSweep(scanner, options, finished);
      },
      [stoppable] {
        if (stoppable) stoppable->cancel();
      });
}

void ModuleWindow::runSweep(session::ModuleScanner* scanner, const session::ScanOptions& options,
                            const session::JobRunner::Finished& finished) {
  // The bus panel is locked, but the sweep button is enabled again so it can stop the sweep;
  // connecting is disabled until the sweep ends.
  bus_->setSweeping(true);
  bus_->setBusy(true);
  bus_->sweepButton->setEnabled(true);
  bar_->connectButton->setEnabled(false);
  // Starts with the parsed list's size; the scanner's progress then sets its own total.
  bus_->progress->setRange(0, static_cast<int>(options.stations.size()));
  bus_->progress->setValue(0);
  connect(scanner, &session::ModuleScanner::progress, this,
          [this](const session::ScanProgress& progress) {
            bus_->progress->setRange(0, progress.total);
            bus_->progress->setValue(progress.done);
            line_->setStatus(
                texts::kSweeping.arg(progress.done).arg(progress.total).arg(progress.station));
          });
  scanner->start(options, [this, scanner, finished](const session::ScanResult& result) {
    // Deleted later, not here, because the scanner is still inside its own callback.
    scanner->deleteLater();
    // Done now, not once the deferred delete has run: the next bus work may start at once.
    finished();
    QList<BusPanel::Module> modules;
    int collisions = 0;
    for (const session::FoundModule& found : result.modules) {
      // A collision is listed without an ID, since no single module answered.
      modules.append({found.station,
                      found.collision ? std::nullopt : std::optional<std::uint16_t>(found.id),
                      found.collision});
      if (found.collision) ++collisions;
    }
    bus_->setModules(modules);
    bus_->setSweeping(false);
    bar_->connectButton->setEnabled(true);
    if (result.error) {
      line_->failed(texts::kSweep, result.error);
    } else {
      // Found modules exclude collisions: with 5 entries, 1 of them a collision, the status reads
      // 4 found and 1 collision.
      line_->setStatus(texts::kSweepDone.arg(modules.size() - collisions).arg(collisions));
    }
    line_->operationEnded();
  });
}

void ModuleWindow::showStation(int station) {
  // No switch while a job runs or finishes on the line.
  if (line_->runner().busy() || line_->runner().finishing()) return;
  bar_->stationBox->setValue(station);
  if (!line_->session().isOpen()) {
    // Without an open session, connectPort uses the station just set; an attempt already opening
    // is left alone.
    if (!line_->session().isOpening()) connectPort();
    return;
  }
  // The same line, another station: monitoring and its log go on, pausing for the read.
  line_->runJob(session::JobKind::Read,
                [this, station](const session::JobRunner::Finished& finished) {
                  // finished() comes first, so the runner is free when the failure is reported.
                  if (const session::Error error = line_->session().setStation(station)) {
                    finished();
                    line_->failed(texts::kConnect, error);
                    return;
                  }
                  // Previous values are dropped before the read, so a failed read shows nothing
                  // stale under the new station.
                  model_->forgetModule();
                  clearModuleCard();
                  line_->setStatus(texts::kReading);
                  line_->session().read(readableSettings(), this,
                                        [this, finished, port = line_->session().options().port](
                                            const session::ReadResult& result) {
                                          finished();
                                          identified(port, result);
                                        });
                });
}

void ModuleWindow::backupAll() {
  // Checks busy only: a job that is just finishing does not block a new backup.
  if (line_->runner().busy()) return;
  const QList<int> stations = bus_->tickedStations();
  if (stations.isEmpty()) return;
  // The folder dialog starts in the last backup folder; cancelling it ends the action.
  const QString folder = prompts_.dialogs.openFolder(this, texts::kBackupFolderCaption, {},
                                                     jobFolder(JobFiles::Backups));
  if (folder.isEmpty()) return;
  rememberJobFolder(JobFiles::Backups, folder, true);
  // One timestamp for every file and the inventory, so the whole backup carries the same date.
  const QDateTime now = QDateTime::currentDateTime();
  auto tally = std::make_shared<BackupTally>();
  const auto each = [this, folder, now, tally](int station, const session::ReadResult& result) {
    // Each station's entry is built afresh on every result for it.
    QJsonObject& entry = tally->inventory[station];
    entry = {{QStringLiteral("station"), station}};
    if (result.error) {
      // No reply counts as missing; any other error counts as failed. Both are kept in the
      // inventory with the error message.
      const bool missing = result.error.failure == Failure::NoReply;
      ++(missing ? tally->missing : tally->failed);
      entry[QStringLiteral("status")] =
          missing ? QStringLiteral("missing") : QStringLiteral("failed");
      entry[QStringLiteral("error")] = result.error.message;
      bus_->setState(station,
                     missing ? texts::kNotAnswering
                             : texts::kFailure.arg(texts::kBackupAll, line_->reason(result.error)));
      return;
    }
    // A module whose ID was not read is filed under ID 0.
    const auto id = result.values.get(parts::moduleSetting("id")).value_or(0);
    entry[QStringLiteral("id")] = id;
    // The command line's names: a folder from either face reads the same.
    const QString path = session::freeBackupPath(folder, station, id, now.date());
    const QByteArray json = session::backupFileText(session::toBackup(result.values, now));
    QString why;
    if (!writeWhole(path, json, &why)) {
      ++tally->failed;
      entry[QStringLiteral("status")] = QStringLiteral("failed");
      entry[QStringLiteral("error")] = why;
      bus_->setState(station, texts::kFileFailed.arg(path, why));
      return;
    }
    ++tally->saved;
    entry[QStringLiteral("status")] = QStringLiteral("saved");
    entry[QStringLiteral("file")] = QFileInfo(path).fileName();
    bus_->setState(station, texts::kBackedUp);
  };
  runBusWork(
      session::JobKind::Backup, stations,
      [each](const session::BusOperation& operation) {
        // Each module is read for the backup settings, and each result goes to `each`.
        return session::readStep(operation, session::backupSettings(), each);
      },
      [this, folder, tally, stations, now,
       total = stations.size()](const session::BusResult& result) {
        // A line error is reported, but the inventory of what was reached is still written.
        if (result.lineError) line_->failed(texts::kBackupAll, result.lineError);
        // The inventory beside the files, as `qv52l backup --stations` leaves it.
        const QString busPath = QDir(folder).filePath(QString::fromLatin1(session::kInventoryName));
        QString why;
        if (!writeWhole(
                busPath,
                QJsonDocument(session::nameInventory(
                                  session::busInventory(now, line_->session().options().port,
                                                        inventoryOf(stations, tally->inventory)),
                                  tags_))
                    .toJson(QJsonDocument::Indented),
                &why)) {
          prompts_.messages({texts::kFileFailed.arg(busPath, why), MessageIcon::Warning, {}});
        }
        // Counts the inventory as written when no error text was set for it.
        const bool listed = why.isEmpty();
        // Every module counted where it ended: a failure or a module never reached is
        // not said as "未应答", nor left out.
        const auto notReached =
            static_cast<int>(total) - tally->saved - tally->failed - tally->missing;
        // Complete only with no failure, every module reached, no line error and the inventory
        // written; missing modules alone still count as complete.
        if (tally->failed == 0 && notReached == 0 && !result.lineError && listed) {
          line_->setStatus(texts::kBackupAllDone.arg(tally->saved).arg(folder).arg(tally->missing));
        } else {
          line_->setStatus(texts::kBackupAllPartial.arg(tally->saved)
                               .arg(folder)
                               .arg(tally->failed)
                               .arg(tally->missing)
                               .arg(notReached));
        }
        line_->operationEnded();
      });
}

void ModuleWindow::runBusWork(
    session::JobKind kind, const QList<int>& stations,
    const std::function<session::BusOperation::Step(const session::BusOperation&)>& makeStep,
    const std::function<void(const session::BusResult&)>& done) {
  // When the session is not open, it is opened first and the same call repeated; open decides
  // whether the callback runs.
  if (!line_->session().isOpen()) {
    // The bus work shares the window's line; without it, connect first.
    line_->open(
        [this, kind, stations, makeStep, done] { runBusWork(kind, stations, makeStep, done); });
    return;
  }
  // Parented to the window; deleted by its own end or, if the job never starts, just below.
  auto* operation = new session::BusOperation(*line_->session().line(), stations,
                                              line_->session().options(), this);
  const QPointer<session::BusOperation> stoppable(operation);
  // runJob returns false when it does not start the job, and then the operation is never used.
  const bool started = line_->runJob(
      kind,
      [this, operation, makeStep, done](const session::JobRunner::Finished& finished) {
        runBusOperation(operation, makeStep, done, finished);
      },
      // Ends after the request on the line; no further module is started.
      [stoppable] {
        if (stoppable) stoppable->cancel();
      });
  if (!started) operation->deleteLater();
}

void ModuleWindow::runBusOperation(
    session::BusOperation* operation,
    const std::function<session::BusOperation::Step(const session::BusOperation&)>& makeStep,
    std::function<void(const session::BusResult&)> done,
    const session::JobRunner::Finished& finished) {
  // Cleared in the end callback, before done runs.
  bus_->setBusy(true);
  connect(operation, &session::BusOperation::progress, this,
          [this](const session::BusProgress& progress) {
            line_->setStatus(
                texts::kBusWorking.arg(progress.done).arg(progress.total).arg(progress.station));
          });
  // makeStep is given the operation so the step can work on it.
  operation->start(makeStep(*operation), [this, operation, finished, done = std::move(done)](
                                             const session::BusResult& result) {
    operation->deleteLater();
    // Over now, not once the deferred delete has run: the next bus work may start
    // at once.
    finished();
    bus_->setBusy(false);
    // done runs after the runner is freed and the panel unlocked, so it can start another bus work
    // at once, as restoreOnBus does for its write.
    done(result);
  });
}

namespace {

// How one module ended under a template: "差异 2，写入 2，已确认 2，不一致 0，失败 0".
QString templateCounts(const session::RestoreSummary& summary) {
  // Arguments in the text's order: different, written, verified, mismatched, failed.
  return texts::kTemplateCounts.arg(summary.different)
      .arg(summary.written)
      .arg(summary.verified)
      .arg(summary.mismatched)
      .arg(summary.failed);
}

QString moduleTitle(int station, const session::RegisterValues& module) {
  const auto id = module.get(parts::moduleSetting("id"));
  // A module whose ID was not read shows "?".
  return texts::kTemplateModule.arg(station).arg(id ? QString::number(*id) : QStringLiteral("?"));
}

}  // namespace

void ModuleWindow::applyTemplate() {
  // Checks busy only: a finishing job does not block.
  if (line_->runner().busy()) return;
  const QList<int> stations = bus_->tickedStations();
  if (stations.isEmpty()) return;
  const QString path = prompts_.dialogs.openFile(
      this, texts::kTemplateCaption, texts::kBackupFilter, jobPath(JobFiles::Templates));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Templates, path);
  auto read = session::readBackupFile(path, session::Wording::Chinese);
  if (const auto* why = std::get_if<QString>(&read)) {
    prompts_.messages({texts::kNotTemplate.arg(*why), MessageIcon::Warning, {}});
    return;
  }
  // The same values are compared with, and written to, every ticked station.
  const session::RegisterValues file = std::get<session::BackupFile>(std::move(read)).values;
  // The texts of a template job; the file and saved-ID maps start empty, and saved stays empty, so
  // no replacement is ever flagged for a template.
  BusRestore job{texts::kApplyTemplate,
                 texts::kTemplateQuestion,
                 texts::kTemplateCancelled,
                 texts::kTemplateDone,
                 texts::kTemplatePartial,
                 texts::kTemplateSummary,
                 texts::kTemplateSame,
                 {},
                 {}};
  // Every ticked station gets a copy of the template.
  for (const int station : stations) job.files[station] = file;
  restoreOnBus(QFileInfo(path).fileName(), std::move(job));
}

void ModuleWindow::restoreCabinet() {
  if (line_->runner().busy()) return;
  const QString path = prompts_.dialogs.openFile(this, texts::kCabinetCaption, texts::kBackupFilter,
                                                 jobPath(JobFiles::Backups));
  if (path.isEmpty()) return;
  // A cabinet file is a backup, so its folder is remembered as the backup folder.
  rememberJobFolder(JobFiles::Backups, path);
  auto read = session::readCabinet(path, session::Wording::Chinese);
  if (const auto* why = std::get_if<QString>(&read)) {
    prompts_.messages({texts::kNotCabinet.arg(*why), MessageIcon::Warning, {}});
    return;
  }
  BusRestore job{texts::kRestoreCabinet,
                 texts::kCabinetQuestion,
                 texts::kCabinetCancelled,
                 texts::kCabinetDone,
                 texts::kCabinetPartial,
                 texts::kCabinetSummary,
                 texts::kCabinetSame,
                 {},
                 {}};
  for (const session::CabinetModule& module : std::get<QList<session::CabinetModule>>(read)) {
    // A station listed twice refuses the whole cabinet before anything is read or written.
    if (job.files.count(module.station) != 0) {
      prompts_.messages({texts::kNotCabinet.arg(texts::kStationTwice.arg(module.station)),
                         MessageIcon::Warning,
                         {}});
      return;
    }
    job.files[module.station] = module.values;
    // The saved ID, when the file has one, lets compared flag a module that has been replaced.
    if (module.id) job.saved[module.station] = *module.id;
  }
  restoreOnBus(QFileInfo(path).fileName(), std::move(job));
}

void ModuleWindow::restoreOnBus(const QString& name, BusRestore job) {
  QList<int> stations;
  // The stations are those of the job's files, for a template the ticked ones.
  for (const auto& [station, file] : job.files) stations.append(station);
  // Read-only shared copies, because the step and end callbacks outlive this call.
  const auto files = std::make_shared<const std::map<int, session::RegisterValues>>(job.files);
  const auto saved = std::make_shared<const std::map<int, std::uint16_t>>(job.saved);
  const auto t = std::make_shared<const BusRestore>(std::move(job));
  // Every module's line of the summary, in the list's order; the differences first,
  // and nothing is written before the user has seen them.
  auto lines = std::make_shared<std::map<int, QString>>();
  // Each module's title, its replacement said, for the lines after the write.
  auto titles = std::make_shared<std::map<int, QString>>();
  // Stations that differ, in the order compared reached them; only these are written, and only
  // they are shown in the question.
  auto differing = std::make_shared<QList<int>>();
  auto tally = std::make_shared<TemplateTally>();
  // Runs once per module after its comparison. It records the module's title and state, counts
  // whatever needs no write, and notes the modules that differ.
  const auto compared = [this, lines, titles, differing, tally, t, saved](
                            int station, const session::RestoreOperation& restore,
                            const session::Error& error) {
    QString title = moduleTitle(station, restore.module());
    const auto id = restore.module().get(parts::moduleSetting("id"));
    const auto backupId = saved->find(station);
    // A replacement: the module answers with an ID other than the cabinet's. With saved 1200 and
    // read 1305 at station 4, the title gets kReplacement with 1305, 1200 and 4.
    if (id && backupId != saved->end() && backupId->second != *id) {
      title += texts::kReplacement.arg(*id).arg(backupId->second).arg(station);
    }
    QString state;
    // No reply with nothing compared means the module is missing; a no-reply error after some
    // differences counts as a general failure.
    if (error.failure == Failure::NoReply && restore.items().isEmpty()) {
      state = texts::kNotAnswering;
      ++tally->failed;
    } else if (error) {
      state = texts::kFailure.arg(t->what, line_->reason(error));
      ++tally->failed;
    } else if (restore.items().isEmpty()) {
      state = t->same;
      ++tally->same;
    } else {
      QList<session::SettingRef> refs;
      for (const session::RestoreItem& item : restore.items()) refs.append(item.difference.ref);
      // A differing module is counted only after the write, as written or failed.
      state = texts::kTemplateDiffers.arg(refs.size()).arg(RestoreDialog::settingsText(refs));
      differing->append(station);
    }
    bus_->setState(station, state);
    (*lines)[station] = title + state;
    (*titles)[station] = title;
  };
  // Which modules the write has finished with, written or failed.
  auto finished = std::make_shared<QList<int>>();
  // Reports the end. With writing set, differing modules the write never finished are marked as
  // not written.
  const auto summary = [this, lines, tally, differing, finished, name, stations, t](
                           const session::Error& lineError, bool writing) {
    QStringList text;
    for (const int station : stations) {
      // Modules never reached have no line and are skipped here, but they still count in
      // notWritten.
      if (lines->count(station) == 0) continue;
      // A differing module the write never reached says so.
      const bool notReached =
          writing && differing->contains(station) && !finished->contains(station);
      text << (notReached ? texts::kTemplateNotWritten.arg(lines->at(station))
                          : lines->at(station));
    }
    if (lineError) text << texts::kFailure.arg(t->what, line_->reason(lineError));
    // With 5 stations, 1 same, 2 written and 1 failed, notWritten is 1, so the partial text is
    // shown.
    const int notWritten =
        static_cast<int>(stations.size()) - tally->same - tally->written - tally->failed;
    // Complete only when every module was reached and either matched already or was written and
    // verified, with no line error.
    const bool whole = tally->failed == 0 && notWritten == 0 && !lineError;
    line_->setStatus(whole ? t->done.arg(name)
                           : t->partial.arg(tally->written).arg(tally->failed).arg(notWritten));
    prompts_.messages({t->summary.arg(name, text.join(QLatin1Char('\n'))),
                       whole ? MessageIcon::Information : MessageIcon::Warning,
                       {}});
    // Reached on every path but a cancelled question, which ends the operation itself.
    line_->operationEnded();
  };
  runBusWork(
      session::JobKind::Read, stations,
      [files, compared](const session::BusOperation& operation) {
        // The first pass runs as a read job and passes true where the write below passes false;
        // its results go to compared, and the user sees them before anything is written.
        return session::restoreStep(operation, *files, true, compared);
      },
      [this, files, name, lines, titles, differing, tally, finished, summary,
       t](const session::BusResult& result) {
        // With a line error or no differing module, nothing is written and no question is asked.
        if (result.lineError || differing->isEmpty()) {
          summary(result.lineError, false);
          return;
        }
        QStringList preview;
        for (const int station : *differing) preview << lines->at(station);
        // The question lists only the differing modules; refusing it writes nothing and shows no
        // summary.
        if (!prompts_.confirm(t->question.arg(name, preview.join(QLatin1Char('\n'))),
                              texts::kWrite)) {
          line_->setStatus(t->cancelled);
          line_->operationEnded();
          return;
        }
        // Runs for each module of the write; its new state replaces the comparison in that
        // module's summary line.
        const auto written = [this, lines, titles, tally, finished](
                                 int station, const session::RestoreOperation& restore,
                                 const session::Error& error) {
          const session::RestoreSummary counts = session::summarize(restore);
          QString state = templateCounts(counts);
          if (error) state += QStringLiteral(" (") + line_->reason(error) + QLatin1Char(')');
          finished->append(station);
          // Stopped before its differences were all written: not the template either.
          const bool whole = counts.verified == counts.different;
          ++(error || counts.failed > 0 || counts.mismatched > 0 || !whole ? tally->failed
                                                                           : tally->written);
          bus_->setState(station, state);
          (*lines)[station] = (*titles)[station] + state;
        };
        // Started from inside done, which runBusOperation calls after freeing the runner.
        runBusWork(
            session::JobKind::Template, *differing,
            [files, written](const session::BusOperation& operation) {
              return session::restoreStep(operation, *files, false, written);
            },
            [this, differing, summary](const session::BusResult& writeResult) {
              // The module shown in the table may have new values now.
              if (!differing->contains(line_->session().options().station) ||
                  !line_->session().isOpen()) {
                summary(writeResult.lineError, true);
                return;
              }
              line_->session().read(readableSettings(), this,
                                    [this, summary, error = writeResult.lineError](
                                        const session::ReadResult& reread) {
                                      // The table and the card are refreshed before the summary,
                                      // so they match what was written.
                                      model_->takeModuleValues(reread.values, false);
                                      showModuleCard(reread.values);
                                      summary(error, true);
                                    });
            });
      });
}

}  // namespace qv52l::ui
