// The work behind the bus panel: the sweep and the work on every ticked module, giving a
// module its station and finding one, the line doctor, and the cabinet file of the plant's
// names.

#include "ui/module/bus_work.h"

#include "device/register_map.h"
#include "report/line_check.h"
#include "serial/user_settings.h"
#include "session/line/port_address.h"
#include "session/module/module_config.h"
#include "session/module/station_list.h"
#include "ui/message_box.h"
#include "ui/module/address_dialog.h"
#include "ui/module/bus_panel.h"
#include "ui/module/cabinet_editor.h"
#include "ui/module/connection_bar.h"
#include "ui/module/job_folders.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/restore_dialog.h"
#include "ui/module/window_line.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>

namespace qv52l::ui {

using parts::readableSettings;
using session::Failure;

// Every panel button is routed to a slot here. createTagFileAction then appends two more buttons
// to the panel's own layout, so the panel must already be built.
BusWork::BusWork(WindowLine& line, BusPanel& panel, QObject* parent)
    : QObject(parent), line_(line), bus_(panel) {
  connect(bus_.sweepButton, &QPushButton::clicked, this, &BusWork::sweep);
  connect(bus_.backupAllButton, &QPushButton::clicked, this, &BusWork::backupAll);
  connect(bus_.templateButton, &QPushButton::clicked, this, &BusWork::applyTemplate);
  connect(bus_.doctorButton, &QPushButton::clicked, this, &BusWork::diagnoseLine);
  connect(bus_.cabinetButton, &QPushButton::clicked, this, &BusWork::restoreCabinet);
  connect(bus_.addressButton, &QPushButton::clicked, this, &BusWork::setStationAddress);
  connect(bus_.findButton, &QPushButton::clicked, this, &BusWork::findStation);
  connect(&bus_, &BusPanel::stationChosen, this, &BusWork::stationPicked);
  createTagFileAction();
}

namespace {

// The whole file or nothing: an earlier file of that name stays as it was on failure.
bool writeWhole(const QString& path, const QByteArray& data, QString* why) {
  // QSaveFile writes to a temporary file and commit() puts it in place. A failed open, a short
  // write or a failed commit leaves any earlier file untouched and puts its errorString in `why`,
  // which must not be null.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) {
    return true;
  }
  *why = file.errorString();
  return false;
}

// One tally is shared, through a shared_ptr, by the per-station callback and the finish callback,
// which run at different times. saved, missing and failed together count the stations the
// operation reached.
struct BackupTally {
  int saved = 0;
  int missing = 0;  // did not answer
  int failed = 0;   // refused a read, or its file could not be written
  // The inventory's entries, as the command line writes them, by station.
  std::map<int, QJsonObject> inventory;
};

// The inventory of a bus backup in the list's order; a station never reached is "not read".
QJsonArray inventoryOf(const QList<int>& stations, const std::map<int, QJsonObject>& entries) {
  // Entries come out in the order of `stations`, not the map's. A station with no entry gets only
  // its station and status.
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
  // A differing module counts in none of these until the write pass ends for it; restoreOnBus
  // works out the not-written count from what is left.
  int same = 0;     // held the template already
  int written = 0;  // written and verified
  int failed = 0;   // did not answer, refused, or hold something else
};

}  // namespace

void BusWork::sweep() {
  // The sweep button doubles as stop: a click during a sweep stops it instead of starting another.
  if (line_.runner().job() == session::JobKind::Sweep) {
    line_.runner().stopJob();
    return;
  }
  // finishing() is checked too, so a click while a job winds down does nothing.
  if (line_.runner().busy() || line_.runner().finishing()) return;
  // The parse gives a variant: a reason text on error, the list of stations otherwise.
  auto parsed = session::parseStationList(bus_.stationsEdit->text(), session::Wording::Chinese);
  if (const auto* why = std::get_if<QString>(&parsed)) {
    line_.prompts().messages(
        {texts::kBadStations.arg(bus_.stationsEdit->text(), *why), MessageIcon::Warning, {}});
    return;
  }
  // Stops quietly on a missing port; scanOptionsFromBar has already shown the warning.
  const auto options = scanOptionsFromBar(std::get<QList<int>>(parsed));
  if (!options) return;
  // The scanner owns the port while it sweeps; one owner of a port at a time.
  if (line_.session().isOpen()) {
    // sweep() runs again once the line is closed, and this time it passes the isOpen check.
    line_.close([this] { sweep(); });
    return;
  }
  startScan(*options, [this](session::ModuleScanner* scanner, const session::ScanOptions& scan,
                             const session::JobRunner::Finished& finished) {
    runSweep(scanner, scan, finished);
  });
}

std::optional<session::ScanOptions> BusWork::scanOptionsFromBar(const QList<int>& stations) const {
  // An empty port stops everything before any options are built; callers get nullopt after the
  // warning is shown.
  const QString port = line_.bar().port();
  if (port.isEmpty()) {
    line_.prompts().messages({texts::kChoosePort, MessageIcon::Warning, {}});
    return std::nullopt;
  }
  const session::LineSettings line = line_.bar().lineSettings();
  session::ScanOptions options;
  options.port = port;
  // One rate, parity and stop-bits setting, all the bar's own; findStation widens the rates and
  // parities afterwards.
  options.rates = {line.baud};
  options.parities = {line.parity};
  options.stopBits = {line.stopBits};
  options.stations = stations;
  // A loaded desktop turns a pty or a USB adapter round slower than a module does.
  options.turnaroundMs = 100;
  return options;
}

void BusWork::startScan(const session::ScanOptions& options, const ScanJob& run) {
  // The scanner is parented to this object. If runJob declines the job, the start lambda never
  // runs, so the scanner is deleted below instead.
  auto* scanner = new session::ModuleScanner(this);
  // The QPointer lets the stop callback skip a scanner that has already been deleted after
  // finishing.
  const QPointer<session::ModuleScanner> stoppable(scanner);
  const bool started = line_.runJob(
      session::JobKind::Sweep,
      [scanner, options, run](const session::JobRunner::Finished& finished) {
        run(scanner, options, finished);
      },
      [stoppable] {
        if (stoppable) stoppable->cancel();
      });
  if (!started) scanner->deleteLater();
}

