#pragma once

#include "session/jobs/addressing.h"
#include "session/jobs/bus_operation.h"
#include "session/jobs/job_runner.h"
#include "session/jobs/line_doctor.h"
#include "session/jobs/module_scanner.h"
#include "session/module/cabinet_file.h"
#include "session/module/module_session.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class QPushButton;

namespace qv52l::ui {

class BusPanel;
class WindowLine;

// The work behind the bus panel, a part of the module window: the sweep, the work on every
// ticked module (backup, template, a cabinet's restore, the line doctor), giving a module
// its station and finding one, and the cabinet file whose tags name the plant's channels.
// It works on the window's line through `WindowLine`; the panel only shows.
class BusWork : public QObject {
  Q_OBJECT

 public:
  // Wires the panel's buttons and adds "标签..." and "编辑标签..." under its list.
  BusWork(WindowLine& line, BusPanel& panel, QObject* parent = nullptr);

  // Sweeps the listed stations at the connection bar's line settings (a second call stops
  // it), and works on every ticked module of the list.
  void sweep();
  void backupAll();
  // Brings every ticked module's channel settings to a backup file's (never the station
  // or the line settings): the differences per module first, then, once agreed, the
  // writes, their verification and a summary per module.
  void applyTemplate();
  // Every module of a bus backup's inventory brought to its own file, at its station.
  void restoreCabinet();
  // The line doctor on the ticked modules at the connection bar's settings (a second call
  // stops it): a quality per row, then a summary that can take its recommended timeout.
  void diagnoseLine();
  // "设置站地址...": asks which module gets which station, then gives it, never onto a
  // station a module answers already.
  void setStationAddress();
  void giveStation(std::optional<int> from, int to);
  // "查找...": the connection bar's station at every rate and parity the PC runs; a
  // module found elsewhere is offered the bar's line settings.
  void findStation();

  // "标签...": a cabinet file whose tags name the trend's curves, the log's columns and the
  // report's channels; remembered across runs. False (said) when the file is refused: the
  // tags in use stay.
  void chooseTagFile();
  bool useTagFile(const QString& path);
  // The file remembered from the last run, once the window is wired to `tagsChanged`; one
  // that has gone or broken is said on the status bar, with no box before the window shows.
  void useRememberedTagFile();
  [[nodiscard]] const std::optional<session::CabinetFile>& tags() const { return tags_; }
  // "编辑标签...": the file in use, or a new one of the listed modules, edited and saved.
  void editTagFile();

  // Named by objectName for tests.
  QPushButton* tagsButton = nullptr;
  QPushButton* editTagsButton = nullptr;

 signals:
  // A row was picked: its module is to be shown in the table and the card, on the same
  // line (monitoring and its log go on).
  void stationPicked(int station);
  // A template or cabinet write has read back the module shown in the table and the card.
  void moduleReread(const session::RegisterValues& values);
  void tagsChanged();

 private:
  // The scanner's options at the connection bar's port and line settings for `stations`;
  // none (said) when no port is chosen.
  [[nodiscard]] std::optional<session::ScanOptions> scanOptionsFromBar(
      const QList<int>& stations) const;
  // Runs a scanner over `options` as the sweep on the line, stopped by its cancel; `run`
  // starts it.
  using ScanJob =
      std::function<void(session::ModuleScanner* scanner, const session::ScanOptions& options,
                         const session::JobRunner::Finished& finished)>;
  void startScan(const session::ScanOptions& options, const ScanJob& run);
  void runSweep(session::ModuleScanner* scanner, const session::ScanOptions& options,
                const session::JobRunner::Finished& finished);
  // Runs `makeStep`'s step on `stations` over the window's line as the bus work in
  // progress, connecting first when the line is closed; `done` gets the result once the
  // panel is free again (not when the connection failed: that is said already).
  void runBusWork(
      session::JobKind kind, const QList<int>& stations,
      const std::function<session::BusOperation::Step(const session::BusOperation&)>& makeStep,
      const std::function<void(const session::BusResult&)>& done);
  void runBusOperation(
      session::BusOperation* operation,
      const std::function<session::BusOperation::Step(const session::BusOperation&)>& makeStep,
      std::function<void(const session::BusResult&)> done,
      const session::JobRunner::Finished& finished);
  // The channel settings of each station's file onto its module: compared, confirmed,
  // written; `what`, the question and the status lines say which job it is.
  struct BusRestore {
    QString what;
    QString question;
    QString cancelled;
    QString done;
    QString partial;
    QString summary;
    QString same;  // a module that holds its file already
    std::map<int, session::RegisterValues> files;
    std::map<int, std::uint16_t> saved;  // the ID each station's file was saved from
  };
  void restoreOnBus(const QString& name, BusRestore job);
  void runDoctor(session::LineDoctor* doctor, const QList<int>& stations,
                 const session::JobRunner::Finished& finished);
  // The line doctor's verdict on the bus panel and in its summary.
  void showDiagnosis(const session::DoctorResult& result, const QList<int>& stations);
  // How giving a station ended, and the module found by "查找..." brought to `wanted`.
  void stationGiven(const session::AddressResult& result, std::optional<int> from);
  void stationFound(int station, const session::LineSettings& wanted,
                    const session::ScanResult& result, bool whole);
  void runFind(session::ModuleScanner* scanner, const session::ScanOptions& options, int station,
               const session::LineSettings& wanted, const session::JobRunner::Finished& finished);
  void bringToLine(int station, std::uint16_t id, const session::LineSettings& found,
                   const session::LineSettings& wanted);
  void createTagFileAction();
  void saveTagFile(const session::CabinetFile& file);

  WindowLine& line_;
  BusPanel& bus_;
  std::optional<session::CabinetFile> tags_;
};

}  // namespace qv52l::ui
