// The bus panel's station work: giving a module its station, and finding a module that
// does not answer at the line's settings and bringing it to them.

#include "ui/module/module_window.h"

#include "ui/message_box.h"
#include "ui/module/address_dialog.h"
#include "ui/module/bus_panel.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/restore_dialog.h"
#include "ui/module/station_texts.h"

#include "device/register_map.h"
#include "session/line/port_address.h"

#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

namespace qv52l::ui {

using session::Failure;

namespace {

// Why a station was not given, in the window's words; nothing was written.
QString refusalText(const session::AddressResult& result, std::optional<int> from) {
  // The checks run in order: a collision at the target, any other taken target, several answers at
  // the source, then a generic refusal. A taken target flagged as a collision never gets the plain
  // taken wording.
  if (result.taken && result.taken->collision) {
    return texts::kStationCollision.arg(result.taken->station) + QStringLiteral("。") +
           texts::kFreeOthersFirst;
  }
  if (result.taken) {
    // The answerer's ID fills %2 when it was read; without one the station-only text is used, so
    // no placeholder is left unfilled.
    const QString taken =
        result.taken->id ? texts::kStationTaken.arg(result.taken->station).arg(*result.taken->id)
                         : texts::kStationTakenNoId.arg(result.taken->station);
    return taken + QStringLiteral("。") + texts::kPickFreeStation;
  }
  if (result.severalAtSource) {
    // An empty from selects the station-0 wording; otherwise kSeveralAt is filled with the source
    // first, and the finished sentence becomes kAddressRefused's %1.
    return texts::kAddressRefused.arg(from ? texts::kSeveralAt.arg(*from) : texts::kSeveralAtZero);
  }
  // This is reached when a refusal carries neither a taken target nor several answers at the
  // source.
  return texts::kStationNotFree;
}

}  // namespace

// Nothing happens while a job runs or the runner is finishing. The dialog starts at the bus
// panel's picked station, deletes itself when closed, and open() returns at once, so the station
// is given only from its accepted signal.
void ModuleWindow::setStationAddress() {
  if (line_->runner().busy() || line_->runner().finishing()) return;
  auto* dialog = new AddressDialog(bus_->pickedStation(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this,
          [this, dialog] { giveStation(dialog->from(), dialog->to()); });
  dialog->open();
}

void ModuleWindow::giveStation(std::optional<int> from, int to) {
  if (line_->runner().busy() || line_->runner().finishing()) return;
  if (!line_->session().isOpen()) {
    // On the window's line, at the connection bar's settings.
    line_->open([this, from, to] { giveStation(from, to); });
    // The write is not started here; once the line opens, the callback calls giveStation again
    // with the same from and to, which runs the guard and the open check again.
    return;
  }
  // Monitoring pauses: its requests would go to a station that is changing under them.
  // The station write is not stopped halfway: it ends with its read-back.
  line_->runJob(
      session::JobKind::Write, [this, from, to](const session::JobRunner::Finished& finished) {
        // The operation is created only once the runner gives the write job its turn and is
        // parented to the window. deleteLater in its completion callback defers the deletion until
        // control returns to the event loop.
        auto* operation = new session::AddressOperation(*line_->session().line(),
                                                        line_->session().options(), this);
        // The bus panel and the connect button are disabled for the whole write and enabled again
        // only in the completion callback.
        bus_->setBusy(true);
        bar_->connectButton->setEnabled(false);
        line_->setStatus(texts::kAddressing.arg(to));
        // The new station comes first, then the optional source; from is also captured on its own
        // because refusalText needs to tell an empty source from a given one.
        operation->start(to, from,
                         [this, operation, from, finished](const session::AddressResult& result) {
                           operation->deleteLater();
                           // The job is marked finished before the outcome is reported, and
                           // operationEnded runs last, after the panel and button are enabled
                           // again.
                           finished();
                           stationGiven(result, from);
                           bus_->setBusy(false);
                           bar_->connectButton->setEnabled(true);
                           line_->operationEnded();
                         });
      });
}

// Turns an address result into one status line and one message with an icon; only a Failed result
// whose failure is NotOpen sets neither.
void ModuleWindow::stationGiven(const session::AddressResult& result, std::optional<int> from) {
  QString text;
  MessageIcon icon = MessageIcon::Information;
  switch (result.outcome) {
    case session::AddressOutcome::Done:
      // Only a Done result changes the bus panel: the module is placed from its old station at the
      // new one, with its ID.
      bus_->placeModule(result.from, {result.to, result.id, false});
      // For example, ID 7 moved from 3 to 12 fills %1=7, %2=3 and %3=12.
      text = texts::kAddressDone.arg(result.id).arg(result.from).arg(result.to);
      break;
    case session::AddressOutcome::PendingRestart:
      // The order is ID, new station, old station, unlike Done, and the panel is not changed.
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
      // After an acknowledged write, only DeviceLost gives the line's reason. Any other failure is
      // "not confirmed", with the new station in both %1 and the old in %2, e.g. to 12 from 3
      // gives 12, 12, 3.
      if (result.written) {
        // Acknowledged, then not found where it should be: what it holds is not known.
        why = error.failure == Failure::DeviceLost
                  ? line_->reason(error)
                  : texts::kAddressNotConfirmed.arg(result.to).arg(result.from);
      } else if (error.failure == Failure::NoReply && result.from == 0) {
        // Not even identified; once it was, an unanswered write is the line's own reason.
        why = from ? texts::kNoModuleAt.arg(*from) : texts::kNoModuleAtZero;
      } else if (error.failure == Failure::Exception && error.exceptionCode == 0) {
        // An Exception whose exceptionCode is 0 is reported as an invalid station read from the
        // module, shown as result.from.
        why = texts::kBadReportedStation.arg(result.from);
      } else {
        // Every other failure, including NoReply once result.from is non-zero, takes the line's
        // own reason.
        why = line_->reason(error);
      }
      // The two-argument arg fills %1 and %2 in one pass, so a reason that holds a percent sign
      // and a digit is not filled again.
      text = texts::kFailure.arg(texts::kSetAddressTitle, why);
      icon = MessageIcon::Warning;
      break;
    }
  }
  line_->setStatus(text);
  prompts_.messages({text, icon, {}});
}

// Searches one station at the bar's port over the PC's rates and three parities. It stops early
// with a warning for an empty port or a network address; a parse result that is not a PortAddress
// is not stopped here and goes on to the scan.
void ModuleWindow::findStation() {
  if (line_->runner().busy() || line_->runner().finishing()) return;
  const QString port = bar_->portBox->currentText().trimmed();
  if (port.isEmpty()) {
    prompts_.messages({texts::kChoosePort, MessageIcon::Warning, {}});
    return;
  }
  const auto address = session::parsePort(port);
  if (const auto* parsed = std::get_if<session::PortAddress>(&address);
      parsed && parsed->isNetwork()) {
    // The server sets the line behind it; from here there is no other rate to try.
    prompts_.messages({texts::kFindNetwork, MessageIcon::Warning, {}});
    return;
  }
  // Station and wanted settings are read from the connection bar before any close; after a close
  // the repeated call reads them again.
  const int station = bar_->stationBox->value();
  const session::LineSettings wanted = bar_->lineSettings();
  // The scanner owns the port while it probes; one owner of a port at a time.
  if (line_->session().isOpen()) {
    // The callback runs findStation from the top, so the busy, port and network checks all apply
    // again before the scan.
    line_->close([this] { findStation(); });
    return;
  }
  session::ScanOptions options;
  options.port = port;
  // The grid is every PC rate crossed with NoParity, EvenParity and OddParity, at the wanted stop
  // bits and the one station, so there are rates × 3 probes; 8 rates would give 24.
  options.rates = device::pcRates();
  options.parities = {QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity};
  options.stopBits = {wanted.stopBits};
  options.stations = {station};
  // As the sweep: a loaded desktop turns a pty or a USB adapter round slower.
  options.turnaroundMs = 100;
  // The scanner is parented to the window. The cancel callback checks the QPointer copy, which
  // reads null once the scanner is destroyed, so a cancel that arrives after deletion does
  // nothing.
  auto* scanner = new session::ModuleScanner(this);
  const QPointer<session::ModuleScanner> stoppable(scanner);
  const bool started = line_->runJob(
      session::JobKind::Sweep,
      [this, scanner, options, station, wanted](const session::JobRunner::Finished& finished) {
        runFind(scanner, options, station, wanted, finished);
      },
      [stoppable] {
        if (stoppable) stoppable->cancel();
      });
  // When runJob does not start the job, the scanner never reached runFind and is disposed of here.
  if (!started) scanner->deleteLater();
}

// Puts the bus panel in its sweeping state, so the sweep button stays enabled as the stop for this
// search. It follows the scanner's progress until the completion callback hands the result to
// stationFound.
void ModuleWindow::runFind(session::ModuleScanner* scanner, const session::ScanOptions& options,
                           int station, const session::LineSettings& wanted,
                           const session::JobRunner::Finished& finished) {
  // "停止扫描" stops it, as it stops a sweep.
  bus_->setSweeping(true);
  bus_->setBusy(true);
  bus_->sweepButton->setEnabled(true);
  bar_->connectButton->setEnabled(false);
  // The progress handler and the completion callback share this record, and both outlive this
  // call. It keeps the last progress, so the end can tell a whole search from a stopped one.
  const auto probed = std::make_shared<session::ScanProgress>();
  // The starting total is rates × parities, because stop bits and stations each hold one value;
  // each progress signal replaces it.
  probed->total = static_cast<int>(options.rates.size() * options.parities.size());
  bus_->progress->setRange(0, probed->total);
  bus_->progress->setValue(0);
  connect(scanner, &session::ModuleScanner::progress, this,
          [this, probed, station](const session::ScanProgress& progress) {
            *probed = progress;
            bus_->progress->setRange(0, progress.total);
            bus_->progress->setValue(progress.done);
            line_->setStatus(texts::kFinding.arg(station)
                                 .arg(progress.done)
                                 .arg(progress.total)
                                 .arg(session::describeLine(progress.line)));
          });
  scanner->start(options, [this, scanner, station, wanted, probed,
                           finished](const session::ScanResult& result) {
    // The scanner is deleted after the callback returns, and finished() releases the job before
    // the panel is restored.
    scanner->deleteLater();
    finished();
    bus_->setSweeping(false);
    bus_->setBusy(false);
    bar_->connectButton->setEnabled(true);
    // whole holds only if the last reported done reached total; a search stopped at 10 of 24 gets
    // the "stopped" wording instead of "not found".
    stationFound(station, wanted, result, probed->done >= probed->total);
  });
}

// Settles a finished search in a fixed order: a scan error, any collision, an empty result, a
// first module at the wanted settings, and finally one found elsewhere, which the user is asked to
// move. Every path ends the operation here except an accepted move, which bringToLine ends.
void ModuleWindow::stationFound(int station, const session::LineSettings& wanted,
                                const session::ScanResult& result, bool whole) {
  // For each reported outcome that is not a scan error, this sets the status, shows the message,
  // then ends the operation.
  const auto said = [this](const QString& text, MessageIcon icon) {
    line_->setStatus(text);
    prompts_.messages({text, icon, {}});
    line_->operationEnded();
  };
  if (result.error) {
    line_->failed(texts::kFindModule, result.error);
    line_->operationEnded();
    return;
  }
  // Any collision among the found modules ends the search with a warning, even when another entry
  // answered alone.
  for (const session::FoundModule& found : result.modules) {
    if (found.collision) {
      said(texts::kFoundCollision.arg(station).arg(session::describeLine(found.line)),
           MessageIcon::Warning);
      return;
    }
  }
  if (result.modules.isEmpty()) {
    QString text = whole ? texts::kNotFound.arg(station) : texts::kFindStopped.arg(station);
    QStringList refused;
    // Settings the port refused were never probed; they are appended, comma-separated, so an empty
    // result is not read as a complete search.
    for (const session::LineSettings& line : result.refusedSettings) {
      refused << session::describeLine(line);
    }
    if (!refused.isEmpty()) text += texts::kNotTried.arg(refused.join(QStringLiteral(", ")));
    said(text, MessageIcon::Warning);
    return;
  }
  // Only the first found module is acted on.
  const session::FoundModule& found = result.modules.first();
  // At the wanted settings nothing is written: the panel places the module at its station and the
  // search ends.
  if (found.line == wanted) {
    bus_->placeModule(station, {station, found.id, false});
    said(texts::kFoundHere.arg(station).arg(found.id).arg(session::describeLine(wanted)),
         MessageIcon::Information);
    return;
  }
  const QString there = session::describeLine(found.line);
  const QString line = session::describeLine(wanted);
  // arg(there, line) fills %3 and %4 together, so both occurrences of %4 become the wanted
  // settings.
  if (!prompts_.confirm(texts::kFoundElsewhere.arg(station).arg(found.id).arg(there, line),
                        texts::kBringToLine.arg(line))) {
    // Declining leaves the module as found and sets a status line without a message.
    line_->setStatus(texts::kFoundLeft.arg(station).arg(found.id).arg(there));
    line_->operationEnded();
    return;
  }
  bringToLine(station, found.id, found.line, wanted);
}

void ModuleWindow::bringToLine(int station, std::uint16_t id, const session::LineSettings& found,
                               const session::LineSettings& wanted) {
  // The window's session goes to the module where it answers; the writes then move it,
  // each found again at its new settings, and the connection bar follows it.
  bar_->setLineSettings(found);
  // The bar is set first because open() connects at the connection bar's settings, here the found
  // ones and the module's station.
  bar_->stationBox->setValue(station);
  // The writes are worked out only after the session is open at the found settings.
  line_->open([this, station, id, found, wanted] {
    // Nothing to write for a rate the module cannot hold: said as settings not taken.
    const QList<session::WriteItem> items =
        session::lineWrites(found, wanted).value_or(QList<session::WriteItem>{});
    // An empty item list still runs a write job; with no line changes reported it ends in the "not
    // taken" message.
    const bool started = line_->runJob(
        session::JobKind::Write,
        [this, items, station, id](const session::JobRunner::Finished& finished) {
          line_->session().write(
              items, this, [this, station, id, finished](const session::WriteResult& result) {
                finished();
                // The bar shows the session's options after the writes, so lineText() in the
                // messages below names the settings the session ended on.
                bar_->showLine(line_->session().options());
                QList<session::SettingRef> pending;
                // moved starts true only if some line change was reported, and stays true while
                // every change is AtNewSettings or PendingRestart. One of each keeps it true, but
                // the pending message wins.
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
                // The order of checks is an error, then any setting pending a restart, then a move
                // not taken; only a success places the module on the panel.
                if (result.error) {
                  text = texts::kBringFailed.arg(line_->reason(result.error));
                } else if (!pending.isEmpty()) {
                  text = texts::kPendingRestart.arg(bar_->lineText())
                             .arg(station)
                             .arg(RestoreDialog::settingsText(pending));
                } else if (!moved) {
                  text = texts::kBringFailed.arg(texts::kLineNotTaken.arg(bar_->lineText()));
                } else {
                  bus_->placeModule(station, {station, id, false});
                  text = texts::kBroughtToLine.arg(station).arg(id).arg(bar_->lineText());
                  icon = MessageIcon::Information;
                }
                line_->setStatus(text);
                prompts_.messages({text, icon, {}});
                line_->operationEnded();
              });
        });
    // If the write job does not start, the operation still ends, without a status or message.
    if (!started) line_->operationEnded();
  });
}

}  // namespace qv52l::ui
