#include "ui/module/module_window.h"

#include "ui/message_box.h"
#include "ui/module/bus_panel.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"

#include "session/bus_operation.h"
#include "session/module_scanner.h"
#include "session/station_list.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>

namespace qv52l::ui {

using session::Failure;

BusPanel* ModuleWindow::createBusPanel(QWidget* parent) {
  bus_ = new BusPanel(parent);
  connect(bus_->sweepButton, &QPushButton::clicked, this, &ModuleWindow::sweep);
  connect(bus_->backupAllButton, &QPushButton::clicked, this, &ModuleWindow::backupAll);
  connect(bus_, &BusPanel::stationChosen, this, &ModuleWindow::showStation);
  return bus_;
}

void ModuleWindow::sweep() {
  if (auto* running = qobject_cast<session::ModuleScanner*>(busWork_.data())) {
    running->cancel();
    return;
  }
  if (busWork_) return;
  auto parsed = session::parseStationList(bus_->stationsEdit->text());
  if (const auto* why = std::get_if<QString>(&parsed)) {
    messages_(
        {texts::kBadStations.arg(bus_->stationsEdit->text(), *why), MessageIcon::Warning, {}});
    return;
  }
  const QString port = portBox->currentText().trimmed();
  if (port.isEmpty()) {
    messages_({texts::kChoosePort, MessageIcon::Warning, {}});
    return;
  }
  // The scanner owns the port while it sweeps; one owner of a port at a time.
  if (session_->isOpen()) disconnectPort();
  session::ScanOptions options;
  options.port = port;
  options.rates = {rateBox->currentData().toInt()};
  options.parities = {static_cast<QSerialPort::Parity>(parityBox->currentData().toInt())};
  options.stopBits = {static_cast<QSerialPort::StopBits>(stopBitsBox->currentData().toInt())};
  options.stations = std::get<QList<int>>(parsed);
  // A loaded desktop turns a pty or a USB adapter round slower than a module does.
  options.turnaroundMs = 100;
  auto* scanner = new session::ModuleScanner(this);
  busWork_ = scanner;
  bus_->setSweeping(true);
  bus_->setBusy(true);
  bus_->sweepButton->setEnabled(true);
  connectButton->setEnabled(false);
  bus_->progress->setRange(0, static_cast<int>(options.stations.size()));
  bus_->progress->setValue(0);
  connect(
      scanner, &session::ModuleScanner::progress, this,
      [this](const session::ScanProgress& progress) {
        bus_->progress->setRange(0, progress.total);
        bus_->progress->setValue(progress.done);
        setStatus(texts::kSweeping.arg(progress.done).arg(progress.total).arg(progress.station));
      });
  scanner->start(options, [this, scanner](const session::ScanResult& result) {
    scanner->deleteLater();
    // Done now, not once the deferred delete has run: the next bus work may start at once.
    busWork_.clear();
    QList<BusPanel::Module> modules;
    int collisions = 0;
    for (const session::FoundModule& found : result.modules) {
      modules.append({found.station,
                      found.collision ? std::nullopt : std::optional<std::uint16_t>(found.id),
                      found.collision});
      if (found.collision) ++collisions;
    }
    bus_->setModules(modules);
    bus_->setSweeping(false);
    connectButton->setEnabled(true);
    if (result.error) {
      failed(texts::kSweep, result.error);
    } else {
      setStatus(texts::kSweepDone.arg(modules.size() - collisions).arg(collisions));
    }
    emit operationDone();
  });
}

void ModuleWindow::showStation(int station) {
  if (busWork_) return;
  stationBox->setValue(station);
  if (session_->isOpen()) disconnectPort();
  connectPort();
}

void ModuleWindow::backupAll() {
  if (busWork_) return;
  const QList<int> stations = bus_->tickedStations();
  if (stations.isEmpty()) return;
  const QString folder = dialogs_.openFolder(this, texts::kBackupFolderCaption, {});
  if (folder.isEmpty()) return;
  // The bus work shares the window's line; without it, connect first.
  if (!session_->isOpen() && !openPort()) return;
  auto* operation =
      new session::BusOperation(*session_->line(), stations, session_->options(), this);
  busWork_ = operation;
  bus_->setBusy(true);
  connect(
      operation, &session::BusOperation::progress, this,
      [this](const session::BusProgress& progress) {
        setStatus(texts::kBusWorking.arg(progress.done).arg(progress.total).arg(progress.station));
      });
  const QDateTime now = QDateTime::currentDateTime();
  auto saved = std::make_shared<int>(0);
  auto step = session::readStep(
      *operation, session::backupSettings(),
      [this, folder, now, saved](int station, const session::ReadResult& result) {
        if (result.error) {
          bus_->setState(station,
                         result.error.failure == Failure::NoReply
                             ? texts::kNotAnswering
                             : texts::kFailure.arg(texts::kBackupAll, reason(result.error)));
          return;
        }
        const auto id = result.values.get(parts::moduleSetting("id")).value_or(0);
        // The command line's names: a folder from either face reads the same.
        const QString path = QDir(folder).filePath(
            QStringLiteral("S%1-QV52L-%2.json").arg(station, 3, 10, QLatin1Char('0')).arg(id));
        QSaveFile file(path);
        const QByteArray json = session::backupFileText(session::toBackup(result.values, now));
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
          bus_->setState(station, texts::kFileFailed.arg(path, file.errorString()));
          return;
        }
        ++*saved;
        bus_->setState(station, texts::kBackedUp);
      });
  operation->start(step, [this, operation, folder, saved,
                          total = stations.size()](const session::BusResult& result) {
    operation->deleteLater();
    busWork_.clear();
    bus_->setBusy(false);
    if (result.lineError) {
      failed(texts::kBackupAll, result.lineError);
    } else {
      const QString text = texts::kBackupAllDone.arg(*saved).arg(folder).arg(total - *saved);
      setStatus(text);
    }
    emit operationDone();
  });
}

}  // namespace qv52l::ui
