/*
 * Builds the module window and joins its parts. The constructor connects the line's state and
 * counters to the bar and status bar, the table's reads to the module card, and the model's edit
 * count to the status bar and the discard button. Closing asks the user first and then waits,
 * through the line's job runner, until any job has ended before the window goes. showStation
 * switches the open session to another station as a read job and passes the result to identified.
 */
#include "ui/module/module_window.h"

#include "ui/app_icon.h"
#include "ui/message_box.h"
#include "ui/module/bus_panel.h"
#include "ui/module/bus_work.h"
#include "ui/module/channel_table.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/commissioning_actions.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/sensor_type_delegate.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_line.h"
#include "ui/module/window_status_bar.h"
#include "ui/ui_fonts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

namespace qv52l::ui {

using parts::readableSettings;
using session::Error;
using session::Failure;
using session::ReadResult;
using session::RegisterValues;
using session::SettingRef;

ModuleWindow::ModuleWindow(PortMap& ports, QWidget* parent) : QMainWindow(parent), ports_(ports) {
  // The prompts are set before any part is built; the public setters replace them afterwards.
  prompts_ = WindowPrompts::standard(this);
  setObjectName(QStringLiteral("moduleWindow"));
  setWindowTitle(texts::kTitle);
  setWindowIcon(applicationIcon());
  setFont(songFont(10.5));
  createControls();
  // BusWork is given *line_ and *bus_, so both must exist before this call.
  createBusWork();
  // Starts in the disconnected state, so the bar's fields are enabled and the button reads "连接".
  setConnected(false);

  connect(line_, &WindowLine::operationDone, this, &ModuleWindow::operationDone);
  connect(line_, &WindowLine::connecting, this, &ModuleWindow::setConnecting);
  connect(line_, &WindowLine::connectedChanged, this, [this](bool connected) {
    // The bus panel's busy state is cleared only when no job is running, so a job still on the
    // line keeps the bus buttons locked.
    if (!line_->runner().busy()) bus_->setBusy(false);
    setConnected(connected);
  });
  connect(&line_->session(), &session::ModuleSession::countersChanged, status_,
          [this] { status_->showCounters(line_->session().counters()); });
  // Shown once now, because countersChanged only fires on a change.
  status_->showCounters(line_->session().counters());
  connect(table_, &ChannelTable::moduleRead, card_, &ModuleCard::showValues);
  connect(model_, &ChannelTableModel::editsChanged, this, [this](int count) {
    status_->showEditCount(count);
    discardButton->setEnabled(count > 0);
  });
  // No edits exist yet, so discarding starts disabled until editsChanged reports a count above
  // zero.
  discardButton->setEnabled(false);
  resize(1180, 900);
}

ModuleWindow::~ModuleWindow() {
  // The monitor pane ends its monitoring and its log while the line is still there,
  // whatever order the children go in.
  delete monitorPane_;
}

void ModuleWindow::closeEvent(QCloseEvent* event) {
  // Once the user has agreed, the questions are not asked again when the runner's finish callback
  // calls close() a second time.
  if (!closeAgreed_) {
    const int edits = model_->editCount();
    // The questions are asked in turn and stop at the first refusal: unwritten edits, then a
    // running log, then a template write. Refusing any of them keeps the window.
    const bool keep = (edits > 0 && !prompts_.confirm(texts::kCloseDiscardQuestion.arg(edits),
                                                      texts::kDiscard)) ||
                      (monitorPane_->logWanted() &&
                       !prompts_.confirm(texts::kCloseLogQuestion, texts::kStopLogAndClose)) ||
                      (line_->runner().job() == session::JobKind::Template &&
                       !prompts_.confirm(texts::kCloseWriteQuestion, texts::kWait));
    if (keep) {
      event->ignore();
      return;
    }
    closeAgreed_ = true;
  }
  // Monitoring stops before the wait, so no new cycle begins while the last job ends.
  monitorPane_->stopMonitoring();
  // Closing waits on a busy or finishing runner: the event is ignored, and finish calls close()
  // again, which comes back here with closeAgreed_ set and a free runner.
  if (line_->runner().busy() || line_->runner().finishing()) {
    // Goes once the job on the line has ended safely: a trim's offsets are back, the
    // request of a write on the line has been answered.
    event->ignore();
    // The waiting text appears only while a job runs, not while the runner is just finishing.
    if (line_->runner().busy()) line_->setStatus(texts::kWaitingForJob);
    line_->runner().finish([this] { close(); });
    return;
  }
  QMainWindow::closeEvent(event);
}

void ModuleWindow::showModuleCard(const RegisterValues& values) { card_->showValues(values); }

void ModuleWindow::clearModuleCard() { card_->clear(); }

// ---- The bus part ---------------------------------------------------------------

void ModuleWindow::createBusWork() {
  busWork_ = new BusWork(*line_, *bus_, this);
  connect(busWork_, &BusWork::stationPicked, this, &ModuleWindow::showStation);
  connect(busWork_, &BusWork::moduleReread, this, [this](const RegisterValues& values) {
    model_->takeModuleValues(values, false);
    showModuleCard(values);
  });
  // The tags name the trend's curves, the log's columns and the report's channels.
  connect(busWork_, &BusWork::tagsChanged, this, [this] {
    monitorPane_->setTags(busWork_->tags());
    commissioning_->setTags(busWork_->tags());
  });
  busWork_->useRememberedTagFile();
}

void ModuleWindow::showStation(int station) {
  // A station is not switched while a job runs or finishes on the line.
  if (line_->runner().busy() || line_->runner().finishing()) return;
  bar_->stationBox->setValue(station);
  if (!line_->session().isOpen()) {
    // Without an open session, the station set above is used by connectPort; an attempt already
    // opening is left alone.
    if (!line_->session().isOpening()) connectPort();
    return;
  }
  // The same line, another station: monitoring and its log go on, pausing for the read.
  line_->runJob(session::JobKind::Read,
                [this, station](const session::JobRunner::Finished& finished) {
                  // finished() comes before failed, so the runner is free again when the failure
                  // is reported.
                  if (const session::Error error = line_->session().setStation(station)) {
                    finished();
                    line_->failed(texts::kConnect, error);
                    return;
                  }
                  // The previous module's values are forgotten before the read, so a failed read
                  // does not leave them shown under the new station.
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

}  // namespace qv52l::ui