void BusWork::runSweep(session::ModuleScanner* scanner, const session::ScanOptions& options,
                       const session::JobRunner::Finished& finished) {
  bus_.setSweeping(true);
  // setBusy(true) also disables the sweep button, so it is re-enabled next to serve as stop. The
  // connect button stays off while the scanner holds the port.
  bus_.setBusy(true);
  bus_.sweepButton->setEnabled(true);
  line_.bar().connectButton->setEnabled(false);
  // The range starts at the station count; each progress signal then sets the scanner's own total
  // and count.
  bus_.progress->setRange(0, static_cast<int>(options.stations.size()));
  bus_.progress->setValue(0);
  connect(scanner, &session::ModuleScanner::progress, this,
          [this](const session::ScanProgress& progress) {
            bus_.progress->setRange(0, progress.total);
            bus_.progress->setValue(progress.done);
            line_.setStatus(
                texts::kSweeping.arg(progress.done).arg(progress.total).arg(progress.station));
          });
  scanner->start(options, [this, scanner, finished](const session::ScanResult& result) {
    scanner->deleteLater();
    // Done now, not once the deferred delete has run: the next bus work may start at once.
    finished();
    QList<BusPanel::Module> modules;
    int collisions = 0;
    for (const session::FoundModule& found : result.modules) {
      // A collision is listed without an id.
      modules.append({found.station,
                      found.collision ? std::nullopt : std::optional<std::uint16_t>(found.id),
                      found.collision});
      if (found.collision) ++collisions;
    }
    // setModules ends in setBusy(false). setSweeping(false) then sets the backup and template
    // buttons from the ticks on the fresh rows.
    bus_.setModules(modules);
    bus_.setSweeping(false);
    line_.bar().connectButton->setEnabled(true);
    if (result.error) {
      line_.failed(texts::kSweep, result.error);
    } else {
      // Answering modules exclude collisions: 5 found with 1 collision shows 4 and 1.
      line_.setStatus(texts::kSweepDone.arg(modules.size() - collisions).arg(collisions));
    }
    line_.operationEnded();
  });
}

void BusWork::backupAll() {
  if (line_.runner().busy()) return;
  const QList<int> stations = bus_.tickedStations();
  // With nothing ticked, or a folder dialog closed with an empty path, no job starts.
  if (stations.isEmpty()) return;
  const QString folder = line_.prompts().dialogs.openFolder(
      bus_.window(), texts::kBackupFolderCaption, {}, jobFolder(JobFiles::Backups));
  if (folder.isEmpty()) return;
  rememberJobFolder(JobFiles::Backups, folder, true);
  // One timestamp serves the whole run, so every file name and the inventory share its date and
  // time.
  const QDateTime now = QDateTime::currentDateTime();
  auto tally = std::make_shared<BackupTally>();
  const auto each = [this, folder, now, tally](int station, const session::ReadResult& result) {
    // The station's entry is rebuilt on each call, so only the last result for a station stays.
    QJsonObject& entry = tally->inventory[station];
    entry = {{QStringLiteral("station"), station}};
    if (result.error) {
      // Only NoReply counts as missing; any other read error counts as failed.
      const bool missing = result.error.failure == Failure::NoReply;
      ++(missing ? tally->missing : tally->failed);
      entry[QStringLiteral("status")] =
          missing ? QStringLiteral("missing") : QStringLiteral("failed");
      entry[QStringLiteral("error")] = result.error.message;
      bus_.setState(station,
                    missing ? texts::kNotAnswering
                            : texts::kFailure.arg(texts::kBackupAll, line_.reason(result.error)));
      return;
    }
    // An id the read did not return becomes 0, both in the entry and in the file name.
    const auto id = result.values.get(parts::moduleSetting("id")).value_or(0);
    entry[QStringLiteral("id")] = id;
    // The command line's names: a folder from either face reads the same.
    const QString path = session::freeBackupPath(folder, station, id, now.date());
    const QByteArray json = session::backupFileText(session::toBackup(result.values, now));
    QString why;
    // A file that cannot be written counts as failed even though the module answered.
    if (!writeWhole(path, json, &why)) {
      ++tally->failed;
      entry[QStringLiteral("status")] = QStringLiteral("failed");
      entry[QStringLiteral("error")] = why;
      bus_.setState(station, texts::kFileFailed.arg(path, why));
      return;
    }
    ++tally->saved;
    entry[QStringLiteral("status")] = QStringLiteral("saved");
    entry[QStringLiteral("file")] = QFileInfo(path).fileName();
    bus_.setState(station, texts::kBackedUp);
  };
  runBusWork(
      session::JobKind::Backup, stations,
      [each](const session::BusOperation& operation) {
        return session::readStep(operation, session::backupSettings(), each);
      },
      [this, folder, tally, stations, now,
       total = stations.size()](const session::BusResult& result) {
        // A line error is reported, and the inventory is still written with whatever was reached.
        if (result.lineError) line_.failed(texts::kBackupAll, result.lineError);
        // The inventory beside the files, as `qv52l backup --stations` leaves it.
        const QString busPath = QDir(folder).filePath(QString::fromLatin1(session::kInventoryName));
        QString why;
        if (!writeWhole(
                busPath,
                QJsonDocument(session::nameInventory(
                                  session::busInventory(now, line_.session().options().port,
                                                        inventoryOf(stations, tally->inventory)),
                                  tags_))
                    .toJson(QJsonDocument::Indented),
                &why)) {
          line_.prompts().messages(
              {texts::kFileFailed.arg(busPath, why), MessageIcon::Warning, {}});
        }
        // writeWhole fills `why` only on failure, so an empty reason means the inventory was
        // written.
        const bool listed = why.isEmpty();
        // Every module counted where it ended: a failure or a module never reached is
        // not said as "未应答", nor left out.
        const auto notReached =
            static_cast<int>(total) - tally->saved - tally->failed - tally->missing;
        // The plain done message needs no failure, no unreached station, no line error and a
        // written inventory. Anything else gets the partial message with every count.
        if (tally->failed == 0 && notReached == 0 && !result.lineError && listed) {
          line_.setStatus(texts::kBackupAllDone.arg(tally->saved).arg(folder).arg(tally->missing));
        } else {
          line_.setStatus(texts::kBackupAllPartial.arg(tally->saved)
                              .arg(folder)
                              .arg(tally->failed)
                              .arg(tally->missing)
                              .arg(notReached));
        }
        line_.operationEnded();
      });
}

