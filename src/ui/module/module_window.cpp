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
#include "ui/module/sensor_type_delegate.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_line.h"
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

namespace parts {

QList<SettingRef> readableSettings() {
  QList<SettingRef> refs;
  for (const session::Setting& setting : session::settingsTable()) {
    if (!setting.readable) continue;
    if (setting.scope == session::Scope::Module) {
      refs.append({&setting, session::kNoChannel});
    } else {
      for (int ch = 0; ch < ChannelTableModel::kChannels; ++ch) refs.append({&setting, ch});
    }
  }
  return refs;
}

SettingRef moduleSetting(const char* name) {
  return {session::findSetting(name), session::kNoChannel};
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace parts

ModuleWindow::ModuleWindow(PortMap& ports, QWidget* parent) : QMainWindow(parent), ports_(ports) {
  prompts_.messages = messageBoxSink(this);
  prompts_.dialogs = FileDialogs::standard();
  prompts_.confirm = [this](const QString& question, const QString& yes) {
    QMessageBox box(QMessageBox::Question, kApplicationTitle, question, QMessageBox::NoButton,
                    this);
    QPushButton* agree = box.addButton(yes, QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(texts::kCancel, QMessageBox::RejectRole));
    box.exec();
    return box.clickedButton() == agree;
  };
  prompts_.choose = [this](const QString& question, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, kApplicationTitle, question, QMessageBox::NoButton,
                    this);
    QList<QAbstractButton*> added;
    for (const QString& text : buttons) {
      added << box.addButton(
          text, text == texts::kCancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    box.exec();
    return static_cast<int>(added.indexOf(box.clickedButton()));
  };
  setObjectName(QStringLiteral("moduleWindow"));
  setWindowTitle(texts::kTitle);
  setWindowIcon(applicationIcon());
  setFont(songFont(10.5));
  createControls();
  createBusWork();
  setConnected(false);
  showCounters();

  connect(&line_->runner(), &session::JobRunner::monitoringPaused, this,
          &ModuleWindow::showMonitorPaused);
  connect(&line_->runner(), &session::JobRunner::monitoringResumed, this,
          &ModuleWindow::showMonitorResumed);
  connect(line_, &WindowLine::operationDone, this, &ModuleWindow::operationDone);
  connect(line_, &WindowLine::connecting, this, &ModuleWindow::setConnecting);
  connect(line_, &WindowLine::connectedChanged, this, [this](bool connected) {
    if (!line_->runner().busy()) bus_->setBusy(false);
    setConnected(connected);
  });
  connect(line_, &WindowLine::closing, this, &ModuleWindow::stopMonitoring);
  connect(line_, &WindowLine::closed, this, [this] {
    if (monitored_) monitored_->close();
  });
  connect(line_, &WindowLine::reopened, this, [this] {
    if (monitored_) monitored_->open(*line_->session().line(), monitored_->options());
  });
  connect(&line_->session(), &session::ModuleSession::countersChanged, this,
          &ModuleWindow::showCounters);
  connect(table_, &ChannelTable::moduleRead, card_, &ModuleCard::showValues);
  connect(model_, &ChannelTableModel::enabledChanged, this, [this](int channel, bool enabled) {
    // The table is the connected module's: among several modules, its own curves.
    const int module =
        followed_.isEmpty()
            ? 0
            : static_cast<int>(followed_.indexOf(line_->session().options().station));
    if (module >= 0) plot_->setModuleChannelEnabled(module, channel, enabled);
  });
  connect(model_, &ChannelTableModel::editsChanged, this, &ModuleWindow::showEditCount);
  showEditCount(0);
  resize(1180, 900);
}

ModuleWindow::~ModuleWindow() {
  line_->runner().stopMonitoring();
  closeLog();
  // Callbacks of requests still queued are dropped with the session. Closed through
  // close(), the window has waited for the job on the line first.
  if (monitored_) monitored_->close();
}

void ModuleWindow::closeEvent(QCloseEvent* event) {
  if (!closeAgreed_) {
    const int edits = model_->editCount();
    const bool keep = (edits > 0 && !prompts_.confirm(texts::kCloseDiscardQuestion.arg(edits),
                                                      texts::kDiscard)) ||
                      ((logging() || !logPath_.isEmpty()) &&
                       !prompts_.confirm(texts::kCloseLogQuestion, texts::kStopLogAndClose)) ||
                      (line_->runner().job() == session::JobKind::Template &&
                       !prompts_.confirm(texts::kCloseWriteQuestion, texts::kWait));
    if (keep) {
      event->ignore();
      return;
    }
    closeAgreed_ = true;
  }
  stopMonitoring();
  if (line_->runner().busy() || line_->runner().finishing()) {
    // Goes once the job on the line has ended safely: a trim's offsets are back, the
    // request of a write on the line has been answered.
    event->ignore();
    if (line_->runner().busy()) line_->setStatus(texts::kWaitingForJob);
    line_->runner().finish([this] { close(); });
    return;
  }
  QMainWindow::closeEvent(event);
}

void ModuleWindow::showModuleCard(const RegisterValues& values) { card_->showValues(values); }

void ModuleWindow::clearModuleCard() { card_->clear(); }

void ModuleWindow::setStatus(const QString& text) {
  statusText->setText(text);
  // A long message is cut by the counters beside it; the tip holds all of it.
  statusText->setToolTip(text);
}

void ModuleWindow::showEditCount(int count) {
  editsText->setText(texts::kEditsWaiting.arg(count));
  discardButton->setEnabled(count > 0);
}

void ModuleWindow::showCounters() {
  if (line_ == nullptr) return;
  const session::SessionCounters& c = line_->session().counters();
  const auto ms = [](std::optional<double> value) {
    return value ? texts::kMs.arg(*value, 0, 'f', 1) : texts::kNoTime;
  };
  QString text = texts::kCounters.arg(c.requests())
                     .arg(c.replies())
                     .arg(c.timeouts())
                     .arg(c.crcErrors())
                     .arg(c.exceptionCount())
                     .arg(ms(c.lastMs()), ms(c.medianMs()));
  if (c.lateReplies() > 0) text += texts::kLateCount.arg(c.lateReplies());
  if (c.echoes() > 0) text += texts::kEchoCount.arg(c.echoes());
  countersText->setText(text);
}

// ---- The bus part ---------------------------------------------------------------

void ModuleWindow::createBusWork() {
  busWork_ = new BusWork(*line_, *bus_, this);
  connect(busWork_, &BusWork::stationPicked, this, &ModuleWindow::showStation);
  connect(busWork_, &BusWork::moduleReread, this, [this](const RegisterValues& values) {
    model_->takeModuleValues(values, false);
    showModuleCard(values);
  });
  connect(busWork_, &BusWork::tagsChanged, this, [this] {
    tags_ = busWork_->tags();
    commissioning_->setTags(tags_);
    nameCurves();
  });
  connect(bar_->stationBox, &QSpinBox::valueChanged, this, [this] {
    if (tags_) nameCurves();
  });
  busWork_->useRememberedTagFile();
}

void ModuleWindow::nameCurves() {
  // The single-module plot names its curves by the station in the connection bar.
  plot_->setCurveNames([this](const QString& module, int channel) {
    const int station = module.isEmpty() ? bar_->stationBox->value() : module.mid(1).toInt();
    return tags_ ? tags_->tag(station, channel) : QString();
  });
}

void ModuleWindow::showStation(int station) {
  if (line_->runner().busy() || line_->runner().finishing()) return;
  bar_->stationBox->setValue(station);
  if (!line_->session().isOpen()) {
    if (!line_->session().isOpening()) connectPort();
    return;
  }
  // The same line, another station: monitoring and its log go on, pausing for the read.
  line_->runJob(session::JobKind::Read,
                [this, station](const session::JobRunner::Finished& finished) {
                  if (const session::Error error = line_->session().setStation(station)) {
                    finished();
                    line_->failed(texts::kConnect, error);
                    return;
                  }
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
