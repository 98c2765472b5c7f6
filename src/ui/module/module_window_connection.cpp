/*
 * Ties the connection bar to the window's line: taking a port hand-over, opening the port,
 * identifying the module and switching controls on or off. connectPort opens the line and, once it
 * is open, forgets the previous module and reads every readable setting. identified then fills the
 * table and the card, tells the monitor pane, and reports whether the module answered, nothing
 * answered, or the read failed. Each path through identified ends with operationEnded.
 */
#include "ui/module/module_window.h"

#include "device/register_map.h"
#include "serial/port_connection.h"
#include "serial/port_map.h"
#include "serial/port_name.h"
#include "serial/user_settings.h"
#include "session/line/port_address.h"
#include "ui/message_box.h"
#include "ui/module/bus_panel.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/saved_config.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <utility>
#include <variant>

namespace qv52l::ui {

using parts::button;
using parts::moduleSetting;
using parts::readableSettings;
using session::Error;
using session::Failure;
using session::ReadResult;

// ---- Port and settings ----------------------------------------------------------

void ModuleWindow::takeHandOver(const PortHandOver& handOver) {
  // When the bar takes the hand-over, the port reopens only if it was open before. Otherwise the
  // handed-over rate is reported as unusable.
  if (bar_->takeHandOver(handOver)) {
    if (handOver.wasOpen) connectPort();
    return;
  }
  // Connecting at another rate would only meet silence, or another module. The box comes
  // once the window is up, not inside the classic window's menu action.
  const QString text = texts::kRateUnusable.arg(handOver.baud);
  // The status text is set at once; the warning box waits for the event loop.
  line_->setStatus(text);
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        prompts_.messages({text, MessageIcon::Warning, {}});
      },
      Qt::QueuedConnection);
}

void ModuleWindow::connectPort() {
  // A second connect while the line is open does nothing, so identification never runs twice on
  // one connection.
  if (line_->session().isOpen()) return;
  line_->open([this] {
    // What the window shows came from before this connection, perhaps from another
    // module.
    model_->forgetModule();
    clearModuleCard();
    // The port name is captured at this point, so the status names the port that was actually read
    // even if the combo box changes meanwhile.
    line_->session().read(readableSettings(), this,
                          [this, port = bar_->portBox->currentText().trimmed()](
                              const ReadResult& result) { identified(port, result); });
  });
}

void ModuleWindow::identified(const QString& port, const ReadResult& result) {
  // The line closed before the read finished. Nothing is shown, and the operation just ends.
  if (result.error.failure == Failure::NotOpen) {
    line_->operationEnded();
    return;
  }
  model_->takeModuleValues(result.values, false);
  showModuleCard(result.values);
  const auto id = result.values.get(moduleSetting("id"));
  monitorPane_->moduleAnswered(id);
  // The module's own station answer wins; the session's configured station is the fallback.
  const int station =
      result.values.get(moduleSetting("station")).value_or(line_->session().options().station);
  // A module counts as answering only when the read had no error and returned an id.
  if (!result.error && id) {
    line_->setStatus(texts::kModuleAnswers.arg(port).arg(*id).arg(station));
  } else if (result.error.failure == Failure::NoReply && result.values.isEmpty()) {
    const QString text =
        texts::kNoModule.arg(port, bar_->lineText()).arg(bar_->stationBox->value());
    line_->setStatus(text);
    prompts_.messages({text, MessageIcon::Warning, {}});
  } else {
    line_->failed(texts::kConnect, result.error);
  }
  line_->operationEnded();
}

void ModuleWindow::disconnectPort() { line_->close(); }

void ModuleWindow::setConnecting() {
  // The actions are disabled before the bar shows its connecting state.
  setConnected(false);
  bar_->setConnecting();
  // The bus work waits for the line too; nothing else may start meanwhile.
  bus_->setBusy(true);
}

void ModuleWindow::setConnected(bool connected) {
  bar_->setConnected(connected);
  for (QWidget* w : std::initializer_list<QWidget*>{
           readAllButton, writeButton, saveButton, loadButton, monitorPane_->monitorButton,
           monitorPane_->logButton, trimButton, reportButton}) {
    w->setEnabled(connected);
  }
}

}  // namespace qv52l::ui