void BusWork::runBusWork(
    session::JobKind kind, const QList<int>& stations,
    const std::function<session::BusOperation::Step(const session::BusOperation&)>& makeStep,
    const std::function<void(const session::BusResult&)>& done) {
  // Bus work runs on the window's own session. When the session is closed, it is opened first and
  // this call is repeated with the same arguments.
  if (!line_.session().isOpen()) {
    // The bus work shares the window's line; without it, connect first.
    line_.open(
        [this, kind, stations, makeStep, done] { runBusWork(kind, stations, makeStep, done); });
    return;
  }
  // The operation is built over the session's line and options and parented to this object. If
  // runJob declines the job, the operation is deleted below, since its start callback never runs.
  auto* operation =
      new session::BusOperation(*line_.session().line(), stations, line_.session().options(), this);
  const QPointer<session::BusOperation> stoppable(operation);
  const bool started = line_.runJob(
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

void BusWork::runBusOperation(
    session::BusOperation* operation,
    const std::function<session::BusOperation::Step(const session::BusOperation&)>& makeStep,
    std::function<void(const session::BusResult&)> done,
    const session::JobRunner::Finished& finished) {
  bus_.setBusy(true);
  connect(operation, &session::BusOperation::progress, this,
          [this](const session::BusProgress& progress) {
            line_.setStatus(
                texts::kBusWorking.arg(progress.done).arg(progress.total).arg(progress.station));
          });
  // makeStep gets the operation itself, so the step can read from it. `done` is moved into the
  // completion callback.
  operation->start(makeStep(*operation), [this, operation, finished, done = std::move(done)](
                                             const session::BusResult& result) {
    operation->deleteLater();
    // Over now, not once the deferred delete has run: the next bus work may start
    // at once.
    finished();
    // The panel is released before `done` runs, so `done` may start another job at once, as
    // restoreOnBus does.
    bus_.setBusy(false);
    done(result);
  });
}

namespace {

// How one module ended under a template: "差异 2，写入 2，已确认 2，不一致 0，失败 0".
QString templateCounts(const session::RestoreSummary& summary) {
  // Counts appear in this order: different, written, verified, mismatched, failed.
  return texts::kTemplateCounts.arg(summary.different)
      .arg(summary.written)
      .arg(summary.verified)
      .arg(summary.mismatched)
      .arg(summary.failed);
}

QString moduleTitle(int station, const session::RegisterValues& module) {
  const auto id = module.get(parts::moduleSetting("id"));
  // Shows "?" when the module's id could not be read.
  return texts::kTemplateModule.arg(station).arg(id ? QString::number(*id) : QStringLiteral("?"));
}

}  // namespace

void BusWork::applyTemplate() {
  // Only ticked stations are used. Nothing ticked, a cancelled file dialog or an unreadable file
  // ends it before the bus is touched.
  if (line_.runner().busy()) return;
  const QList<int> stations = bus_.tickedStations();
  if (stations.isEmpty()) return;
  const QString path = line_.prompts().dialogs.openFile(
      bus_.window(), texts::kTemplateCaption, texts::kBackupFilter, jobPath(JobFiles::Templates));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Templates, path);
  auto read = session::readBackupFile(path, session::Wording::Chinese);
  if (const auto* why = std::get_if<QString>(&read)) {
    line_.prompts().messages({texts::kNotTemplate.arg(*why), MessageIcon::Warning, {}});
    return;
  }
  // The file's values are taken out of the variant once and copied to every ticked station.
  const session::RegisterValues file = std::get<session::BackupFile>(std::move(read)).values;
  // The texts go in field order; files and saved start empty.
  BusRestore job{texts::kApplyTemplate,
                 texts::kTemplateQuestion,
                 texts::kTemplateCancelled,
                 texts::kTemplateDone,
                 texts::kTemplatePartial,
                 texts::kTemplateSummary,
                 texts::kTemplateSame,
                 {},
                 {}};
  // A template carries no saved IDs, so no module is ever marked as a replacement.
  for (const int station : stations) job.files[station] = file;
  restoreOnBus(QFileInfo(path).fileName(), std::move(job));
}

// The stations come from the cabinet file, not from the ticks.
void BusWork::restoreCabinet() {
  if (line_.runner().busy()) return;
  const QString path = line_.prompts().dialogs.openFile(
      bus_.window(), texts::kCabinetCaption, texts::kBackupFilter, jobPath(JobFiles::Backups));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Backups, path);
  auto read = session::readCabinet(path, session::Wording::Chinese);
  if (const auto* why = std::get_if<QString>(&read)) {
    line_.prompts().messages({texts::kNotCabinet.arg(*why), MessageIcon::Warning, {}});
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
    // A station named twice rejects the whole file before any module is read.
    if (job.files.count(module.station) != 0) {
      line_.prompts().messages({texts::kNotCabinet.arg(texts::kStationTwice.arg(module.station)),
                                MessageIcon::Warning,
                                {}});
      return;
    }
    job.files[module.station] = module.values;
    // A saved id is kept only when the file gives one; it is what marks a replacement later.
    if (module.id) job.saved[module.station] = *module.id;
  }
  restoreOnBus(QFileInfo(path).fileName(), std::move(job));
}

void BusWork::restoreOnBus(const QString& name, BusRestore job) {
  QList<int> stations;
  // A std::map's keys come out ascending, so both passes and the summary run in station order.
  for (const auto& [station, file] : job.files) stations.append(station);
  // Read-only copies, shared by the lambdas of both passes, which outlive this call.
  const auto files = std::make_shared<const std::map<int, session::RegisterValues>>(job.files);
  const auto saved = std::make_shared<const std::map<int, std::uint16_t>>(job.saved);
  const auto t = std::make_shared<const BusRestore>(std::move(job));
  // Every module's line of the summary, in the list's order; the differences first,
  // and nothing is written before the user has seen them.
  auto lines = std::make_shared<std::map<int, QString>>();
  // Each module's title, its replacement said, for the lines after the write.
  auto titles = std::make_shared<std::map<int, QString>>();
  auto differing = std::make_shared<QList<int>>();
  auto tally = std::make_shared<TemplateTally>();
  // Callback of the first pass, run as a Read job. It sorts each station into not answering,
  // failed, same or differing, and records the station's title and line.
  const auto compared = [this, lines, titles, differing, tally, t, saved](
                            int station, const session::RestoreOperation& restore,
                            const session::Error& error) {
    QString title = moduleTitle(station, restore.module());
    const auto id = restore.module().get(parts::moduleSetting("id"));
    const auto backupId = saved->find(station);
    // A replacement is noted when the present id differs from the saved one, for example saved
    // 1201 and read 1305 at the same station.
    if (id && backupId != saved->end() && backupId->second != *id) {
      title += texts::kReplacement.arg(*id).arg(backupId->second).arg(station);
    }
    QString state;
    // NoReply with no items means the module never answered. NoReply after some items is shown as
    // an ordinary failure.
    if (error.failure == Failure::NoReply && restore.items().isEmpty()) {
      state = texts::kNotAnswering;
      ++tally->failed;
    } else if (error) {
      state = texts::kFailure.arg(t->what, line_.reason(error));
      ++tally->failed;
    } else if (restore.items().isEmpty()) {
      state = t->same;
      ++tally->same;
    } else {
      QList<session::SettingRef> refs;
      for (const session::RestoreItem& item : restore.items()) refs.append(item.difference.ref);
      state = texts::kTemplateDiffers.arg(refs.size()).arg(RestoreDialog::settingsText(refs));
      // Differing stations are not tallied yet; the write pass counts them.
      differing->append(station);
    }
    bus_.setState(station, state);
    (*lines)[station] = title + state;
    (*titles)[station] = title;
  };
  // Which modules the write has finished with, written or failed.
  auto finished = std::make_shared<QList<int>>();
  // `writing` says whether the write pass ran. Before it has run, no differing station is marked
  // unwritten.
  const auto summary = [this, lines, tally, differing, finished, name, stations, t](
                           const session::Error& lineError, bool writing) {
    QStringList text;
    for (const int station : stations) {
      // A station the run never reached has no line and is left out of the text.
      if (lines->count(station) == 0) continue;
      // A differing module the write never reached says so.
      const bool notReached =
          writing && differing->contains(station) && !finished->contains(station);
      text << (notReached ? texts::kTemplateNotWritten.arg(lines->at(station))
                          : lines->at(station));
    }
    if (lineError) text << texts::kFailure.arg(t->what, line_.reason(lineError));
    // What remains after same, written and failed. With 5 stations, 1 same, 2 written and 1
    // failed, 1 was not written.
    const int notWritten =
        static_cast<int>(stations.size()) - tally->same - tally->written - tally->failed;
    const bool whole = tally->failed == 0 && notWritten == 0 && !lineError;
    line_.setStatus(whole ? t->done.arg(name)
                          : t->partial.arg(tally->written).arg(tally->failed).arg(notWritten));
    line_.prompts().messages({t->summary.arg(name, text.join(QLatin1Char('\n'))),
                              whole ? MessageIcon::Information : MessageIcon::Warning,
                              {}});
    line_.operationEnded();
  };
  runBusWork(
      session::JobKind::Read, stations,
      [files, compared](const session::BusOperation& operation) {
        return session::restoreStep(operation, *files, true, compared);
      },
      [this, files, name, lines, titles, differing, tally, finished, summary,
       t](const session::BusResult& result) {
        // A line error, or nothing to change, ends it after the first pass without any question.
        if (result.lineError || differing->isEmpty()) {
          summary(result.lineError, false);
          return;
        }
        QStringList preview;
        for (const int station : *differing) preview << lines->at(station);
        // The user sees only the differing modules' lines before anything is written. Declining
        // sets the cancelled status and shows no summary box.
        if (!line_.prompts().confirm(t->question.arg(name, preview.join(QLatin1Char('\n'))),
                                     texts::kWrite)) {
          line_.setStatus(t->cancelled);
          line_.operationEnded();
          return;
        }
        const auto written = [this, lines, titles, tally, finished](
                                 int station, const session::RestoreOperation& restore,
                                 const session::Error& error) {
          // The module's counts of differences, writes, verifications, mismatches and failures,
          // used for its line and its tally.
          const session::RestoreSummary counts = session::summarize(restore);
          QString state = templateCounts(counts);
          if (error) state += QStringLiteral(" (") + line_.reason(error) + QLatin1Char(')');
          // Recorded so summary can tell a differing module the write reached from one it did not.
          finished->append(station);
          // Stopped before its differences were all written: not the template either.
          const bool whole = counts.verified == counts.different;
          // A module counts as written only with no error, no failed or mismatched setting, and
          // every difference verified. For example, 3 different and 2 verified counts as failed.
          ++(error || counts.failed > 0 || counts.mismatched > 0 || !whole ? tally->failed
                                                                           : tally->written);
          bus_.setState(station, state);
          (*lines)[station] = (*titles)[station] + state;
        };
        // The second pass, a Template job, covers only the differing stations and runs only after
        // the user agreed.
        runBusWork(
            session::JobKind::Template, *differing,
            [files, written](const session::BusOperation& operation) {
              return session::restoreStep(operation, *files, false, written);
            },
            [this, differing, summary](const session::BusResult& writeResult) {
              // The module shown in the table may have new values now.
              if (!differing->contains(line_.session().options().station) ||
                  !line_.session().isOpen()) {
                // When the session's own station was not written, or the session is closed, the
                // summary comes without a re-read.
                summary(writeResult.lineError, true);
                return;
              }
              // The re-read values are emitted before the summary box is shown.
              line_.session().read(readableSettings(), this,
                                   [this, summary, error = writeResult.lineError](
                                       const session::ReadResult& reread) {
                                     emit moduleReread(reread.values);
                                     summary(error, true);
                                   });
            });
      });
}

namespace {

// Why a station was not given, in the window's words; nothing was written.
QString refusalText(const session::AddressResult& result, std::optional<int> from) {
  // Reasons are checked in this order: a collision at the target, a module holding the target,
  // several modules at the source, and then a plain not-free.
  if (result.taken && result.taken->collision) {
    return texts::kStationCollision.arg(result.taken->station) + QStringLiteral("。") +
           texts::kFreeOthersFirst;
  }
  if (result.taken) {
    const QString taken =
        result.taken->id ? texts::kStationTaken.arg(result.taken->station).arg(*result.taken->id)
                         : texts::kStationTakenNoId.arg(result.taken->station);
    return taken + QStringLiteral("。") + texts::kPickFreeStation;
  }
  if (result.severalAtSource) {
    // With no `from`, the text speaks of the lone-module case instead of a station.
    return texts::kAddressRefused.arg(from ? texts::kSeveralAt.arg(*from) : texts::kSeveralAtZero);
  }
  return texts::kStationNotFree;
}

}  // namespace

void BusWork::setStationAddress() {
  if (line_.runner().busy() || line_.runner().finishing()) return;
  // The picked list row, if any, becomes the dialog's preset source. The dialog opens without
  // blocking and deletes itself on close.
  auto* dialog = new AddressDialog(bus_.pickedStation(), bus_.window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this,
          [this, dialog] { giveStation(dialog->from(), dialog->to()); });
  dialog->open();
}

void BusWork::giveStation(std::optional<int> from, int to) {
  // Checked again because the retry after opening the line comes back through this method.
  if (line_.runner().busy() || line_.runner().finishing()) return;
  if (!line_.session().isOpen()) {
    // On the window's line, at the connection bar's settings.
    line_.open([this, from, to] { giveStation(from, to); });
    return;
  }
  // Monitoring pauses: its requests would go to a station that is changing under them.
  // The station write is not stopped halfway: it ends with its read-back.
  line_.runJob(
      session::JobKind::Write, [this, from, to](const session::JobRunner::Finished& finished) {
        // The operation is parented to this object and deleted in its completion callback.
        auto* operation =
            new session::AddressOperation(*line_.session().line(), line_.session().options(), this);
        bus_.setBusy(true);
        line_.bar().connectButton->setEnabled(false);
        line_.setStatus(texts::kAddressing.arg(to));
        // The new station goes first, then the optional source.
        operation->start(to, from,
                         [this, operation, from, finished](const session::AddressResult& result) {
                           operation->deleteLater();
                           finished();
                           stationGiven(result, from);
                           bus_.setBusy(false);
                           line_.bar().connectButton->setEnabled(true);
                           line_.operationEnded();
                         });
      });
}

void BusWork::stationGiven(const session::AddressResult& result, std::optional<int> from) {
  QString text;
  MessageIcon icon = MessageIcon::Information;
  switch (result.outcome) {
    case session::AddressOutcome::Done:
      // Only a done change moves the list row; a pending restart leaves the list as it was.
      bus_.placeModule(result.from, {result.to, result.id, false});
      text = texts::kAddressDone.arg(result.id).arg(result.from).arg(result.to);
      break;
    case session::AddressOutcome::PendingRestart:
      text = texts::kAddressPending.arg(result.id).arg(result.to).arg(result.from);
      break;
    case session::AddressOutcome::Refused:
      text = refusalText(result, from);
      icon = MessageIcon::Warning;
      break;
    case session::AddressOutcome::Failed: {
      const session::Error& error = result.error;
      if (error.failure == Failure::NotOpen) return;  // "断开" has said it
      QString why;
      if (result.written) {
        // Acknowledged, then not found where it should be: what it holds is not known.
        why = error.failure == Failure::DeviceLost
                  ? line_.reason(error)
                  : texts::kAddressNotConfirmed.arg(result.to).arg(result.from);
      } else if (error.failure == Failure::NoReply && result.from == 0) {
        // Not even identified; once it was, an unanswered write is the line's own reason.
        why = from ? texts::kNoModuleAt.arg(*from) : texts::kNoModuleAtZero;
      } else if (error.failure == Failure::Exception && error.exceptionCode == 0) {
        // An exception reply with code 0 is reported together with the station the module gave.
        why = texts::kBadReportedStation.arg(result.from);
      } else {
        why = line_.reason(error);
      }
      text = texts::kFailure.arg(texts::kSetAddressTitle, why);
      icon = MessageIcon::Warning;
      break;
    }
  }
  // Every outcome that gets this far goes both to the status bar and to a box.
  line_.setStatus(text);
  line_.prompts().messages({text, icon, {}});
}

void BusWork::findStation() {
  if (line_.runner().busy() || line_.runner().finishing()) return;
  // Only the connection bar's station is probed.
  const int station = line_.bar().stationBox->value();
  auto options = scanOptionsFromBar({station});
  if (!options) return;
  // Only a port that parses as a network address is turned away here; any other port text goes on
  // to the scan.
  const auto address = session::parsePort(options->port);
  if (const auto* parsed = std::get_if<session::PortAddress>(&address);
      parsed && parsed->isNetwork()) {
    // The server sets the line behind it; from here there is no other rate to try.
    line_.prompts().messages({texts::kFindNetwork, MessageIcon::Warning, {}});
    return;
  }
  // Read from the bar before the close, as the settings the module should end at.
  const session::LineSettings wanted = line_.bar().lineSettings();
  // The scanner owns the port while it probes; one owner of a port at a time.
  if (line_.session().isOpen()) {
    line_.close([this] { findStation(); });
    return;
  }
  // The bar's stop bits, at every rate and parity.
  options->rates = device::pcRates();
  options->parities = {QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity};
  startScan(*options, [this, station, wanted](session::ModuleScanner* scanner,
                                              const session::ScanOptions& scan,
                                              const session::JobRunner::Finished& finished) {
    runFind(scanner, scan, station, wanted, finished);
  });
}

void BusWork::runFind(session::ModuleScanner* scanner, const session::ScanOptions& options,
                      int station, const session::LineSettings& wanted,
                      const session::JobRunner::Finished& finished) {
  // "停止扫描" stops it, as it stops a sweep.
  bus_.setSweeping(true);
  bus_.setBusy(true);
  bus_.sweepButton->setEnabled(true);
  line_.bar().connectButton->setEnabled(false);
  // Keeps the last progress, so the completion can tell a full search from a stopped one.
  const auto probed = std::make_shared<session::ScanProgress>();
  // The first range is every rate times every parity, so 6 rates give 18 probes; progress signals
  // then replace it.
  probed->total = static_cast<int>(options.rates.size() * options.parities.size());
  bus_.progress->setRange(0, probed->total);
  bus_.progress->setValue(0);
  connect(scanner, &session::ModuleScanner::progress, this,
          [this, probed, station](const session::ScanProgress& progress) {
            *probed = progress;
            bus_.progress->setRange(0, progress.total);
            bus_.progress->setValue(progress.done);
            line_.setStatus(texts::kFinding.arg(station)
                                .arg(progress.done)
                                .arg(progress.total)
                                .arg(session::describeLine(progress.line)));
          });
  scanner->start(options, [this, scanner, station, wanted, probed,
                           finished](const session::ScanResult& result) {
    scanner->deleteLater();
    finished();
    bus_.setSweeping(false);
    bus_.setBusy(false);
    line_.bar().connectButton->setEnabled(true);
    // `whole` is true only when the last progress reached its total; a stop before that gives
    // false.
    stationFound(station, wanted, result, probed->done >= probed->total);
  });
}

void BusWork::stationFound(int station, const session::LineSettings& wanted,
                           const session::ScanResult& result, bool whole) {
  // Every outcome except a scan error goes through `said`: the status, a box, and the end of the
  // operation.
  const auto said = [this](const QString& text, MessageIcon icon) {
    line_.setStatus(text);
    line_.prompts().messages({text, icon, {}});
    line_.operationEnded();
  };
  if (result.error) {
    line_.failed(texts::kFindModule, result.error);
    line_.operationEnded();
    return;
  }
  // A collision anywhere in the result wins over any module found.
  for (const session::FoundModule& found : result.modules) {
    if (found.collision) {
      said(texts::kFoundCollision.arg(station).arg(session::describeLine(found.line)),
           MessageIcon::Warning);
      return;
    }
  }
  if (result.modules.isEmpty()) {
    // A full search that found nothing reads differently from one stopped early. Settings the port
    // refused are listed as not tried.
    QString text = whole ? texts::kNotFound.arg(station) : texts::kFindStopped.arg(station);
    QStringList refused;
    for (const session::LineSettings& line : result.refusedSettings) {
      refused << session::describeLine(line);
    }
    if (!refused.isEmpty()) text += texts::kNotTried.arg(refused.join(QStringLiteral(", ")));
    said(text, MessageIcon::Warning);
    return;
  }
  // Only the first module found is used.
  const session::FoundModule& found = result.modules.first();
  // A module already at the bar's settings is listed, and nothing is written.
  if (found.line == wanted) {
    bus_.placeModule(station, {station, found.id, false});
    said(texts::kFoundHere.arg(station).arg(found.id).arg(session::describeLine(wanted)),
         MessageIcon::Information);
    return;
  }
  const QString there = session::describeLine(found.line);
  const QString line = session::describeLine(wanted);
  // The user decides whether the module is moved; declining only sets the status.
  if (!line_.prompts().confirm(texts::kFoundElsewhere.arg(station).arg(found.id).arg(there, line),
                               texts::kBringToLine.arg(line))) {
    line_.setStatus(texts::kFoundLeft.arg(station).arg(found.id).arg(there));
    line_.operationEnded();
    return;
  }
  bringToLine(station, found.id, found.line, wanted);
}

void BusWork::bringToLine(int station, std::uint16_t id, const session::LineSettings& found,
                          const session::LineSettings& wanted) {
  // The window's session goes to the module where it answers; the writes then move it,
  // each found again at its new settings, and the connection bar follows it.
  line_.bar().setLineSettings(found);
  line_.bar().stationBox->setValue(station);
  // open() runs at the bar's settings, which were just set to where the module answers now.
  line_.open([this, station, id, found, wanted] {
    // Nothing to write for a rate the module cannot hold: said as settings not taken.
    const QList<session::WriteItem> items =
        session::lineWrites(found, wanted).value_or(QList<session::WriteItem>{});
    // An empty list of writes, as when lineWrites gives nothing, brings no line changes, so the
    // result below reads as not taken.
    const bool started = line_.runJob(
        session::JobKind::Write,
        [this, items, station, id](const session::JobRunner::Finished& finished) {
          line_.session().write(
              items, this, [this, station, id, finished](const session::WriteResult& result) {
                finished();
                // The bar is set to the session's options after the write, since those may have
                // moved with the module.
                line_.bar().showLine(line_.session().options());
                QList<session::SettingRef> pending;
                // The module counts as moved only when there was at least one line change and each
                // was AtNewSettings; pending restarts are collected separately.
                bool moved = !result.lineChanges.isEmpty();
                for (const session::LineSettingResult& change : result.lineChanges) {
                  if (change.change == session::LineChange::PendingRestart) {
                    pending.append(change.outcome.item.ref);
                  } else if (change.change != session::LineChange::AtNewSettings) {
                    moved = false;
                  }
                }
                QString text;
                MessageIcon icon = MessageIcon::Warning;
                // Checked in this order: an error, then pending restarts, then changes not taken,
                // and only then success, which also lists the module.
                if (result.error) {
                  text = texts::kBringFailed.arg(line_.reason(result.error));
                } else if (!pending.isEmpty()) {
                  text = texts::kPendingRestart.arg(line_.bar().lineText())
                             .arg(station)
                             .arg(RestoreDialog::settingsText(pending));
                } else if (!moved) {
                  text = texts::kBringFailed.arg(texts::kLineNotTaken.arg(line_.bar().lineText()));
                } else {
                  bus_.placeModule(station, {station, id, false});
                  text = texts::kBroughtToLine.arg(station).arg(id).arg(line_.bar().lineText());
                  icon = MessageIcon::Information;
                }
                line_.setStatus(text);
                line_.prompts().messages({text, icon, {}});
                line_.operationEnded();
              });
        });
    // When runJob declines the job, the operation is ended here, because the write callback never
    // runs.
    if (!started) line_.operationEnded();
  });
}

void BusWork::diagnoseLine() {
  // The doctor button doubles as stop while the doctor runs.
  if (line_.runner().job() == session::JobKind::Doctor) {
    line_.runner().stopJob();
    return;
  }
  if (line_.runner().busy()) return;
  const QList<int> stations = bus_.tickedStations();
  // An empty tick list is reported in a box instead of passing silently.
  if (stations.isEmpty()) {
    line_.prompts().messages({texts::kNoTickedModules, MessageIcon::Warning, {}});
    return;
  }
  if (!line_.session().isOpen()) {
    // The doctor runs on the window's line, at the connection bar's settings.
    line_.open([this] { diagnoseLine(); });
    return;
  }
  // The monitor's requests would wait in the line's queue between the doctor's and show
  // as slow replies: the doctor has the line to itself, monitoring pauses.
  auto* doctor = new session::LineDoctor(*line_.session().line(), this);
  // The QPointer keeps the stop callback from touching a doctor deleted after it finished. If
  // runJob declines the job, the doctor is deleted below.
  const QPointer<session::LineDoctor> stoppable(doctor);
  const bool started = line_.runJob(
      session::JobKind::Doctor,
      [this, doctor, stations](const session::JobRunner::Finished& finished) {
        runDoctor(doctor, stations, finished);
      },
      [stoppable] {
        if (stoppable) stoppable->cancel();
      });
  if (!started) doctor->deleteLater();
}

void BusWork::runDoctor(session::LineDoctor* doctor, const QList<int>& stations,
                        const session::JobRunner::Finished& finished) {
  bus_.setDiagnosing(true);
  line_.bar().connectButton->setEnabled(false);
  // A 0..0 range shows a busy indicator until the first progress signal gives a total.
  bus_.progress->setRange(0, 0);
  connect(
      doctor, &session::LineDoctor::progress, this,
      [this](const session::DoctorProgress& progress) {
        bus_.progress->setRange(0, progress.total);
        bus_.progress->setValue(progress.done);
        // Listen shows no counts. Read shows done, total and station; Probe shows the station
        // first, then done and total.
        switch (progress.phase) {
          case session::DoctorPhase::Listen:
            line_.setStatus(texts::kDoctorListening);
            break;
          case session::DoctorPhase::Read:
            line_.setStatus(
                texts::kDoctorReading.arg(progress.done).arg(progress.total).arg(progress.station));
            break;
          case session::DoctorPhase::Probe:
            line_.setStatus(
                texts::kDoctorProbing.arg(progress.station).arg(progress.done).arg(progress.total));
            break;
        }
      });
  session::DoctorOptions options;
  options.stations = stations;
  doctor->start(options, [this, doctor, stations, finished](const session::DoctorResult& result) {
    doctor->deleteLater();
    finished();
    bus_.setDiagnosing(false);
    line_.bar().connectButton->setEnabled(true);
    // Every ticked row's verdict is cleared first, so a stopped or failed run leaves no stale
    // verdict.
    for (const int station : stations) bus_.setQuality(station, {}, {});
    if (result.cancelled) {
      // Part of the line measured is no verdict on it.
      line_.setStatus(texts::kDoctorStopped);
      line_.operationEnded();
      return;
    }
    if (result.error) {
      line_.failed(texts::kDiagnoseLine, result.error);
      line_.operationEnded();
      return;
    }
    showDiagnosis(result, stations);
  });
}

void BusWork::showDiagnosis(const session::DoctorResult& result, const QList<int>& stations) {
  const session::Diagnosis& diagnosis = result.diagnosis;
  for (const int station : stations) {
    // A station's findings give its row a quality text and a tooltip with one finding per line.
    const QList<session::Finding> findings = diagnosis.forStation(station);
    QStringList tip;
    for (const session::Finding& finding : findings) {
      tip << report::findingText(finding, result.measurements, diagnosis,
                                 report::Language::Chinese);
    }
    bus_.setQuality(station,
                    report::qualityText(report::quality(findings), report::Language::Chinese),
                    tip.join(QLatin1Char('\n')));
  }
  QStringList lines;
  for (const session::Finding& finding : diagnosis.findings) {
    lines << report::placedFindingText(finding, result.measurements, diagnosis,
                                       report::Language::Chinese);
  }
  line_.setStatus(lines.isEmpty() ? texts::kDoctorClean : texts::kDoctorFound.arg(lines.size()));
  // The request count shown comes from the first measured station, or 0 when none was measured.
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
    line_.prompts().messages({summary, MessageIcon::Warning, {}});
    line_.operationEnded();
    return;
  }
  const int timeout = diagnosis.recommendedTimeoutMs;
  // The timeout is stored only on the user's yes; a no ends the operation unchanged.
  if (line_.prompts().confirm(summary, texts::kDoctorApplyTimeout.arg(timeout))) {
    line_.setTimeoutMs(timeout);
    // The connection takes a timeout when it opens: reopened at once when it is open.
    if (line_.session().isOpen()) {
      const auto shown = [this, timeout] {
        line_.setStatus(texts::kDoctorTimeoutSet.arg(timeout));
        line_.operationEnded();
      };
      // Closes and reopens the line, then runs `shown`, so the new-timeout status appears once the
      // line is back.
      line_.close([this, shown] { line_.open(shown); });
      return;
    }
    line_.setStatus(texts::kDoctorTimeoutSet.arg(timeout));
  }
  line_.operationEnded();
}

namespace {

// The settings key holding the absolute path of the tag file in use.
const QString kTagFileKey = QStringLiteral("Module/TagFile");

int taggedChannels(const session::CabinetFile& tags) {
  int count = 0;
  for (const session::CabinetStation& station : tags.stations) {
    // Counts only channels whose tag is not empty.
    for (const session::ChannelTag& channel : station.channels) count += !channel.tag.isEmpty();
  }
  return count;
}

}  // namespace

void BusWork::createTagFileAction() {
  tagsButton = parts::button(texts::kTagsButton, "tagsButton", &bus_);
  tagsButton->setToolTip(texts::kTagsTip);
  editTagsButton = parts::button(texts::kEditTagsButton, "editTagsButton", &bus_);
  editTagsButton->setToolTip(texts::kEditTagsTip);
  // Side by side, as the station buttons: the list keeps its height.
  auto* row = new QHBoxLayout;
  row->addWidget(tagsButton);
  row->addWidget(editTagsButton);
  // If the panel's layout is not a box layout, the row is not added to it.
  if (auto* layout = qobject_cast<QBoxLayout*>(bus_.layout())) layout->addLayout(row);
  connect(tagsButton, &QPushButton::clicked, this, &BusWork::chooseTagFile);
  connect(editTagsButton, &QPushButton::clicked, this, &BusWork::editTagFile);
}

void BusWork::useRememberedTagFile() {
  const QString remembered = userSettings()->value(kTagFileKey).toString();
  // Nothing is loaded when no file is remembered.
  if (remembered.isEmpty()) return;
  // A remembered file that has gone or broken is said on the status bar: no box before the
  // window is even shown.
  const auto read = session::readCabinetFile(remembered, session::Wording::Chinese);
  // The file is read here only to check it. useTagFile reads it again, and on failure would show a
  // box.
  if (const auto* reason = std::get_if<QString>(&read)) {
    line_.setStatus(texts::kTagsRefused.arg(*reason));
    return;
  }
  useTagFile(remembered);
}

void BusWork::chooseTagFile() {
  const QString remembered = userSettings()->value(kTagFileKey).toString();
  // The dialog starts at the remembered file, or at the backups folder when none is remembered.
  const QString path = line_.prompts().dialogs.openFile(
      bus_.window(), texts::kTagsCaption, texts::kTagsFilter,
      remembered.isEmpty() ? jobPath(JobFiles::Backups) : remembered);
  if (!path.isEmpty()) useTagFile(path);
}

bool BusWork::useTagFile(const QString& path) {
  // tags_ and the remembered path change only after a successful read.
  auto read = session::readCabinetFile(QDir::toNativeSeparators(path), session::Wording::Chinese);
  if (const auto* reason = std::get_if<QString>(&read)) {
    const QString text = texts::kTagsRefused.arg(*reason);
    line_.setStatus(text);
    line_.prompts().messages({text, MessageIcon::Warning, {}});
    return false;
  }
  tags_ = std::get<session::CabinetFile>(std::move(read));
  {
    // The absolute path is stored, and sync() writes it at once; the settings handle goes when the
    // block ends.
    const auto settings = userSettings();
    settings->setValue(kTagFileKey, QFileInfo(path).absoluteFilePath());
    settings->sync();
  }
  // tagsChanged goes out before the status text is built.
  emit tagsChanged();
  QString text = texts::kTagsLoaded.arg(QFileInfo(path).fileName())
                     .arg(tags_->stations.size())
                     .arg(taggedChannels(*tags_));
  // A file of another cabinet shows as stations the sweep did not find.
  QList<int> listed;
  for (int row = 0; row < bus_.list->rowCount(); ++row) {
    listed << bus_.list->item(row, BusPanel::StationColumn)->data(Qt::UserRole).toInt();
  }
  // The note appears only when the list has rows; with no sweep, every station in the file would
  // be named.
  if (const QList<int> besides = tags_->stationsBesides(listed);
      !listed.isEmpty() && !besides.isEmpty()) {
    text += texts::kTagsBesides.arg(session::stationListText(besides));
  }
  line_.setStatus(text);
  return true;
}

void BusWork::editTagFile() {
  // Starts from the loaded tags, or from an empty file when none is loaded.
  session::CabinetFile file = tags_.value_or(session::CabinetFile{});
  // The listed modules the file does not name yet join it, with their IDs.
  for (int row = 0; row < bus_.list->rowCount(); ++row) {
    const int station = bus_.list->item(row, BusPanel::StationColumn)->data(Qt::UserRole).toInt();
    if (file.find(station)) continue;
    session::CabinetStation added;
    added.station = station;
    bool known = false;
    // The ID cell's text is parsed; an empty cell, as on a collision row, leaves the station
    // without an id.
    const uint id = bus_.list->item(row, BusPanel::IdColumn)->text().toUInt(&known);
    if (known) added.id = static_cast<std::uint16_t>(id);
    file.stations.append(added);
  }
  // With no tags loaded and no rows listed, there is nothing to edit, and a box says so.
  if (file.stations.isEmpty()) {
    line_.setStatus(texts::kNothingToTag);
    line_.prompts().messages({texts::kNothingToTag, MessageIcon::Information, {}});
    return;
  }
  auto* editor = new CabinetEditor(file, bus_.window());
  editor->setAttribute(Qt::WA_DeleteOnClose);
  // The file is saved only on accept; the editor deletes itself on close.
  connect(editor, &QDialog::accepted, this, [this, editor] { saveTagFile(editor->file()); });
  editor->open();
}

void BusWork::saveTagFile(const session::CabinetFile& file) {
  // The file in use is saved in place; a new one where the user says.
  QString path = tags_ ? userSettings()->value(kTagFileKey).toString() : QString();
  // A path is asked for when no tags are loaded or no path is remembered. The default is
  // cabinet.json in the backups folder, and a cancel saves nothing.
  if (path.isEmpty()) {
    path =
        line_.prompts().dialogs.saveFile(bus_.window(), texts::kSaveTagsCaption, texts::kTagsFilter,
                                         QDir(jobPath(JobFiles::Backups)).filePath("cabinet.json"));
    if (path.isEmpty()) return;
  }
  const QByteArray text = session::cabinetFileText(file);
  QSaveFile out(path);
  // The same all-or-nothing write as writeWhole, with the reason shown both on the status bar and
  // in a box.
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    const QString why = texts::kFileFailed.arg(path, out.errorString());
    line_.setStatus(why);
    line_.prompts().messages({why, MessageIcon::Warning, {}});
    return;
  }
  // The saved file is loaded back, so tags_, the remembered path and the status all follow it.
  useTagFile(path);
}

}  // namespace qv52l::ui
